// Branch-free SSE2 replacements for single-precision library functions on the per-sample
// path. Each one stays within 1e-6 relative of the library function over its stated domain
// (worst errors measured against glibc 2.36 over every float of the domain, quoted beside
// each function; the unit tests check them on a dense sweep). The *_ps forms work on four lanes; the scalar forms run the
// same lane arithmetic on lane 0, so both give bit-identical results.
#pragma once

#include "dsp/simd.h"

// e^u for |u| <= 0.347 (half of ln 2, slightly widened), degree-7 Taylor polynomial:
// truncation error under 6e-9 relative.
inline __m128 fm_exp_reduced_ps(__m128 u)
{
    __m128 p = _mm_set1_ps(1.98412701e-4f);  // 1/7!
    p = _mm_add_ps(_mm_mul_ps(p, u), _mm_set1_ps(1.38888892e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, u), _mm_set1_ps(8.33333377e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, u), _mm_set1_ps(4.16666679e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, u), _mm_set1_ps(1.66666672e-1f));
    p = _mm_add_ps(_mm_mul_ps(p, u), _mm_set1_ps(0.5f));
    p = _mm_add_ps(_mm_mul_ps(p, u), _mm_set1_ps(1.0f));
    return _mm_add_ps(_mm_mul_ps(p, u), _mm_set1_ps(1.0f));
}

// 2^n for integer lanes n in -126..127, built in the exponent field.
inline __m128 fm_pow2i_ps(__m128i n)
{
    return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
}

// e^x for x in [-87, 88]; NaN stays NaN. Cody-Waite reduction by ln 2 (the high part has
// 12 trailing zero bits, so n * hi is exact). Worst error against expf: 1.2e-7 relative.
inline __m128 fm_exp_ps(__m128 x)
{
    const __m128 nf = _mm_cvtepi32_ps(_mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(1.44269502f))));
    __m128 r = _mm_sub_ps(x, _mm_mul_ps(nf, _mm_set1_ps(0.693115234f)));
    r = _mm_sub_ps(r, _mm_mul_ps(nf, _mm_set1_ps(3.19461833e-5f)));
    return _mm_mul_ps(fm_exp_reduced_ps(r), fm_pow2i_ps(_mm_cvtps_epi32(nf)));
}

// 10^x for x in [-37, 38]; NaN stays NaN. Reduction by log10(2) (split as above), then
// e^(r ln 10). Worst error against powf(10, x): 1.2e-7 relative; 10^0 is
// exactly 1.
inline __m128 fm_exp10_ps(__m128 x)
{
    const __m128 nf = _mm_cvtepi32_ps(_mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(3.32192802f))));
    __m128 r = _mm_sub_ps(x, _mm_mul_ps(nf, _mm_set1_ps(0.301025391f)));
    r = _mm_sub_ps(r, _mm_mul_ps(nf, _mm_set1_ps(4.60503907e-6f)));
    const __m128 u = _mm_mul_ps(r, _mm_set1_ps(2.30258512f));
    return _mm_mul_ps(fm_exp_reduced_ps(u), fm_pow2i_ps(_mm_cvtps_epi32(nf)));
}

// log10(x) for positive normal x; +inf and NaN pass through. x = m * 2^e with m in
// [sqrt(1/2), sqrt(2)); ln m = 2 atanh(s), s = (m - 1)/(m + 1), |s| <= 0.172, series to
// s^9 (truncation under 3e-9). Worst error against log10f: 2.9e-7 relative.
inline __m128 fm_log10_ps(__m128 x)
{
    const __m128i bits = _mm_castps_si128(x);
    // Shift by the bits of sqrt(1/2) so that m lands in [sqrt(1/2), sqrt(2)).
    const __m128i off = _mm_sub_epi32(bits, _mm_set1_epi32(0x3f3504f3));
    const __m128i e = _mm_srai_epi32(off, 23);
    const __m128 m = _mm_castsi128_ps(_mm_sub_epi32(bits, _mm_slli_epi32(e, 23)));
    const __m128 f = _mm_sub_ps(m, _mm_set1_ps(1.0f));
    const __m128 s = _mm_div_ps(f, _mm_add_ps(m, _mm_set1_ps(1.0f)));
    const __m128 s2 = _mm_mul_ps(s, s);
    __m128 p = _mm_set1_ps(0.111111112f);  // 1/9
    p = _mm_add_ps(_mm_mul_ps(p, s2), _mm_set1_ps(0.142857149f));
    p = _mm_add_ps(_mm_mul_ps(p, s2), _mm_set1_ps(0.200000003f));
    p = _mm_add_ps(_mm_mul_ps(p, s2), _mm_set1_ps(0.333333343f));
    const __m128 two_s = _mm_add_ps(s, s);
    const __m128 ln_m = _mm_add_ps(two_s, _mm_mul_ps(two_s, _mm_mul_ps(p, s2)));
    const __m128 ef = _mm_cvtepi32_ps(e);
    // e * log10(2) in two parts, the high part exact.
    const __m128 low = _mm_add_ps(_mm_mul_ps(ef, _mm_set1_ps(4.60503907e-6f)),
                                  _mm_mul_ps(ln_m, _mm_set1_ps(0.434294492f)));
    const __m128 y = _mm_add_ps(_mm_mul_ps(ef, _mm_set1_ps(0.301025391f)), low);
    // Infinity and NaN (and nothing finite) fail x <= FLT_MAX and come out as they went in.
    const __m128 finite = _mm_cmple_ps(x, _mm_set1_ps(3.40282347e+38f));
    return _mm_or_ps(_mm_and_ps(finite, y), _mm_andnot_ps(finite, x));
}

// tanh(x) for every float; NaN stays NaN, -0 stays -0. |x| < 0.5: odd Taylor polynomial to
// x^15 (truncation under 1e-8); otherwise 1 - 2/(e^(2|x|) + 1) with |x| capped at 10, where
// tanh rounds to 1. Worst error against tanhf: 2.4e-7 relative.
// fm_tanh_ps's polynomial on |x| (exact there for |x| < 0.5).
inline __m128 fm_tanh_small_ps(__m128 ax)
{
    const __m128 x2 = _mm_mul_ps(ax, ax);
    __m128 p = _mm_set1_ps(-1.45583437e-3f);
    p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(3.59212793e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(-8.86323582e-3f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(2.18694881e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(-5.39682545e-2f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(1.33333340e-1f));
    p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(-3.33333343e-1f));
    return _mm_add_ps(ax, _mm_mul_ps(_mm_mul_ps(ax, x2), p));
}

inline __m128 fm_tanh_ps(__m128 x)
{
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 ax = _mm_andnot_ps(sign, x);
    const __m128 small = fm_tanh_small_ps(ax);

    // min(10, NaN) keeps the NaN, which then runs through to the result.
    const __m128 a = _mm_min_ps(_mm_set1_ps(10.0f), ax);
    const __m128 e2a = fm_exp_ps(_mm_add_ps(a, a));
    const __m128 q = _mm_div_ps(_mm_set1_ps(2.0f), _mm_add_ps(e2a, _mm_set1_ps(1.0f)));
    const __m128 large = _mm_sub_ps(_mm_set1_ps(1.0f), q);

    const __m128 use_small = _mm_cmplt_ps(ax, _mm_set1_ps(0.5f));
    const __m128 mag = _mm_or_ps(_mm_and_ps(use_small, small), _mm_andnot_ps(use_small, large));
    return _mm_or_ps(mag, _mm_and_ps(sign, x));  // tanh is odd
}

inline float fm_tanhf(float x) { return _mm_cvtss_f32(fm_tanh_ps(_mm_set_ss(x))); }
inline float fm_log10f(float x) { return _mm_cvtss_f32(fm_log10_ps(_mm_set_ss(x))); }
inline float fm_exp10f(float x) { return _mm_cvtss_f32(fm_exp10_ps(_mm_set_ss(x))); }

// floorf(x) for |x| < 2^31, exact (-0 gives +0): truncate, then step down where truncation
// rounded up. The x86-64 baseline has no rounding instruction, so floorf is a library call.
inline float fm_floorf(float x)
{
    const float t = static_cast<float>(static_cast<int>(x));
    return t > x ? t - 1.0f : t;
}

// fm_sincos_pd's reduction: quadrant n (in both halves of each 64-bit lane) and r = x - n pi/2.
struct FmQuadrant {
    __m128i n64;
    __m128d r, r2;
};

inline FmQuadrant fm_quadrant_pd(__m128d x)
{
    __m128i n = _mm_cvttpd_epi32(_mm_mul_pd(x, _mm_set1_pd(0x1.45F306DC9C883p+23)));  // 2/pi * 2^24
    n = _mm_srai_epi32(_mm_add_epi32(n, _mm_set1_epi32(0x800000)), 24);
    const __m128d r = _mm_sub_pd(x, _mm_mul_pd(_mm_cvtepi32_pd(n), _mm_set1_pd(0x1.921FB54442D18p0)));
    return {_mm_unpacklo_epi32(n, n), r, _mm_mul_pd(r, r)};
}

// fm_sincos_pd's degree-7 sine and degree-8 cosine polynomials of the reduced angle.
inline __m128d fm_sin_poly_pd(__m128d r, __m128d r2)
{
    const __m128d r3 = _mm_mul_pd(r, r2);
    const __m128d s1 = _mm_add_pd(_mm_set1_pd(0x1.1107605230bc4p-7), _mm_mul_pd(r2, _mm_set1_pd(-0x1.994eb3774cf24p-13)));
    return _mm_add_pd(_mm_add_pd(r, _mm_mul_pd(r3, _mm_set1_pd(-0x1.555545995a603p-3))), _mm_mul_pd(_mm_mul_pd(r3, r2), s1));
}

inline __m128d fm_cos_poly_pd(__m128d r2)
{
    const __m128d r4 = _mm_mul_pd(r2, r2);
    const __m128d c2 = _mm_add_pd(_mm_set1_pd(-0x1.6c087e89a359dp-10), _mm_mul_pd(r2, _mm_set1_pd(0x1.99343027bf8c3p-16)));
    const __m128d c1 = _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(r2, _mm_set1_pd(-0x1.ffffffd0c621cp-2)));
    return _mm_add_pd(_mm_add_pd(c1, _mm_mul_pd(r4, _mm_set1_pd(0x1.55553e1068f19p-5))), _mm_mul_pd(_mm_mul_pd(r4, r2), c2));
}

// sinf and cosf of two angles in [0, 2 pi] (oscillator phases, grain windows) held as doubles,
// by the library's own arithmetic (glibc 2.36 s_sinf.c / s_cosf.c, without fused multiply-adds):
// quadrant n = round(x 2/pi) by the 2^24-scaled truncation, r = x - n pi/2 in double, and its
// degree-7 sine or degree-8 cosine polynomial, both evaluated and chosen by masks. Rounded to
// float, the results equal sinf and cosf for every float in [0, 2 pi] (checked exhaustively
// against the FMA build of the library on this machine: no difference at all).
inline void fm_sincos_pd(__m128d x, __m128d *s, __m128d *c)
{
    const FmQuadrant q = fm_quadrant_pd(x);
    const __m128d sin_r = fm_sin_poly_pd(q.r, q.r2), cos_r = fm_cos_poly_pd(q.r2);
    // Quadrant n: sin x = sin r, cos r, -sin r, -cos r; cos x is sin of quadrant n + 1. Both
    // polynomials are exactly odd or even, so the sign can be set afterwards.
    const __m128i one = _mm_set1_epi32(1), two = _mm_set_epi32(0, 2, 0, 2);
    const __m128d swap = _mm_castsi128_pd(_mm_cmpeq_epi32(_mm_and_si128(q.n64, one), one));
    const __m128d sneg = _mm_castsi128_pd(_mm_slli_epi64(_mm_and_si128(q.n64, two), 62));
    const __m128d cneg = _mm_castsi128_pd(_mm_slli_epi64(_mm_and_si128(_mm_add_epi32(q.n64, one), two), 62));
    *s = _mm_xor_pd(_mm_or_pd(_mm_and_pd(swap, cos_r), _mm_andnot_pd(swap, sin_r)), sneg);
    *c = _mm_xor_pd(_mm_or_pd(_mm_and_pd(swap, sin_r), _mm_andnot_pd(swap, cos_r)), cneg);
}

// The sine of fm_sincos_pd alone, the same bits. Where both lanes' quadrants take the same
// polynomial (all but the lanes around a quadrant boundary, for a slowly turning phase) only that
// one is evaluated.
inline __m128d fm_sin_pd(__m128d x)
{
    const FmQuadrant q = fm_quadrant_pd(x);
    const __m128i one = _mm_set1_epi32(1), two = _mm_set_epi32(0, 2, 0, 2);
    const __m128d swap = _mm_castsi128_pd(_mm_cmpeq_epi32(_mm_and_si128(q.n64, one), one));
    const __m128d sneg = _mm_castsi128_pd(_mm_slli_epi64(_mm_and_si128(q.n64, two), 62));
    const int cos_lanes = _mm_movemask_pd(swap);
    __m128d v;
    if (cos_lanes == 0)
        v = fm_sin_poly_pd(q.r, q.r2);
    else if (cos_lanes == 3)
        v = fm_cos_poly_pd(q.r2);
    else
        v = _mm_or_pd(_mm_and_pd(swap, fm_cos_poly_pd(q.r2)), _mm_andnot_pd(swap, fm_sin_poly_pd(q.r, q.r2)));
    return _mm_xor_pd(v, sneg);
}

// tan(x) for x in [0, pi/2) (filter pre-warping): the sine over the cosine of fm_sincos_pd, divided
// in double and rounded once. Within 1 ulp of tanf, and the same on every architecture, where the
// C libraries' tanf differ by an ulp.
inline float fm_tanf(float x)
{
    __m128d s, c;
    fm_sincos_pd(_mm_set1_pd(static_cast<double>(x)), &s, &c);
    return static_cast<float>(_mm_cvtsd_f64(s) / _mm_cvtsd_f64(c));
}

// fm_sincos_pd on four float angles in [0, 2 pi]: sinf and cosf of each lane, exactly.
inline void fm_sincos_ps(__m128 x, __m128 *s, __m128 *c)
{
    __m128d s_lo, c_lo, s_hi, c_hi;
    fm_sincos_pd(_mm_cvtps_pd(x), &s_lo, &c_lo);
    fm_sincos_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), &s_hi, &c_hi);
    *s = _mm_movelh_ps(_mm_cvtpd_ps(s_lo), _mm_cvtpd_ps(s_hi));
    *c = _mm_movelh_ps(_mm_cvtpd_ps(c_lo), _mm_cvtpd_ps(c_hi));
}

// fm_sin_pd on four float angles in [0, 2 pi]: sinf of each lane, exactly.
inline __m128 fm_sin_ps(__m128 x)
{
    const __m128d s_lo = fm_sin_pd(_mm_cvtps_pd(x)), s_hi = fm_sin_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)));
    return _mm_movelh_ps(_mm_cvtpd_ps(s_lo), _mm_cvtpd_ps(s_hi));
}
