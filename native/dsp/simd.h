// The engine's one way to SSE2 intrinsics: the compiler's own on x86-64, and on aarch64 the same
// _mm_* names emulated with NEON by SIMDe with x86 results (NaN order of min/max, INT_MIN for
// out-of-range conversions, round-to-nearest-even), so both machines run one source.
#pragma once

#if defined(__x86_64__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <cstring>

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>
// SIMDe's fast modes (also implied by -ffast-math) trade those x86 results for speed.
#if defined(SIMDE_FAST_MATH) || defined(SIMDE_FAST_NANS) || defined(SIMDE_FAST_CONVERSION_RANGE) || \
    defined(SIMDE_FAST_ROUND_MODE) || defined(SIMDE_FAST_ROUND_TIES)
#error "SIMDe fast modes give results other than x86's; build without SIMDE_FAST_* and -ffast-math"
#endif

// SIMDe 0.7 computes the negated compares as the opposite ordered ones (not-less-or-equal as
// greater-than), false in a NaN lane where x86 gives true: redone here as the complement.
inline __m128 simd_not_ps(__m128 m) { return _mm_xor_ps(m, _mm_castsi128_ps(_mm_set1_epi32(-1))); }
inline __m128d simd_not_pd(__m128d m) { return _mm_xor_pd(m, _mm_castsi128_pd(_mm_set1_epi32(-1))); }
#undef _mm_cmpnlt_ps
#undef _mm_cmpnle_ps
#undef _mm_cmpngt_ps
#undef _mm_cmpnge_ps
#undef _mm_cmpnlt_pd
#undef _mm_cmpnle_pd
#undef _mm_cmpngt_pd
#undef _mm_cmpnge_pd
#define _mm_cmpnlt_ps(a, b) simd_not_ps(_mm_cmplt_ps((a), (b)))
#define _mm_cmpnle_ps(a, b) simd_not_ps(_mm_cmple_ps((a), (b)))
#define _mm_cmpngt_ps(a, b) simd_not_ps(_mm_cmpgt_ps((a), (b)))
#define _mm_cmpnge_ps(a, b) simd_not_ps(_mm_cmpge_ps((a), (b)))
#define _mm_cmpnlt_pd(a, b) simd_not_pd(_mm_cmplt_pd((a), (b)))
#define _mm_cmpnle_pd(a, b) simd_not_pd(_mm_cmple_pd((a), (b)))
#define _mm_cmpngt_pd(a, b) simd_not_pd(_mm_cmpgt_pd((a), (b)))
#define _mm_cmpnge_pd(a, b) simd_not_pd(_mm_cmpge_pd((a), (b)))
// The scalar forms have the same fault; unused, so they stay out rather than be wrong.
#undef _mm_cmpnlt_ss
#undef _mm_cmpnle_ss
#undef _mm_cmpngt_ss
#undef _mm_cmpnge_ss
#undef _mm_cmpnlt_sd
#undef _mm_cmpnle_sd
#undef _mm_cmpngt_sd
#undef _mm_cmpnge_sd

// SIMDe 0.7 stores through an 8-byte-aligned type and loads through a double; x86's movlps and
// movsd take any address and any bits, and the engine moves float pairs with them.
inline void simd_storel_pi(__m64 *p, __m128 a) { vst1_f32(reinterpret_cast<float *>(p), vget_low_f32(a)); }
inline __m128d simd_load_sd(const double *p)
{
    double d;
    memcpy(&d, p, sizeof d);
    return _mm_set_sd(d);
}
#undef _mm_storel_pi
#undef _mm_load_sd
#define _mm_storel_pi(p, a) simd_storel_pi((p), (a))
#define _mm_load_sd(p) simd_load_sd(p)
#else
#error "vemo builds for x86-64 (SSE2) and aarch64 (NEON) only"
#endif
