// The one place where the kernels are chosen, and the row-copy entry points the uncompressed
// formats call.
#include "vek_image/kernels.h"

#include "vek_image/convert.h"

namespace veki {

namespace {

const char *const isa_names[ISA_COUNT] = {"scalar", "sse2", "ssse3", "avx2"};

// Whether the processor (and, for AVX2, the system's saving of the wide registers, which the
// compiler's check includes) runs the set's kernels, and they are compiled in.
int isa_present(kernel_isa isa) {
  if (isa == ISA_SCALAR) return 1;
#if VEKI_X86_KERNELS
  __builtin_cpu_init();
  switch (isa) {
    case ISA_SSE2: return __builtin_cpu_supports("sse2") != 0;
    case ISA_SSSE3: return __builtin_cpu_supports("ssse3") != 0;
    case ISA_AVX2: return __builtin_cpu_supports("avx2") != 0;
    default: return 0;
  }
#else
  return 0;
#endif
}

void apply_isa(kernel_isa isa, kernel_table *t) {
#if VEKI_X86_KERNELS
  switch (isa) {
    case ISA_SSE2: fill_sse2_kernels(t); break;
    case ISA_SSSE3: fill_ssse3_kernels(t); break;
    case ISA_AVX2: fill_avx2_kernels(t); break;
    default: break;
  }
#else
  (void)isa;
  (void)t;
#endif
}

}  // namespace

const kernel_table &kernels() {
  // Chosen on first use and never changed: decoders on several threads all see this one table.
  static const kernel_table chosen = [] {
    kernel_table t = scalar_kernels;
    for (int isa = ISA_COUNT - 1; isa > ISA_SCALAR; --isa)
      if (kernels_for((kernel_isa)isa, &t)) break;
    return t;
  }();
  return chosen;
}

int kernels_for(kernel_isa isa, kernel_table *out) {
  if (isa < ISA_SCALAR || isa >= ISA_COUNT || !isa_present(isa)) return 0;
  kernel_table t = scalar_kernels;
  for (int k = ISA_SCALAR + 1; k <= isa; ++k)
    if (isa_present((kernel_isa)k)) apply_isa((kernel_isa)k, &t);
  *out = t;
  return 1;
}

const char *kernel_isa_name(kernel_isa isa) {
  return isa >= ISA_SCALAR && isa < ISA_COUNT ? isa_names[isa] : "unknown";
}

void bgr_to_rgb(unsigned char *dst, const unsigned char *src, size_t pixels) {
  kernels().bgr_to_rgb(dst, src, pixels);
}

void bgra_to_rgba(unsigned char *dst, const unsigned char *src, size_t pixels) {
  kernels().bgra_to_rgba(dst, src, pixels);
}

void planes_to_rgba(unsigned char *dst, const unsigned char *r, const unsigned char *g,
                    const unsigned char *b, const unsigned char *a, size_t pixels) {
  kernels().planes_to_rgba(dst, r, g, b, a, pixels);
}

}  // namespace veki
