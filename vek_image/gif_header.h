// The GIF decoder's logical screen descriptor and its check as a pure function, and the decoder of
// every frame of an animation. Internal; tests read the check to test every refusal from a table.
#ifndef VEK_IMAGE_GIF_HEADER_H
#define VEK_IMAGE_GIF_HEADER_H

#include <cstdint>

namespace veki {

struct veki_context;

// The logical screen descriptor as the file stores it (after "GIF87a" or "GIF89a").
struct gif_screen {
  uint32_t w, h;  // 16-bit little-endian in the file
  int flags;      // bit 7: global table present, bits 0-2: its size code
  int bg_index;
  int ratio;  // pixel aspect, ignored
};

// Null when a canvas of this screen can be decoded onto, else the failure reason. Pure: no input
// is read and no reason is stored.
const char *gif_check_screen(const gif_screen &screen);

// Every frame of the file composited onto the canvas in turn (see veki_load_gif_frames): *frames
// canvases of w x h x 4 bytes one after the other, converted to req_comp, and a malloc'ed block of
// *frames delays in milliseconds in *delays. Null with the reason when the first frame cannot be
// decoded; a failure after it ends the animation with the frames before.
unsigned char *gif_load_frames(veki_context *s, int *x, int *y, int *frames, int **delays,
                               int *comp, int req_comp);

}  // namespace veki

#endif
