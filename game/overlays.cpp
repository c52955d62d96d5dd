// The notice and the help screen.
#include "game/overlays.h"

#include <GL/gl.h>

#include "render/atlas.h"
#include "render/hud.h"
#include "render/world_view.h"
#include "world/world.h"

int help_showing = 0;

namespace {

// Only the pointer is kept, so the text must outlive the notice; notice_tick clears it when the
// time runs out.
const char *notice_text = nullptr;
int notice_left_ms = 0;

// Units of the projection, not window pixels: the picture scales with whatever viewport is set.
constexpr int screen_w = 800;
constexpr int screen_h = 600;

// Both texture corners are the same point, so the quad samples one spot of the bound sheet, tinted
// by the current colour. The atlas must be bound, and a GL_QUADS batch open.
void solid_fill(int x, int y, int w, int h) { draw_sprite_quad(x, y, w, h, 127, 31, 127, 31); }

void set_projection() {
  // Bottom is given as 600 and top as 0, so y grows downward.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, screen_w, screen_h, 0, -1, 1);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
}

// The help's text is drawn from the extras sheet, whose font has punctuation; without the sheet,
// from the atlas, which skips the punctuation.
int help_text(int x, int y, const char *text, float scale) {
  return extras_texture ? draw_text_extras(x, y, text, 0, scale) : draw_text(x, y, text, 0, scale);
}
// Has to pick the same sheet as help_text, or centred lines would be measured in one font and
// drawn in another.
int help_width(const char *text, float scale) {
  return extras_texture ? text_width_extras(text, 0, scale) : text_width(text, 0, scale);
}

struct key_line {
  const char *key, *action, *pad;
};
const key_line key_lines[] = {
    {"ARROWS, WASD", "MOVE", "D-PAD, LEFT STICK"},
    {"X", "TAKE OR PUT DOWN A BLOCK", "A"},
    {"C", "TAKE, TURN OR PUT DOWN A MIRROR", "X"},
    {"Z", "FIRE THE WAND (STANDING IN A BEAM)", "Y"},
    {"BACKSPACE", "UNDO THE LAST ROOM", "BACK"},
    {"ESC", "MENU (SAVE AND QUIT THERE)", "B, START"},
    {"M", "SOUND OFF AND ON", ""},
    {"P", "BEAM PATTERNS OFF AND ON", ""},
    {"F11", "FULL SCREEN", ""},
    {"F1", "THIS HELP", "RIGHT STICK PRESS"},
};

// colour indexes both palette and beam_pattern_tile.
struct beam_line {
  int colour;
  const char *name, *meaning;
};
const beam_line beam_lines[] = {
    {COLOUR_RED, "RED", "OPEN: DOORS OPEN AS YOU WALK INTO THEM"},
    {COLOUR_GREEN, "GREEN", "THROUGH: WALK THROUGH WALLS"},
    {COLOUR_YELLOW, "YELLOW", "SMASH: BREAK WHAT IS BREAKABLE"},
    {COLOUR_ORANGE, "ORANGE", "DOUBLE: STEP TWO CELLS AT ONCE"},
    {COLOUR_PURPLE, "PURPLE", "ENDPOINT: RIDE TO THE BEAM'S LAST CELL"},
};

// Broken by hand: each string is drawn as one row, and nothing wraps it.
const char *const prose[] = {
    "THE PANEL: THE KEYS, THE BLOCKS YOU CARRY, HOW MANY ARE FED, THE",
    "ABILITIES (BRIGHT WHILE YOU STAND IN THE BEAM) AND A MAP OF THE ROOMS.",
    "STUCK? BACKSPACE TAKES YOU BACK TO WHERE YOU CAME FROM, THE ROOM AS",
    "YOU FOUND IT; PRESS IT AGAIN FOR THE ROOM BEFORE.",
};

constexpr float text_scale = 2;
constexpr int key_x = 40, action_x = 210, pad_x = 590;

}  // namespace

void show_notice(const char *text) {
  notice_text = text;
  notice_left_ms = NOTICE_MS;
}

void notice_tick(uint32_t ms) {
  if (notice_left_ms <= 0) return;
  // Compared unsigned before any narrowing, so a huge frame cannot turn negative: with 1500 left,
  // 16 ms leaves 1484 and 4000000000 ms leaves 0. The early return keeps the cast of the remaining
  // time positive.
  notice_left_ms =
      ms >= static_cast<uint32_t>(notice_left_ms) ? 0 : notice_left_ms - static_cast<int>(ms);
  if (notice_left_ms == 0) notice_text = nullptr;
}

const char *current_notice() { return notice_text; }

void reset_overlay_globals() {
  notice_text = nullptr;
  notice_left_ms = 0;
  help_showing = 0;
}

void draw_notice() {
  if (!notice_text) return;
  set_projection();
  glBindTexture(GL_TEXTURE_2D, sprite_atlas);
  glBegin(GL_QUADS);
  // Measured with the same font arguments as the draw below. A text 400 wide starts at x 200, and
  // its box runs from 184 to 616.
  int w = text_width(notice_text, 1, 4);
  int x = (screen_w - w) / 2;
  glColor4f(0, 0, 0, 0.85f);
  solid_fill(x - 16, 24, w + 32, 52);
  // glColor3f also puts alpha back to 1, so the edges and the text are opaque over the translucent
  // box.
  glColor3f(1, 1, 1);
  solid_fill(x - 16, 24, w + 32, 2);
  solid_fill(x - 16, 74, w + 32, 2);
  glColor3f(1, 0.9f, 0.5f);
  draw_text(x, 36, notice_text, 1, 4);
  glEnd();
}

void draw_help_screen() {
  set_projection();
  glBindTexture(GL_TEXTURE_2D, sprite_atlas);
  glBegin(GL_QUADS);
  glColor4f(0, 0, 0, 0.92f);
  solid_fill(0, 0, screen_w, screen_h);
  glColor3f(0.75f, 0.5f, 0.75f);
  solid_fill(10, 10, screen_w - 20, 2);
  solid_fill(10, screen_h - 12, screen_w - 20, 2);
  solid_fill(10, 10, 2, screen_h - 20);
  solid_fill(screen_w - 12, 10, 2, screen_h - 20);
  glEnd();

  // A texture cannot be bound between glBegin and glEnd, hence the second batch. Without the
  // extras sheet the atlas stays bound, which is what help_text then draws from.
  if (extras_texture) glBindTexture(GL_TEXTURE_2D, extras_texture);
  glBegin(GL_QUADS);
  glColor3f(1, 0.6f, 1);
  help_text((screen_w - help_width("HOW TO PLAY", 4)) / 2, 22, "HOW TO PLAY", 4);

  int y = 64;
  glColor3f(1, 1, 1);
  help_text(key_x, y, "GOAL: FEED THE CRAWLERS 30 BLOCKS. THEY EAT THE BLOCKS THEY WALK",
            text_scale);
  help_text(key_x, y + 18, "ONTO; THE PANEL COUNTS THEM (FED 3/30).", text_scale);

  y = 110;
  glColor3f(0.5f, 0.5f, 0.5f);
  help_text(key_x, y, "KEY", text_scale);
  help_text(action_x, y, "WHAT IT DOES", text_scale);
  help_text(pad_x, y, "GAMEPAD", text_scale);
  y += 22;
  // The rows below follow from this y: ten keys from 132 end at 322, the beams start at 356 and
  // the prose at 474, ending at 550. The footer is fixed at 564, so one more row of 19 would run
  // into it.
  for (const key_line &k : key_lines) {
    glColor3f(1, 0.9f, 0.5f);
    help_text(key_x, y, k.key, text_scale);
    glColor3f(0.85f, 0.75f, 0.85f);
    help_text(action_x, y, k.action, text_scale);
    glColor3f(0.6f, 0.8f, 1);
    help_text(pad_x, y, k.pad, text_scale);
    y += 19;
  }

  y += 10;
  glColor3f(0.5f, 0.5f, 0.5f);
  help_text(key_x, y, "A BEAM LENDS ITS POWER WHILE YOU STAND IN IT:", text_scale);
  y += 24;
  // Kept for the swatches, which are drawn in a later loop and must step by the same 22 to stay
  // level with their names.
  const int beams_y = y;
  for (const beam_line &b : beam_lines) {
    const unsigned char *c = palette[b.colour];
    glColor4ub(c[0], c[1], c[2], 255);
    help_text(key_x + 70, y, b.name, text_scale);
    glColor3f(0.85f, 0.75f, 0.85f);
    help_text(action_x, y, b.meaning, text_scale);
    y += 22;
  }

  y += 8;
  glColor3f(0.85f, 0.75f, 0.85f);
  for (const char *line : prose) {
    help_text(key_x, y, line, text_scale);
    y += 19;
  }
  glColor3f(0.5f, 0.5f, 0.5f);
  help_text((screen_w - help_width("ANY KEY GOES BACK", text_scale)) / 2, screen_h - 36,
            "ANY KEY GOES BACK", text_scale);

  // Each colour's beam as it shows on the floor: its pattern (or, with the patterns off, the plain
  // core), two tiles long.
  if (extras_texture) {
    // Skipped without the extras sheet, because the tile coordinates below would then be read from
    // the atlas.
    y = beams_y;
    for (const beam_line &b : beam_lines) {
      const unsigned char *c = palette[b.colour];
      glColor4ub(c[0], c[1], c[2], 255);
      int tile = beam_patterns ? beam_pattern_tile[b.colour] : BEAM_TILE_PLAIN;
      // Tile 3, for example, spans 48 to 64 across the sheet. Each copy is stretched to 32 wide,
      // so the pair covers x 40 to 104 and stops short of the name at 110.
      draw_sprite_quad(key_x, y - 5, 32, 16, 16 * tile, 0, 16 * tile + 16, 16);
      draw_sprite_quad(key_x + 32, y - 5, 32, 16, 16 * tile, 0, 16 * tile + 16, 16);
      y += 22;
    }
  }
  glEnd();
  // Leaves the atlas bound again for whatever is drawn next.
  glBindTexture(GL_TEXTURE_2D, sprite_atlas);
}
