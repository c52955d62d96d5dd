/*
 * Turns 16-bit mono samples into the bytes of a WAV file, reads such files back, and measures how
 * loud a sound is. Writing and reading both go through small little-endian helpers, so the result
 * does not depend on the machine's byte order. The loudness measure takes its two filters from
 * k_weighting, runs the samples through them in series and keeps the loudest 100 ms window.
 * Nothing is kept between calls.
 */
#include "tools/make_sounds/wav.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/make_sounds/dsp.h"

namespace snd {

namespace {

// Low byte first, and bits above 16 are dropped: 0x1234 is appended as 34 12.
void put16(std::vector<uint8_t> &out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t> &out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put_tag(std::vector<uint8_t> &out, const char *tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// Neither getter checks bounds, so the caller must already know that 2 or 4 bytes are there.
uint32_t get16(const uint8_t *p) { return p[0] | (p[1] << 8); }
uint32_t get32(const uint8_t *p) { return get16(p) | (get16(p + 2) << 16); }

constexpr int kFmtPcm = 1;
constexpr int kChannels = 1;
constexpr int kBits = 16;
constexpr int kBlockAlign = kChannels * kBits / 8;
constexpr uint32_t kFmtSize = 16;
constexpr uint32_t kChunkHeader = 8;  // tag and size
constexpr uint32_t kRiffHeader = 12;  // "RIFF", size, "WAVE"
// Effects are seconds long; a claimed size past this is a broken file, not a sound.
constexpr long kLargestFile = 64L << 20;

// Sample rate correction of the K-weighting: the filters are defined by their analogue corner
// frequencies, gains and Qs, mapped to the rate through the bilinear transform.
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

}  // namespace

std::vector<uint8_t> wav_bytes(const std::vector<int16_t> &pcm, int rate) {
  const uint32_t data_size = static_cast<uint32_t>(pcm.size() * kBlockAlign);
  std::vector<uint8_t> out;
  // 44 is the 12-byte RIFF header, two 8-byte chunk headers and the 16-byte fmt body.
  out.reserve(44 + data_size);
  put_tag(out, "RIFF");
  // With 100 samples, data_size is 200 and this field holds 236, in a file of 244 bytes.
  put32(out,
        4 + kChunkHeader + kFmtSize + kChunkHeader + data_size);  // everything after this field
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put32(out, kFmtSize);
  put16(out, kFmtPcm);
  put16(out, kChannels);
  put32(out, static_cast<uint32_t>(rate));
  put32(out, static_cast<uint32_t>(rate * kBlockAlign));  // bytes per second
  put16(out, kBlockAlign);
  put16(out, kBits);
  put_tag(out, "data");
  put32(out, data_size);
  // The cast keeps the two's complement bits, so -2 goes out as FE FF.
  for (int16_t v : pcm) put16(out, static_cast<uint16_t>(v));
  return out;
}

bool read_wav(const std::string &path, std::vector<int16_t> *pcm, int *rate, std::string *why) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *why = "cannot open";
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
    // Checked after every block, so at most one block beyond the limit is ever held in memory.
    if (static_cast<long>(bytes.size()) > kLargestFile) break;
  }
  fclose(f);
  if (static_cast<long>(bytes.size()) > kLargestFile) {
    *why = "too large";
    return false;
  }
  const uint8_t *p = bytes.data();
  size_t left = bytes.size();
  if (left < kRiffHeader || memcmp(p, "RIFF", 4) != 0 || memcmp(p + 8, "WAVE", 4) != 0) {
    *why = "not a RIFF WAVE file";
    return false;
  }
  p += kRiffHeader;
  left -= kRiffHeader;
  bool have_fmt = false;
  while (left >= kChunkHeader) {
    uint32_t size = get32(p + 4);
    // Subtracting from left, which the loop condition keeps at 8 or more, avoids the wrap-around
    // that adding 8 to a huge claimed size could cause.
    if (left - kChunkHeader < size) {
      *why = "chunk runs past the end";
      return false;
    }
    const uint8_t *body = p + kChunkHeader;
    if (memcmp(p, "fmt ", 4) == 0) {
      if (size < kFmtSize) {
        *why = "short fmt chunk";
        return false;
      }
      if (get16(body) != kFmtPcm || get16(body + 2) != kChannels || get16(body + 14) != kBits) {
        *why = "not mono 16-bit PCM";
        return false;
      }
      *rate = static_cast<int>(get32(body + 4));
      have_fmt = true;
    } else if (memcmp(p, "data", 4) == 0) {
      if (!have_fmt) {
        *why = "data before fmt";
        return false;
      }
      pcm->clear();
      // An odd last byte is ignored: a size of 5 yields two samples.
      for (uint32_t i = 0; i + 1 < size; i += 2) {
        pcm->push_back(static_cast<int16_t>(get16(body + i)));
      }
      return true;
    }
    // Chunks are padded to an even size.
    uint32_t step = kChunkHeader + size + (size & 1);
    // An odd-sized last chunk may lack its pad byte, which makes step one more than left; stopping
    // here keeps left from wrapping.
    if (step > left) break;
    p += step;
    left -= step;
  }
  *why = "no data chunk";
  return false;
}

double peak_fraction(const std::vector<double> &samples) {
  double peak = 0;
  for (double v : samples) peak = std::fmax(peak, std::fabs(v));
  return peak;
}

// The tangent pre-warps each corner so that it lands on the right frequency after the bilinear
// transform. Dividing by a0 makes the leading feedback coefficient 1, which loudness_db relies on.
void k_weighting(int rate, Biquad *shelf, Biquad *high_pass) {
  double k = std::tan(kPi * kShelfHz / rate);
  double vh = std::pow(10.0, kShelfGainDb / 20.0);
  double vb = std::pow(vh, 0.4996667741545416);
  double a0 = 1.0 + k / kShelfQ + k * k;
  *shelf = {(vh + vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - vh) / a0,
            (vh - vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
            (1.0 - k / kShelfQ + k * k) / a0};
  k = std::tan(kPi * kHighPassHz / rate);
  a0 = 1.0 + k / kHighPassQ + k * k;
  *high_pass = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / kHighPassQ + k * k) / a0};
}

double loudness_db(const std::vector<double> &samples, int rate) {
  Biquad stages[2];
  k_weighting(rate, &stages[0], &stages[1]);
  std::vector<double> squared(samples.size());
  double x1[2] = {0, 0}, x2[2] = {0, 0}, y1[2] = {0, 0}, y2[2] = {0, 0};
  for (size_t i = 0; i < samples.size(); ++i) {
    double v = samples[i];
    for (int s = 0; s < 2; ++s) {
      const Biquad &q = stages[s];
      double y = q.b0 * v + q.b1 * x1[s] + q.b2 * x2[s] - q.a1 * y1[s] - q.a2 * y2[s];
      x2[s] = x1[s];
      x1[s] = v;
      y2[s] = y1[s];
      y1[s] = y;
      // The shelf's output becomes the high pass's input.
      v = y;
    }
    squared[i] = v * v;
  }
  // At 48000 Hz the window is 4800 samples and the hop 480. The rate must be at least 100, or hop
  // would be 0 and the loop below would not advance.
  const size_t window = static_cast<size_t>(rate / 10);
  const size_t hop = static_cast<size_t>(rate / 100);
  double loudest = 0;
  // The first window runs even when the sound is shorter than it. The sum is still divided by the
  // full window, so a 50 ms sound counts as if padded with silence.
  for (size_t start = 0; start == 0 || start + window <= samples.size(); start += hop) {
    double sum = 0;
    for (size_t i = start; i < start + window && i < samples.size(); ++i) sum += squared[i];
    loudest = std::fmax(loudest, sum / static_cast<double>(window));
  }
  // Silence and empty input stop here, since the logarithm of zero is not finite.
  if (loudest <= 0) return -200.0;
  return 10.0 * std::log10(loudest) - 0.691;
}

}  // namespace snd
