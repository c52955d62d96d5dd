// The decoders' inner loops ("kernels"): the JPEG block checks, inverse transform, upsampling and
// colour conversion, PNG unfiltering, and the row copies of the uncompressed formats. Each kernel
// has a plain C++ version that is always compiled and is the definition of the result; faster
// versions for an instruction set live in that set's file and must give the same bytes for every
// input the kernel's contract allows (tests/image/kernels_test.cpp compares them on random and edge
// inputs).
//
// One table of function pointers holds the kernels in use. kernels() builds it once, on first use
// (thread-safe), from the scalar table and the overrides of every instruction set the processor
// has, in the order of kernel_isa; nothing else chooses between versions. A decoder fetches the
// table once per picture or row, never per pixel.
//
// Files:
//   kernels.cpp         the choice (cpuid), and the row-copy entry points of convert.h
//   kernels_scalar.cpp  every kernel in plain C++ (scalar_kernels)
//   kernels_<isa>.cpp   the overrides for one instruction set (fill_<isa>_kernels)
//
// Adding a kernel: add its pointer to kernel_table with its contract (what it reads and writes,
// which inputs it accepts), write the plain version in kernels_scalar.cpp and set it in
// scalar_kernels, then override it in any instruction-set file that speeds it up; add its
// case to kernels_test.cpp. A kernel that an instruction set does not override keeps the version
// of the set below it.
//
// Adding an instruction set: add it to kernel_isa (above the sets it builds on), to the name and
// cpuid tables in kernels.cpp, and a file kernels_<isa>.cpp shaped like kernels_avx2.cpp. The
// files are compiled for the baseline processor and switch the instruction set on for their own
// functions only (VEKI_TARGET_BEGIN after the includes, VEKI_TARGET_END at the end), so that no
// inline function of a shared header is ever compiled with instructions the processor may lack;
// keep every helper of such a file in its anonymous namespace and include nothing after
// VEKI_TARGET_BEGIN. The CMake option VEKI_SIMD=OFF (VEKI_SCALAR_ONLY) empties these files and
// leaves the scalar kernels alone.
#ifndef VEK_IMAGE_KERNELS_H
#define VEK_IMAGE_KERNELS_H

#include <cstddef>
#include <cstdint>

#if !defined(VEKI_SCALAR_ONLY) && (defined(__x86_64__) || defined(__i386__))
#define VEKI_X86_KERNELS 1
#else
#define VEKI_X86_KERNELS 0
#endif

// Every function defined between VEKI_TARGET_BEGIN(isa) and VEKI_TARGET_END is compiled for the
// instruction set named by the string isa ("avx2"), whichever of the two compilers builds it.
#define VEKI_PRAGMA(text) _Pragma(#text)
#define VEKI_PRAGMA_EXPANDED(text) VEKI_PRAGMA(text)
#if defined(__clang__)
#define VEKI_TARGET_BEGIN(isa) \
  VEKI_PRAGMA_EXPANDED(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define VEKI_TARGET_END VEKI_PRAGMA(clang attribute pop)
#else
#define VEKI_TARGET_BEGIN(isa) VEKI_PRAGMA(GCC push_options) VEKI_PRAGMA_EXPANDED(GCC target(isa))
#define VEKI_TARGET_END VEKI_PRAGMA(GCC pop_options)
#endif

namespace veki {

// Instruction sets with kernels of their own, each building on the ones before it.
enum kernel_isa { ISA_SCALAR, ISA_SSE2, ISA_SSSE3, ISA_AVX2, ISA_COUNT };

// Largest dequantised coefficient (coefficient times quantisation entry, in magnitude) that
// idct_block accepts: up to it the column pass's results stay within 16 bits (its weights add up to
// at most 30610 in 1/4096) and the row pass's sums within 31 bits, so 16-bit lanes with 32-bit
// products give the exact sums.
constexpr int IDCT_SAFE_INPUT = 1096;

// How one PNG row was filtered. The first row of an image or pass sees an all-zero row above,
// which the decoder turns into these before calling the kernel: up into none, average into
// F_AVG_FIRST (average of the left byte alone), Paeth into sub; the kernels then never read prior
// for the first row.
enum row_filter { F_NONE, F_SUB, F_UP, F_AVG, F_PAETH, F_AVG_FIRST };

struct kernel_table {
  // ---- JPEG

  // Inverse transform of one 8x8 block: coeffs in natural order, times quant entry by entry, into
  // 8 rows of 8 samples at out, out + stride, ...; every product within IDCT_SAFE_INPUT (a quant
  // entry beyond 16 signed bits may be wrapped where its coefficient is 0).
  void (*idct_block)(uint8_t *out, int stride, const int16_t coeffs[64], const int16_t quant[64]);
  // 2:1 horizontal triangle upsampling of w >= 1 samples into 2 w.
  void (*upsample_h2)(uint8_t *out, const uint8_t *in, int w);
  // 2:1 vertical: w >= 1 samples from the nearer row (weight 3) and the farther one (weight 1).
  void (*upsample_v2)(uint8_t *out, const uint8_t *near, const uint8_t *far, int w);
  // 2:1 in both directions: w >= 1 samples of two rows into 2 w.
  void (*upsample_hv2)(uint8_t *out, const uint8_t *near, const uint8_t *far, int w);
  // YCbCr to RGB (step 3) or RGBA with opaque alpha (step 4) for count >= 0 pixels; writes only
  // out[0, count * step).
  void (*ycbcr_to_rgb)(uint8_t *out, const uint8_t *y, const uint8_t *cb, const uint8_t *cr,
                       int count, int step);
  // Sets the 64 coefficients of a block to 0.
  void (*clear_block)(int16_t coeffs[64]);
  // 1 when any of coefficients 1 to 63 (natural order) is non-zero, else 0.
  int (*block_has_ac)(const int16_t coeffs[64]);
  // 1 when every coefficient times its quant entry is within IDCT_SAFE_INPUT in magnitude (the
  // block idct_block accepts), else 0. Every quant entry is within 0 to 32767.
  int (*block_fits_idct)(const int16_t coeffs[64], const int16_t quant[64]);

  // ---- PNG

  // Undoes one row's filter: n bytes (a whole number of bpp-byte pixels, bpp 1 to 8) from raw into
  // cur, prior being the unfiltered row above (unread for the first-row filters). prior never
  // overlaps cur. raw may overlap cur when it lies after it (unfiltering in place): every kernel
  // reads raw[i] before it writes cur[i] or anything after it.
  void (*unfilter_row)(int bpp, row_filter filter, uint8_t *cur, const uint8_t *prior,
                       const uint8_t *raw, size_t n);
  // n 16-bit samples (most significant byte first) at src to 8 bits each at dst: v / 257 rounded
  // to the nearest (no value lies halfway). src and dst do not overlap.
  void (*round16_to_8)(uint8_t *dst, const uint8_t *src, size_t n);

  // ---- Row copies (BMP, TGA, PSD); source and destination do not overlap

  void (*bgr_to_rgb)(uint8_t *dst, const uint8_t *src, size_t pixels);
  void (*bgra_to_rgba)(uint8_t *dst, const uint8_t *src, size_t pixels);
  // Interleaves four planes (a null alpha plane gives 255) into RGBA.
  void (*planes_to_rgba)(uint8_t *dst, const uint8_t *r, const uint8_t *g, const uint8_t *b,
                         const uint8_t *a, size_t pixels);
};

// The kernels in use: the best the processor runs (scalar only under VEKI_SCALAR_ONLY).
const kernel_table &kernels();

// Fills *out with the kernels of every set up to and including isa, as kernels() would choose them
// on a processor with nothing beyond isa. Returns 0 (leaving *out alone) when isa is not compiled
// in or the processor lacks it. For tests and benchmarks.
int kernels_for(kernel_isa isa, kernel_table *out);
const char *kernel_isa_name(kernel_isa isa);

// The inverse transform for blocks beyond IDCT_SAFE_INPUT (corrupt or extreme files, 16-bit
// quantisation tables), with 64-bit sums; such blocks are rare, so it has no faster twin.
void idct_block_wide(uint8_t *out, int stride, const int16_t coeffs[64], const uint16_t quant[64]);

// Every kernel in plain C++; the starting point of every table, and what an instruction-set file
// calls for the cases it leaves to plain code. Constant-initialised, so usable at any time.
extern const kernel_table scalar_kernels;

// Each instruction-set file's overrides of the table of the sets below it.
void fill_sse2_kernels(kernel_table *t);
void fill_ssse3_kernels(kernel_table *t);
void fill_avx2_kernels(kernel_table *t);

}  // namespace veki

#endif
