// Draws data2/sprites.png (the 128 x 128 atlas), data2/extras.png (the beam patterns and the
// font with punctuation, render/extras_layout.h), data2/title.png and data2/vyl_logo.png, and the
// application icons data2/icon_<size>.png (icon.cpp).
//
//   make_pictures <output directory>
//
// Everything is drawn from tables and small procedures, one file per family of pictures
// (pictures.h), with a fixed hash for texture noise, so the output is byte-for-byte the same on
// every run. The atlas layout the game reads is render/atlas_layout.h: the cell sprites in tile
// rows 0-6 (see draw_atlas for which tile is what), the white tile, the palette, the room tints
// and the font.
#include <cstdio>
#include <string>

#include "icon.h"
#include "pictures.h"
#include "png_write.h"

namespace {

using pictures::Image;

bool save(const std::string &dir, const char *name, const Image &img) {
  std::string path = dir + "/" + name;
  if (!write_file(path, png_encode_rgba(img.w, img.h, img.bytes()))) {
    std::fprintf(stderr, "make_pictures: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pictures <output directory>\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = save(dir, "sprites.png", pictures::draw_atlas());
  ok = save(dir, "extras.png", pictures::draw_extras()) && ok;
  ok = save(dir, "title.png", pictures::draw_title()) && ok;
  ok = save(dir, "vyl_logo.png", pictures::draw_logo()) && ok;
  ok = save_icons(dir) && ok;
  return ok ? 0 : 1;
}