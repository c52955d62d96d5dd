// The game's table of lasting settings and its hooks into the settings file.
#include "game/settings.h"

#include <SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "game/sound.h"
#include "render/world_view.h"
#include "save/settings.h"
#include "window/window.h"

int display_fullscreen = 0;

namespace {

// The settings, in the order the file lists them; each names the value in play this run.
struct lasting_setting {
  const char *name;
  int *live;
};
const lasting_setting kSettings[] = {
    {"fullscreen", &display_fullscreen},
    {"mute", &sound_muted},
    {"beam_patterns", &beam_patterns},
};
constexpr int kSettingCount = sizeof kSettings / sizeof kSettings[0];

const char *const kNames[kSettingCount] = {kSettings[0].name, kSettings[1].name, kSettings[2].name};

// Resolved by load_game_settings; empty before it and when there is nowhere to keep settings.
std::string path;
bool loaded = false;
// What the file holds (or will hold at the next write), by kSettings.
int stored[kSettingCount];
// The values in play when last compared: a difference is a change of the player's.
int noted[kSettingCount];
// The lines of the file that this game does not know, kept for the next write.
std::vector<std::string> kept;

}  // namespace

void load_game_settings() {
  path = settings_path_for(SDL_getenv("XDG_CONFIG_HOME"), SDL_getenv("HOME"));
  loaded = true;
  kept.clear();
  display_fullscreen = opt_fullscreen;
  for (int i = 0; i < kSettingCount; ++i) stored[i] = *kSettings[i].live;
  std::string text, reason;
  switch (read_settings_file(path, &text, &reason)) {
    case SETTINGS_MISSING: break;
    case SETTINGS_UNREADABLE:
      std::fprintf(stderr, "zandroke2: cannot read the settings file %s (%s); using the defaults\n",
                   path.c_str(), reason.c_str());
      break;
    case SETTINGS_READ: {
      settings_reading reading = parse_settings(text, kNames, stored, kSettingCount);
      kept = reading.kept;
      if (reading.damaged_lines > 0) {
        std::fprintf(
            stderr,
            "zandroke2: settings file %s is damaged (%s%s); the defaults stand for what it "
            "does not say\n",
            path.c_str(), reading.first_damage.c_str(),
            reading.damaged_lines > 1
                ? (", and " + std::to_string(reading.damaged_lines - 1) + " more").c_str()
                : "");
      }
      break;
    }
  }
  for (int i = 0; i < kSettingCount; ++i) *kSettings[i].live = stored[i];
  opt_fullscreen = display_fullscreen;
  for (int i = 0; i < kSettingCount; ++i) noted[i] = stored[i];
}

void settings_note_start() {
  display_fullscreen = win_is_fullscreen(nullptr);
  for (int i = 0; i < kSettingCount; ++i) noted[i] = *kSettings[i].live;
}

void settings_changed() {
  if (!loaded) return;
  bool changed = false;
  for (int i = 0; i < kSettingCount; ++i) {
    const int now = *kSettings[i].live != 0;
    if (now == noted[i]) continue;
    noted[i] = stored[i] = now;
    changed = true;
  }
  if (!changed || path.empty()) return;
  std::string error;
  if (!write_settings_file(path, format_settings(kNames, stored, kSettingCount, kept), &error)) {
    std::fprintf(stderr, "zandroke2: cannot save the settings to %s (%s)\n", path.c_str(),
                 error.c_str());
  }
}

void reset_settings_globals() {
  path.clear();
  loaded = false;
  kept.clear();
  display_fullscreen = 0;
}
