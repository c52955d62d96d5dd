// The title and the logo: block letters, outlines, glows and the scene behind the title.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pictures.h"
#include "render/atlas_layout.h"

namespace pictures {

// Letters built from small bevelled blocks, the game's building unit. Returns the pen x after.
int block_text(Image &img, int x, int y, const char *text, int unit, const Rgba *colours,
               int ncolours, bool vertical_gradient, Rgba bottom) {
  int n = 0;
  for (const char *p = text; *p; p++) {
    int i = glyph_index(*p);
    if (i < 0) continue;
    Rgba base = colours[n++ % ncolours];
    for (int gy = 0; gy < 7; gy++)
      for (int gx = 0; gx < 5; gx++) {
        if (!glyph_bit(i, gx, gy)) continue;
        Rgba c = vertical_gradient ? mix(base, bottom, gy / 6.0f) : base;
        for (int by = 0; by < unit; by++)
          for (int bx = 0; bx < unit; bx++) {
            Rgba b = c;
            if (unit <= 2)
              ;  // too small to bevel: solid
            else if (bx == 0 || by == 0)
              b = mix(c, {255, 255, 255, 255}, 0.45f);
            else if (bx == unit - 1 || by == unit - 1)
              b = mix(c, {0, 0, 0, 255}, 0.45f);
            img.set(x + gx * unit + bx, y + gy * unit + by, b);
          }
      }
    x += (glyph_width(i) + 1) * unit;
  }
  return x;
}

int block_text_width(const char *text, int unit) {
  int w = 0;
  for (const char *p = text; *p; p++) {
    int i = glyph_index(*p);
    if (i >= 0) w += (glyph_width(i) + 1) * unit;
  }
  return w - unit;
}

// A dark rim around everything opaque, then a soft shadow below and to the right.
void outline_and_shadow(Image &img, int shadow_dx, int shadow_dy) {
  Image src = img;
  for (int y = 0; y < img.h; y++)
    for (int x = 0; x < img.w; x++) {
      if (src.get(x, y).a) continue;
      bool near = false;
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) near = near || src.get(x + dx, y + dy).a == 255;
      if (near) img.set(x, y, {18, 12, 28, 255});
    }
  Image shadow(img.w, img.h);
  for (int y = 0; y < img.h; y++)
    for (int x = 0; x < img.w; x++)
      if (img.get(x - shadow_dx, y - shadow_dy).a && !img.get(x, y).a)
        shadow.set(x, y, {0, 0, 0, 150});
  img.blit_over(shadow, 0, 0);
}

void glow_line(Image &img, int x0, int x1, int y, Rgba colour) {
  for (int x = x0; x < x1; x++)
    for (int dy = -4; dy <= 4; dy++) {
      float d = std::fabs((float)dy);
      int a = d < 1 ? 255 : (int)(230 * std::exp(-d * d / 3.0f));
      Rgba c = d < 1 ? mix(colour, {255, 255, 255, 255}, 0.6f) : colour;
      c.a = a;
      img.blend(x, y + dy, c);
    }
}

Image draw_title() {
  Image img(256, 128);
  const Rgba letters[8] = {PALETTE[0],          PALETTE[3],           PALETTE[4], PALETTE[1],
                           {96, 220, 230, 255}, {110, 150, 255, 255}, PALETTE[5], PALETTE[6]};
  // Two parts that never share a row: the word in rows 3 to 41 and the scene below row 47. The
  // credits show this picture from about row 45 down, so they show the whole scene and none of the
  // word, and the menu shows both whole.
  int unit = 5, w = block_text_width("ZANDROKE", unit);
  block_text(img, (256 - w) / 2, 4, "ZANDROKE", unit, letters, 8, false, {});
  outline_and_shadow(img, 2, 2);

  // The scene: an emitter fires a purple beam through the big 2 into a block.
  Image scene(256, 128);
  glow_line(scene, 50, 206, 83, PALETTE[5]);
  Image big_turret = scale_nearest(emitter(), 2);
  scene.blit_over(big_turret, 20, 67);
  Image big_block = scale_nearest(block(), 2);
  scene.blit_over(big_block, 200, 67);
  Image two(256, 128);
  Rgba gold = {255, 226, 90, 255};
  int tw = block_text_width("2", 8);
  block_text(two, 128 - tw / 2, 56, "2", 8, &gold, 1, true, {236, 120, 40, 255});
  outline_and_shadow(two, 3, 3);
  scene.blit_over(two, 0, 0);
  img.blit_over(scene, 0, 0);
  return img;
}

Image draw_logo() {
  Image img(256, 128);
  // A gem behind the letters: a diamond of soft violet light.
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 256; x++) {
      float d = std::fabs(x - 127.5f) / 96.0f + std::fabs(y - 50.0f) / 46.0f;
      if (d < 1.0f) {
        Rgba c = mix({60, 30, 110, 255}, {20, 10, 40, 255}, d);
        c.a = (int)(200 * (1 - d * d));
        img.blend(x, y, c);
      }
    }
  Image letters(256, 128);
  Rgba top[3] = {{200, 160, 255, 255}, {150, 220, 255, 255}, {255, 170, 220, 255}};
  int unit = 8, w = block_text_width("VYL", unit);
  block_text(letters, (256 - w) / 2, 22, "VYL", unit, top, 3, true, {90, 60, 200, 255});
  outline_and_shadow(letters, 3, 3);
  img.blit_over(letters, 0, 0);
  glow_line(img, 40, 216, 90, {170, 110, 255, 255});

  Image words(256, 128);
  Rgba grey = {214, 208, 230, 255};
  int sw = block_text_width("STUDIO", 2);
  block_text(words, (256 - sw) / 2, 102, "STUDIO", 2, &grey, 1, false, {});
  img.blit_over(words, 0, 0);
  return img;
}

}  // namespace pictures
