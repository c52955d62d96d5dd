// Synthesises the game's sound effects into 16-bit mono WAV files:
//
//   make_sounds <output directory>
//
// One family of sounds: the tonal ones are notes of D major pentatonic (D E F# A B) played by one
// soft mallet voice (a sine with a quiet octave and a faint inharmonic "tine" partial, struck
// through a felt-like attack), or held by one warm pad (a few soft harmonics, slightly detuned pairs,
// opening low pass); the noisy ones are filtered noise through the same kind of low pass, never
// bright. Everything passes through one small room (a short, damped reverb) so all effects sound as
// if made in the same place, and is then brought to one loudness (see wav.h for the measure) under
// a peak ceiling. The output is byte-for-byte the same on every run and machine (see dsp.h).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/make_sounds/dsp.h"
#include "tools/make_sounds/wav.h"

using namespace snd;

namespace {

// ---- Notes of the family's scale -----------------------------------------------------------------
constexpr double D3 = 50, A3 = 57, D4 = 62, E4 = 64, FS4 = 66, A4 = 69, B4 = 71;
constexpr double D5 = 74, E5 = 76, FS5 = 78, A5 = 81, B5 = 83, D6 = 86, E6 = 88, FS6 = 90, A6 = 93;

// Every effect is brought to this loudness (loudest 100 ms, K-weighted) ...
constexpr double kTargetLoudnessDb = -20.0;
// ... unless that would put a sample above this fraction of full scale; the files' test allows 0.9.
constexpr double kPeakCeiling = 0.85;

// ---- Voices --------------------------------------------------------------------------------------

// The mallet: a struck note of `midi` at `at` seconds, level `amp`, ringing with time constant
// `tau`. `bright` (0..1) sets how much of the octave and the tine partial sound, as a harder mallet
// would bring out.
void mallet(Buffer &b, double at, double midi, double amp, double tau, double bright = 0.5) {
  const double f = note_hz(midi);
  struct Partial {
    double ratio, level, tau_scale;
  };
  // 1 : 2 : 5.4, the upper two dying away much faster than the fundamental: a soft wooden bar.
  const Partial partials[] = {
      {1.0, 1.0, 1.0}, {2.0, 0.16 * bright, 0.45}, {5.4, 0.05 * bright, 0.12}};
  const int start = samples(at);
  const int length = samples(tau * 7);
  Noise noise(static_cast<uint32_t>(midi * 7919));
  Svf felt;
  for (int i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double attack = rise(t, 0.004);
    double v = 0;
    for (const Partial &p : partials) {
      if (f * p.ratio > 16000) continue;
      v += p.level * sine(2 * kPi * f * p.ratio * t) * decay(t, tau * p.tau_scale);
    }
    // The felt touching the bar: a few milliseconds of soft, low-passed noise.
    felt.run(noise.next(), 1200 + 1500 * bright, 0.7);
    v += 0.35 * bright * felt.low * decay(t, 0.003);
    b.add(start + i, amp * attack * v);
  }
}

// The pad: a held note from `at` for `hold` seconds, fading in over `attack` and out over `release`;
// its low pass opens from `cut_from` to `cut_to` Hz over the attack.
void pad(Buffer &b, double at, double midi, double amp, double attack, double hold, double release,
         double cut_from, double cut_to) {
  const double f = note_hz(midi);
  const int start = samples(at);
  const int length = samples(hold + release);
  Svf low_pass;
  for (int i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double v = 0;
    // Harmonics 1..6 at 1/n^2 (a soft triangle-like tone), as two voices 4 cents apart.
    for (int n = 1; n <= 6; ++n) {
      if (f * n > 12000) break;
      const double level = 1.0 / (n * n);
      v += level * 0.5 * sine(2 * kPi * f * n * t);
      v += level * 0.5 * sine(2 * kPi * f * semitones(0.04) * n * t + 0.3 * n);
    }
    const double open = rise(t, attack);
    low_pass.run(v, cut_from + (cut_to - cut_from) * open, 0.6);
    double env = open;
    if (t > hold) env *= 1.0 - rise(t - hold, release);
    b.add(start + i, amp * env * low_pass.low);
  }
}

// A thump: a sine dropping from `f_from` to `f_to` Hz, decaying with `tau`; the body of steps,
// knocks and landings.
void thump(Buffer &b, double at, double f_from, double f_to, double amp, double tau) {
  const int start = samples(at);
  const int length = samples(tau * 7);
  double phase = 0;
  for (int i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f = f_to + (f_from - f_to) * decay(t, tau * 0.6);
    phase += 2 * kPi * f / kRate;
    b.add(start + i, amp * rise(t, 0.002) * decay(t, tau) * sine(phase));
  }
}

// Noise through the soft filter: `band` selects band pass (two stages in a row, for skirts steep
// enough that no hiss is left far from the centre), else low pass; the cutoff glides exponentially
// from `f_from` to `f_to` Hz over `length` seconds; the level rises over `attack`, then decays with
// `tau`.
void hiss(Buffer &b, double at, double length, double f_from, double f_to, double q, bool band,
          double amp, double attack, double tau, uint32_t seed) {
  const int start = samples(at);
  const int n = samples(length);
  const double glide = logn(f_to / f_from);
  Noise noise(seed);
  Svf first, second;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f = f_from * expo((t / length) * glide);
    first.run(noise.next(), f, q);
    double v;
    if (band) {
      second.run(first.band, f, q);
      // Each stage passes its centre at gain q; two of them, q squared.
      v = second.band / q;
    } else {
      second.run(first.low, f, 0.6);
      v = second.low;
    }
    double env = rise(t, attack) * (t < attack ? 1.0 : decay(t - attack, tau));
    // The last 10 ms fade out so a cut noise never clicks.
    if (t > length - 0.01) env *= 1.0 - rise(t - (length - 0.01), 0.01);
    b.add(start + i, amp * env * v);
  }
}

// ---- The room -------------------------------------------------------------------------------------

// A small, dark room: four damped feedback combs in parallel, then two all-passes to diffuse them,
// mixed in quietly. Its tail falls by 60 dB in about 0.3 s.
void room(Buffer &b, double wet) {
  struct Comb {
    int delay;
    std::vector<double> line;
    size_t pos = 0;
    double damp_state = 0;
  };
  const double comb_ms[] = {11.3, 13.7, 15.1, 17.9};
  std::vector<Comb> combs;
  for (double ms : comb_ms) {
    Comb c;
    c.delay = samples(ms / 1000);
    c.line.assign(static_cast<size_t>(c.delay), 0.0);
    combs.push_back(c);
  }
  struct AllPass {
    std::vector<double> line;
    size_t pos = 0;
  };
  AllPass passes[2];
  passes[0].line.assign(static_cast<size_t>(samples(0.0051)), 0.0);
  passes[1].line.assign(static_cast<size_t>(samples(0.0017)), 0.0);
  const double feedback = 0.72, damping = 0.45, all_pass_gain = 0.5;

  for (double &sample : b.s) {
    const double dry = sample;
    double sum = 0;
    for (Comb &c : combs) {
      double out = c.line[c.pos];
      c.damp_state = out * (1 - damping) + c.damp_state * damping;
      c.line[c.pos] = dry + c.damp_state * feedback;
      c.pos = (c.pos + 1) % c.line.size();
      sum += out;
    }
    double v = sum * 0.25;
    for (AllPass &a : passes) {
      double delayed = a.line[a.pos];
      double out = -v + delayed;
      a.line[a.pos] = v + delayed * all_pass_gain;
      a.pos = (a.pos + 1) % a.line.size();
      v = out;
    }
    sample = dry + wet * v;
  }
}

// ---- The effects ---------------------------------------------------------------------------------

// A footstep: a soft felt thud, low and short, with a little grit of low-passed noise.
void design_step(Buffer &b) {
  thump(b, 0.0, 140, 75, 0.8, 0.018);
  hiss(b, 0.0, 0.05, 900, 500, 0.7, false, 0.9, 0.002, 0.010, 11);
}

// Bumping into a wall: a duller, lower knock with a muted low D under it.
void design_bump(Buffer &b) {
  thump(b, 0.0, 110, 48, 1.0, 0.035);
  hiss(b, 0.0, 0.06, 450, 250, 0.7, false, 0.8, 0.002, 0.015, 12);
  mallet(b, 0.004, D3, 0.35, 0.05, 0.0);
}

// Taking a block: two quick rising notes (A4 then D5), lifted up.
void design_take(Buffer &b) {
  thump(b, 0.0, 220, 150, 0.25, 0.012);
  mallet(b, 0.0, A4, 0.5, 0.07, 0.4);
  mallet(b, 0.045, D5, 0.6, 0.09, 0.5);
}

// Putting a block down: the same two notes falling (D5 then A4), landing with a soft thud.
void design_put(Buffer &b) {
  mallet(b, 0.0, D5, 0.5, 0.07, 0.4);
  mallet(b, 0.045, A4, 0.6, 0.09, 0.5);
  thump(b, 0.045, 180, 90, 0.5, 0.02);
}

// A socket filling and its room powering up: a chord swelling from below (D4 A4 D5 F#5), the
// filter opening as each voice enters, a bright mallet A5 to say "on".
void design_power(Buffer &b) {
  const double notes[] = {D4, A4, D5, FS5};
  for (int i = 0; i < 4; ++i) {
    pad(b, 0.06 * i, notes[i], 0.22, 0.18, 0.25 - 0.04 * i, 0.35, 300, 2600);
  }
  mallet(b, 0.22, A5, 0.35, 0.18, 0.6);
}

// A door opening: air sliding through a rising band with a low hum gliding up under it; a soft
// knock when it is fully open.
void design_door(Buffer &b) {
  hiss(b, 0.0, 0.36, 350, 1400, 1.2, true, 1.6, 0.08, 0.25, 21);
  const int n = samples(0.36);
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    phase += 2 * kPi * (70 + 40 * t / 0.36) / kRate;
    double env = rise(t, 0.08) * (1.0 - rise(t - 0.26, 0.1));
    b.add(i, 0.3 * env * (sine(phase) + 0.3 * sine(2 * phase)));
  }
  thump(b, 0.33, 160, 90, 0.45, 0.03);
}

// A breakable smashing: a low thump and a crumble of small grains, each a short band of noise at
// its own pitch, thinning out and darkening over 0.3 s.
void design_smash(Buffer &b) {
  thump(b, 0.0, 120, 50, 0.9, 0.05);
  hiss(b, 0.0, 0.12, 2200, 700, 0.8, false, 0.8, 0.001, 0.03, 31);
  Noise placement(32);
  for (int g = 0; g < 18; ++g) {
    const double at = 0.01 + 0.3 * (g / 18.0) * (g / 18.0) + 0.01 * placement.next();
    const double centre = 700 + 1400 * (0.5 + 0.5 * placement.next()) * (1.0 - g / 30.0);
    const double level = 0.9 * (1.0 - g / 22.0);
    hiss(b, at, 0.035, centre, centre * 0.8, 3.0, true, level * 2.2, 0.001, 0.008,
         static_cast<uint32_t>(100 + g));
  }
}

// Crossing a portal: two detuned voices sweeping up an octave with a slow shimmer, and a breath of
// noise following them; the sound of being carried elsewhere.
void design_portal(Buffer &b) {
  const int n = samples(0.5);
  double p1 = 0, p2 = 0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f = note_hz(A4) * semitones(12.0 * rise(t, 0.4));
    p1 += 2 * kPi * f / kRate;
    p2 += 2 * kPi * f * semitones(0.12) / kRate;
    const double shimmer = 0.75 + 0.25 * sine(2 * kPi * 9 * t);
    const double env = rise(t, 0.12) * (1.0 - rise(t - 0.3, 0.2));
    b.add(i, 0.3 * env * shimmer * (sine(p1) + sine(p2) + 0.2 * sine(3 * p1)));
  }
  hiss(b, 0.05, 0.45, 600, 2400, 2.0, true, 1.2, 0.15, 0.3, 41);
}

// Taking the wand: a rising arpeggio (D5 F#5 A5 D6 E6) and a held shimmer of the top notes.
void design_wand(Buffer &b) {
  const double notes[] = {D5, FS5, A5, D6, E6};
  for (int i = 0; i < 5; ++i) mallet(b, 0.07 * i, notes[i], 0.45, 0.25, 0.7);
  pad(b, 0.28, A5, 0.12, 0.15, 0.2, 0.4, 1500, 5000);
  pad(b, 0.28, D6, 0.1, 0.15, 0.2, 0.4, 1500, 5000);
}

// Firing the wand: a soft "fwip", a band of noise falling quickly with a falling tone inside it.
void design_fire(Buffer &b) {
  hiss(b, 0.0, 0.16, 3200, 700, 1.5, true, 1.8, 0.004, 0.05, 51);
  const int n = samples(0.15);
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    phase += 2 * kPi * (note_hz(A5) * semitones(-12.0 * rise(t, 0.12))) / kRate;
    b.add(i, 0.35 * rise(t, 0.003) * decay(t, 0.04) * sine(phase));
  }
}

// An emitter turning: a little mechanism, two clicks a fifth apart (E5 and B5), with a soft
// whirr of band-passed noise between them.
void design_turn(Buffer &b) {
  mallet(b, 0.0, E5, 0.45, 0.06, 0.8);
  hiss(b, 0.01, 0.12, 900, 1800, 3.0, true, 1.5, 0.03, 0.06, 61);
  mallet(b, 0.11, B5, 0.5, 0.09, 0.8);
}

// Undo: a note played backwards (its swell rising, cut off at the top), falling from B4 to E4 as
// if time were pulled back.
void design_undo(Buffer &b) {
  const int n = samples(0.22);
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f = note_hz(B4) * semitones(-7.0 * rise(t, 0.22));
    phase += 2 * kPi * f / kRate;
    // The reversed decay: e^(t/tau) rising to its top at the end, then a 10 ms fall.
    double env = decay(0.22 - t, 0.07) * (1.0 - rise(t - 0.21, 0.01));
    b.add(i, 0.55 * env * (sine(phase) + 0.15 * sine(2 * phase)));
  }
  mallet(b, 0.215, E4, 0.25, 0.05, 0.2);
}

// A crawler eating: two quick chomps of low noise and a gulp, a tone dropping as it swallows.
void design_eat(Buffer &b) {
  hiss(b, 0.0, 0.05, 500, 300, 2.0, true, 2.2, 0.003, 0.015, 71);
  hiss(b, 0.085, 0.05, 550, 320, 2.0, true, 2.2, 0.003, 0.015, 72);
  thump(b, 0.15, 260, 120, 0.6, 0.05);
}

// The thirtieth block eaten: the meal, then a low open chord (D3 A3 D4) swelling and a slow high
// bell: something has changed for good.
void design_eat_last(Buffer &b) {
  design_eat(b);
  pad(b, 0.2, D3, 0.25, 0.25, 0.35, 0.5, 200, 1500);
  pad(b, 0.2, A3, 0.2, 0.3, 0.3, 0.5, 200, 1500);
  pad(b, 0.2, D4, 0.18, 0.35, 0.25, 0.5, 200, 1800);
  mallet(b, 0.45, A5, 0.3, 0.35, 0.5);
}

// The win: an unhurried rising arpeggio over two octaves, landing on a held D major chord with the
// top notes ringing out.
void design_win(Buffer &b) {
  const double run[] = {D4, FS4, A4, D5, E5, FS5, A5, D6};
  for (int i = 0; i < 8; ++i) mallet(b, 0.11 * i, run[i], 0.4, 0.3, 0.5);
  const double chord[] = {D4, A4, D5, FS5, A5};
  for (double note : chord) pad(b, 0.85, note, 0.1, 0.3, 0.7, 0.9, 400, 3000);
  mallet(b, 0.9, D6, 0.35, 0.6, 0.6);
  mallet(b, 1.05, FS6, 0.25, 0.6, 0.6);
  mallet(b, 1.2, A6, 0.2, 0.6, 0.6);
}

// Moving through the menu: a short, light tick of the mallet (A5).
void design_menu_move(Buffer &b) { mallet(b, 0.0, A5, 0.6, 0.025, 0.3); }

// Choosing in the menu: D5 and A5 struck together, a little longer.
void design_menu_choose(Buffer &b) {
  mallet(b, 0.0, D5, 0.5, 0.09, 0.5);
  mallet(b, 0.0, A5, 0.45, 0.09, 0.5);
}

// The design of each effect, by sound_effect; game/sound_effects.h gives its name and its length,
// which leaves the sound's tail time to die away before the final fade. Unsized, so that a missing
// design fails the check.
void (*const kDesigns[])(Buffer &) = {
    design_step,  design_bump,     design_take, design_put,       design_power,       design_door,
    design_smash, design_portal,   design_wand, design_fire,      design_turn,        design_undo,
    design_eat,   design_eat_last, design_win,  design_menu_move, design_menu_choose,
};
static_assert(sizeof kDesigns / sizeof kDesigns[0] == SFX_COUNT, "one design per sound effect");

// The last 15 ms of every file fade to silence, so no sound ends in a click.
void fade_out(Buffer &b) {
  const int n = samples(0.015);
  for (int i = 0; i < n && i < b.size(); ++i) {
    const double t = static_cast<double>(i) / n;
    b.s[static_cast<size_t>(b.size() - 1 - i)] *= rise(t, 1.0);
  }
}

// The family's felt: everything is rounded off above about 5 kHz (two poles), before the room.
void soften(Buffer &b) {
  Svf low_pass;
  for (double &v : b.s) {
    low_pass.run(v, 5000, 0.6);
    v = low_pass.low;
  }
}

std::vector<int16_t> finish(Buffer &b) {
  soften(b);
  room(b, 0.22);
  fade_out(b);
  double gain = db_gain(kTargetLoudnessDb - loudness_db(b.s, kRate));
  const double peak = peak_fraction(b.s);
  if (peak * gain > kPeakCeiling) gain = kPeakCeiling / peak;
  // The measure uses the C library's logarithm; rounding the gain to 1/4096 keeps its last bit (which
  // may differ between libraries) out of the samples.
  gain = std::floor(gain * 4096 + 0.5) / 4096;
  std::vector<int16_t> pcm(b.s.size());
  for (size_t i = 0; i < pcm.size(); ++i) {
    double v = std::floor(b.s[i] * gain * 32767.0 + 0.5);
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    pcm[i] = static_cast<int16_t>(v);
  }
  return pcm;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_sounds <output directory>\n");
    return 2;
  }
  const std::string dir = argv[1];
  for (int i = 0; i < SFX_COUNT; ++i) {
    const sound_effect_file &e = SOUND_EFFECTS[i];
    Buffer b(e.designed_ms / 1000.0);
    kDesigns[i](b);
    const std::vector<uint8_t> bytes = wav_bytes(finish(b), kRate);
    const std::string path = dir + "/sfx_" + e.name + ".wav";
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      fprintf(stderr, "make_sounds: cannot write %s\n", path.c_str());
      if (f) fclose(f);
      return 1;
    }
    if (fclose(f) != 0) {
      fprintf(stderr, "make_sounds: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
