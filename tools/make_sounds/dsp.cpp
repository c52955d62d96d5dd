#include "tools/make_sounds/dsp.h"

#include <cmath>

namespace snd {

double sine(double x) {
  // Reduce to [-pi, pi], then by symmetry to [-pi/2, pi/2], where the Taylor series to x^17 is exact
  // to well under the 16-bit step.
  const double two_pi = 2.0 * kPi;
  x -= two_pi * std::floor(x / two_pi + 0.5);
  if (x > kPi / 2) x = kPi - x;
  if (x < -kPi / 2) x = -kPi - x;
  double x2 = x * x, term = x, sum = x;
  for (int n = 1; n <= 8; ++n) {
    term *= -x2 / ((2.0 * n) * (2.0 * n + 1));
    sum += term;
  }
  return sum;
}

double cosine(double x) { return sine(x + kPi / 2); }

double expo(double x) {
  // e^x = 2^k * e^r with |r| <= ln2 / 2; the series for e^r to r^16 is exact to the last bits.
  const double ln2 = 0.69314718055994530942;
  double k = std::floor(x / ln2 + 0.5);
  double r = x - k * ln2;
  double term = 1.0, sum = 1.0;
  for (int n = 1; n <= 16; ++n) {
    term *= r / n;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

double logn(double x) {
  // x = m * 2^e with m in [0.5, 1); ln m = 2 atanh(u), u = (m - 1) / (m + 1) in (-1/3, 0], whose odd
  // series to u^41 is exact to the last bits.
  int e = 0;
  double m = std::frexp(x, &e);
  double u = (m - 1.0) / (m + 1.0), u2 = u * u, power = u, sum = 0;
  for (int n = 1; n <= 41; n += 2) {
    sum += power / n;
    power *= u2;
  }
  return 2.0 * sum + e * 0.69314718055994530942;
}

double semitones(double n) { return expo(n * (0.69314718055994530942 / 12.0)); }

double note_hz(double midi) { return 440.0 * semitones(midi - 69.0); }

double db_gain(double db) { return expo(db * (2.30258509299404568402 / 20.0)); }

int samples(double seconds) { return static_cast<int>(std::floor(seconds * kRate + 0.5)); }

double Noise::next() {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return static_cast<double>(state) / 2147483648.0 - 1.0;
}

void Svf::run(double in, double cutoff_hz, double q) {
  double w = kPi * cutoff_hz / kRate;
  double g = sine(w) / cosine(w);
  double k = 1.0 / q;
  double a1 = 1.0 / (1.0 + g * (g + k));
  double a2 = g * a1;
  double a3 = g * a2;
  double v3 = in - ic2;
  double v1 = a1 * ic1 + a2 * v3;
  double v2 = ic2 + a2 * ic1 + a3 * v3;
  ic1 = 2.0 * v1 - ic1;
  ic2 = 2.0 * v2 - ic2;
  low = v2;
  band = v1;
  high = in - k * v1 - v2;
}

double decay(double t, double tau) { return t < 0 ? 0.0 : expo(-t / tau); }

double rise(double t, double length) {
  if (t <= 0) return 0.0;
  if (t >= length) return 1.0;
  return 0.5 - 0.5 * cosine(kPi * t / length);
}

}  // namespace snd
