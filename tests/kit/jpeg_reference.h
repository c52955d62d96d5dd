// libjpeg (the test-only control) as an encoder of test pictures and as the reference decoder:
// accurate integer inverse DCT and triangle-filter ("fancy") upsampling.
#ifndef TESTS_KIT_JPEG_REFERENCE_H
#define TESTS_KIT_JPEG_REFERENCE_H

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <setjmp.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace jpeg_reference {

using bytes = std::vector<uint8_t>;

struct error_trap {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  std::string message;
};

inline void on_error(j_common_ptr cinfo) {
  auto *trap = (error_trap *)cinfo->err;
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  trap->message = text;
  longjmp(trap->jump, 1);
}
// Counts warnings (level -1: damaged data the library worked around) and prints nothing.
inline void on_message(j_common_ptr cinfo, int level) {
  if (level < 0) cinfo->err->num_warnings++;
}

struct encode_options {
  int quality = 90;
  // Sampling factors (h, v) of Y, Cb, Cr; grey files use the first only.
  int h[3] = {1, 1, 1};
  int v[3] = {1, 1, 1};
  int restart_mcus = 0;   // restart interval in MCUs, 0 for none
  bool optimize = false;  // per-picture Huffman tables instead of the standard ones
  // Quantisation entries may pass 255 (16-bit tables and an extended sequential frame at low
  // qualities) instead of being clamped for baseline decoders.
  bool wide_quant = false;
  // Progressive frame: libjpeg's standard scan script, or these scans when given.
  bool progressive = false;
  std::vector<jpeg_scan_info> scans;
  // Colour stored as red, green and blue (marked by an Adobe segment), not YCbCr.
  bool rgb = false;
};

// pixels: w * h * channels (1 grey or 3 RGB). Empty on failure.
inline bytes encode(const bytes &pixels, int w, int h, int channels, const encode_options &o) {
  jpeg_compress_struct c;
  error_trap trap;
  c.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = on_error;
  trap.mgr.emit_message = on_message;
  unsigned char *out = nullptr;
  unsigned long out_size = 0;
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&c);
    std::free(out);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &out_size);
  c.image_width = (JDIMENSION)w;
  c.image_height = (JDIMENSION)h;
  c.input_components = channels;
  c.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  if (o.rgb && channels == 3) jpeg_set_colorspace(&c, JCS_RGB);
  jpeg_set_quality(&c, o.quality, o.wide_quant ? FALSE : TRUE);
  for (int i = 0; i < c.num_components; ++i) {
    c.comp_info[i].h_samp_factor = o.h[i];
    c.comp_info[i].v_samp_factor = o.v[i];
  }
  c.restart_interval = (unsigned)o.restart_mcus;
  c.optimize_coding = o.optimize ? TRUE : FALSE;
  c.dct_method = JDCT_ISLOW;
  if (o.progressive && o.scans.empty()) jpeg_simple_progression(&c);
  if (o.progressive && !o.scans.empty()) {
    c.scan_info = o.scans.data();
    c.num_scans = (int)o.scans.size();
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPROW> rows((size_t)h);
  for (int y = 0; y < h; ++y) rows[y] = (JSAMPROW)(pixels.data() + (size_t)y * w * channels);
  while (c.next_scanline < c.image_height)
    jpeg_write_scanlines(&c, rows.data() + c.next_scanline, c.image_height - c.next_scanline);
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  bytes file(out, out + out_size);
  std::free(out);
  return file;
}

struct decoded {
  bool ok = false;
  std::string error;
  int w = 0, h = 0, channels = 0;
  bytes pixels;
  long warnings = 0;     // damage the library worked around (corrupt or missing data)
  int colour_space = 0;  // the file's colour space as libjpeg reads it (a J_COLOR_SPACE)
};

// grey_out: the Y plane only (what a colour file gives at one or two components). A file cut
// short decodes with what it holds (libjpeg supplies the end of the image itself). Block
// smoothing, which guesses the missing AC coefficients of such a progressive file, stays off: it
// changes no complete file, and we show what the file holds.
inline decoded decode(const bytes &file, bool grey_out) {
  decoded r;
  jpeg_decompress_struct d;
  error_trap trap;
  d.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = on_error;
  trap.mgr.emit_message = on_message;
  if (setjmp(trap.jump)) {
    r.error = trap.message;
    jpeg_destroy_decompress(&d);
    return r;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
  jpeg_read_header(&d, TRUE);
  r.colour_space = d.jpeg_color_space;
  d.dct_method = JDCT_ISLOW;
  d.do_fancy_upsampling = TRUE;
  d.do_block_smoothing = FALSE;
  d.out_color_space = (grey_out || d.num_components == 1) ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&d);
  r.w = (int)d.output_width;
  r.h = (int)d.output_height;
  r.channels = d.output_components;
  r.pixels.resize((size_t)r.w * r.h * r.channels);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = r.pixels.data() + (size_t)d.output_scanline * r.w * r.channels;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  r.warnings = trap.mgr.num_warnings;
  jpeg_destroy_decompress(&d);
  r.ok = true;
  return r;
}

}  // namespace jpeg_reference

#endif
