#pragma once
// The small deterministic generator the file builders draw their pixel content from: the same seed
// gives the same picture on every run and machine.
#include <cstdint>

namespace test_content {

struct lcg {
  uint32_t s;
  explicit lcg(uint32_t seed) : s(seed * 2654435761u + 1) {}
  uint32_t next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
};

}  // namespace test_content
