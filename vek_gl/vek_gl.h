#pragma once
// vek_gl: turns pixel arrays and picture files into OpenGL textures.
//
// Every function needs a current GL context on the calling thread. Texture names are GL names
// (GLuint); 0 means failure / no texture. Nothing here is thread-safe: the S3TC answer and the
// test-pattern generator are process-wide.
//
// Options: a short text read left to right (null = ""). Lower case describes the caller's pixels,
// upper case the texture:
//   " " "-"            separators           "!"  the kit owns the pixels and frees them
//   "+"                the kit may rewrite the caller's pixels in place
//   "1" "2" "3" "4"    source luminance, luminance+alpha, RGB, RGBA
//   "l" "la" "a"       source luminance, luminance+alpha, alpha
//   "r" "rgb" "rgba"   source red, RGB, RGBA          "ycocg" "ycocgj"  source YCoCg, YCoCg-J
//   "L" "LA" "A" "I"   texture luminance, luminance+alpha, alpha, intensity
//   "R" "RGB" "RGBA"   texture red, RGB, RGBA         "YCoCg" "YCOCG"   texture YCoCg (unsupported)
//   "DXT1" "DXT3" "DXT5"  S3TC texture, uncompressed when the driver lacks the extension
//   "D" "D16" "D24" "D32" depth texture and source    "NONE"  no image at all
//   "NP2"              sizes need not be powers of two (otherwise GLU rescales them)
//   "m" GLU mipmaps    "M" the pixels hold the whole mipmap chain, down to 1 x 1
//   "t" "b" "n"        trilinear, linear, nearest minifying filter
//   "w" "C" "c"        repeat, clamp, clamp to edge: the first sets S, later ones T (T copies S)
//   "f" "F"            float pixels                   "p" ignored
//   "P"                pad non-power-of-two pixels with zeros up to power-of-two sizes
// An unknown option character, or a malformed "y", "Y", "DXT" or "N" token, makes the call fail.
//
// Caller errors end the program with an assertion naming vek_gl and the function: a YCoCg texture
// format, and "M" with sizes that are not powers of two.

#ifdef __cplusplus
extern "C" {
#endif

// Whether the driver compresses S3TC: -1 until the first DXT request asks the context, then the
// answer (0 or 1), kept for the rest of the process.
extern int vekgl_s3tc_supported;

// Uploads pixels (rows top first, tightly packed) as texture tex (0 = make a new one) and returns
// its name, or 0 on failure. chan: 0 = the options give the source layout; 1..4 = 8-bit luminance,
// luminance+alpha, RGB, RGBA; -1..-4 = the same with float components. The count overrides any
// source letter in the options. read_only = 0 lets the kit rewrite the pixels in place (the "A"
// conversion from RGB). With "!" the kit frees pixels before returning, on failure too once "!"
// has been read. pixels may be null (the texture gets storage but no content).
unsigned int vekgl_TexImage2D_Extra(unsigned int tex, int w, int h, void *pixels, int chan,
                                    const char *options, int read_only);

// vekgl_TexImage2D_Extra with chan 0 and read_only 1.
unsigned int vekgl_TexImage2D(unsigned int tex, int w, int h, void *pixels, const char *options);

// Loads a picture file through vek_image (float pixels for Radiance HDR files, else 8-bit, with
// the file's own component count) and uploads it as a new texture. Returns 0 when the file does
// not load or the upload fails. The pixels are always freed here, so a "!" in options is ignored.
unsigned int vekgl_LoadTexture(const char *filename, const char *options);

// 1 if the current context's GL_EXTENSIONS lists ext as a whole token, else 0 (also without a
// context, or with a null or empty ext).
int vekgl_HasExtension(const char *ext);

// A size x size RGB test-pattern texture (GLU mipmaps): a noisy midpoint height field shading a
// checkerboard of two colours. size must be a power of two up to 32768 (asserted). amplitudes:
// signed noise amplitudes, at least log2(size) + 2 entries; entry log2(size) - k + 1 applies to the
// level of step 2^k. checker_shift: squares are size >> checker_shift pixels wide. The first colour
// is given red, green, blue; the second red, blue, green.
unsigned int vekgl_TestTextureEx(int size, const signed char *amplitudes, int checker_shift, int r1,
                                 int g1, int b1, int r2, int b2, int g2);
// vekgl_TestTextureEx with the kit's own amplitudes, checker shift 2 and two lilac greys.
unsigned int vekgl_TestTexture(int size);

#ifdef __cplusplus
}
#endif
