// Decoding from several threads at once: every thread gets the pixels and the failure reasons a
// lone thread gets, and veki_last_failure names the calling thread's own last failure. Built and
// run a second time under ThreadSanitizer by scripts/test (the build/tsan tree), which reports any
// state two decodes share.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/image/picture_sets.h"
#include "vek_image/vek_image.h"

namespace {

using picture_sets::bytes;
using picture_sets::picture;

uint64_t hash_of(const unsigned char *p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// One load's answer: the block's size and hash, or the reason read right after the failure.
struct answer {
  bool ok = false;
  int w = 0, h = 0, n = 0;
  uint64_t pixels = 0;
  std::string reason;
  bool operator==(const answer &o) const {
    return ok == o.ok && w == o.w && h == o.h && n == o.n && pixels == o.pixels &&
           reason == o.reason;
  }
};

answer decode(const bytes &file, int req_comp) {
  answer a;
  unsigned char *p = veki_load_buffer(file.data(), (int)file.size(), &a.w, &a.h, &a.n, req_comp);
  if (p == nullptr) {
    const char *r = veki_last_failure();
    a.reason = r ? r : "(null)";
    a.w = a.h = a.n = 0;
    return a;
  }
  a.ok = true;
  a.pixels = hash_of(p, (size_t)a.w * a.h * (req_comp ? req_comp : a.n));
  veki_free_pixels(p);
  return a;
}

// The corpus files up to this size join the set: enough to run every decoder on real files while
// the sanitizer build stays quick.
constexpr size_t CORPUS_FILE_MAX = 48 * 1024;

std::vector<picture> pictures() {
  std::vector<picture> all = picture_sets::generated();
  for (auto set :
       {picture_sets::game_pictures(DATA2_DIR), picture_sets::corpus(CORPUS_DIR "/pngsuite"),
        picture_sets::corpus(CORPUS_DIR "/realworld")})
    for (picture &p : set)
      if (p.file.size() <= CORPUS_FILE_MAX) all.push_back(std::move(p));
  return all;
}

constexpr int THREADS = 4;

TEST(ImageThreads, EveryThreadGetsItsOwnPixelsAndReasons) {
  const std::vector<picture> set = pictures();
  ASSERT_FALSE(set.empty());
  // Each file is loaded with a count of its own, so neighbours in the set differ in their work.
  std::vector<answer> want(set.size());
  size_t failures = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    want[i] = decode(set[i].file, (int)(i % 5));
    if (!want[i].ok) ++failures;
  }
  ASSERT_GT(failures, 0u) << "the set needs failures to check the reasons";
  ASSERT_LT(failures, set.size()) << "and pictures to check the pixels";

  // Every thread decodes the whole set, each from its own starting point, so different files (and
  // different failures) are in flight at the same moment.
  std::atomic<int> mismatches{0};
  std::vector<std::string> first_mismatch(THREADS);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < THREADS) std::this_thread::yield();
      for (size_t k = 0; k < set.size(); ++k) {
        size_t i = (k + (size_t)t * set.size() / THREADS) % set.size();
        answer have = decode(set[i].file, (int)(i % 5));
        if (!(have == want[i])) {
          mismatches.fetch_add(1);
          if (first_mismatch[t].empty())
            first_mismatch[t] = set[i].name + ": have \"" + have.reason + "\" " +
                                std::to_string(have.w) + "x" + std::to_string(have.h) +
                                ", want \"" + want[i].reason + "\" " + std::to_string(want[i].w) +
                                "x" + std::to_string(want[i].h);
        }
      }
    });
  }
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < THREADS; ++t)
    EXPECT_TRUE(first_mismatch[t].empty()) << "thread " << t << ": " << first_mismatch[t];
  EXPECT_EQ(mismatches.load(), 0);
  std::printf("%zu files (%zu fail) decoded by %d threads at once\n", set.size(), failures,
              THREADS);
}

// Two threads failing over and over for different reasons: each must read its own after every
// failure, never the other's. One process-wide reason would hand them each other's texts.
TEST(ImageThreads, LastFailureBelongsToTheCallingThread) {
  static const unsigned char text[] = "plain text, no picture here";
  std::atomic<int> wrong{0};
  std::atomic<bool> go{false};
  auto fail_with = [&](int req_comp, std::string reason) {
    return [&, req_comp, reason] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 20000; ++i) {
        int w, h, n;
        if (veki_load_buffer(text, (int)sizeof text, &w, &h, &n, req_comp) != nullptr ||
            veki_last_failure() != reason)
          wrong.fetch_add(1);
      }
    };
  };
  std::thread a(fail_with(0, "unknown image type")), b(fail_with(9, "bad req_comp"));
  go.store(true);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  // A thread that never failed has no reason, whatever the others stored.
  const char *fresh = "(not run)";
  std::thread c([&] { fresh = veki_last_failure(); });
  c.join();
  EXPECT_EQ(fresh, nullptr);
}

}  // namespace
