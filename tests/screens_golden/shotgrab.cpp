// shotgrab: screenshots of a window under X, read from the screen (a GL window's own pixels read back
// as black under Xvfb) and written as binary PPM.
//
//   shotgrab grab WINDOW OUT.ppm        the window's area as it is on screen now
//   shotgrab wait-draw WINDOW SECONDS [OUT.ppm DELAY]
//       waits until the window's area changes from what the screen showed there at the start and is
//       not all black: the first frame the program drew (a new window shows stale pixels); then,
//       given OUT.ppm, grabs the window DELAY seconds later (in the same process, so that a short
//       first screen is not missed while a new process starts)
// WINDOW is the decimal X window id. Exit status 0 on success, 1 on timeout, 2 on errors.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include <string>

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "shotgrab: %s\n", what);
    std::exit(2);
}

struct area {
    int x, y, w, h;
};

area window_area(Display* d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a))
        die("no such window");
    int rx, ry;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
    area r{rx, ry, a.width, a.height};
    if (r.x < 0 || r.y < 0 || r.x + r.w > sw || r.y + r.h > sh)
        die("window not fully on screen");
    return r;
}

std::vector<unsigned char> grab(Display* d, const area& r) {
    XImage* im = XGetImage(d, DefaultRootWindow(d), r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h),
                           AllPlanes, ZPixmap);
    if (!im)
        die("XGetImage failed");
    std::vector<unsigned char> rgb(static_cast<size_t>(r.w) * r.h * 3);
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
    bool direct = im->bits_per_pixel == 32 && im->byte_order == LSBFirst && rm == 0xff0000 && gm == 0xff00 && bm == 0xff;
    for (int y = 0; y < r.h; y++)
        for (int x = 0; x < r.w; x++) {
            if (direct) {
                const unsigned char* q = reinterpret_cast<const unsigned char*>(im->data) +
                                         static_cast<size_t>(y) * im->bytes_per_line + static_cast<size_t>(x) * 4;
                unsigned char* o = &rgb[(static_cast<size_t>(y) * r.w + x) * 3];
                o[0] = q[2];
                o[1] = q[1];
                o[2] = q[0];
                continue;
            }
            unsigned long p = XGetPixel(im, x, y);
            unsigned char* o = &rgb[(static_cast<size_t>(y) * r.w + x) * 3];
            o[0] = static_cast<unsigned char>((p & rm) >> rs);
            o[1] = static_cast<unsigned char>((p & gm) >> gs);
            o[2] = static_cast<unsigned char>((p & bm) >> bs);
        }
    XDestroyImage(im);
    return rgb;
}

void write_ppm(const char* path, const area& r, const std::vector<unsigned char>& rgb) {
    FILE* f = std::fopen(path, "wb");
    if (!f)
        die("cannot write the picture");
    std::fprintf(f, "P6\n%d %d\n255\n", r.w, r.h);
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    bool grab_mode = argc == 4 && !std::strcmp(argv[1], "grab");
    bool wait_mode = (argc == 4 || argc == 6) && !std::strcmp(argv[1], "wait-draw");
    if (!grab_mode && !wait_mode)
        die("usage: grab WINDOW OUT.ppm | wait-draw WINDOW SECONDS [OUT.ppm DELAY]");
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        die("cannot open the display");
    Window w = static_cast<Window>(std::strtoul(argv[2], nullptr, 10));
    area r = window_area(d, w);
    if (grab_mode) {
        write_ppm(argv[3], r, grab(d, r));
        XCloseDisplay(d);
        return 0;
    }
    double seconds = std::atof(argv[3]);
    std::vector<unsigned char> stale = grab(d, r);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        std::vector<unsigned char> now = grab(d, r);
        bool lit = false;
        for (unsigned char c : now)
            if (c) {
                lit = true;
                break;
            }
        if (lit && now != stale) {
            if (argc == 6) {
                std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[5])));
                write_ppm(argv[4], r, grab(d, r));
            }
            XCloseDisplay(d);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(d);
    return 1;
}
