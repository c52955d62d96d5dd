// Writes the GIF seeds of the image fuzz targets: small generated GIFs with global and local
// tables, transparency, interlaced and partial frames, every minimum code size, full tables going
// on without a clear, extensions, a second frame, and a few cut short.
//   make_gif_seeds DIR   writes DIR/gif/*.gif and DIR/callback/* (the callback target's first
//                        byte shapes its source; the rest is the same files)
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/kit/gif_builder.h"
#include "fuzz/load_buffer/seed_files.h"

namespace fs = std::filesystem;
using gif_builder::bytes;

using seed_files::write;

int main(int argc, char **argv) {
  fs::path dir;
  if (!seed_files::prepare(argc, argv, "make_gif_seeds", "gif", &dir)) return 2;
  int count = 0;
  auto emit = [&](const std::string &name, const bytes &file) {
    write(dir / "gif" / (name + ".gif"), file);
    seed_files::write_callback(dir / "callback" / name, seed_files::callback_shape(count), file);
    ++count;
  };

  uint32_t seed = 21;
  for (int bits = 1; bits <= 8; ++bits)
    for (int variant = 0; variant < 4; ++variant) {
      gif_builder::image im;
      im.w = 5 + (unsigned)(bits * 3 + variant * 7) % 29;
      im.h = 3 + (unsigned)(bits * 5 + variant * 3) % 17;
      im.bg_index = variant;
      if (variant != 3) {
        im.global_size_code = bits - 1;
        im.global_table = gif_builder::palette(1u << bits, seed++);
      }
      im.gce = variant >= 1;
      im.gce_flags = variant & 1;
      im.transparent = 1;
      im.comment = variant == 2;
      im.application = variant == 1;
      if (variant == 0) im.version = "87a";
      gif_builder::frame f;
      f.x = variant == 2 ? 2 : 0;
      f.y = variant == 2 ? 1 : 0;
      f.w = im.w - f.x - (variant == 2 ? 1 : 0);
      f.h = im.h - f.y;
      f.interlace = variant == 1 || variant == 3;
      if (variant >= 2) {
        f.local_size_code = bits - 1;
        f.local_table = gif_builder::palette(1u << bits, seed++);
      }
      f.indices = (variant & 1) ? gif_builder::noise_indices(f.w, f.h, 1u << bits, seed++)
                                : gif_builder::photo_indices(f.w, f.h, 1u << bits, seed++);
      f.lzw.min_code_size = bits < 2 ? 2 : bits;
      f.block_size = variant == 3 ? 7 : 255;
      f.lzw.end_code = variant != 2;
      im.frames.push_back(f);
      if (variant == 1) im.frames.push_back(f);  // a second frame, never decoded
      std::string name = "b" + std::to_string(bits) + "v" + std::to_string(variant);
      bytes file = gif_builder::encode(im);
      emit(name, file);
      if (variant == 0)
        emit(name + "_cut", bytes(file.begin(), file.begin() + (long)file.size() * 2 / 3));
    }

  // Full tables: codes going on at 12 bits without a clear, then a late clear; every pixel as
  // its own code.
  for (int kind = 0; kind < 3; ++kind) {
    gif_builder::image im;
    im.w = 90;
    im.h = 80;
    im.global_size_code = 7;
    im.global_table = gif_builder::palette(256, seed++);
    gif_builder::frame f;
    f.w = im.w;
    f.h = im.h;
    f.indices = gif_builder::noise_indices(f.w, f.h, 256, seed++);
    f.lzw.full = gif_builder::when_full::keep_going;
    f.lzw.clear_after_full = kind == 1 ? 300 : 0;
    f.lzw.roots_only = kind == 2;
    im.frames.push_back(f);
    emit("full_table" + std::to_string(kind), gif_builder::encode(im));
  }

  // Minimum code sizes 0 and 9 to 11, coded by hand: clear, a few roots, a table entry, end.
  for (int m : {0, 9, 10, 11}) {
    bytes file{'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, 0x80 | 1, 0, 0};
    bytes table = gif_builder::palette(4, seed++);
    file.insert(file.end(), table.begin(), table.end());
    for (uint8_t b : {0x2C, 0, 0, 0, 0, 4, 0, 2, 0, 0}) file.push_back(b);
    file.push_back((uint8_t)m);
    gif_builder::code_stream cs(m);
    cs.put(cs.clear);
    for (uint32_t k : {0u, 1u, 0u, 1u}) cs.put(m == 0 ? 0 : k);
    cs.put(cs.clear + 2);
    cs.put(cs.end);
    bytes blocks = gif_builder::sub_blocks(cs.bits.finish());
    file.insert(file.end(), blocks.begin(), blocks.end());
    file.push_back(0x3B);
    emit("min_code_size" + std::to_string(m), file);
  }
  // Files the decoder once refused: no clear code first, frames past the screen, no colour table.
  {
    gif_builder::image im;
    im.w = 12, im.h = 9, im.global_size_code = 3,
    im.global_table = gif_builder::palette(16, seed++);
    gif_builder::frame f;
    f.w = 12, f.h = 9, f.indices = gif_builder::photo_indices(12, 9, 16, seed++);
    f.lzw.min_code_size = 4, f.lzw.leading_clear = false;
    im.frames.push_back(f);
    emit("no_leading_clear", gif_builder::encode(im));
    im.frames[0].x = 5, im.frames[0].y = 4, im.frames[0].interlace = true;
    emit("past_the_screen", gif_builder::encode(im));
    im.global_size_code = -1;
    im.frames[0].x = im.frames[0].y = 0;
    emit("no_table", gif_builder::encode(im));
  }
  // Animations for the frame decoder: every disposal method, transparency, delays, local tables.
  for (int kind = 0; kind < 4; ++kind) {
    gif_builder::image im;
    im.w = 16, im.h = 12, im.global_size_code = 2,
    im.global_table = gif_builder::palette(8, seed++);
    im.bg_index = 3;
    im.application = true;
    for (int k = 0; k < 4; ++k) {
      gif_builder::frame f;
      f.x = (unsigned)(k * 3), f.y = (unsigned)k, f.w = 8, f.h = 7;
      f.interlace = k == 2;
      if (kind == 3 && k == 1) {
        f.local_size_code = 1;
        f.local_table = gif_builder::palette(4, seed++);
      }
      f.indices = gif_builder::noise_indices(8, 7, f.local_size_code >= 0 ? 4 : 8, seed++);
      f.lzw.min_code_size = 3;
      f.gce_flags = (kind == 3 ? k % 4 : kind) << 2 | (k & 1);
      f.delay = 5 * (k + 1);
      f.transparent = 2;
      im.frames.push_back(f);
    }
    emit("animation" + std::to_string(kind), gif_builder::encode(im));
  }
  std::printf("wrote %d seeds to %s\n", count, dir.string().c_str());
  return 0;
}
