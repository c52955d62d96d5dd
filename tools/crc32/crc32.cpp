#include "crc32.h"

namespace {

// table[b]: the remainder of byte b, eight steps of the bitwise division at once.
struct crc_table {
  uint32_t entry[256];
  constexpr crc_table() : entry() {
    for (uint32_t b = 0; b < 256; b++) {
      uint32_t c = b;
      for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
      entry[b] = c;
    }
  }
};
constexpr crc_table table;

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t *data, std::size_t n) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; i++) crc = table.entry[(crc ^ data[i]) & 255] ^ (crc >> 8);
  return ~crc;
}
