/* A plain C program using the installed vek_image: prints the width and height of an image. */
#include <stdio.h>
#include <vek_image/vek_image.h>

int main(int argc, char **argv) {
  int w, h, n;
  unsigned char *pixels;
  if (argc != 2) return 2;
  pixels = veki_load_path(argv[1], &w, &h, &n, 0);
  if (!pixels) {
    fprintf(stderr, "%s: %s\n", argv[1], veki_last_failure());
    return 1;
  }
  veki_free_pixels(pixels);
  printf("%d %d\n", w, h);
  return 0;
}
