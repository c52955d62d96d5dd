/*
 * Turns a pixel array, an image file or a generated pattern into an OpenGL texture, steered by a
 * short option string. The options are parsed into one settings record, formats left open are
 * filled in, and then padding, the S3TC fallback and the filter choice prepare the GL or GLU
 * upload. File loading and the test pattern both end in that same upload. The work needs a current
 * GL context and leaves the texture bound. Ordinary failures return 0, while a broken caller
 * contract aborts the program.
 */
#include "vek_gl/vek_gl.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vek_image/vek_image.h"

#ifndef GL_CLAMP_TO_EDGE
// Headers that stop at OpenGL 1.1 lack this name and the sized depth and S3TC names below.
#define GL_CLAMP_TO_EDGE 0x812F
#endif
#ifndef GL_DEPTH_COMPONENT16
#define GL_DEPTH_COMPONENT16 0x81A5
#define GL_DEPTH_COMPONENT24 0x81A6
#define GL_DEPTH_COMPONENT32 0x81A7
#endif
#ifndef GL_COMPRESSED_RGB_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGB_S3TC_DXT1_EXT 0x83F0
#define GL_COMPRESSED_RGBA_S3TC_DXT3_EXT 0x83F2
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif

// Cached answer of the extension lookup: negative means not asked yet, 0 no, 1 yes. The first DXT
// request fills it in.
int vekgl_s3tc_supported = -1;

namespace {

// Our own format markers, above every GL enumerant (those stay below 0x10000 for formats).
constexpr GLenum FMT_UNSET = 0;
constexpr GLenum FMT_YCOCG = 0x7F000001;
constexpr GLenum FMT_YCOCG_J = 0x7F000002;
// Nothing is uploaded under this marker; the call just binds the texture and sets its wrap and
// filter parameters.
constexpr GLenum FMT_NONE = 0x7F000003;

// MIP_BUILD has GLU compute the smaller levels; MIP_SUPPLIED expects them in the caller's array,
// packed one after another from largest to smallest.
enum MipMode { MIP_NONE, MIP_BUILD, MIP_SUPPLIED };

// What the option text asks for, later adjusted in place by the upload. Zero serves as "unset" for
// formats, filter and wraps, so defaults can be filled in after parsing.
struct Settings {
  GLenum type = GL_UNSIGNED_BYTE;
  GLenum source = FMT_UNSET;
  GLenum internal = FMT_UNSET;
  MipMode mip = MIP_NONE;
  GLenum min_filter = 0;  // 0 = unset
  GLenum wrap_s = 0, wrap_t = 0;
  int wraps_seen = 0;
  bool pad = false;
  bool allow_np2 = false;
  // True while the upload has to free its current array, be it the caller's or a padded copy.
  bool owned = false;
  bool may_modify = false;
};

// Stops the program like a failed assert, in every build type: these are caller errors that
// would otherwise reach the driver as garbage.
[[noreturn]] void fail_assertion(const char *expr, const char *func, int line) {
  std::fprintf(stderr, "vek_gl/vek_gl.cpp:%d: %s: Assertion `%s' failed.\n", line, func, expr);
  std::fflush(stderr);
  std::abort();
}

#define VEKGL_ASSERT(func, expr) VEKGL_ASSERT_AS(func, expr, #expr)
// The same, reporting the condition under a given text (when the C++ spelling differs from it).
#define VEKGL_ASSERT_AS(func, expr, text)              \
  do {                                                 \
    if (!(expr)) fail_assertion(text, func, __LINE__); \
  } while (0)

// strncmp stops at the terminator, so a word longer than the remaining text simply fails to match.
bool starts(const char *p, const char *word) {
  return std::strncmp(p, word, std::strlen(word)) == 0;
}

// The first wrap letter sets S and later ones set T: "wc" repeats across and clamps to the edge
// down, while a lone "c" is copied to T by the upload.
void set_wrap(Settings &st, GLenum mode) {
  if (st.wraps_seen++ == 0)
    st.wrap_s = mode;
  else
    st.wrap_t = mode;
}

// Reads the option text into st. Returns false on an unknown or malformed token.
bool parse_options(const char *p, Settings &st) {
  // Each pass consumes one token of len characters. Later tokens override earlier ones of the same
  // kind. On a false return st keeps what was read so far, including a "!" that came before the
  // bad token.
  while (*p) {
    int len = 1;
    switch (*p) {
      // Spaces, dashes and "p" are skipped, so they can separate tokens.
      case ' ':
      case '-':
      case 'p': break;
      case '!':
        st.owned = true;
        st.may_modify = true;
        break;
      case '+': st.may_modify = true; break;
      case '1': st.source = GL_LUMINANCE; break;
      case '2': st.source = GL_LUMINANCE_ALPHA; break;
      case '3': st.source = GL_RGB; break;
      case '4': st.source = GL_RGBA; break;
      case 'l':
        if (p[1] == 'a') {
          st.source = GL_LUMINANCE_ALPHA;
          len = 2;
        } else {
          st.source = GL_LUMINANCE;
        }
        break;
      case 'a': st.source = GL_ALPHA; break;
      case 'r':
        // The longer word has to be tested first, because "rgb" is also a prefix of "rgba"; the
        // ycocg and RGB cases below follow the same order.
        if (starts(p, "rgba")) {
          st.source = GL_RGBA;
          len = 4;
        } else if (starts(p, "rgb")) {
          st.source = GL_RGB;
          len = 3;
        } else {
          st.source = GL_RED;
        }
        break;
      case 'y':
        if (starts(p, "ycocgj")) {
          st.source = FMT_YCOCG_J;
          len = 6;
        } else if (starts(p, "ycocg")) {
          st.source = FMT_YCOCG;
          len = 5;
        } else {
          return false;
        }
        break;
      case 'L':
        if (p[1] == 'A') {
          st.internal = GL_LUMINANCE_ALPHA;
          len = 2;
        } else {
          st.internal = GL_LUMINANCE;
        }
        break;
      case 'A': st.internal = GL_ALPHA; break;
      case 'I': st.internal = GL_INTENSITY; break;
      case 'R':
        if (starts(p, "RGBA")) {
          st.internal = GL_RGBA;
          len = 4;
        } else if (starts(p, "RGB")) {
          st.internal = GL_RGB;
          len = 3;
        } else {
          st.internal = GL_RED;
        }
        break;
      case 'Y':
        if (!starts(p, "YCoCg") && !starts(p, "YCOCG")) return false;
        st.internal = FMT_YCOCG;
        len = 5;
        break;
      case 'D':
        if (starts(p, "DXT")) {
          static const struct {
            char digit;
            GLenum format;
          } dxt[] = {
              {'1', GL_COMPRESSED_RGB_S3TC_DXT1_EXT},
              {'3', GL_COMPRESSED_RGBA_S3TC_DXT3_EXT},
              {'5', GL_COMPRESSED_RGBA_S3TC_DXT5_EXT},
          };
          GLenum f = 0;
          // p[3] is readable even when the text ends after "DXT": it is then the terminator, which
          // matches no digit.
          for (const auto &d : dxt)
            if (p[3] == d.digit) f = d.format;
          if (!f) return false;
          st.internal = f;
          len = 4;
        } else {
          static const struct {
            const char *word;
            GLenum format;
          } depth[] = {
              {"D16", GL_DEPTH_COMPONENT16},
              {"D24", GL_DEPTH_COMPONENT24},
              {"D32", GL_DEPTH_COMPONENT32},
          };
          // A bare "D" leaves the depth size to the driver and consumes one character; D16, D24
          // and D32 replace the format and consume three.
          st.internal = GL_DEPTH_COMPONENT;
          for (const auto &d : depth)
            if (starts(p, d.word)) {
              st.internal = d.format;
              len = 3;
            }
          st.source = GL_DEPTH_COMPONENT;
        }
        break;
      case 'N':
        if (starts(p, "NONE")) {
          // Both formats are set so that the completion step finds nothing open and leaves the
          // marker in place.
          st.internal = FMT_NONE;
          st.source = FMT_NONE;
          len = 4;
        } else if (starts(p, "NP2")) {
          st.allow_np2 = true;
          len = 3;
        } else {
          return false;
        }
        break;
      case 'm': st.mip = MIP_BUILD; break;
      case 'M': st.mip = MIP_SUPPLIED; break;
      case 't': st.min_filter = GL_LINEAR_MIPMAP_LINEAR; break;
      case 'b': st.min_filter = GL_LINEAR; break;
      case 'n': st.min_filter = GL_NEAREST; break;
      case 'w': set_wrap(st, GL_REPEAT); break;
      case 'C': set_wrap(st, GL_CLAMP); break;
      case 'c': set_wrap(st, GL_CLAMP_TO_EDGE); break;
      case 'f':
      case 'F': st.type = GL_FLOAT; break;
      case 'P': st.pad = true; break;
      default: return false;
    }
    p += len;
  }
  return true;
}

bool is_plain_format(GLenum f) {
  return f == GL_ALPHA || f == GL_RGB || f == GL_RGBA || f == GL_LUMINANCE ||
         f == GL_LUMINANCE_ALPHA;
}

bool is_dxt(GLenum f) {
  return f == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || f == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT ||
         f == GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
}

// Fills in whichever of the two formats the caller left open. Returns false when the texture
// format alone cannot say what the pixels are (a red texture needs a named source).
bool complete_formats(Settings &st) {
  // Expects the source to be final already, with the caller's component count applied, since the
  // texture format may be derived from it.
  if (st.source == FMT_UNSET && st.internal == FMT_UNSET) {
    st.source = st.internal = GL_RGBA;
  } else if (st.internal == FMT_UNSET) {
    // One red channel becomes an intensity texture, which returns the value in all four components
    // when sampled.
    if (st.source == GL_RED)
      st.internal = GL_INTENSITY;
    else if (st.source == FMT_YCOCG || st.source == FMT_YCOCG_J)
      st.internal = FMT_YCOCG;
    else
      st.internal = st.source;
  } else if (st.source == FMT_UNSET) {
    if (is_plain_format(st.internal))
      st.source = st.internal;
    else if (st.internal == GL_INTENSITY)
      st.source = GL_RED;
    else if (st.internal == FMT_YCOCG || is_dxt(st.internal))
      st.source = GL_RGBA;
    else
      return false;
  } else if (st.internal == GL_COMPRESSED_RGB_S3TC_DXT1_EXT &&
             (st.source == GL_RGBA || st.source == GL_LUMINANCE_ALPHA || st.source == GL_ALPHA)) {
    // The DXT1 format used here carries no alpha, so sources that have alpha are moved to DXT5.
    st.internal = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
  }
  return true;
}

// For depth, the YCoCg markers and FMT_NONE the caller's count comes back unchanged, so the result
// can be zero or negative.
int components_of(GLenum source, int chan) {
  switch (source) {
    case GL_RED:
    case GL_ALPHA:
    case GL_LUMINANCE: return 1;
    case GL_LUMINANCE_ALPHA: return 2;
    case GL_RGB: return 3;
    case GL_RGBA: return 4;
    default: return chan;
  }
}

// Zero passes as a power of two here, so code that needs a real size tests for that separately.
bool is_pow2(int d) { return (d & (d - 1)) == 0; }

// Sizes up to 2^30 only, so the rounding cannot overflow; no GL accepts more anyway.
constexpr int MAX_PAD_SIZE = 1 << 30;

// Smears the high bits downwards and carries until one bit is left: 100 becomes 119, then 128.
// Needs a positive d.
int round_up_pow2(int d) {
  while (d & (d - 1)) d = (d | d >> 1) + 1;
  return d;
}

}  // namespace

// The sign of chan selects the sample type and its magnitude the source format: 3 is RGB bytes, -3
// is RGB floats, and 0 leaves both to the options. Under "!" the pixels must come from malloc,
// because they are released with std::free on success and failure alike. Passing tex as 0 creates
// a texture.
unsigned int vekgl_TexImage2D_Extra(unsigned int tex, int w, int h, void *pixels, int chan,
                                    const char *options, int read_only) {
  static const char *const func = "vekgl_TexImage2D_Extra";
  Settings st;
  st.may_modify = !read_only;
  // The array this call must free if it owns one: the caller's under "!", or the padded copy.
  void *data = pixels;

  if (!parse_options(options ? options : "", st)) goto fail;

  if (st.internal != FMT_NONE) {
    static const GLenum by_count[] = {GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
    if (chan < -4 || chan > 4) goto fail;  // before the negation: -INT_MIN does not exist
    int n = chan < 0 ? -chan : chan;
    // A count from the caller overrides source letters in the options, just as its sign overrides
    // "f" below.
    if (n >= 1) st.source = by_count[n - 1];
  }
  if (chan > 0)
    st.type = GL_UNSIGNED_BYTE;
  else if (chan < 0)
    st.type = GL_FLOAT;

  // Luminance bytes or floats can be relabelled as alpha without touching them. RGB has to be
  // rewritten in place, so it needs permission to modify; (10, 20, 30) becomes (10 + 40 + 30) >> 2
  // = 20.
  if (st.internal == GL_ALPHA) {
    if (st.source == GL_LUMINANCE) {
      st.source = GL_ALPHA;
    } else if (st.source == GL_RGB && st.type == GL_UNSIGNED_BYTE && data && st.may_modify &&
               w > 0 && h > 0) {
      // Grey-weighted alpha, packed from the start; never overtakes the RGB it reads.
      unsigned char *p = static_cast<unsigned char *>(data);
      size_t count = (size_t)w * (size_t)h;
      for (size_t i = 0; i < count; i++)
        p[i] = (unsigned char)((p[3 * i] + 2 * p[3 * i + 1] + p[3 * i + 2]) >> 2);
      st.source = GL_ALPHA;
    }
  }

  if (!complete_formats(st)) goto fail;
  // From here chan describes the pixels as they now are, for instance 1 after the RGB to alpha
  // packing; the padding and the level sizes depend on that.
  chan = components_of(st.source, chan);

  // Padding handles byte samples alone. The image stays in the first rows and columns of the
  // larger texture and calloc leaves the rest zero, so texture coordinates must be scaled by the
  // old size over the new.
  if (st.pad && (!is_pow2(w) || !is_pow2(h)) && st.internal != FMT_NONE &&
      st.type == GL_UNSIGNED_BYTE && chan > 0 && w > 0 && h > 0 && w <= MAX_PAD_SIZE &&
      h <= MAX_PAD_SIZE) {
    int w2 = round_up_pow2(w), h2 = round_up_pow2(h);
    unsigned char *grown =
        static_cast<unsigned char *>(std::calloc((size_t)w2 * (size_t)h2, (size_t)chan));
    if (!grown) goto fail;
    if (data) {
      size_t row = (size_t)w * (size_t)chan, row2 = (size_t)w2 * (size_t)chan;
      for (int y = 0; y < h; y++)
        std::memcpy(grown + row2 * (size_t)y, static_cast<unsigned char *>(data) + row * (size_t)y,
                    row);
    } else {
      // Without pixels just the size grows, and GL is later given a null array to allocate from.
      std::free(grown);
      grown = nullptr;
    }
    // The old array may go now that its rows are copied; ownership then passes to the padded copy,
    // which is freed at the end even if the caller's array was not owned.
    if (st.owned) std::free(data);
    data = grown;
    st.owned = grown != nullptr;
    w = w2;
    h = h2;
  }

  if (is_dxt(st.internal)) {
    if (vekgl_s3tc_supported < 0)
      vekgl_s3tc_supported = vekgl_HasExtension("GL_EXT_texture_compression_s3tc");
    // Without S3TC the request falls back to an uncompressed format, keeping alpha for DXT3 and
    // DXT5.
    if (!vekgl_s3tc_supported)
      st.internal = st.internal == GL_COMPRESSED_RGB_S3TC_DXT1_EXT ? GL_RGB : GL_RGBA;
  }

  // Any request that ends up with the YCoCg texture format stops the program here.
  if (st.internal == FMT_YCOCG) VEKGL_ASSERT(func, 0);

  // Turns the plain filter letters into their mipmapped forms: "n" and "b" pick the nearest level,
  // anything else blends two levels.
  if (st.mip != MIP_NONE) {
    if (st.min_filter == GL_NEAREST)
      st.min_filter = GL_NEAREST_MIPMAP_NEAREST;
    else if (st.min_filter == GL_LINEAR)
      st.min_filter = GL_LINEAR_MIPMAP_NEAREST;
    else
      st.min_filter = GL_LINEAR_MIPMAP_LINEAR;
  } else if (st.min_filter == 0) {
    st.min_filter = GL_LINEAR;
  }
  {
    // The braces around this part keep its initialised variables out of scope at fail, since C++
    // forbids a goto that jumps past an initialisation.
    GLenum mag_filter = st.min_filter == GL_NEAREST ? GL_NEAREST : GL_LINEAR;
    if (st.wrap_s == 0) st.wrap_s = GL_REPEAT;
    if (st.wrap_t == 0) st.wrap_t = st.wrap_s;

    if (tex == 0) {
      GLuint name = 0;
      glGenTextures(1, &name);
      if (name == 0) goto fail;
      tex = name;
    }

    // GLU needs pixels to shrink. With none, the supplied-levels path allocates every level empty
    // instead.
    if (!data && st.mip == MIP_BUILD) st.mip = MIP_SUPPLIED;
    // This runs after the filters were chosen, so a build forced by an odd size keeps the
    // unmipmapped filter. "NP2" skips that rescaling and sends the size to GL as it is.
    if (st.internal == FMT_NONE)
      st.mip = MIP_NONE;
    else if (st.mip == MIP_NONE && !st.allow_np2 && (!is_pow2(w) || !is_pow2(h)) && data)
      st.mip = MIP_BUILD;  // GLU rescales to powers of two (and builds mipmaps on the way)

    glBindTexture(GL_TEXTURE_2D, tex);

    // Our rows are tightly packed; GL's default of 4-byte row alignment would read rows of
    // other lengths skewed and run past the end of the array.
    GLint old_alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &old_alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    if (st.internal != FMT_NONE) {
      switch (st.mip) {
        case MIP_NONE:
          glTexImage2D(GL_TEXTURE_2D, 0, (GLint)st.internal, w, h, 0, st.source, st.type, data);
          break;
        case MIP_BUILD:
          gluBuild2DMipmaps(GL_TEXTURE_2D, (GLint)st.internal, w, h, st.source, st.type, data);
          break;
        case MIP_SUPPLIED: {
          // The text is part of the kit's contract: spelled out so no formatter changes it.
          VEKGL_ASSERT_AS(func, (w & (w - 1)) == 0 && (h & (h - 1)) == 0,
                          "(w & (w-1)) == 0 && (h & (h-1)) == 0");
          const unsigned char *level_data = static_cast<const unsigned char *>(data);
          // Bytes per pixel, used to step from one level to the next. For 8x2 RGB bytes the levels
          // start at offsets 0, 48, 60 and 66.
          size_t unit = (size_t)(chan > 0 ? chan : 1) * (st.type == GL_FLOAT ? 4 : 1);
          for (int level = 0;; level++) {
            glTexImage2D(GL_TEXTURE_2D, level, (GLint)st.internal, w, h, 0, st.source, st.type,
                         level_data);
            // Tested after the upload so that the 1x1 level is sent too; a side that reaches 1
            // stays there while the other keeps halving.
            if (w <= 1 && h <= 1) break;
            if (level_data) level_data += (size_t)w * (size_t)h * unit;
            if (w > 1) w >>= 1;
            if (h > 1) h >>= 1;
          }
          break;
        }
      }
    }
    // Hands the caller's alignment setting back, as it is global GL state.
    glPixelStorei(GL_UNPACK_ALIGNMENT, old_alignment);

    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (GLint)st.wrap_s);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (GLint)st.wrap_t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLint)mag_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLint)st.min_filter);
  }
  if (st.owned) std::free(data);
  return tex;

fail:
  if (st.owned) std::free(data);
  return 0;
}

unsigned int vekgl_TexImage2D(unsigned int tex, int w, int h, void *pixels, const char *options) {
  // A read-only call with no component count: the options alone describe the pixels, and "+" or
  // "!" can still permit changing them.
  return vekgl_TexImage2D_Extra(tex, w, h, pixels, 0, options, 1);
}

unsigned int vekgl_LoadTexture(const char *filename, const char *options) {
  // This function frees the pixels itself; a "!" would free them a second time.
  std::string opts;
  // Dropping "!" leaves the pixels with this function, whose own free below then covers both
  // outcomes of the upload.
  for (const char *p = options ? options : ""; *p; p++)
    if (*p != '!') opts += *p;

  int w = 0, h = 0, comp = 0;
  void *pixels;
  if (veki_probe_hdr_path(filename)) {
    pixels = veki_load_float_path(filename, &w, &h, &comp, 0);
    // The negative count tells the upload that these samples are floats.
    comp = -comp;
  } else {
    pixels = veki_load_path(filename, &w, &h, &comp, 0);
  }
  if (!pixels) return 0;
  // The pixels are private to this call, so it passes read_only as 0 and lets the alpha packing
  // work in place.
  unsigned int tex = vekgl_TexImage2D_Extra(0, w, h, pixels, comp, opts.c_str(), 0);
  std::free(pixels);
  return tex;
}

// Compares whole space-separated words, so "GL_EXT_texture" is not found inside
// "GL_EXT_texture3D". Returns 0 when GL gives no list, as it does without a current context.
int vekgl_HasExtension(const char *ext) {
  const char *list = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
  if (!list || !ext || !*ext) return 0;
  size_t n = std::strlen(ext);
  for (const char *p = list; *p;) {
    while (*p == ' ') p++;
    const char *end = p;
    while (*end && *end != ' ') end++;
    if ((size_t)(end - p) == n && std::memcmp(p, ext, n) == 0) return 1;
    p = end;
  }
  return 0;
}

// The test pattern's generator: process-wide, never reseeded, so successive patterns differ.
static uint32_t pattern_random = 3248980923u;

// Builds a plasma height field by midpoint displacement, then uses it to darken a two-coloured
// checkerboard. The size must be a power of two from 1 to 32768, or the program aborts. With size
// = 2^s, amplitudes needs at least s + 2 entries when s is above 0.
unsigned int vekgl_TestTextureEx(int size, const signed char *amplitudes, int checker_shift, int r1,
                                 int g1, int b1, int r2, int b2, int g2) {
  static const char *const func = "vekgl_TestTextureEx";
  unsigned w = (unsigned)size, m = w - 1u;
  VEKGL_ASSERT(func, (m & w) == 0);
  int s = 0;
  while (s < 15 && (1u << s) < w) s++;
  VEKGL_ASSERT_AS(func, w == (1u << s), "w == (1 << s)");

  size_t n = (size_t)w * w;
  unsigned char *px = static_cast<unsigned char *>(std::malloc(n * 3));
  if (!px) return 0;
  // The first byte of each RGB pixel doubles as the height, so no second buffer is needed.
  auto height = [&](unsigned x, unsigned y) -> unsigned char & {
    return px[((size_t)y * w + x) * 3];
  };

  height(0, 0) = 128;
  // Each pass halves the grid step and writes the new points before anything reads them, which is
  // why the malloc'd block needs no clearing beyond the first corner.
  for (int k = s - 1; k >= 0; k--) {
    unsigned step = 1u << k, step2 = step * 2;
    for (unsigned j = 0; j < w; j += step2)
      for (unsigned i = 0; i < w; i += step2) {
        // The mask wraps neighbours round to the opposite edge, which makes the pattern tile.
        unsigned i2 = (i + step2) & m, j2 = (j + step2) & m;
        int a = height(i, j), b = height(i2, j), c = height(i, j2), d = height(i2, j2);
        height(i + step, j) = (unsigned char)((a + b) / 2);
        height(i, j + step) = (unsigned char)((a + c) / 2);
        height(i + step, j + step) = (unsigned char)((a + b + c + d) / 4);
      }
    // For size 256 the passes read entries 2 to 9, coarsest first; zero skips the noise for that
    // pass.
    int amp = amplitudes[s - k + 1];
    if (amp != 0) {
      int mag = amp < 0 ? -amp : amp;
      int table[256];
      // Fills the table with pairs of opposite sign, so a random byte gives an offset from -mag to
      // mag. For mag 2 it starts 0, 0, 1, -1, 2, -2 and repeats.
      for (int e = 0; e < 128; e++) {
        int t = e % (mag + 1);
        table[2 * e] = t;
        table[2 * e + 1] = -t;
      }
      for (unsigned j = 0; j < w; j += step)
        for (unsigned i = 0; i < w; i += step) {
          // Unsigned overflow is the generator's modulus; the index comes from middle bits because
          // the low bits of such a generator repeat soonest.
          pattern_random = pattern_random * 2147001325u + 715136305u;
          int v = height(i, j) + table[(pattern_random >> 12) & 255];
          height(i, j) = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
  }

  // A shift wider than the pattern would make one square of the whole texture.
  int shift = s - checker_shift < 0 ? 0 : s - checker_shift;
  auto clamp_byte = [](int v) { return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (unsigned y = 0; y < w; y++)
    for (unsigned x = 0; x < w; x++) {
      unsigned char *p = &px[((size_t)y * w + x) * 3];
      // Must be read before p[0] is overwritten with colour below. The shade runs from 0 to 63.
      int shade = p[0] >> 2;
      // For size 256 and checker_shift 2 the shift is 6, giving squares of 64 pixels, four to a
      // side.
      bool first = ((x ^ y) >> shift) & 1;
      p[0] = clamp_byte((first ? r1 : r2) - shade);
      p[1] = clamp_byte((first ? g1 : g2) - shade);
      p[2] = clamp_byte((first ? b1 : b2) - shade);
    }
  // "3" names the RGB source as no count is passed, "m" builds mipmaps, and "!" makes the upload
  // free px whatever the outcome.
  return vekgl_TexImage2D(0, (int)w, (int)w, px, "3m!");
}

unsigned int vekgl_TestTexture(int size) {
  static const signed char amplitudes[32] = {10, 20, 30, 30, 35, 40, 5, 18, 25, 13, 7, 5,
                                             3,  3,  2,  2,  2,  2,  1, 1,  1,  1,  1};
  return vekgl_TestTextureEx(size, amplitudes, 2, 150, 120, 220, 160, 180, 150);
}
