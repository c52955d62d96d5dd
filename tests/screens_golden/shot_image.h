// Pictures of the screenshot tests: binary PPM (P6, RGB) and PGM (P5, grey) as ImageMagick writes
// them, and the one comparison every check uses.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct shot_image {
  int w = 0, h = 0, channels = 0;
  std::vector<unsigned char> px;
  const unsigned char *at(int x, int y) const {
    return &px[(static_cast<size_t>(y) * w + x) * channels];
  }
  unsigned char *at(int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * channels]; }
};

[[noreturn]] inline void shot_die(const std::string &what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(2);
}

inline int shot_header_int(FILE *f) {
  int c = std::fgetc(f);
  while (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '#') {
    if (c == '#')
      while (c != '\n' && c != EOF) c = std::fgetc(f);
    c = std::fgetc(f);
  }
  int v = 0, digits = 0;
  while (c >= '0' && c <= '9' && digits < 9) {
    v = v * 10 + (c - '0');
    digits++;
    c = std::fgetc(f);
  }
  return digits == 0 ? -1 : v;
}

inline shot_image shot_load(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (!f) shot_die(std::string(path) + ": cannot open");
  char magic[2];
  if (std::fread(magic, 1, 2, f) != 2 || magic[0] != 'P' || (magic[1] != '6' && magic[1] != '5'))
    shot_die(std::string(path) + ": not a binary PPM or PGM");
  shot_image im;
  im.channels = magic[1] == '6' ? 3 : 1;
  im.w = shot_header_int(f);
  im.h = shot_header_int(f);
  int maxval = shot_header_int(f);
  if (im.w <= 0 || im.h <= 0 || im.w > 10000 || im.h > 10000 || maxval != 255)
    shot_die(std::string(path) + ": unsupported size or depth");
  im.px.resize(static_cast<size_t>(im.w) * im.h * im.channels);
  if (std::fread(im.px.data(), 1, im.px.size(), f) != im.px.size())
    shot_die(std::string(path) + ": cut off");
  std::fclose(f);
  return im;
}

inline void shot_save(const char *path, const shot_image &im) {
  FILE *f = std::fopen(path, "wb");
  if (!f) shot_die(std::string(path) + ": cannot write");
  std::fprintf(f, "P%c\n%d %d\n255\n", im.channels == 3 ? '6' : '5', im.w, im.h);
  std::fwrite(im.px.data(), 1, im.px.size(), f);
  std::fclose(f);
}

// The largest difference over the channels of one pixel.
inline int shot_pixel_diff(const shot_image &a, int ax, int ay, const shot_image &b, int bx,
                           int by) {
  const unsigned char *p = a.at(ax, ay);
  const unsigned char *q = b.at(bx, by);
  int worst = 0;
  for (int c = 0; c < a.channels; c++) {
    int d = std::abs(p[c] - q[c]);
    if (d > worst) worst = d;
  }
  return worst;
}

inline bool shot_same_size(const shot_image &a, const shot_image &b) {
  return a.w == b.w && a.h == b.h;
}

// Pixels outside the mask (mask value 0; no mask: every pixel) that differ by more than tol, in the
// rectangle x0, y0, w, h (w = 0: the whole picture). Both pictures must have the same size.
inline long shot_count_diff(const shot_image &a, const shot_image &b, const shot_image *mask,
                            int tol, int x0 = 0, int y0 = 0, int w = 0, int h = 0) {
  if (w == 0) {
    w = a.w;
    h = a.h;
  }
  long bad = 0;
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++) {
      if (mask && *mask->at(x, y)) continue;
      if (shot_pixel_diff(a, x, y, b, x, y) > tol) bad++;
    }
  return bad;
}
