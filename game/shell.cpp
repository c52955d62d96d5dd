// The game's side of the window layer: start-up, events, frames and the letterbox.
#include "game/shell.h"

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "game/message_boxes.h"
#include "game/overlays.h"
#include "game/screens.h"
#include "game/settings.h"
#include "game/sound.h"
#include "game/title_screens.h"
#include "render/atlas.h"
#include "render/world_view.h"
#include "save/save.h"
#include "world/keys.h"
#include "world/life_cycle.h"
#include "world/shell_state.h"
#include "world/timed.h"
#include "world/world.h"

int game_ready = 0;
int game_active = 0;
int opt_nopause = 0;
int viewport_width = 0;
int viewport_height = 0;
uint32_t game_time_ms = 0;

namespace {

// The picture is designed for the window's first size; only the shape matters here.
constexpr int kAspectWidth = GAME_WINDOW_W;
constexpr int kAspectHeight = GAME_WINDOW_H;

constexpr float kMinFrameSeconds = 0.016f;
constexpr float kLongestWorldStep = WORLD_STEP_MAX_MS / 1000.0f;
constexpr double kShortestWorldStep = WORLD_STEP_MIN_MS / 1000.0;
static_assert(kLongestWorldStep == 0.25f && kShortestWorldStep == 0.01);

struct display_option {
  const char *argument;
  int *option;
};
const display_option kDisplayOptions[] = {
    {"-window", &opt_windowed},       {"-windowed", &opt_windowed}, {"-full", &opt_fullscreen},
    {"-fullscreen", &opt_fullscreen}, {"-nosound", &opt_nosound},   {"-nopause", &opt_nopause},
};

struct arrow_letter {
  int32_t keycode;
  int letter;
};
const arrow_letter kArrowLetters[] = {
    {KEY_RIGHT_ARROW, KEY_GO_RIGHT},
    {KEY_LEFT_ARROW, KEY_GO_LEFT},
    {KEY_DOWN_ARROW, KEY_GO_DOWN},
    {KEY_UP_ARROW, KEY_GO_UP},
};

// Set by the key that closed the help screen when a WIN_EV_CHAR follows it: that character has done
// its work (closing) and goes no further.
int swallow_char = 0;

// The player can no longer reach the game (another window took the focus, the last controller
// went): the menu comes up at once, not through pending_key (which waits for the move lock and
// which a later key replaces); a key still pending would act on the menu, so it goes. Outside play
// nothing changes.
void pause_play() {
  if (opt_nopause || screen_state != SCREEN_PLAYING) return;
  screen_state = SCREEN_MENU;
  menu_selection = MENU_CONTINUE;
  pending_key = 0;
}

}  // namespace

void reset_game_globals() {
  reset_world_globals();
  game_in_progress = 0;
  save_forget_path();
  intro_timer_ms = INTRO_MS;
  game_ready = 0;
  game_active = 0;
  viewport_width = viewport_height = 0;
  game_time_ms = 0;
  opt_windowed = opt_fullscreen = 0;
  beam_patterns = 1;
  swallow_char = 0;
  reset_overlay_globals();
  opt_nopause = 0;
  new_game_asked = 0;
  reset_sound_globals();
  reset_settings_globals();
}

void read_display_options(int argc, const char *const *argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-nopatterns") == 0) beam_patterns = 0;
    for (const display_option &candidate : kDisplayOptions) {
      if (strcmp(argv[i], candidate.argument) == 0) *candidate.option = 1;
    }
  }
}

letterbox letterbox_viewport(int width, int height) {
  // Products in 64 bits: the comparison must not overflow for any size a window can report.
  int64_t w = width, h = height;
  if (w * kAspectHeight > h * kAspectWidth) {
    int inner = static_cast<int>(h * kAspectWidth / kAspectHeight);
    return {static_cast<int>((width - inner) / 2.0), 0, inner, height};
  }
  int inner = static_cast<int>(w * kAspectHeight / kAspectWidth);
  return {0, (height - inner) / 2, width, inner};
}

int arrow_key_letter(int32_t keycode) {
  for (const arrow_letter &arrow : kArrowLetters) {
    if (arrow.keycode == keycode) return arrow.letter;
  }
  return 0;
}

uint32_t frame_clock_ms(float dt) {
  // Through 64 bits: the longest frame the pacing can report (2^32 ms) does not fit an int.
  return static_cast<uint32_t>(static_cast<int64_t>(1000.0f * dt));
}

int world_step_ms(float dt) {
  if (dt > kLongestWorldStep) dt = kLongestWorldStep;
  if (static_cast<double>(dt) < kShortestWorldStep) dt = static_cast<float>(kShortestWorldStep);
  return static_cast<int>(1000.0f * dt);
}

void game_main() {
  win_set_option(2);
  // Before the window: SDL must find our handlers in place (it leaves them alone then).
  win_catch_termination();
  if (win_create(1, game_event, nullptr, "ZANDROKE2", GAME_WINDOW_W, GAME_WINDOW_H, 0, 1) ==
      nullptr) {
    // win_create has already said why, on one line of standard error.
    exit(1);
  }
  settings_note_start();
  win_show_cursor(nullptr, 0);
  win_open_pads();
  std::string failure;
  if (!load_sprites(&failure)) stop_start_up(failure);
  sound_start();
  new_game();
  load_saved_game();
  if (game_in_progress) menu_selection = 0;  // "CONTINUE GAME"
  game_ready = 1;
  win_main_loop(game_frame, kMinFrameSeconds);
}

int game_event(void *, win_event *event) {
  switch (event->type) {
    case WIN_EV_CREATED:
    case WIN_EV_ACTIVATE: game_active = 1; return 0;
    case WIN_EV_DEACTIVATE: game_active = 0; return 0;
    case WIN_EV_PAINT:
      if (game_ready) game_frame(1, 0, 0.0f);
      return 0;
    case WIN_EV_CLOSE: {
      // The window goes whatever happens; a save that fails is said so, and the exit status too.
      std::string why;
      if (!try_save_game(&why)) {
        report_save_failure(why, true);
        exit(1);
      }
      return 0;
    }
    case WIN_EV_CHAR:
      if (swallow_char) {
        swallow_char = 0;
        return 0;
      }
      // M mutes on every screen, P switches the beam patterns in play; the screens and the world
      // never see them. Each says on screen what it did.
      if (event->key == KEY_MUTE) {
        sound_toggle_mute();
        settings_changed();
        show_notice(sound_muted ? "SOUND OFF" : "SOUND ON");
      } else if (event->key == KEY_PATTERNS && screen_state == SCREEN_PLAYING) {
        beam_patterns = !beam_patterns;
        settings_changed();
        show_notice(beam_patterns ? "PATTERNS ON" : "PATTERNS OFF");
      } else {
        pending_key = event->key;
      }
      return 0;
    case WIN_EV_KEY_DOWN: {
      // Any key closes the help screen, and does nothing else.
      swallow_char = 0;
      if (help_showing) {
        help_showing = 0;
        swallow_char = event->key <= KEY_LAST_CHAR;
        return 0;
      }
      if (event->key == KEY_F1) {
        help_showing = 1;
        pending_key = 0;
        return 0;
      }
      int letter = arrow_key_letter(event->key);
      if (letter != 0) pending_key = letter;
      return 0;
    }
    case WIN_EV_KEY_UP: return 0;
    case WIN_EV_FOCUS_LOST:
    case WIN_EV_PADS_GONE: pause_play(); return 0;
    case WIN_EV_DISPLAY:
      display_fullscreen = win_is_fullscreen(event->window);
      settings_changed();
      return 0;
    case WIN_EV_SIZE:
      viewport_width = event->width;
      viewport_height = event->height;
      game_frame(1, 0, 0.0f);
      return 0;
    default: return WIN_UNHANDLED;
  }
}

namespace {

// One frame's advance of the clock and of the screen showing: the intro or menu, or the world.
void advance_screens(bool drawn, float dt) {
  game_time_ms += frame_clock_ms(dt);
  if (screen_state != SCREEN_PLAYING) {
    screen_update(dt);
    if (drawn) refresh_play_beams();  // the menu may have just started play
  } else if (dt != 0.0f) {
    // The clock gets the world step on top of the raw frame time: the play animations are timed in
    // these units.
    int step = world_step_ms(dt);
    game_time_ms += static_cast<uint32_t>(step);
    // Beams are re-traced only for a picture: a frame nobody sees leaves them as the rules did.
    if (drawn)
      play_frame(step);
    else
      update_world(step);
  } else if (drawn) {
    refresh_play_beams();
  }
}

}  // namespace

int game_frame(int hidden, int, float dt) {
  if (!game_ready) return 0;
  const bool drawn = game_active == 1 || hidden == 0;
  notice_tick(frame_clock_ms(dt));
  // The help screen holds everything: the clock, the intro, the menu and the world wait for it.
  if (!help_showing) advance_screens(drawn, dt);
  sound_play_happenings();
  // The controller's A takes and puts blocks in play and chooses on the menus, as 'x' and Return do.
  win_pad_keys[WIN_PAD_BUTTON_A] = screen_state == SCREEN_PLAYING ? KEY_BLOCK : KEY_RETURN;
  if (drawn) render_frame();
  return game_active == 1 ? 0 : WIN_WAIT;
}

void render_frame() {
  clear_letterbox();
  const uint32_t now = game_time_ms;
  if (screen_state != SCREEN_PLAYING) {
    draw_title_screens(now);
  } else {
    // The win sequence has run its course: the game ends here without writing the save file, so
    // the next start offers to continue from the last save the player made (or starts new when
    // there is none); the ending itself is never saved.
    if (game_over()) exit(0);
    draw_world(now);
  }
  if (help_showing) draw_help_screen();
  draw_notice();
  win_swap(nullptr);
}

void clear_letterbox() {
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glViewport(0, 0, viewport_width, viewport_height);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  letterbox box = letterbox_viewport(viewport_width, viewport_height);
  glViewport(box.x, box.y, box.width, box.height);
}
