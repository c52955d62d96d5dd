/* vek_image: turns an image file into a plain block of pixels.
 *
 * Pixel blocks: width x height x N components, rows top to bottom, pixels left to right, no gaps;
 * N = 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA. 8-bit loads give bytes, 16-bit loads unsigned shorts,
 * float loads 32-bit floats.
 * A returned block is allocated with malloc and belongs to the caller (free it with
 * veki_free_pixels or free); the library keeps no reference to it.
 *
 * Common arguments: x and y (required) receive width and height on success; comp (may be NULL)
 * receives the component count the decoder reports; req_comp 0 keeps the decoder's natural count,
 * 1 to 4 converts to that count. Any other req_comp fails every load with "bad req_comp" before
 * the source is touched (nothing is read, the stream position stays where it was).
 * Loads return the block or NULL; probes and queries return 1 or 0. On failure veki_last_failure()
 * names the reason (a short lower-case text such as "outofmem"), and nothing needs freeing.
 * The same bytes give the same answer (pixels, sizes, count, reason) from a memory block, a path,
 * a stdio file and callbacks delivering any number of bytes per read, with or without eof.
 *
 * Threads: loads, probes and queries may run on several threads at once; each decode keeps its
 * state to itself and veki_last_failure() names the calling thread's own last failure. The
 * conversion settings and the PNG flags below are process-wide: set them before decoding from
 * several threads, never while a decode runs. */
#ifndef VEK_IMAGE_H
#define VEK_IMAGE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The shared library hides everything but the declarations below. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* Input operations supplied by the caller; every operation gets `user` as its first argument.
 *   read: fill data with up to size bytes, return the count delivered. Any count from 1 to size is
 *         fine at any time (a pipe or a socket may deliver a few bytes per call): the library asks
 *         again until it has what it needs. 0 (or less) means there is no more data;
 *   skip: move the source forward by n bytes;
 *   eof:  non-zero when the source is at its end. */
typedef struct veki_io {
  int (*read)(void *user, char *data, int size);
  void (*skip)(void *user, int n);
  int (*eof)(void *user);
} veki_io;

/* 8-bit loads. TGA, which has no signature, is tried after every other format; HDR pixels are
 * turned into bytes with the float-to-byte gamma and scale. The path form opens the file with fopen
 * "rb" ("can't fopen" if that fails). The stream form reads from the file's current position and
 * leaves the position wherever its 128-byte block reads left it. */
unsigned char *veki_load_path(const char *filename, int *x, int *y, int *comp, int req_comp);
unsigned char *veki_load_stream(FILE *f, int *x, int *y, int *comp, int req_comp);
unsigned char *veki_load_buffer(const unsigned char *buffer, int len, int *x, int *y, int *comp,
                                int req_comp);
unsigned char *veki_load_io(const veki_io *io, void *user, int *x, int *y, int *comp, int req_comp);

/* Every image of a GIF file (GIF87a or GIF89a) from a memory block, each composited onto the
 * canvas of the logical screen as a viewer shows it: transparent pixels keep what lies below, and
 * after each frame its rectangle is left as it is, cleared to transparent or restored, as the
 * frame's control extension asks. Returns *frames canvases of x * y pixels one after the other
 * (frame k starts at k * x * y * N bytes, N as in the 8-bit loads; comp receives 4), the first
 * being what veki_load_buffer returns for the file. *delays (may be NULL) receives a malloc'ed
 * block of *frames display times in milliseconds (0 when the file gives none), which the caller
 * frees. Null when the first frame cannot be decoded; data that breaks off or goes wrong after
 * it ends the animation with the frames before (a frame whose pixels are cut short is kept as far
 * as it goes, as the first frame is). */
unsigned char *veki_load_gif_frames(const unsigned char *buffer, int len, int *x, int *y,
                                    int *frames, int **delays, int *comp, int req_comp);

/* Float loads: HDR files decode straight to floats (and keep their own failure reasons); the other
 * formats load as 8-bit and are converted with the byte-to-float gamma and scale, and any failure
 * of that 8-bit path reports "unknown image type". */
float *veki_load_float_path(const char *filename, int *x, int *y, int *comp, int req_comp);
float *veki_load_float_stream(FILE *f, int *x, int *y, int *comp, int req_comp);
float *veki_load_float_buffer(const unsigned char *buffer, int len, int *x, int *y, int *comp,
                              int req_comp);
float *veki_load_float_io(const veki_io *io, void *user, int *x, int *y, int *comp, int req_comp);

/* 16-bit loads: every sample as an unsigned short in the machine's own byte order, in the same
 * layout as the 8-bit loads (width x height x N samples). PNG files of 16 bits per sample keep all
 * 16; every other file (PNG files of fewer bits, every other format) is loaded as the 8-bit load
 * loads it and widened, v * 257, so 255 becomes 65535. req_comp, comp, the settings and the
 * failure reasons are those of the 8-bit load; converting to grey uses the same weights. The block
 * is malloc'ed and belongs to the caller (veki_free_pixels or free); NULL on failure. */
unsigned short *veki_load_16_path(const char *filename, int *x, int *y, int *comp, int req_comp);
unsigned short *veki_load_16_stream(FILE *f, int *x, int *y, int *comp, int req_comp);
unsigned short *veki_load_16_buffer(const unsigned char *buffer, int len, int *x, int *y, int *comp,
                                    int req_comp);
unsigned short *veki_load_16_io(const veki_io *io, void *user, int *x, int *y, int *comp,
                                int req_comp);

/* 1 if the data is a PNG file of 16 bits per sample, the one kind of file whose 16-bit load holds
 * more than its 8-bit load; 0 otherwise (any other file, or one that cannot be read). Reads the
 * header only. The path form fails with "can't fopen" for a file it cannot open. */
int veki_is_16_bit_path(const char *filename);
int veki_is_16_bit_buffer(const unsigned char *buffer, int len);
int veki_is_16_bit_io(const veki_io *io, void *user);

/* 1 if the data starts like a Radiance HDR file. The path form returns 0 for a file that cannot be
 * opened, without setting a failure reason. */
int veki_probe_hdr_path(const char *filename);
int veki_probe_hdr_stream(FILE *f);
int veki_probe_hdr_buffer(const unsigned char *buffer, int len);
int veki_probe_hdr_io(const veki_io *io, void *user);

/* Header only: 1 with width, height and component count, 0 on failure. The stream form restores
 * the file position. A BMP file reports the size and count a load gives (height positive, also for
 * top-down rows); a colour-mapped TGA file the size of its indices. */
int veki_query_path(const char *filename, int *x, int *y, int *comp);
int veki_query_stream(FILE *f, int *x, int *y, int *comp);
int veki_query_buffer(const unsigned char *buffer, int len, int *x, int *y, int *comp);
int veki_query_io(const veki_io *io, void *user, int *x, int *y, int *comp);

/* The reason of the calling thread's last failure (NULL if it never stored one). Meaningful only right after a
 * call that failed: probes store reasons even when another format then succeeds. The HDR probes
 * store none when they answer 0, not even veki_probe_hdr_path for a file it cannot open: the text
 * then still names an earlier failure. No call ever clears it. */
const char *veki_last_failure(void);

void veki_free_pixels(void *pixels);

/* Conversion settings, process-wide until changed. Float to byte: v' = (v / scale)^(1/gamma);
 * byte to float: v' = (c / 255)^gamma * scale. Initial gamma 2.2, scale 1. */
void veki_set_float_to_byte_gamma(float gamma);
void veki_set_float_to_byte_scale(float scale);
void veki_set_byte_to_float_gamma(float gamma);
void veki_set_byte_to_float_scale(float scale);

/* PNG files of the CgBI variant: with the conversion flag set their data is read as raw deflate
 * and their blue-first pixels are brought to RGB order; with the unpremultiply flag set their
 * colour is also divided by alpha. Both start at 0. */
void veki_set_unpremultiply(unsigned int flag);
void veki_set_cgbi_conversion(unsigned int flag);

/* Inflate: zlib streams (RFC 1950; header checked, Adler-32 not) and raw deflate data (RFC 1951),
 * from one memory block into one memory block.
 * The allocating forms return a malloc'ed block (possibly larger than the bytes produced; free it
 * with free) and store the number of bytes produced through out_len when it is not NULL; they
 * return NULL on failure. The _into forms decode into the caller's block of out_size bytes and
 * return the number of bytes produced, or -1 (also when the block is too small). */
unsigned char *veki_inflate_alloc_sized_header(const unsigned char *input, int input_len,
                                               int initial_size, int *out_len, int parse_header);
unsigned char *veki_inflate_alloc_sized(const unsigned char *input, int input_len, int initial_size,
                                        int *out_len);
unsigned char *veki_inflate_alloc(const unsigned char *input, int input_len, int *out_len);
unsigned char *veki_inflate_raw_alloc(const unsigned char *input, int input_len, int *out_len);
int veki_inflate_into(unsigned char *output, int out_size, const unsigned char *input,
                      int input_len);
int veki_inflate_raw_into(unsigned char *output, int out_size, const unsigned char *input,
                          int input_len);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
