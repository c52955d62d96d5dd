#pragma once
// CRC-32 with the reflected polynomial 0xedb88320 (the checksum of zlib and PNG).
#include <cstddef>
#include <cstdint>

// Continues crc over n bytes; start with 0. crc32_update(0, "123456789", 9) is 0xcbf43926.
uint32_t crc32_update(uint32_t crc, const uint8_t *data, std::size_t n);
