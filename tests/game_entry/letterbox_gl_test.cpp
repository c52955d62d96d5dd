// clear_letterbox on real OpenGL: a window of each size is cleared to black and a white quad drawn
// over the whole viewport afterwards must cover exactly the centred 4:3 area.
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "game/shell.h"

namespace {

int ignore_event(void *, win_event *) { return 0; }

// Three bytes with no padding, the layout GL_RGB with GL_UNSIGNED_BYTE writes, so glReadPixels can
// fill a vector of these directly.
struct Rgb {
  unsigned char r, g, b;
};

// Reads the back buffer, rows bottom to top as GL keeps them.
std::vector<Rgb> read_back(int width, int height) {
  std::vector<Rgb> pixels(static_cast<size_t>(width) * height);
  // GL pads rows to 4 bytes by default: at width 333 a row is 999 bytes and would take 1000,
  // shifting later rows and writing past the end of the vector.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

TEST(LetterboxGl, BarsAreBlackAndThePictureFillsTheCentredArea) {
  struct Case {
    int width, height;
    int x, y, w, h;  // the picture's area, GL coordinates (origin bottom left)
  };
  // In the last case 333 x 3/4 = 249.75 truncates to 249, and the 306 spare rows split into bars
  // of 153.
  const Case cases[] = {
      {1024, 768, 0, 0, 1024, 768},
      {1280, 720, 160, 0, 960, 720},
      {800, 800, 0, 100, 800, 600},
      {333, 555, 0, 153, 333, 249},
  };
  for (const Case &c : cases) {
    win_window *w = win_create(0, ignore_event, nullptr, "letterbox", c.width, c.height, 0, 0);
    ASSERT_NE(w, nullptr);
    int real_w = 0, real_h = 0;
    // The pixel checks below index by the requested size, so the drawable must have exactly that
    // many pixels.
    SDL_GL_GetDrawableSize(w->sdl_window, &real_w, &real_h);
    ASSERT_EQ(real_w, c.width) << "Xvfb gave another size";
    ASSERT_EQ(real_h, c.height);
    win_make_current(w);

    // Leave state behind that clear_letterbox must undo.
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    // Magenta differs from both black and white, so a pixel that is neither cleared nor drawn over
    // counts as wrong.
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    viewport_width = c.width;
    viewport_height = c.height;
    clear_letterbox();
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    // Starts at the failing value, so a query that writes nothing cannot pass.
    GLboolean depth_writes = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
    EXPECT_EQ(depth_writes, GL_FALSE);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], c.x) << c.width << " x " << c.height;
    EXPECT_EQ(viewport[1], c.y) << c.width << " x " << c.height;
    EXPECT_EQ(viewport[2], c.w) << c.width << " x " << c.height;
    EXPECT_EQ(viewport[3], c.h) << c.width << " x " << c.height;

    // With both matrices at identity, the quad from -1 to 1 fills exactly the viewport
    // clear_letterbox left set.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3ub(255, 255, 255);
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
    glFinish();

    std::vector<Rgb> pixels = read_back(c.width, c.height);
    int wrong = 0;
    for (int py = 0; py < c.height; ++py) {
      for (int px = 0; px < c.width; ++px) {
        // The far edges are exclusive: at 800 x 800, rows 100 to 699 are white and the rest black.
        bool inside = px >= c.x && px < c.x + c.w && py >= c.y && py < c.y + c.h;
        const Rgb &p = pixels[static_cast<size_t>(py) * c.width + px];
        unsigned char want = inside ? 255 : 0;
        if (p.r != want || p.g != want || p.b != want) {
          // Only the first three bad pixels are printed, but all are counted.
          if (wrong++ < 3) {
            ADD_FAILURE() << c.width << " x " << c.height << ": pixel (" << px << ", " << py
                          << ") is " << int(p.r) << "," << int(p.g) << "," << int(p.b) << ", want "
                          << int(want);
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0) << c.width << " x " << c.height;
    win_destroy(w);
  }
  // These globals outlive the test, so they go back to 0.
  viewport_width = 0;
  viewport_height = 0;
}

}  // namespace
