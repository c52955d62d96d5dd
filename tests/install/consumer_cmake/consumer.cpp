// A C++ program using the installed vek_image through its CMake package: prints an image's size.
#include <vek_image/vek_image.h>

#include <cstdio>
#include <memory>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  int w = 0, h = 0, n = 0;
  std::unique_ptr<unsigned char, void (*)(void *)> pixels(veki_load_path(argv[1], &w, &h, &n, 0),
                                                          veki_free_pixels);
  if (!pixels) {
    std::fprintf(stderr, "%s: %s\n", argv[1], veki_last_failure());
    return 1;
  }
  std::printf("%d %d\n", w, h);
  return 0;
}
