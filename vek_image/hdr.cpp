// Radiance HDR files. Only the signature is recognised so far: the HDR probe entry points answer,
// while loading such a file fails as an unknown image type until its decoder lands.
#include "vek_image/image_internal.h"

int hdr_probe(veki_context *s) {
  static const char signature[] = "#?RADIANCE\n";
  int result = 1;
  for (int i = 0; i < 11; ++i)
    if (read_u8(s) != (unsigned char)signature[i]) {
      result = 0;
      break;
    }
  rewind_context(s);
  return result;
}
