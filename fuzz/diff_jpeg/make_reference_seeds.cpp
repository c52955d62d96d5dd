// Writes JPEG seeds that libjpeg encodes (the test-only reference): grey and colour pictures at the
// common samplings and a few sizes, baseline with and without restart intervals, and the same
// coefficients rewritten as progressive files (with and without restarts) and with arithmetic
// coding, the kinds our builder's seeds leave out.
//   make_reference_seeds DIR   writes DIR/jpeg/*.jpg (and an empty DIR/callback)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/load_buffer/seed_files.h"
#include "tests/kit/jpeg_reference.h"
#include "tests/kit/png_builder.h"

namespace fs = std::filesystem;
using jpeg_reference::bytes;

namespace {

// The file's coefficients written again, unchanged, in another form. Empty if libjpeg fails.
bytes rewrite(const bytes &file, bool progressive, bool arithmetic, int restart_mcus) {
  jpeg_decompress_struct d;
  jpeg_compress_struct c;
  jpeg_reference::error_trap trap;
  d.err = c.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = jpeg_reference::on_error;
  trap.mgr.emit_message = jpeg_reference::on_message;
  unsigned char *out = nullptr;
  unsigned long out_size = 0;
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
    std::free(out);
    return {};
  }
  jpeg_create_decompress(&d);
  jpeg_create_compress(&c);
  jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
  jpeg_read_header(&d, TRUE);
  jvirt_barray_ptr *coefficients = jpeg_read_coefficients(&d);
  jpeg_copy_critical_parameters(&d, &c);
  if (progressive) jpeg_simple_progression(&c);
  c.arith_code = arithmetic ? TRUE : FALSE;
  c.restart_interval = (unsigned)restart_mcus;
  jpeg_mem_dest(&c, &out, &out_size);
  jpeg_write_coefficients(&c, coefficients);
  jpeg_finish_compress(&c);
  jpeg_finish_decompress(&d);
  jpeg_destroy_compress(&c);
  jpeg_destroy_decompress(&d);
  bytes result(out, out + out_size);
  std::free(out);
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  fs::path dir;
  if (!seed_files::prepare(argc, argv, "make_reference_seeds", "jpeg", &dir)) return 2;
  struct sampling {
    const char *name;
    int channels;
    int h[3], v[3];
  };
  const sampling samplings[] = {
      {"grey", 1, {1, 1, 1}, {1, 1, 1}}, {"444", 3, {1, 1, 1}, {1, 1, 1}},
      {"422", 3, {2, 1, 1}, {1, 1, 1}},  {"420", 3, {2, 1, 1}, {2, 1, 1}},
      {"440", 3, {1, 1, 1}, {2, 1, 1}},  {"411", 3, {4, 1, 1}, {1, 1, 1}},
  };
  struct size2 {
    int w, h;
  };
  const size2 sizes[] = {{1, 1}, {7, 9}, {16, 16}, {33, 17}};
  uint32_t seed = 91;
  int count = 0;
  for (const sampling &s : samplings)
    for (const size2 &z : sizes) {
      jpeg_reference::encode_options o;
      for (int k = 0; k < 3; ++k) o.h[k] = s.h[k], o.v[k] = s.v[k];
      o.quality = 60 + 10 * (count % 4);
      o.restart_mcus = count % 3 == 1 ? 2 : 0;
      o.optimize = count % 2 == 0;
      bytes pixels = png_builder::photo_pixels((uint32_t)z.w, (uint32_t)z.h, s.channels, seed++);
      bytes file = jpeg_reference::encode(pixels, z.w, z.h, s.channels, o);
      ++count;
      if (file.empty()) continue;
      std::string name =
          std::string(s.name) + "_" + std::to_string(z.w) + "x" + std::to_string(z.h);
      seed_files::write(dir / "jpeg" / (name + ".jpg"), file);
      const struct {
        const char *suffix;
        bool progressive, arithmetic;
        int restart;
      } forms[] = {{"_progressive", true, false, 0},
                   {"_progressive_rst", true, false, 1},
                   {"_arithmetic", false, true, 0}};
      for (const auto &form : forms) {
        bytes again = rewrite(file, form.progressive, form.arithmetic, form.restart);
        if (!again.empty()) seed_files::write(dir / "jpeg" / (name + form.suffix + ".jpg"), again);
      }
    }
  return 0;
}
