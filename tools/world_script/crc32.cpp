/*
 * Computes the reflected CRC-32 bitwise; feeding a result back in continues the sum.
 */
#include "crc32.h"

uint32_t crc32_update(uint32_t crc, const uint8_t *data, std::size_t n) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; i++) {
    crc ^= data[i];
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
