// The format decoders' operations: what each format gives the entry points that dispatch to it
// (probe, load, query) and the few extra operations tests reach directly. Every decoder builds on
// the source (source.h), the failure reasons and size limits (failure.h) and the conversions
// (convert.h), included here. Not part of the public API; include vek_image.h for that.
#ifndef VEK_IMAGE_IMAGE_INTERNAL_H
#define VEK_IMAGE_IMAGE_INTERNAL_H

#include "vek_image/convert.h"
#include "vek_image/failure.h"
#include "vek_image/source.h"

// Internals live in their own namespace so that no program linking the library can meet them.
namespace veki {

// ---- Format decoders ----------------------------------------------------------------------------
// probe: reads the signature, rewinds, 1 or 0. load: decodes from the current position.
// query: header only; on 0 the context is rewound.
int png_probe(veki_context *s);
unsigned char *png_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
int png_query(veki_context *s, int *x, int *y, int *comp);

int jpeg_probe(veki_context *s);
unsigned char *jpeg_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
int jpeg_query(veki_context *s, int *x, int *y, int *comp);
// A JPEG frame header (SOF0, SOF1 or SOF2) field by field as the file gives it, and its check:
// the reason it is refused, or null. Size limits that only matter for decoding are not part of it.
struct jpeg_frame_fields {
  int length;  // Lf, counting its own two bytes
  int precision;
  int height, width;
  int count;  // components
  struct component {
    int id, h, v, tq;
  } comps[4];  // the first count of them, at most 4
};
const char *jpeg_check_frame(const jpeg_frame_fields *f);

int gif_probe(veki_context *s);
unsigned char *gif_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
int gif_query(veki_context *s, int *x, int *y, int *comp);

int bmp_probe(veki_context *s);
unsigned char *bmp_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
int bmp_query(veki_context *s, int *x, int *y, int *comp);

int tga_probe(veki_context *s);
unsigned char *tga_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
int tga_query(veki_context *s, int *x, int *y, int *comp);

int psd_probe(veki_context *s);
unsigned char *psd_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
int psd_query(veki_context *s, int *x, int *y, int *comp);

int pic_probe(veki_context *s);
unsigned char *pic_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
int pic_query(veki_context *s, int *x, int *y, int *comp);

// hdr_load returns floats; hdr_load_bytes is the same decode turned into bytes by float_to_bytes,
// which is what the 8-bit entry points hand out for HDR files.
int hdr_probe(veki_context *s);
float *hdr_load(veki_context *s, int *x, int *y, int *comp, int req_comp);
unsigned char *hdr_load_bytes(veki_context *s, int *x, int *y, int *comp, int req_comp);
int hdr_query(veki_context *s, int *x, int *y, int *comp);

}  // namespace veki

#endif
