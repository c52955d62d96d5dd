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
// Exit status 0 on success, 1 on a failed check, 2 on bad arguments or files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct image {
    int w = 0, h = 0, channels = 0;
    std::vector<unsigned char> px;
    const unsigned char* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * channels]; }
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "shotcheck: %s\n", what.c_str());
    std::exit(2);
}

int read_header_int(FILE* f) {
    int c = std::fgetc(f);
    while (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '#') {
        if (c == '#')
            while (c != '\n' && c != EOF)
                c = std::fgetc(f);
        c = std::fgetc(f);
    }
    int v = 0, digits = 0;
    while (c >= '0' && c <= '9' && digits < 9) {
        v = v * 10 + (c - '0');
        digits++;
        c = std::fgetc(f);
    }
    if (digits == 0)
        return -1;
    return v;
}

image load(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f)
        die(std::string(path) + ": cannot open");
    char magic[2];
    if (std::fread(magic, 1, 2, f) != 2 || magic[0] != 'P' || (magic[1] != '6' && magic[1] != '5'))
        die(std::string(path) + ": not a binary PPM or PGM");
    image im;
    im.channels = magic[1] == '6' ? 3 : 1;
    im.w = read_header_int(f);
    im.h = read_header_int(f);
    int maxval = read_header_int(f);
    if (im.w <= 0 || im.h <= 0 || im.w > 10000 || im.h > 10000 || maxval != 255)
        die(std::string(path) + ": unsupported size or depth");
    im.px.resize(static_cast<size_t>(im.w) * im.h * im.channels);
    if (std::fread(im.px.data(), 1, im.px.size(), f) != im.px.size())
        die(std::string(path) + ": cut off");
    std::fclose(f);
    return im;
}

int channel_diff(const image& a, int ax, int ay, const image& b, int bx, int by) {
    const unsigned char* p = a.at(ax, ay);
    const unsigned char* q = b.at(bx, by);
    int worst = 0;
    for (int c = 0; c < a.channels; c++) {
        int d = std::abs(p[c] - q[c]);
        if (d > worst)
            worst = d;
    }
    return worst;
}

void same_size(const image& a, const image& b, const char* what) {
    if (a.w != b.w || a.h != b.h)
        die(std::string(what) + ": sizes differ (" + std::to_string(a.w) + "x" + std::to_string(a.h) + " and " +
            std::to_string(b.w) + "x" + std::to_string(b.h) + ")");
}

int num(const char* s) {
    char* end;
    long v = std::strtol(s, &end, 10);
    if (*end || v < -100000 || v > 100000)
        die(std::string("not a number: ") + s);
    return static_cast<int>(v);
}

int compare(char** argv) {
    image golden = load(argv[0]), mask = load(argv[1]), shot = load(argv[2]);
    int tol = num(argv[3]), budget = num(argv[4]);
    same_size(golden, shot, "golden and shot");
    same_size(golden, mask, "golden and mask");
    long bad = 0, masked = 0;
    for (int y = 0; y < golden.h; y++)
        for (int x = 0; x < golden.w; x++) {
            if (*mask.at(x, y)) {
                masked++;
                continue;
            }
            if (channel_diff(golden, x, y, shot, x, y) > tol)
                bad++;
        }
    std::printf("%ld pixels differ by more than %d (budget %d); %ld of %d masked\n", bad, tol, budget, masked,
                golden.w * golden.h);
    return bad > budget ? 1 : 0;
}

int make_mask(int argc, char** argv) {
    const char* out = argv[0];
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
    std::vector<unsigned char> grown(varies.size(), 0);
    long count = 0;
    for (int y = 0; y < first.h; y++)
        for (int x = 0; x < first.w; x++) {
            bool hit = false;
            for (int dy = -grow; dy <= grow && !hit; dy++)
                for (int dx = -grow; dx <= grow && !hit; dx++) {
                    int sx = x + dx, sy = y + dy;
                    if (sx >= 0 && sy >= 0 && sx < first.w && sy < first.h && varies[static_cast<size_t>(sy) * first.w + sx])
                        hit = true;
                }
            if (hit) {
                grown[static_cast<size_t>(y) * first.w + x] = 255;
                count++;
            }
        }
    FILE* f = std::fopen(out, "wb");
    if (!f)
        die(std::string(out) + ": cannot write");
    std::fprintf(f, "P5\n%d %d\n255\n", first.w, first.h);
    std::fwrite(grown.data(), 1, grown.size(), f);
    std::fclose(f);
    std::printf("%ld of %d pixels vary between runs\n", count, first.w * first.h);
    return 0;
}

int black(char** argv) {
    image shot = load(argv[0]);
    int x0 = num(argv[1]), y0 = num(argv[2]), w = num(argv[3]), h = num(argv[4]);
    if (x0 < 0 || y0 < 0 || w <= 0 || h <= 0 || x0 + w > shot.w || y0 + h > shot.h)
        die("rectangle outside the picture");
    long lit = 0;
    int fx = -1, fy = -1;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) {
            const unsigned char* p = shot.at(x, y);
            bool any = false;
            for (int c = 0; c < shot.channels; c++)
                any = any || p[c] != 0;
            if (any) {
                if (!lit) {
                    fx = x;
                    fy = y;
                }
                lit++;
            }
        }
    if (lit) {
        std::printf("%ld pixels of %dx%d+%d+%d are not black, the first at (%d, %d)\n", lit, w, h, x0, y0, fx, fy);
        return 1;
    }
    return 0;
}

int moved(char** argv) {
    image before = load(argv[0]), after = load(argv[1]);
    same_size(before, after, "before and after");
    int px = num(argv[2]), py = num(argv[3]), qx = num(argv[4]), qy = num(argv[5]), size = num(argv[6]);
    if (px < 0 || py < 0 || qx < 0 || qy < 0 || size <= 0 || px + size > before.w || qx + size > before.w ||
        py + size > before.h || qy + size > before.h)
        die("squares outside the picture");
    const int tol = 8;
    long footprint = 0, found = 0;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            if (channel_diff(before, px + x, py + y, after, px + x, py + y) <= tol)
                continue;  // unchanged at P: not part of the sprite
            footprint++;
            if (channel_diff(before, px + x, py + y, after, qx + x, qy + y) <= tol)
                found++;
        }
    std::printf("footprint %ld pixels, %ld of them found at the new cell\n", footprint, found);
    // The sprite must have left a real mark, and nearly all of it must now be in the new cell (the
    // pixels that differ are the new cell's own background under transparent parts of the sprite).
    if (footprint < size * size / 20)
        return 1;
    return found * 10 >= footprint * 8 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 7 && !std::strcmp(argv[1], "compare"))
        return compare(argv + 2);
    if (argc >= 7 && !std::strcmp(argv[1], "mask"))
        return make_mask(argc - 2, argv + 2);
    if (argc == 7 && !std::strcmp(argv[1], "black"))
        return black(argv + 2);
    if (argc == 9 && !std::strcmp(argv[1], "moved"))
        return moved(argv + 2);
    die("usage: compare | mask | black | moved (see the source)");
}
