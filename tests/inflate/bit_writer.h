// A small deflate bit writer for building streams by hand, field by field, in tests and fuzz seeds.
#ifndef TESTS_INFLATE_BIT_WRITER_H
#define TESTS_INFLATE_BIT_WRITER_H

#include <cstdint>
#include <vector>

struct bit_writer {
  std::vector<uint8_t> bytes;
  unsigned used = 8;  // bits used in the last byte; 8 means a new byte starts with the next bit

  // A header field or extra bits: the value's least significant bit goes first.
  void put_bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put_bit((value >> i) & 1);
  }
  // A Huffman code: its most significant bit goes first.
  void put_code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) put_bit((code >> i) & 1);
  }
  // Pads to the next byte boundary with zero bits.
  void align() { used = 8; }
  void put_byte(uint8_t b) {
    align();
    bytes.push_back(b);
  }
  void put_bit(unsigned bit) {
    if (used == 8) {
      bytes.push_back(0);
      used = 0;
    }
    bytes.back() |= (uint8_t)(bit << used);
    ++used;
  }
};

// Fixed-code encoders (RFC 1951 3.2.6).
inline void put_fixed_literal(bit_writer &w, unsigned sym) {
  if (sym < 144)
    w.put_code(0x30 + sym, 8);
  else if (sym < 256)
    w.put_code(0x190 + (sym - 144), 9);
  else if (sym < 280)
    w.put_code(sym - 256, 7);
  else
    w.put_code(0xc0 + (sym - 280), 8);
}
inline void put_fixed_distance(bit_writer &w, unsigned code) { w.put_code(code, 5); }

#endif
