// shotcheck: the picture checks of the screenshot tests, on binary PPM (P6) and PGM (P5) files as
// ImageMagick writes them.
//
//   shotcheck compare GOLDEN.ppm MASK.pgm SHOT.ppm TOL BUDGET
//       pixels outside the mask (mask value 0) whose largest channel difference exceeds TOL are
//       counted; fails when the count is above BUDGET.
//   shotcheck mask OUT.pgm GROW TOL FIRST.ppm OTHER.ppm...
//       marks every pixel where an OTHER differs from FIRST by more than TOL, grown by GROW pixels.
//   shotcheck black SHOT.ppm X Y W H
//       fails unless every pixel of the rectangle is exactly black.
//   shotcheck moved BEFORE.ppm AFTER.ppm PX PY QX QY SIZE
//       the square at P (SIZE pixels) holds the player before and the square at Q after: the pixels
//       of P that changed (the sprite's footprint) must reappear at Q.
//   shotcheck median OUT.ppm OUTMASK.pgm GROW TOL PERCENT SAMPLE.ppm...
//       for a screen whose background changes every frame: OUT is the per-channel median of the
//       samples; OUTMASK marks every pixel where more than PERCENT % of the samples differ from the
//       median by more than TOL (the background), grown by GROW pixels. What stays unmarked (the
//       pictures and texts drawn over the background) is the same in nearly every frame; a passing
//       highlight may change a part of it now and then.
// Exit status 0 on success, 1 on a failed check, 2 on bad arguments or files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shot_image.h"

namespace {

using image = shot_image;

image load(const char *path) { return shot_load(path); }

[[noreturn]] void die(const std::string &what) { shot_die("shotcheck: " + what); }

int channel_diff(const image &a, int ax, int ay, const image &b, int bx, int by) {
  return shot_pixel_diff(a, ax, ay, b, bx, by);
}

void same_size(const image &a, const image &b, const char *what) {
  if (!shot_same_size(a, b))
    die(std::string(what) + ": sizes differ (" + std::to_string(a.w) + "x" + std::to_string(a.h) +
        " and " + std::to_string(b.w) + "x" + std::to_string(b.h) + ")");
}

int num(const char *s) {
  char *end;
  long v = std::strtol(s, &end, 10);
  if (*end || v < -100000 || v > 100000) die(std::string("not a number: ") + s);
  return static_cast<int>(v);
}

// Marks every pixel within grow pixels of a flagged one; count gets the number marked.
image grow_mask(const std::vector<unsigned char> &flagged, int w, int h, int grow, long &count) {
  image out;
  out.w = w;
  out.h = h;
  out.channels = 1;
  out.px.assign(static_cast<size_t>(w) * h, 0);
  count = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      bool hit = false;
      for (int dy = -grow; dy <= grow && !hit; dy++)
        for (int dx = -grow; dx <= grow && !hit; dx++) {
          int sx = x + dx, sy = y + dy;
          if (sx >= 0 && sy >= 0 && sx < w && sy < h && flagged[static_cast<size_t>(sy) * w + sx])
            hit = true;
        }
      if (hit) {
        *out.at(x, y) = 255;
        count++;
      }
    }
  return out;
}

int compare(char **argv) {
  image golden = load(argv[0]), mask = load(argv[1]), shot = load(argv[2]);
  int tol = num(argv[3]), budget = num(argv[4]);
  same_size(golden, shot, "golden and shot");
  same_size(golden, mask, "golden and mask");
  long bad = shot_count_diff(golden, shot, &mask, tol);
  long masked = 0;
  for (unsigned char m : mask.px) masked += m != 0;
  std::printf("%ld pixels differ by more than %d (budget %d); %ld of %d masked\n", bad, tol, budget,
              masked, golden.w * golden.h);
  return bad > budget ? 1 : 0;
}

int make_mask(int argc, char **argv) {
  const char *out = argv[0];
  int grow = num(argv[1]), tol = num(argv[2]);
  image first = load(argv[3]);
  std::vector<unsigned char> varies(static_cast<size_t>(first.w) * first.h, 0);
  for (int i = 4; i < argc; i++) {
    image other = load(argv[i]);
    same_size(first, other, argv[i]);
    for (int y = 0; y < first.h; y++)
      for (int x = 0; x < first.w; x++)
        if (channel_diff(first, x, y, other, x, y) > tol)
          varies[static_cast<size_t>(y) * first.w + x] = 1;
  }
  long count;
  shot_save(out, grow_mask(varies, first.w, first.h, grow, count));
  std::printf("%ld of %d pixels vary between runs\n", count, first.w * first.h);
  return 0;
}

int median(int argc, char **argv) {
  const char *out = argv[0];
  const char *out_mask = argv[1];
  int grow = num(argv[2]), tol = num(argv[3]), percent = num(argv[4]);
  std::vector<image> samples;
  for (int i = 5; i < argc; i++) {
    samples.push_back(load(argv[i]));
    same_size(samples.front(), samples.back(), argv[i]);
  }
  const image &first = samples.front();
  if (first.channels != 3) die("median: the samples must be PPM pictures");
  image mid = first;
  std::vector<unsigned char> values(samples.size());
  const long half = static_cast<long>(samples.size() / 2);
  for (size_t i = 0; i < mid.px.size(); i++) {
    for (size_t k = 0; k < samples.size(); k++) values[k] = samples[k].px[i];
    std::nth_element(values.begin(), values.begin() + half, values.end());
    mid.px[i] = values[static_cast<size_t>(half)];
  }
  std::vector<unsigned char> varies(static_cast<size_t>(first.w) * first.h, 0);
  for (int y = 0; y < first.h; y++)
    for (int x = 0; x < first.w; x++) {
      size_t off = 0;
      for (const image &s : samples) off += channel_diff(mid, x, y, s, x, y) > tol;
      if (off * 100 > samples.size() * static_cast<size_t>(percent))
        varies[static_cast<size_t>(y) * first.w + x] = 1;
    }
  long count;
  shot_save(out, mid);
  shot_save(out_mask, grow_mask(varies, first.w, first.h, grow, count));
  std::printf("%zu samples; %ld of %d pixels belong to the changing background\n", samples.size(),
              count, first.w * first.h);
  return 0;
}

int black(char **argv) {
  image shot = load(argv[0]);
  int x0 = num(argv[1]), y0 = num(argv[2]), w = num(argv[3]), h = num(argv[4]);
  if (x0 < 0 || y0 < 0 || w <= 0 || h <= 0 || x0 + w > shot.w || y0 + h > shot.h)
    die("rectangle outside the picture");
  long lit = 0;
  int fx = -1, fy = -1;
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++) {
      const unsigned char *p = shot.at(x, y);
      bool any = false;
      for (int c = 0; c < shot.channels; c++) any = any || p[c] != 0;
      if (any) {
        if (!lit) {
          fx = x;
          fy = y;
        }
        lit++;
      }
    }
  if (lit) {
    std::printf("%ld pixels of %dx%d+%d+%d are not black, the first at (%d, %d)\n", lit, w, h, x0,
                y0, fx, fy);
    return 1;
  }
  return 0;
}

int moved(char **argv) {
  image before = load(argv[0]), after = load(argv[1]);
  same_size(before, after, "before and after");
  int px = num(argv[2]), py = num(argv[3]), qx = num(argv[4]), qy = num(argv[5]),
      size = num(argv[6]);
  if (px < 0 || py < 0 || qx < 0 || qy < 0 || size <= 0 || px + size > before.w ||
      qx + size > before.w || py + size > before.h || qy + size > before.h)
    die("squares outside the picture");
  const int tol = 8;
  long footprint = 0, found = 0;
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      if (channel_diff(before, px + x, py + y, after, px + x, py + y) <= tol)
        continue;  // unchanged at P: not part of the sprite
      footprint++;
      if (channel_diff(before, px + x, py + y, after, qx + x, qy + y) <= tol) found++;
    }
  std::printf("footprint %ld pixels, %ld of them found at the new cell\n", footprint, found);
  // The sprite must have left a real mark, and nearly all of it must now be in the new cell (the
  // pixels that differ are the new cell's own background under transparent parts of the sprite).
  if (footprint < size * size / 20) return 1;
  return found * 10 >= footprint * 8 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 7 && !std::strcmp(argv[1], "compare")) return compare(argv + 2);
  if (argc >= 7 && !std::strcmp(argv[1], "mask")) return make_mask(argc - 2, argv + 2);
  if (argc >= 9 && !std::strcmp(argv[1], "median")) return median(argc - 2, argv + 2);
  if (argc == 7 && !std::strcmp(argv[1], "black")) return black(argv + 2);
  if (argc == 9 && !std::strcmp(argv[1], "moved")) return moved(argv + 2);
  die("usage: compare | mask | median | black | moved (see the source)");
}
