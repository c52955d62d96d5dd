// What the differential fuzz targets share: each decodes its input with our decoder and with a
// reference library (test-only), and ends the process when the two disagree in a way that no known
// difference of policy explains.
//
// A policy is one row of a target's table: the disagreement it excuses (we accept what the
// reference refuses, the reference accepts what we refuse, or both accept and the pictures cannot
// be compared), a test on facts read from the file, and the reason. Rows marked temporary describe
// files our decoder does not read yet; they go once it does.
#ifndef FUZZ_DIFFERENTIAL_H
#define FUZZ_DIFFERENTIAL_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/picture_limits.h"
#include "vek_image/vek_image.h"

namespace differential {

using bytes = std::vector<uint8_t>;

// Larger pictures are not decoded (picture_limits.h), here by the size the target reads itself.
using picture_limits::MAX_PIXELS;

enum outcome : unsigned {
  OURS_ONLY = 1,  // we decode it, the reference refuses it
  REF_ONLY = 2,   // the reference decodes it, we refuse it
  PIXELS = 4,     // both decode it, to different sizes, counts or pixels
};

inline const char *outcome_name(unsigned o) {
  return o == OURS_ONLY  ? "we accept, the reference refuses"
         : o == REF_ONLY ? "the reference accepts, we refuse"
                         : "both accept, the pictures differ";
}

// One known difference. Facts is the target's own record of what the file holds.
template <typename Facts>
struct policy {
  const char *name;
  unsigned excuses;  // outcome bits
  bool (*applies)(const Facts &);
  const char *reason;
  bool temporary;  // a file kind our decoder does not read yet
};

// The first row that excuses this outcome for these facts, or null. With DIFF_POLICY_LOG set in
// the environment each excuse is named on standard error (to see which rows a corpus uses).
template <typename Facts, size_t N>
const policy<Facts> *explain(const policy<Facts> (&table)[N], unsigned o, const Facts &f) {
  static const bool log = std::getenv("DIFF_POLICY_LOG") != nullptr;
  for (const policy<Facts> &p : table)
    if ((p.excuses & o) && p.applies(f)) {
      if (log) std::fprintf(stderr, "policy: %s (%s)\n", p.name, outcome_name(o));
      return &p;
    }
  return nullptr;
}

// Ends the process (libFuzzer keeps the input as a crash) after saying what differed.
[[noreturn]] inline void disagree(const char *target, unsigned o, const char *format, ...) {
  std::fprintf(stderr, "%s: %s: ", target, outcome_name(o));
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::abort();
}

// Our decoder's answer at one requested component count.
struct ours {
  bool ok = false;
  std::string reason;
  int req_comp = 0;
  int w = 0, h = 0, n = 0, out_n = 0;
  bytes pixels;
};

inline ours decode_ours(const uint8_t *data, size_t size, int req_comp) {
  ours r;
  r.req_comp = req_comp;
  unsigned char *p = veki_load_buffer(data, (int)size, &r.w, &r.h, &r.n, req_comp);
  if (p == nullptr) {
    const char *why = veki_last_failure();
    r.reason = why ? why : "(no reason)";
    return r;
  }
  r.ok = true;
  r.out_n = req_comp ? req_comp : r.n;
  if (r.w <= 0 || r.h <= 0 || r.out_n < 1 || r.out_n > 4) std::abort();
  r.pixels.assign(p, p + (size_t)r.w * (size_t)r.h * (size_t)r.out_n);
  veki_free_pixels(p);
  return r;
}

// The component count every input is loaded at: picked by the input's size, so mutations that
// add or drop a byte try another count without the file's own bytes changing meaning.
inline int req_comp_for(size_t size) { return (int)(size % 5); }

// Largest difference between two equally long sample blocks, and where it is.
struct difference {
  int largest = 0;
  size_t at = 0;
};

inline difference compare(const bytes &have, const bytes &want) {
  difference d;
  for (size_t i = 0; i < have.size() && i < want.size(); ++i) {
    int k = have[i] > want[i] ? have[i] - want[i] : want[i] - have[i];
    if (k > d.largest) d.largest = k, d.at = i;
  }
  return d;
}

// The reference's answer, laid out as ours: its picture at our output's component count.
struct theirs {
  const char *name;  // the reference library, for the messages
  bool ok;
  std::string error;
  int w, h;
  int n;         // the component count we should report for the file
  int bound;     // the largest difference a sample may show
  bytes pixels;  // w x h x our out_n samples; left empty when the sizes already differ
};

// How the two answers differ: 0 when both refuse, or both accept with equal sizes and component
// counts and every sample within the bound; otherwise the outcome bit. *d gets the largest
// difference when both accept.
inline unsigned judge(const ours &got, const theirs &want, difference *d) {
  if (got.ok != want.ok) return got.ok ? (unsigned)OURS_ONLY : (unsigned)REF_ONLY;
  if (!got.ok) return 0;
  if (got.w != want.w || got.h != want.h || got.n != want.n ||
      got.pixels.size() != want.pixels.size())
    return PIXELS;
  *d = compare(got.pixels, want.pixels);
  return d->largest > want.bound ? (unsigned)PIXELS : 0u;
}

// Returns when the outcome is agreement or a row of the table excuses it; otherwise ends the
// process naming what differed.
template <typename Facts, size_t N>
void settle(const char *target, const policy<Facts> (&table)[N], unsigned o, const Facts &f,
            const ours &got, const theirs &want, const difference &d) {
  if (o == 0 || explain(table, o, f)) return;
  if (o == OURS_ONLY) disagree(target, o, "%s: %s", want.name, want.error.c_str());
  if (o == REF_ONLY) disagree(target, o, "ours: %s", got.reason.c_str());
  disagree(target, o,
           "req_comp %d: ours %dx%d n %d, %s %dx%d n %d; largest difference %d at byte %zu "
           "(bound %d)",
           got.req_comp, got.w, got.h, got.n, want.name, want.w, want.h, want.n, d.largest, d.at,
           want.bound);
}

inline uint32_t be32(const uint8_t *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline unsigned be16(const uint8_t *p) { return (unsigned)p[0] << 8 | p[1]; }
inline unsigned le16(const uint8_t *p) { return p[0] | (unsigned)p[1] << 8; }

}  // namespace differential

#endif
