#pragma once
// The effect files: 16-bit PCM WAV, one channel, written and read field by field; and the two figures
// every effect is held to, its peak and its loudness.
#include <cstdint>
#include <string>
#include <vector>

namespace snd {

// The bytes of a canonical 44-byte-header WAV file holding `pcm` (mono, 16-bit, `rate` Hz).
std::vector<uint8_t> wav_bytes(const std::vector<int16_t> &pcm, int rate);

// Reads a file written by wav_bytes (or any plain mono 16-bit PCM WAV: the "fmt " and "data" chunks
// are found by walking the chunk list, every size checked against the file's length). On failure
// returns false with `why` set to a short reason.
bool read_wav(const std::string &path, std::vector<int16_t> *pcm, int *rate, std::string *why);

// Largest absolute sample as a fraction of full scale (32768).
double peak_fraction(const std::vector<double> &samples);

// Loudness in dB of the loudest 100 ms: the signal is K-weighted (the two-stage filter of loudness
// meters: a +4 dB shelf above about 1.7 kHz, as the head hears it, and a high pass at 38 Hz), the
// mean square is taken over every 100 ms window starting at a multiple of 10 ms (a sound shorter
// than 100 ms counts as padded with silence) and the largest is reported as
// 10 log10(mean square) - 0.691, so a full-scale 1 kHz sine reads -3.01 dB.
// `samples` are in full-scale units (1.0 = 32768).
double loudness_db(const std::vector<double> &samples, int rate);

// The K-weighting filter's two biquads (b0 b1 b2 a1 a2, a0 = 1) at a sample rate.
struct Biquad {
  double b0, b1, b2, a1, a2;
};
void k_weighting(int rate, Biquad *shelf, Biquad *high_pass);

}  // namespace snd
