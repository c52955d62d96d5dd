// The effect files in data2/ as the game ships them: their format, designed lengths, peaks and
// loudness; and the loudness measure, checked on signals whose loudness is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "game/sound_effects.h"
#include "tools/make_sounds/wav.h"

#include <unistd.h>

namespace {

// A name of this process's own: two checkouts testing at once share the temporary folder.
std::string scratch_path(const std::string &name) {
  return ::testing::TempDir() + "/zk_sounds_" + std::to_string(getpid()) + "_" + name;
}

constexpr double kPi = 3.14159265358979323846;

constexpr int kRate = SOUND_RATE;
constexpr double kPeakLimit = 0.9;     // of full scale: headroom for the mixer adding sounds up
constexpr double kLoudnessSpread = 4;  // dB between the loudest and the quietest effect

std::vector<double> load(const std::string &name) {
  std::vector<int16_t> pcm;
  int rate = 0;
  std::string why;
  const std::string path = std::string(ZK_DATA2) + "/sfx_" + name + ".wav";
  EXPECT_TRUE(snd::read_wav(path, &pcm, &rate, &why)) << path << ": " << why;
  EXPECT_EQ(rate, kRate) << path;
  std::vector<double> out;
  for (int16_t v : pcm) out.push_back(v / 32768.0);
  return out;
}

std::vector<double> sine(double hz, double amplitude, double seconds, int rate) {
  std::vector<double> s(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < s.size(); ++i) s[i] = amplitude * std::sin(2 * kPi * hz * i / rate);
  return s;
}

TEST(SoundFiles, FormatLengthPeakAndEnds) {
  for (const sound_effect_file &e : SOUND_EFFECTS) {
    SCOPED_TRACE(e.name);
    std::vector<double> s = load(e.name);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.size(), static_cast<size_t>(e.designed_ms) * kRate / 1000)
        << "have samples, want the design";
    EXPECT_LT(snd::peak_fraction(s), kPeakLimit);
    // A sound starting or ending away from zero clicks; the files fade in and out.
    EXPECT_LT(std::fabs(s.front()), 0.01);
    EXPECT_LT(std::fabs(s.back()), 0.001);
    double mean = 0;
    for (double v : s) mean += v;
    EXPECT_LT(std::fabs(mean / s.size()), 0.01) << "an offset wastes headroom and thumps on start";
  }
}

TEST(SoundFiles, LoudnessWithinAFewDbOfEachOther) {
  double loudest = -1000, quietest = 1000;
  std::string loud_name, quiet_name;
  for (const sound_effect_file &e : SOUND_EFFECTS) {
    double db = snd::loudness_db(load(e.name), kRate);
    if (db > loudest) loudest = db, loud_name = e.name;
    if (db < quietest) quietest = db, quiet_name = e.name;
  }
  EXPECT_LE(loudest - quietest, kLoudnessSpread)
      << "loudest " << loud_name << " " << loudest << " dB, quietest " << quiet_name << " "
      << quietest << " dB";
  // Soft, with room left for several at once.
  EXPECT_LT(loudest, -14.0);
  EXPECT_GT(quietest, -30.0);
}

// The two biquads at 48 kHz, as loudness meters publish them.
const double kShelf48k[5] = {1.53512485958697, -2.69169618940638, 1.19839281085285,
                             -1.69065929318241, 0.73248077421585};
const double kHighPass48k[5] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};

TEST(LoudnessMeasure, KWeightingMatchesPublishedCoefficients) {
  snd::Biquad shelf, high_pass;
  snd::k_weighting(48000, &shelf, &high_pass);
  const double have[] = {shelf.b0,     shelf.b1,     shelf.b2,     shelf.a1,     shelf.a2,
                         high_pass.b0, high_pass.b1, high_pass.b2, high_pass.a1, high_pass.a2};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(have[i], kShelf48k[i], 1e-8) << "shelf coefficient " << i;
    EXPECT_NEAR(have[5 + i], kHighPass48k[i], 1e-8) << "high-pass coefficient " << i;
  }
}

// Gain in dB of one published biquad at `hz`, from its transfer function on the unit circle.
double gain_db(const double q[5], double hz, int rate) {
  const double w = 2 * kPi * hz / rate;
  auto mag2 = [w](double c0, double c1, double c2) {
    double re = c0 + c1 * std::cos(w) + c2 * std::cos(2 * w);
    double im = -c1 * std::sin(w) - c2 * std::sin(2 * w);
    return re * re + im * im;
  };
  return 10 * std::log10(mag2(q[0], q[1], q[2]) / mag2(1.0, q[3], q[4]));
}

TEST(LoudnessMeasure, KnownSignals) {
  constexpr int rate = 48000;
  struct Case {
    const char *what;
    std::vector<double> signal;
    double want_db;
  };
  // A steady sine reads its mean square (amplitude^2 / 2) through the filters' gain at its
  // frequency, less the meter's 0.691 dB: a full-scale 1 kHz sine reads -3.01 dB.
  auto steady = [](double hz, double amplitude) {
    return 10 * std::log10(amplitude * amplitude / 2) - 0.691 + gain_db(kShelf48k, hz, rate) +
           gain_db(kHighPass48k, hz, rate);
  };
  std::vector<double> burst_then_quiet = sine(1000, 1.0, 0.2, rate);
  for (double v : sine(1000, 0.01, 1.0, rate)) burst_then_quiet.push_back(v);
  const Case cases[] = {
      {"full-scale 1 kHz sine", sine(1000, 1.0, 1.0, rate), -3.01},
      {"half-scale 1 kHz sine", sine(1000, 0.5, 1.0, rate), steady(1000, 0.5)},
      // The shelf lifts the treble, the high pass takes the deep bass away.
      {"5 kHz sine", sine(5000, 0.5, 1.0, rate), steady(5000, 0.5)},
      {"30 Hz sine", sine(30, 0.5, 1.0, rate), steady(30, 0.5)},
      // The loudest window counts, not the average over the file.
      {"loud 200 ms, then a quiet second", burst_then_quiet, steady(1000, 1.0)},
      {"50 ms burst: half the window's energy", sine(1000, 1.0, 0.05, rate),
       steady(1000, 1.0) - 3.01},
      {"silence", std::vector<double>(4800, 0.0), -200.0},
  };
  for (const Case &c : cases) {
    EXPECT_NEAR(snd::loudness_db(c.signal, rate), c.want_db, 0.1) << c.what;
  }
  EXPECT_NEAR(steady(1000, 1.0), -3.01, 0.05);
  EXPECT_GT(steady(5000, 1.0), steady(1000, 1.0) + 3);
  EXPECT_LT(steady(30, 1.0), steady(1000, 1.0) - 3);
}

TEST(WavReader, RefusesBrokenFiles) {
  std::vector<uint8_t> good = snd::wav_bytes({1, -2, 3}, kRate);
  struct Case {
    const char *what;
    size_t cut;      // keep this many bytes (0: all)
    size_t poke_at;  // then set this byte ...
    uint8_t poke;    // ... to this value (poke_at 0: none)
    const char *why;
  };
  const Case cases[] = {
      {"empty", 1, 0, 0, "not a RIFF WAVE file"},
      {"no WAVE tag", 0, 8, 'X', "not a RIFF WAVE file"},
      {"data chunk claims more than there is", 46, 0, 0, "chunk runs past the end"},
      {"stereo", 0, 22, 2, "not mono 16-bit PCM"},
      {"8-bit", 0, 34, 8, "not mono 16-bit PCM"},
      {"fmt chunk of 4 bytes", 0, 16, 4, "short fmt chunk"},
      {"no chunks after the header", 12, 0, 0, "no data chunk"},
  };
  const std::string path = scratch_path("broken.wav");
  for (const Case &c : cases) {
    std::vector<uint8_t> bytes = good;
    if (c.cut) bytes.resize(c.cut);
    if (c.poke_at) bytes[c.poke_at] = c.poke;
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    std::vector<int16_t> pcm;
    int rate = 0;
    std::string why;
    EXPECT_FALSE(snd::read_wav(path, &pcm, &rate, &why)) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
  }
}

TEST(WavReader, ReadsWhatIsWritten) {
  const std::vector<int16_t> pcm = {0, 1, -1, 32767, -32768, 1234};
  const std::string path = scratch_path("round.wav");
  std::vector<uint8_t> bytes = snd::wav_bytes(pcm, 22050);
  ASSERT_EQ(bytes.size(), 44 + 2 * pcm.size());
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  std::vector<int16_t> back;
  int rate = 0;
  std::string why;
  ASSERT_TRUE(snd::read_wav(path, &back, &rate, &why)) << why;
  EXPECT_EQ(back, pcm);
  EXPECT_EQ(rate, 22050);
}

}  // namespace
