// The public entry points: every source (a path, a stdio file, a memory block, callbacks) opened
// the one way into a context, and the formats tried on it from one table.
#include <cstdio>
#include <cstdlib>

#include "vek_image/image_internal.h"
#include "vek_image/png_internal.h"

namespace veki {

namespace {

// ---- The formats --------------------------------------------------------------------------------
struct image_format {
  const char *name;
  int (*probe)(veki_context *);  // on the first block alone: see probe_first_block
  unsigned char *(*load)(veki_context *, int *, int *, int *, int);
  int (*query)(veki_context *, int *, int *, int *);
  // A format decoded to floats: float loads hand its block out as it is (null for the others,
  // which the float load converts from bytes).
  float *(*load_float)(veki_context *, int *, int *, int *, int);
};

enum format_id { JPEG, PNG, BMP, GIF, PSD, PIC, HDR, TGA, FORMAT_COUNT };

// In the order loads probe them; each line says what its probe looks for.
const image_format formats[FORMAT_COUNT] = {
    {"JPEG", jpeg_probe, jpeg_load, jpeg_query, nullptr},  // 0xFF, fill bytes, 0xD8
    {"PNG", png_probe, png_load, png_query, nullptr},      // the 8-byte signature
    {"BMP", bmp_probe, bmp_load, bmp_query, nullptr},      // "BM" and a known header size
    {"GIF", gif_probe, gif_load, gif_query, nullptr},      // "GIF87a" or "GIF89a"
    {"PSD", psd_probe, psd_load, psd_query, nullptr},      // "8BPS"
    {"PIC", pic_probe, pic_load, pic_query, nullptr},      // the magic, and "PICT" at 88
    // "#?RADIANCE" and a line feed; the 8-bit load turns its floats into bytes
    {"HDR", hdr_probe, hdr_load_bytes, hdr_query, hdr_load},
    {"TGA", tga_probe, tga_load, tga_query, nullptr},  // no signature: whatever is left, last
};

// The order queries try the formats in. The signatures differ in their first two bytes (where TGA,
// which has none and so comes last in both orders, finds no type it knows), so no file is claimed
// by two formats and the order changes no query's answer. It differs from the load order (GIF
// before BMP) in what stays behind: a query that says no may store a reason, and after a
// successful call veki_last_failure still shows the last such reason; queries have always tried
// GIF before BMP, and keep doing so.
const format_id query_order[FORMAT_COUNT] = {JPEG, PNG, GIF, BMP, PSD, PIC, HDR, TGA};

// Runs a probe on the first block alone. A callback source can rewind only within the bytes it
// has buffered, so a probe that read on (a run of JPEG fill bytes, say) would leave the next probe
// and the decoder looking at later bytes; a memory source is held to the same window, so every
// source gives the same answer. The probes' signatures all lie well inside it (PIC reads 92).
int probe_first_block(veki_context *s, int (*probe)(veki_context *)) {
  const unsigned char *limit = s->limit;
  int from_callbacks = s->from_callbacks;
  if (limit - s->origin > VEKI_BLOCK_LEN) s->limit = s->origin + VEKI_BLOCK_LEN;
  s->from_callbacks = 0;
  int result = probe(s);
  s->limit = limit;
  s->from_callbacks = from_callbacks;
  rewind_context(s);
  return result;
}

// ---- Loads and queries of any format ------------------------------------------------------------
// All run after the front door's check of req_comp.

// The 8-bit load: the first format whose probe says yes decodes the file.
unsigned char *load_any(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  for (const image_format &f : formats)
    if (probe_first_block(s, f.probe)) return f.load(s, x, y, comp, req_comp);
  set_failure(VEKI_FAIL_UNKNOWN_TYPE);
  return nullptr;
}

// The float load: a format decoded to floats hands its block out; everything else comes through
// the 8-bit load, and any failure there counts as a type the float load does not know.
float *load_any_float(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  for (const image_format &f : formats)
    if (f.load_float && probe_first_block(s, f.probe)) return f.load_float(s, x, y, comp, req_comp);
  int reported = 0;
  unsigned char *data = load_any(s, x, y, &reported, req_comp);
  if (data == nullptr) {
    set_failure(VEKI_FAIL_UNKNOWN_TYPE);
    return nullptr;
  }
  if (comp) *comp = reported;
  return bytes_to_float(data, *x, *y, req_comp ? req_comp : reported);
}

// The 16-bit load: PNG files keep 16-bit samples; every other file is loaded as the 8-bit load
// loads it and widened, so a caller gets one layout whatever the source.
unsigned short *load_any_16(veki_context *s, int *x, int *y, int *comp, int req_comp) {
  if (png_probe(s)) return png_load_16(s, x, y, comp, req_comp);
  int reported = 0;
  unsigned char *data = load_any(s, x, y, &reported, req_comp);
  if (data == nullptr) return nullptr;
  unsigned short *wide =
      widen_to_16(data, req_comp ? req_comp : reported, (uint32_t)*x, (uint32_t)*y);
  if (wide && comp) *comp = reported;
  return wide;
}

int query_any(veki_context *s, int *x, int *y, int *comp) {
  for (format_id id : query_order) {
    if (formats[id].query(s, x, y, comp)) return 1;
    // A query reads past the first block only once its signature has matched (HDR checks its
    // signature before reading whole lines for that reason), and no later query can match a file
    // whose signature one has matched. A callback source that cannot rewind to its first byte
    // stops here, with the answer a memory block gives after trying them all.
    if (s->left_first_block) break;
  }
  return set_failure(VEKI_FAIL_UNKNOWN_TYPE);
}

// ---- Sources ------------------------------------------------------------------------------------
enum source_kind { FROM_MEMORY, FROM_PATH, FROM_STREAM, FROM_IO };

// Where a call's bytes come from.
struct source {
  source_kind kind;
  const unsigned char *buffer;  // memory
  int len;
  const char *path;   // path
  FILE *file;         // stream; a path's file once it is open
  const veki_io *io;  // callbacks
  void *user;
};

source memory_source(const unsigned char *buffer, int len) {
  return {FROM_MEMORY, buffer, len, nullptr, nullptr, nullptr, nullptr};
}
source path_source(const char *path) {
  return {FROM_PATH, nullptr, 0, path, nullptr, nullptr, nullptr};
}
source stream_source(FILE *f) { return {FROM_STREAM, nullptr, 0, nullptr, f, nullptr, nullptr}; }
source io_source(const veki_io *io, void *user) {
  return {FROM_IO, nullptr, 0, nullptr, nullptr, io, user};
}

// Opens a source into s. A path's file is opened here (mode "rb") and closed by close_source; 0,
// with no reason stored, when it cannot be opened. A memory block is read in place. A stream is
// read through the stdio callbacks from where it stands, and left where the context's block reads
// leave it: up to a block beyond the last byte the decoder used, or at the end of the file.
int open_source(veki_context *s, source *from) {
  switch (from->kind) {
    case FROM_MEMORY: context_from_memory(s, from->buffer, from->len); return 1;
    case FROM_IO: context_from_io(s, from->io, from->user); return 1;
    case FROM_PATH:
      from->file = std::fopen(from->path, "rb");
      if (from->file == nullptr) return 0;
      break;
    case FROM_STREAM: break;
  }
  context_from_stream(s, from->file);
  return 1;
}

void close_source(source *from) {
  if (from->kind == FROM_PATH) std::fclose(from->file);
}

template <typename T>
using loader = T *(*)(veki_context *, int *, int *, int *, int);

// Every load entry point: req_comp checked before the source is touched.
template <typename T>
T *load_from(source from, loader<T> load, int *x, int *y, int *comp, int req_comp) {
  if (!check_req_comp(req_comp)) return nullptr;
  veki_context s;
  if (!open_source(&s, &from)) {
    set_failure(VEKI_FAIL_CANT_FOPEN);
    return nullptr;
  }
  T *result = load(&s, x, y, comp, req_comp);
  close_source(&from);
  return result;
}

// A query only looks: a stream goes back to the position it had before the call.
int query_from(source from, int *x, int *y, int *comp) {
  const long pos = from.kind == FROM_STREAM ? std::ftell(from.file) : 0;
  veki_context s;
  if (!open_source(&s, &from)) return set_failure(VEKI_FAIL_CANT_FOPEN);
  const int result = query_any(&s, x, y, comp);
  if (from.kind == FROM_STREAM) std::fseek(from.file, pos, SEEK_SET);
  close_source(&from);
  return result;
}

// The HDR probe: 0 for a path that cannot be opened, with no reason stored (the GL kit asks it
// of every file it is given).
int probe_hdr_from(source from) {
  veki_context s;
  if (!open_source(&s, &from)) return 0;
  const int result = probe_first_block(&s, hdr_probe);
  close_source(&from);
  return result;
}

int is_16_bit_from(source from) {
  veki_context s;
  if (!open_source(&s, &from)) return set_failure(VEKI_FAIL_CANT_FOPEN);
  const int result = png_is_16_bit(&s);
  close_source(&from);
  return result;
}

}  // namespace

}  // namespace veki

using namespace veki;

extern "C" {

unsigned char *veki_load_path(const char *filename, int *x, int *y, int *comp, int req_comp) {
  return load_from(path_source(filename), load_any, x, y, comp, req_comp);
}
unsigned char *veki_load_stream(FILE *f, int *x, int *y, int *comp, int req_comp) {
  return load_from(stream_source(f), load_any, x, y, comp, req_comp);
}
unsigned char *veki_load_buffer(const unsigned char *buffer, int len, int *x, int *y, int *comp,
                                int req_comp) {
  return load_from(memory_source(buffer, len), load_any, x, y, comp, req_comp);
}
unsigned char *veki_load_io(const veki_io *io, void *user, int *x, int *y, int *comp,
                            int req_comp) {
  return load_from(io_source(io, user), load_any, x, y, comp, req_comp);
}

float *veki_load_float_path(const char *filename, int *x, int *y, int *comp, int req_comp) {
  return load_from(path_source(filename), load_any_float, x, y, comp, req_comp);
}
float *veki_load_float_stream(FILE *f, int *x, int *y, int *comp, int req_comp) {
  return load_from(stream_source(f), load_any_float, x, y, comp, req_comp);
}
float *veki_load_float_buffer(const unsigned char *buffer, int len, int *x, int *y, int *comp,
                              int req_comp) {
  return load_from(memory_source(buffer, len), load_any_float, x, y, comp, req_comp);
}
float *veki_load_float_io(const veki_io *io, void *user, int *x, int *y, int *comp, int req_comp) {
  return load_from(io_source(io, user), load_any_float, x, y, comp, req_comp);
}

unsigned short *veki_load_16_path(const char *filename, int *x, int *y, int *comp, int req_comp) {
  return load_from(path_source(filename), load_any_16, x, y, comp, req_comp);
}
unsigned short *veki_load_16_stream(FILE *f, int *x, int *y, int *comp, int req_comp) {
  return load_from(stream_source(f), load_any_16, x, y, comp, req_comp);
}
unsigned short *veki_load_16_buffer(const unsigned char *buffer, int len, int *x, int *y, int *comp,
                                    int req_comp) {
  return load_from(memory_source(buffer, len), load_any_16, x, y, comp, req_comp);
}
unsigned short *veki_load_16_io(const veki_io *io, void *user, int *x, int *y, int *comp,
                                int req_comp) {
  return load_from(io_source(io, user), load_any_16, x, y, comp, req_comp);
}

int veki_query_path(const char *filename, int *x, int *y, int *comp) {
  return query_from(path_source(filename), x, y, comp);
}
int veki_query_stream(FILE *f, int *x, int *y, int *comp) {
  return query_from(stream_source(f), x, y, comp);
}
int veki_query_buffer(const unsigned char *buffer, int len, int *x, int *y, int *comp) {
  return query_from(memory_source(buffer, len), x, y, comp);
}
int veki_query_io(const veki_io *io, void *user, int *x, int *y, int *comp) {
  return query_from(io_source(io, user), x, y, comp);
}

int veki_probe_hdr_path(const char *filename) { return probe_hdr_from(path_source(filename)); }
int veki_probe_hdr_stream(FILE *f) { return probe_hdr_from(stream_source(f)); }
int veki_probe_hdr_buffer(const unsigned char *buffer, int len) {
  return probe_hdr_from(memory_source(buffer, len));
}
int veki_probe_hdr_io(const veki_io *io, void *user) { return probe_hdr_from(io_source(io, user)); }

int veki_is_16_bit_path(const char *filename) { return is_16_bit_from(path_source(filename)); }
int veki_is_16_bit_buffer(const unsigned char *buffer, int len) {
  return is_16_bit_from(memory_source(buffer, len));
}
int veki_is_16_bit_io(const veki_io *io, void *user) { return is_16_bit_from(io_source(io, user)); }

void veki_free_pixels(void *pixels) { std::free(pixels); }

}  // extern "C"
