/* The public API used from plain C: every kind of entry point once, on a PNG written by hand. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vek_image/vek_image.h"

/* Runs the loader's public functions in sequence from main, comparing each result with values
   worked out by hand. A failed check is printed and counted in failures but does not stop the run,
   and the exit status reports whether the count is still zero. The three src_ callbacks serve the
   same PNG from a struct source, so the callback entry points are tested without a file. The
   variables x, y, n and p are reused from one check to the next. */
static int failures = 0;
/* The do/while (0) wrapper makes the macro a single statement. Execution carries on after a
   failure, so a pointer that was checked still needs its own guard before it is read. */
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

/* A 2 x 1 truecolour PNG: pixels (10, 20, 30) and (200, 100, 50). CRCs and the Adler-32 trailer
 * are zero; the decoder checks neither. */
static const unsigned char tiny_png[] = {
    137,  80,   78, 71,   13,   10,  26,  10,  /* signature */
    0,    0,    0,  13,   'I',  'H', 'D', 'R', /* IHDR, 13 bytes */
    0,    0,    0,  2,    0,    0,   0,   1,   /* width 2, height 1 */
    8,    2,    0,  0,    0,                   /* depth 8, truecolour, methods 0, plain */
    0,    0,    0,  0,                         /* CRC */
    0,    0,    0,  18,   'I',  'D', 'A', 'T', /* IDAT, 18 bytes */
    0x78, 0x01,                                /* zlib header */
    0x01, 7,    0,  0xF8, 0xFF,                /* final stored block of 7 bytes */
    0,    10,   20, 30,   200,  100, 50,       /* filter none, two pixels */
    0,    0,    0,  0,                         /* Adler-32 (unchecked) */
    0,    0,    0,  0,                         /* CRC */
    0,    0,    0,  0,    'I',  'E', 'N', 'D', 0, 0, 0, 0, /* IEND */
};

/* A read position over borrowed bytes; at runs from 0 to size, and size - at is what remains. */
struct source {
  const unsigned char *data;
  int size, at;
};

static int src_read(void *user, char *data, int size) {
  struct source *s = (struct source *)user;
  /* Delivers the smaller of the request and the remainder, so a request for 128 bytes with 75 left
     returns 75, and one at the end copies nothing and returns 0. */
  int n = s->size - s->at < size ? s->size - s->at : size;
  memcpy(data, s->data + s->at, (size_t)n);
  s->at += n;
  return n;
}
static void src_skip(void *user, int n) {
  struct source *s = (struct source *)user;
  /* Comparing n with the remainder before adding keeps at from passing size and the sum from
     overflowing. */
  s->at = s->size - s->at < n ? s->size : s->at + n;
}
static int src_eof(void *user) {
  struct source *s = (struct source *)user;
  return s->at >= s->size;
}

int main(void) {
  int x = 0, y = 0, n = 0;
  unsigned char *p = veki_load_buffer(tiny_png, (int)sizeof tiny_png, &x, &y, &n, 0);
  CHECK(p != NULL);
  if (p) {
    static const unsigned char want[6] = {10, 20, 30, 200, 100, 50};
    CHECK(x == 2 && y == 1 && n == 3);
    CHECK(memcmp(p, want, 6) == 0);
    veki_free_pixels(p);
  }

  p = veki_load_buffer(tiny_png, (int)sizeof tiny_png, &x, &y, NULL, 1);
  CHECK(p != NULL);
  if (p) {
    /* The weights add up to 256, hence the shift by 8: 770 + 3000 + 870 = 4640, which gives 18. */
    CHECK(p[0] == (10 * 77 + 20 * 150 + 30 * 29) >> 8);
    free(p);
  }

  {
    veki_io io = {src_read, src_skip, src_eof};
    struct source s = {tiny_png, (int)sizeof tiny_png, 0};
    p = veki_load_io(&io, &s, &x, &y, &n, 4);
    CHECK(p != NULL);
    if (p) {
      /* Four components were requested from a three-component file, so bytes 3 and 7 are filled in
         as opaque alpha and byte 4 is the second pixel's red. */
      CHECK(p[3] == 255 && p[4] == 200 && p[7] == 255);
      veki_free_pixels(p);
    }
    /* The load has consumed the source, so it must go back to the start before the query can
       recognise the PNG. */
    s.at = 0;
    CHECK(veki_query_io(&io, &s, &x, &y, &n) == 1);
    CHECK(veki_probe_hdr_io(&io, &s) == 0);
  }

  {
    float *f = veki_load_float_buffer(tiny_png, (int)sizeof tiny_png, &x, &y, &n, 0);
    CHECK(f != NULL);
    if (f) {
      /* With gamma 2.2, (10/255)^2.2 is about 0.0008; a linear conversion would give about 0.039
         and fail the upper bound. */
      CHECK(f[0] > 0.0f && f[0] < 0.01f);
      veki_free_pixels(f);
    }
  }

  {
    /* An 8-bit file through the 16-bit load: widened, 255 * 257 = 65535 at most. */
    unsigned short *w = veki_load_16_buffer(tiny_png, (int)sizeof tiny_png, &x, &y, &n, 0);
    CHECK(w != NULL);
    if (w) {
      CHECK(x == 2 && y == 1 && n == 3 && w[0] % 257 == 0);
      veki_free_pixels(w);
    }
    CHECK(veki_is_16_bit_buffer(tiny_png, (int)sizeof tiny_png) == 0);
  }

  /* Cleared so that values left by the earlier loads cannot satisfy the check on the query. */
  x = y = n = 0;
  CHECK(veki_query_buffer(tiny_png, (int)sizeof tiny_png, &x, &y, &n) == 1);
  CHECK(x == 2 && y == 1 && n == 3);

  {
    static const unsigned char text[] = "just some text, not a picture";
    CHECK(veki_load_buffer(text, (int)sizeof text, &x, &y, &n, 0) == NULL);
    CHECK(veki_last_failure() != NULL && strcmp(veki_last_failure(), "unknown image type") == 0);
    CHECK(veki_probe_hdr_buffer((const unsigned char *)"#?RADIANCE\n", 11) == 1);
  }

  CHECK(veki_load_path("/nonexistent/dir/picture.png", &x, &y, &n, 0) == NULL);
  CHECK(strcmp(veki_last_failure(), "can't fopen") == 0);
  CHECK(veki_probe_hdr_path("/nonexistent/dir/picture.hdr") == 0);

  veki_set_float_to_byte_gamma(2.2f);
  veki_set_float_to_byte_scale(1.0f);
  veki_set_byte_to_float_gamma(2.2f);
  veki_set_byte_to_float_scale(1.0f);
  veki_set_unpremultiply(0);
  veki_set_cgbi_conversion(0);

  {
    int produced = 0;
    /* The stored length 3 is followed by its complement 0xFFFC, low byte first; no Adler-32
       trailer follows the data. */
    static const unsigned char stored[] = {0x78, 0x01, 0x01, 3, 0, 0xFC, 0xFF, 'a', 'b', 'c'};
    unsigned char *out = veki_inflate_alloc(stored, (int)sizeof stored, &produced);
    CHECK(out != NULL && produced == 3 && memcmp(out, "abc", 3) == 0);
    free(out);
  }

  {
    /* Two frames of 2 x 1 on a red and blue table: red, blue, then blue, red; 100 and 200 ms. */
    static const unsigned char anim[] = {
        'G',  'I',  'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, /* screen, 2-entry table */
        255,  0,    0,   0,   0,   255,                         /* red, blue */
        0x21, 0xF9, 4,   0,   10,  0,   0, 0,                   /* delay 10/100 s */
        0x2C, 0,    0,   0,   0,   2,   0, 1, 0, 0, 2,    2, 0x44, 0x0A, 0, /* clear 0 1 end */
        0x21, 0xF9, 4,   0,   20,  0,   0, 0,                               /* delay 20/100 s */
        0x2C, 0,    0,   0,   0,   2,   0, 1, 0, 0, 2,    2, 0x0C, 0x0A, 0, /* clear 1 0 end */
        0x3B};
    /* Frames lie one after another as RGBA, 8 bytes each here, so the second starts at byte 8. */
    static const unsigned char want[] = {255, 0, 0,   255, 0,   0, 255, 255,
                                         0,   0, 255, 255, 255, 0, 0,   255};
    int frames = 0, *delays = NULL;
    unsigned char *f =
        veki_load_gif_frames(anim, (int)sizeof anim, &x, &y, &frames, &delays, &n, 0);
    CHECK(f != NULL && x == 2 && y == 1 && n == 4 && frames == 2);
    CHECK(f != NULL && memcmp(f, want, sizeof want) == 0);
    CHECK(delays != NULL && delays[0] == 100 && delays[1] == 200);
    veki_free_pixels(f);
    free(delays);
  }

  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  /* Returns 1 instead of the count, since a POSIX exit status keeps only 8 bits and 256 failures
     would read as success. */
  return failures ? 1 : 0;
}
