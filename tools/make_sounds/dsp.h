#pragma once
// The few signal-processing parts the sound generator is built from: deterministic maths, noise,
// envelopes and filters, all on double samples at one fixed rate.
//
// The generated files are compared byte for byte with the committed ones, so nothing here may depend
// on the C library's transcendental functions, whose last bit differs between versions and machines:
// sine and exponential are computed below from +, -, *, / and floor only, which IEEE 754 defines
// exactly (the tool is compiled with -ffp-contract=off, so no fused multiply-add changes a rounding).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/sound_effects.h"

namespace snd {

constexpr int kRate = SOUND_RATE;  // samples per second of every effect file
constexpr double kPi = 3.14159265358979323846;

// sin(x) for any finite x, to about 1e-15 relative.
double sine(double x);
double cosine(double x);
// e^x for |x| < 700.
double expo(double x);
// ln(x) for x > 0.
double logn(double x);
// 2^(semitones / 12): the frequency ratio of an interval.
double semitones(double n);
// The frequency of a MIDI note number (69 = A4 = 440 Hz).
double note_hz(double midi);
// 10^(db / 20).
double db_gain(double db);

// Seconds to samples, rounded.
int samples(double seconds);

// A fixed xorshift generator: the same noise on every run.
struct Noise {
  uint32_t state;
  explicit Noise(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
  // Uniform in [-1, 1).
  double next();
};

// Topology-preserving state-variable filter (two integrators, trapezoidal): low, band and high pass
// outputs at once, cutoff changeable per sample without clicks.
struct Svf {
  double ic1 = 0, ic2 = 0;
  double low = 0, band = 0, high = 0;
  // One sample through a filter at `cutoff_hz` with resonance q (0.5 soft .. 10 ringing).
  void run(double in, double cutoff_hz, double q);
};

// Exponential decay with time constant tau seconds, starting at 1 at time 0.
double decay(double t, double tau);
// Raised-cosine rise from 0 at t = 0 to 1 at t = length (1 after, 0 before).
double rise(double t, double length);

// A sound under construction: a buffer of samples and helpers that add into it.
struct Buffer {
  std::vector<double> s;
  explicit Buffer(double seconds) : s(static_cast<size_t>(samples(seconds)), 0.0) {}
  int size() const { return static_cast<int>(s.size()); }
  // Adds v at sample i when i lies inside the buffer.
  void add(int i, double v) {
    if (i >= 0 && i < size()) s[static_cast<size_t>(i)] += v;
  }
};

}  // namespace snd
