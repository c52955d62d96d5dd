#include "game/sound.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "render/data_dir.h"
#include "world/happenings.h"

int opt_nosound = 0;
int sound_muted = 0;

namespace {

// The sound of each kind of happening, by happening. Unsized, so that the check below can fail: a
// new kind of happening without its sound makes the count differ.
const sound_effect kSoundOf[] = {
    SFX_STEP, SFX_BUMP, SFX_TAKE, SFX_PUT,  SFX_POWER, SFX_DOOR,     SFX_SMASH, SFX_PORTAL,
    SFX_WAND, SFX_FIRE, SFX_TURN, SFX_UNDO, SFX_EAT,   SFX_EAT_LAST, SFX_WIN,
};
static_assert(sizeof kSoundOf / sizeof kSoundOf[0] == HAPPEN_KIND_COUNT,
              "one sound per kind of happening");

constexpr int kChunkFrames = 1024;  // about 23 ms of latency
constexpr int kOutputChannels = 2;

// Loaded effects; all null while silent.
Mix_Chunk *chunks[SFX_COUNT];

// The sound libraries under SDL (ALSA's above all) print their own complaints, several lines of
// them, straight to standard error when there is no sound card. The game's one line says what
// matters, so while the device is sought standard error goes to /dev/null.
struct quiet_stderr {
  int saved = -1;
  quiet_stderr() {
    std::fflush(stderr);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    saved = dup(STDERR_FILENO);
    if (saved >= 0) dup2(null, STDERR_FILENO);
    close(null);
  }
  ~quiet_stderr() {
    if (saved < 0) return;
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
  quiet_stderr(const quiet_stderr &) = delete;
  quiet_stderr &operator=(const quiet_stderr &) = delete;
};

// Opens the device; false with SDL's reason in *why.
bool open_device(std::string *why) {
  quiet_stderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *why = SDL_GetError();
    return false;
  }
  if (Mix_OpenAudio(SOUND_RATE, AUDIO_S16SYS, kOutputChannels, kChunkFrames) != 0) {
    *why = Mix_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  return true;
}

void say_silent(const std::string &why) {
  std::fprintf(stderr, "zandroke2: no sound: %s\n", why.c_str());
}

}  // namespace

std::string sound_file_name(sound_effect effect) {
  return std::string("sfx_") + SOUND_EFFECTS[effect].name + ".wav";
}

int sound_start() {
  if (opt_nosound) return 0;
  std::string failure;
  if (!open_device(&failure)) {
    say_silent(failure);
    return 0;
  }
  const std::string dir = game_data_dir(sound_file_name(SFX_STEP).c_str(), &failure);
  for (int i = 0; i < SFX_COUNT && failure.empty(); ++i) {
    const std::string path = dir + "/" + sound_file_name(static_cast<sound_effect>(i));
    chunks[i] = Mix_LoadWAV(path.c_str());
    if (chunks[i] == nullptr) {
      failure = "cannot load " + path + ": " + Mix_GetError();
    } else {
      Mix_VolumeChunk(chunks[i], SOUND_EFFECTS[i].volume);
    }
  }
  if (!failure.empty()) {
    say_silent(failure);
    for (Mix_Chunk *&chunk : chunks) {
      Mix_FreeChunk(chunk);
      chunk = nullptr;
    }
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
  }
  Mix_AllocateChannels(SFX_COUNT);
  return 1;
}

void sound_play(sound_effect effect) {
  if (sound_muted || effect < 0 || effect >= SFX_COUNT || chunks[effect] == nullptr) return;
  Mix_PlayChannel(effect, chunks[effect], 0);
}

void sound_play_happenings() {
  for (int i = 0; i < happened_count; ++i) sound_play(kSoundOf[happened[i]]);
  clear_happenings();
}

void sound_toggle_mute() {
  sound_muted = !sound_muted;
  if (sound_muted && chunks[0] != nullptr) Mix_HaltChannel(-1);
}

void reset_sound_globals() {
  opt_nosound = 0;
  sound_muted = 0;
}
