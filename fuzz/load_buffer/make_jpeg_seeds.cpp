// Writes the JPEG seeds of the image fuzz targets: small files from the test builder with grey and
// colour pictures, common and unusual sampling factors, restart intervals, one scan per component,
// progressive frames, APP and COM segments, and a few broken ones.
//   make_jpeg_seeds DIR   writes DIR/jpeg/*.jpg and DIR/callback/* (a leading byte that shapes the
//                         callback target's source, then the same files)
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/kit/jpeg_builder.h"
#include "fuzz/load_buffer/seed_files.h"

namespace fs = std::filesystem;
using jpeg_builder::bytes;

using seed_files::write;

int main(int argc, char **argv) {
  fs::path dir;
  if (!seed_files::prepare(argc, argv, "make_jpeg_seeds", "jpeg", &dir)) return 2;
  struct factors {
    int channels;
    int h[3], v[3];
  };
  const factors kinds[] = {
      {1, {1, 1, 1}, {1, 1, 1}}, {1, {2, 1, 1}, {2, 1, 1}}, {3, {1, 1, 1}, {1, 1, 1}},
      {3, {2, 1, 1}, {1, 1, 1}}, {3, {2, 1, 1}, {2, 1, 1}}, {3, {1, 1, 1}, {2, 1, 1}},
      {3, {4, 1, 1}, {1, 1, 1}}, {3, {3, 2, 1}, {3, 2, 1}}, {3, {1, 2, 1}, {1, 2, 1}},
  };
  int count = 0;
  for (const factors &k : kinds)
    for (int w : {1, 7, 17, 33}) {
      jpeg_builder::picture p = jpeg_builder::gradient_picture(w, (w * 5) % 19 + 1, k.channels, k.h,
                                                               k.v, (uint32_t)count);
      p.quality_step = 1 + count % 7;
      p.restart_interval = count % 4 == 1 ? 1 + count % 3 : 0;
      p.separate_scans = count % 5 == 2;
      p.app_segment = count % 6 == 0;
      p.progressive = count % 3 == 1;
      bytes file = jpeg_builder::encode(p);
      if (count % 11 == 3) file.resize(file.size() * 2 / 3);  // cut in the scan data
      std::string name = std::string(p.progressive ? "p" : "j") + std::to_string(k.channels) + "_" +
                         std::to_string(k.h[0]) + std::to_string(k.v[0]) + std::to_string(k.h[1]) +
                         std::to_string(k.v[1]) + "_w" + std::to_string(w);
      // The last byte picks req_comp in the buffer targets; EOI's D9 gives 2, so vary it.
      file.push_back((uint8_t)(count % 5));
      write(dir / "jpeg" / (name + ".jpg"), file);
      seed_files::write_callback(dir / "callback" / ("jpeg_" + name),
                                 seed_files::callback_shape(count), file);
      ++count;
    }
  std::printf("wrote %d seeds to %s\n", count, dir.string().c_str());
  return 0;
}
