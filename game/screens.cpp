#include "game/screens.h"

#include <limits.h>
#include <stdlib.h>

#include <string>

#include "game/message_boxes.h"
#include "game/sound.h"
#include "save/save.h"
#include "world/history.h"
#include "world/keys.h"
#include "world/life_cycle.h"
#include "world/shell_state.h"
#include "world/world.h"

const char *const menu_item_texts[MENU_ITEM_COUNT] = {
    "CONTINUE GAME", "RESTORE FROM WAND GET", "START NEW GAME", "CREDITS", "SAVE AND QUIT",
};

const char menu_new_game_question[] = "SURE? RETURN AGAIN";

int new_game_asked = 0;

int intro_timer_ms = INTRO_MS;

namespace {

// Milliseconds truncated toward zero; a value beyond int's range (a broken frame time) saturates,
// and one that is not a number counts as 0, instead of converting to nothing defined.
int whole_ms(float ms) {
  if (ms != ms) return 0;
  if (ms >= 2147483648.0f) return INT_MAX;
  if (ms < -2147483648.0f) return INT_MIN;
  return (int)ms;
}

void act_on_selection() {
  switch (menu_selection) {
    case MENU_CONTINUE:
      screen_state = SCREEN_PLAYING;
      game_in_progress = 1;
      break;
    case MENU_RESTORE:
      // All zero bytes are no checkpoint: there is no world in them to restore.
      if (!wand_checkpoint_usable()) break;
      load_state(wand_checkpoint);
      game_in_progress = 1;
      clear_undo();
      screen_state = SCREEN_PLAYING;
      break;
    case MENU_NEW_GAME:
      // The game in progress would be gone for good at the next save: ask once.
      if (game_in_progress && !new_game_asked) {
        new_game_asked = 1;
        break;
      }
      new_game_asked = 0;
      new_game();
      clear_undo();
      game_in_progress = 1;
      screen_state = SCREEN_PLAYING;
      break;
    case MENU_CREDITS: screen_state = SCREEN_CREDITS; break;
    case MENU_SAVE_QUIT: {
      // A save that fails keeps the game: the player is told why and stays on the menu, free to
      // make room and try again.
      std::string why;
      if (try_save_game(&why)) exit(0);
      report_save_failure(why, false);
      break;
    }
    default: break;
  }
}

}  // namespace

const char *menu_item_label(int item) {
  if (item == MENU_NEW_GAME && new_game_asked) return menu_new_game_question;
  return menu_item_texts[item];
}

void menu_enabled(int flags[MENU_FLAG_SLOTS]) {
  for (int i = 0; i < MENU_FLAG_SLOTS; i++) flags[i] = 1;
  if (!game_in_progress) flags[MENU_CONTINUE] = 0;
  if (!has_wand() || !wand_checkpoint_usable()) flags[MENU_RESTORE] = 0;
}

void menu_move(int step) {
  int flags[MENU_FLAG_SLOTS];
  menu_enabled(flags);
  new_game_asked = 0;
  // Items 2-4 are always enabled, so this stops within three moves.
  do {
    menu_selection = (menu_selection + step + MENU_ITEM_COUNT) % MENU_ITEM_COUNT;
  } while (!flags[menu_selection]);
}

void menu_key(int key) {
  if (screen_state != SCREEN_MENU) {
    // On the intro or the credits a key only brings up the menu.
    screen_state = SCREEN_MENU;
    return;
  }
  if (key == KEY_LINE_FEED || key == KEY_RETURN || key == KEY_SPACE) {
    sound_play(SFX_MENU_CHOOSE);
    act_on_selection();
  } else if (key == KEY_GO_DOWN) {
    sound_play(SFX_MENU_MOVE);
    menu_move(+1);
  } else if (key == KEY_GO_UP) {
    sound_play(SFX_MENU_MOVE);
    menu_move(-1);
  }
}

void screen_update(float dt) {
  if (pending_key != 0) {
    menu_key(pending_key);
    pending_key = 0;
  }
  if (screen_state != SCREEN_INTRO) return;
  if (intro_timer_ms > 0) {
    intro_timer_ms = whole_ms((float)intro_timer_ms - 1000.0f * dt);
    if (intro_timer_ms <= 0) screen_state = SCREEN_MENU;
  }
}
