#pragma once
// A small PNG writer for the picture generator: 8-bit RGBA, one IDAT, deflate with fixed Huffman
// codes and a greedy LZ77 match search. Deterministic: the same pixels always give the same bytes.
#include <cstdint>
#include <string>
#include <vector>

// Encodes width x height pixels of 3 (RGB) or 4 (RGBA) bytes, rows top first, as a PNG file image.
std::vector<uint8_t> png_encode(int width, int height, int channels,
                                const std::vector<uint8_t> &pixels);

inline std::vector<uint8_t> png_encode_rgba(int width, int height,
                                            const std::vector<uint8_t> &rgba) {
  return png_encode(width, height, 4, rgba);
}

// Writes bytes to path; false (with errno set) when the file cannot be written.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);
