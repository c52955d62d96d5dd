// shotgrab: screenshots of a window under X, read from the screen (a GL window's own pixels read back
// as black under Xvfb) and written as binary PPM. Polling happens in this one process, so that a
// short-lived screen is not missed while new processes start on a busy machine.
//
//   shotgrab grab WINDOW OUT.ppm        the window's area as it is on screen now
//   shotgrab wait-draw WINDOW SECONDS [OUT.ppm DELAY]
//       waits until the window's area changes from what the screen showed there at the start and is
//       not all black: the first frame the program drew (a new window shows stale pixels); then,
//       given OUT.ppm, grabs the window DELAY seconds later
//   shotgrab sample WINDOW COUNT INTERVAL PREFIX
//       COUNT grabs, INTERVAL seconds apart, as PREFIX.1.ppm to PREFIX.COUNT.ppm
//   shotgrab match WINDOW GOLDEN.ppm MASK.pgm TOL BUDGET SECONDS OUT.ppm
//       grabs until a picture matches the golden (at most BUDGET pixels outside the mask differ by
//       more than TOL) and writes it; after SECONDS without a match writes the closest grab, exit 1.
//       For animated screens: the golden moment comes round again (a crawler's walk, a message's
//       period, a highlight cycle).
//   shotgrab still WINDOW SECONDS OUT.ppm
//       grabs until two grabs 150 ms apart differ in at most 1500 pixels by more than 40 (nothing is
//       sliding across the screen) and writes the second
//   shotgrab changed WINDOW REF.ppm X Y W H MINPIXELS SECONDS OUT.ppm
//       grabs until at least MINPIXELS pixels of the rectangle differ from REF by more than 40
// WINDOW is the decimal X window id. Exit status 0 on success, 1 on timeout, 2 on errors.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shot_image.h"

namespace {

[[noreturn]] void die(const char *what) { shot_die(std::string("shotgrab: ") + what); }

struct area {
  int x, y, w, h;
};

area window_area(Display *d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) die("no such window");
  int rx, ry;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
  int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  area r{rx, ry, a.width, a.height};
  if (r.x < 0 || r.y < 0 || r.x + r.w > sw || r.y + r.h > sh) die("window not fully on screen");
  return r;
}

shot_image grab(Display *d, const area &r) {
  XImage *im = XGetImage(d, DefaultRootWindow(d), r.x, r.y, static_cast<unsigned>(r.w),
                         static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
  if (!im) die("XGetImage failed");
  shot_image out;
  out.w = r.w;
  out.h = r.h;
  out.channels = 3;
  out.px.resize(static_cast<size_t>(r.w) * r.h * 3);
  unsigned long rm = im->red_mask, gm = im->green_mask, bm = im->blue_mask;
  auto shift_of = [](unsigned long m) {
    int s = 0;
    while (m && !(m & 1)) {
      m >>= 1;
      s++;
    }
    return s;
  };
  int rs = shift_of(rm), gs = shift_of(gm), bs = shift_of(bm);
  // The usual 32-bit little-endian layout is read directly; XGetPixel per pixel is far too slow
  // for polling.
  bool direct = im->bits_per_pixel == 32 && im->byte_order == LSBFirst && rm == 0xff0000 &&
                gm == 0xff00 && bm == 0xff;
  for (int y = 0; y < r.h; y++)
    for (int x = 0; x < r.w; x++) {
      unsigned char *o = out.at(x, y);
      if (direct) {
        const unsigned char *q = reinterpret_cast<const unsigned char *>(im->data) +
                                 static_cast<size_t>(y) * im->bytes_per_line +
                                 static_cast<size_t>(x) * 4;
        o[0] = q[2];
        o[1] = q[1];
        o[2] = q[0];
        continue;
      }
      unsigned long p = XGetPixel(im, x, y);
      o[0] = static_cast<unsigned char>((p & rm) >> rs);
      o[1] = static_cast<unsigned char>((p & gm) >> gs);
      o[2] = static_cast<unsigned char>((p & bm) >> bs);
    }
  XDestroyImage(im);
  return out;
}

using clock_type = std::chrono::steady_clock;

clock_type::time_point deadline(const char *seconds) {
  return clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                 std::chrono::duration<double>(std::atof(seconds)));
}

void pause_for(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

int num(const char *s) {
  char *end;
  long v = std::strtol(s, &end, 10);
  if (*end || v < 0 || v > 100000000) die("bad number");
  return static_cast<int>(v);
}

int wait_draw(Display *d, const area &r, int argc, char **argv) {
  shot_image stale = grab(d, r);
  auto until = deadline(argv[3]);
  while (clock_type::now() < until) {
    shot_image now = grab(d, r);
    bool lit = false;
    for (unsigned char c : now.px)
      if (c) {
        lit = true;
        break;
      }
    if (lit && now.px != stale.px) {
      if (argc == 6) {
        pause_for(std::atof(argv[5]));
        shot_save(argv[4], grab(d, r));
      }
      return 0;
    }
    pause_for(0.02);
  }
  return 1;
}

int sample(Display *d, const area &r, char **argv) {
  int count = num(argv[3]);
  double interval = std::atof(argv[4]);
  for (int i = 1; i <= count; i++) {
    shot_save((std::string(argv[5]) + "." + std::to_string(i) + ".ppm").c_str(), grab(d, r));
    if (i < count) pause_for(interval);
  }
  return 0;
}

int match(Display *d, const area &r, char **argv) {
  shot_image golden = shot_load(argv[3]), mask = shot_load(argv[4]);
  int tol = num(argv[5]), budget = num(argv[6]);
  auto until = deadline(argv[7]);
  if (golden.w != r.w || golden.h != r.h || !shot_same_size(golden, mask))
    die("golden, mask and window differ in size");
  shot_image best;
  long best_bad = -1;
  int tries = 0;
  do {
    shot_image now = grab(d, r);
    tries++;
    long bad = shot_count_diff(golden, now, &mask, tol);
    if (best_bad < 0 || bad < best_bad) {
      best_bad = bad;
      best = std::move(now);
    }
    if (best_bad <= budget) break;
    pause_for(0.03);
  } while (clock_type::now() < until);
  shot_save(argv[8], best);
  std::printf("%ld pixels differ by more than %d (budget %d), best of %d grabs\n", best_bad, tol,
              budget, tries);
  return best_bad <= budget ? 0 : 1;
}

int still(Display *d, const area &r, char **argv) {
  auto until = deadline(argv[3]);
  shot_image before = grab(d, r);
  while (clock_type::now() < until) {
    pause_for(0.15);
    shot_image now = grab(d, r);
    if (shot_count_diff(before, now, nullptr, 40) <= 1500) {
      shot_save(argv[4], now);
      return 0;
    }
    before = std::move(now);
  }
  return 1;
}

int changed(Display *d, const area &r, char **argv) {
  shot_image ref = shot_load(argv[3]);
  int x = num(argv[4]), y = num(argv[5]), w = num(argv[6]), h = num(argv[7]),
      min_pixels = num(argv[8]);
  if (ref.w != r.w || ref.h != r.h || w <= 0 || h <= 0 || x + w > r.w || y + h > r.h)
    die("reference or rectangle does not fit the window");
  auto until = deadline(argv[9]);
  while (clock_type::now() < until) {
    shot_image now = grab(d, r);
    if (shot_count_diff(ref, now, nullptr, 40, x, y, w, h) >= min_pixels) {
      shot_save(argv[10], now);
      return 0;
    }
    pause_for(0.03);
  }
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const char *mode = argc >= 2 ? argv[1] : "";
  bool known =
      (argc == 4 && !std::strcmp(mode, "grab")) ||
      ((argc == 4 || argc == 6) && !std::strcmp(mode, "wait-draw")) ||
      (argc == 6 && !std::strcmp(mode, "sample")) || (argc == 9 && !std::strcmp(mode, "match")) ||
      (argc == 5 && !std::strcmp(mode, "still")) || (argc == 11 && !std::strcmp(mode, "changed"));
  if (!known) die("usage: grab | wait-draw | sample | match | still | changed (see the source)");
  Display *d = XOpenDisplay(nullptr);
  if (!d) die("cannot open the display");
  Window w = static_cast<Window>(std::strtoul(argv[2], nullptr, 10));
  area r = window_area(d, w);
  int status = 0;
  if (!std::strcmp(mode, "grab"))
    shot_save(argv[3], grab(d, r));
  else if (!std::strcmp(mode, "wait-draw"))
    status = wait_draw(d, r, argc, argv);
  else if (!std::strcmp(mode, "sample"))
    status = sample(d, r, argv);
  else if (!std::strcmp(mode, "match"))
    status = match(d, r, argv);
  else if (!std::strcmp(mode, "still"))
    status = still(d, r, argv);
  else
    status = changed(d, r, argv);
  XCloseDisplay(d);
  return status;
}
