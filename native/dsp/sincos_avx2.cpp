// fm_sincos_pd's reduction and polynomials on 256-bit vectors. Like adaa_avx2.cpp, this file
// includes no header with inline code of the engine's own.
#include "dsp/sincos_avx2.h"

#if defined(__x86_64__)
#include <immintrin.h>

VEMO_AVX2_BEGIN

namespace {

inline __m256d splat(double v) { return _mm256_set1_pd(v); }

// fm_quadrant_pd on four angles: the quadrant in both halves of each 64-bit lane, as the SSE2
// form's unpack leaves it, and the reduced angle.
struct Quadrant {
    __m256i n64;
    __m256d r, r2;
};

inline Quadrant quadrant(__m128 angles)
{
    const __m256d x = _mm256_cvtps_pd(angles);
    __m128i n = _mm256_cvttpd_epi32(_mm256_mul_pd(x, splat(0x1.45F306DC9C883p+23)));  // 2/pi * 2^24
    n = _mm_srai_epi32(_mm_add_epi32(n, _mm_set1_epi32(0x800000)), 24);
    const __m256d r = _mm256_sub_pd(x, _mm256_mul_pd(_mm256_cvtepi32_pd(n), splat(0x1.921FB54442D18p0)));
    const __m256i n64 = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(n), _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    return {n64, r, _mm256_mul_pd(r, r)};
}

inline __m256d sin_poly(__m256d r, __m256d r2)
{
    const __m256d r3 = _mm256_mul_pd(r, r2);
    const __m256d s1 = _mm256_add_pd(splat(0x1.1107605230bc4p-7), _mm256_mul_pd(r2, splat(-0x1.994eb3774cf24p-13)));
    return _mm256_add_pd(_mm256_add_pd(r, _mm256_mul_pd(r3, splat(-0x1.555545995a603p-3))),
                         _mm256_mul_pd(_mm256_mul_pd(r3, r2), s1));
}

inline __m256d cos_poly(__m256d r2)
{
    const __m256d r4 = _mm256_mul_pd(r2, r2);
    const __m256d c2 = _mm256_add_pd(splat(-0x1.6c087e89a359dp-10), _mm256_mul_pd(r2, splat(0x1.99343027bf8c3p-16)));
    const __m256d c1 = _mm256_add_pd(splat(1.0), _mm256_mul_pd(r2, splat(-0x1.ffffffd0c621cp-2)));
    return _mm256_add_pd(_mm256_add_pd(c1, _mm256_mul_pd(r4, splat(0x1.55553e1068f19p-5))),
                         _mm256_mul_pd(_mm256_mul_pd(r4, r2), c2));
}

// Odd quadrants take the other polynomial; quadrants 2 and 3 negate it. (Constants inside the
// functions: one built at load would run AVX2 code on any processor.)
inline __m256d swap_mask(const Quadrant &q)
{
    const __m256i one = _mm256_set1_epi32(1);
    return _mm256_castsi256_pd(_mm256_cmpeq_epi32(_mm256_and_si256(q.n64, one), one));
}

inline __m256d sign_of(__m256i n64)
{
    return _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_and_si256(n64, _mm256_set_epi32(0, 2, 0, 2, 0, 2, 0, 2)), 62));
}

// Four angles: their sines and cosines, rounded to float.
inline void sincos4(__m128 angles, __m128 *sines, __m128 *cosines)
{
    const Quadrant q = quadrant(angles);
    const __m256d sin_r = sin_poly(q.r, q.r2), cos_r = cos_poly(q.r2);
    const __m256d swap = swap_mask(q);
    const __m256d s = _mm256_xor_pd(_mm256_or_pd(_mm256_and_pd(swap, cos_r), _mm256_andnot_pd(swap, sin_r)), sign_of(q.n64));
    const __m256d c = _mm256_xor_pd(_mm256_or_pd(_mm256_and_pd(swap, sin_r), _mm256_andnot_pd(swap, cos_r)),
                                    sign_of(_mm256_add_epi32(q.n64, _mm256_set1_epi32(1))));
    *sines = _mm256_cvtpd_ps(s);
    *cosines = _mm256_cvtpd_ps(c);
}

// Four angles: their sines; one polynomial where every lane takes the same (fm_sin_pd's way).
inline __m128 sin4(__m128 angles)
{
    const Quadrant q = quadrant(angles);
    const __m256d swap = swap_mask(q);
    const int cos_lanes = _mm256_movemask_pd(swap);
    __m256d v;
    if (cos_lanes == 0)
        v = sin_poly(q.r, q.r2);
    else if (cos_lanes == 15)
        v = cos_poly(q.r2);
    else
        v = _mm256_or_pd(_mm256_and_pd(swap, cos_poly(q.r2)), _mm256_andnot_pd(swap, sin_poly(q.r, q.r2)));
    return _mm256_cvtpd_ps(_mm256_xor_pd(v, sign_of(q.n64)));
}

// Whole vectors, then the last angles through a padded one.
template <class Four>
void over(const float *angles, int count, Four four)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) four(_mm_loadu_ps(angles + i), i, 4);
    if (i < count) {
        alignas(16) float a[4] = {};
        for (int k = 0; k < count - i; k++) a[k] = angles[i + k];
        four(_mm_load_ps(a), i, count - i);
    }
}

inline void store_first(float *to, __m128 v, int lanes)
{
    if (lanes == 4) {
        _mm_storeu_ps(to, v);
        return;
    }
    alignas(16) float t[4];
    _mm_store_ps(t, v);
    for (int k = 0; k < lanes; k++) to[k] = t[k];
}

} // namespace

void sincos_avx2(const float *angles, float *sines, float *cosines, int count)
{
    over(angles, count, [&](__m128 a, int at, int lanes) {
        __m128 s, c;
        sincos4(a, &s, &c);
        store_first(sines + at, s, lanes);
        store_first(cosines + at, c, lanes);
    });
}

void sin_avx2(const float *angles, float *sines, int count)
{
    over(angles, count, [&](__m128 a, int at, int lanes) { store_first(sines + at, sin4(a), lanes); });
}

VEMO_AVX2_END

#else

void sincos_avx2(const float *, float *, float *, int) {}
void sin_avx2(const float *, float *, int) {}

#endif
