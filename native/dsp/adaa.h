// First-order antiderivative anti-aliasing of the stateless shapers: each output is the mean of
// the shaper over the straight line from the previous input to this one, (F(x1) - F(x0)) / (x1 - x0).
#pragma once

#include "dsp/fastmath.h"
#include "dsp/simd.h"

// Inputs closer than this take the shaper at their midpoint, which is where the quotient loses its
// digits; the midpoint differs from the true mean by f'' d^2 / 24, under 4e-8 for tanh (the
// fuzz's clamp, with its corner, by up to 0.85 d / 8 there).
constexpr float ADAA_CLOSE = 1e-3f;

// An antiderivative F = S + G split so that differences stay accurate in float: S is a multiple of
// |u| (zero near the origin) and G is bounded, so S1 - S0 is nearly exact however large u grows,
// and G carries errors of its own size only.
struct AdaaSplit {
    __m128 s, g;
};

// e^x for x in [-87, 0], as fm_exp_ps (the same reduction and Taylor polynomial to degree 7) with
// the polynomial in Estrin's form: a shorter chain, within 2e-7 relative as fm_exp_ps is.
inline __m128 adaa_exp_ps(__m128 x)
{
    const __m128 nf = _mm_cvtepi32_ps(_mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(1.44269502f))));
    __m128 r = _mm_sub_ps(x, _mm_mul_ps(nf, _mm_set1_ps(0.693115234f)));
    r = _mm_sub_ps(r, _mm_mul_ps(nf, _mm_set1_ps(3.19461833e-5f)));
    const __m128 r2 = _mm_mul_ps(r, r), r4 = _mm_mul_ps(r2, r2);
    const __m128 p01 = _mm_add_ps(_mm_set1_ps(1.0f), r);
    const __m128 p23 = _mm_add_ps(_mm_set1_ps(0.5f), _mm_mul_ps(_mm_set1_ps(1.66666672e-1f), r));
    const __m128 p45 = _mm_add_ps(_mm_set1_ps(4.16666679e-2f), _mm_mul_ps(_mm_set1_ps(8.33333377e-3f), r));
    const __m128 p67 = _mm_add_ps(_mm_set1_ps(1.38888892e-3f), _mm_mul_ps(_mm_set1_ps(1.98412701e-4f), r));
    const __m128 p = _mm_add_ps(_mm_add_ps(p01, _mm_mul_ps(p23, r2)), _mm_mul_ps(_mm_add_ps(p45, _mm_mul_ps(p67, r2)), r4));
    return _mm_mul_ps(p, fm_pow2i_ps(_mm_cvtps_epi32(nf)));
}

// log cosh u: |u| - ln 2 + ln(1 + e^(-2|u|)) from |u| = 0.5 up, written as S = |u| and
// G = ln(1 + e^(-2|u|)) - ln 2, the logarithm a polynomial of the exponential (the C libraries' log1pf and coshf
// differ between systems); below, G is the integral of fm_tanh_ps's
// polynomial and S = 0. From |u| = 9 on, e^(-2|u|) is under half a unit in the last place of
// ln 2 and G rounds to -ln 2: the exponential runs only when some lane lies between.
inline AdaaSplit logcosh_split_ps(__m128 u)
{
    const __m128 a = _mm_andnot_ps(_mm_set1_ps(-0.0f), u);
    const __m128 u2 = _mm_mul_ps(a, a);
    // The polynomials in Estrin's form: their chains are the path from an input to its output,
    // and the shapers run with many inputs in flight.
    const __m128 u4 = _mm_mul_ps(u2, u2), u8 = _mm_mul_ps(u4, u4);
    const __m128 q01 = _mm_add_ps(_mm_set1_ps(-8.33333358e-2f), _mm_mul_ps(_mm_set1_ps(2.22222233e-2f), u2));
    const __m128 q23 = _mm_add_ps(_mm_set1_ps(-6.74603181e-3f), _mm_mul_ps(_mm_set1_ps(2.18694881e-3f), u2));
    const __m128 q45 = _mm_add_ps(_mm_set1_ps(-7.38602985e-4f), _mm_mul_ps(_mm_set1_ps(2.56580566e-4f), u2));
    const __m128 q456 = _mm_add_ps(q45, _mm_mul_ps(_mm_set1_ps(-9.09896481e-5f), u4));
    const __m128 q = _mm_add_ps(_mm_add_ps(q01, _mm_mul_ps(q23, u4)), _mm_mul_ps(q456, u8));
    const __m128 series = _mm_mul_ps(u2, _mm_add_ps(_mm_set1_ps(0.5f), _mm_mul_ps(u2, q)));

    const __m128 far = _mm_cmpge_ps(a, _mm_set1_ps(0.5f));
    const __m128 ln2 = _mm_set1_ps(0.693147182f);
    __m128 tail = _mm_sub_ps(_mm_setzero_ps(), ln2);
    if (_mm_movemask_ps(_mm_and_ps(far, _mm_cmplt_ps(a, _mm_set1_ps(9.0f))))) {
        // The cap keeps the exponential in range; beyond it the result is -ln 2 all the same.
        const __m128 e = adaa_exp_ps(_mm_mul_ps(_mm_set1_ps(-2.0f), _mm_min_ps(_mm_set1_ps(40.0f), a)));
        // ln(1 + e) on [0, e^-1], degree-7 Chebyshev fit (error 4e-10, float rounding 3e-8).
        const __m128 e2 = _mm_mul_ps(e, e), e4 = _mm_mul_ps(e2, e2);
        const __m128 p12 = _mm_add_ps(_mm_set1_ps(0.999999881f), _mm_mul_ps(_mm_set1_ps(-0.499992222f), e));
        const __m128 p34 = _mm_add_ps(_mm_set1_ps(0.333158165f), _mm_mul_ps(_mm_set1_ps(-0.248033270f), e));
        const __m128 p56 = _mm_add_ps(_mm_set1_ps(0.187686086f), _mm_mul_ps(_mm_set1_ps(-0.121636502f), e));
        const __m128 p567 = _mm_add_ps(p56, _mm_mul_ps(_mm_set1_ps(0.0457201861f), e2));
        const __m128 p = _mm_add_ps(_mm_add_ps(p12, _mm_mul_ps(p34, e2)), _mm_mul_ps(p567, e4));
        tail = _mm_sub_ps(_mm_mul_ps(p, e), ln2);
    }
    return {_mm_and_ps(far, a), _mm_or_ps(_mm_and_ps(far, tail), _mm_andnot_ps(far, series))};
}

// fm_tanh_ps, without its exponential and division when every lane is under 0.5 (as it is
// wherever the signal rests): the same results either way.
inline __m128 adaa_tanh_ps(__m128 x)
{
    const __m128 ax = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    if (_mm_movemask_ps(_mm_cmplt_ps(ax, _mm_set1_ps(0.5f))) == 15)
        return _mm_or_ps(fm_tanh_small_ps(ax), _mm_and_ps(_mm_set1_ps(-0.0f), x));
    return fm_tanh_ps(x);
}

// The mean of the shaper from x0 to x1 from their splits. Lanes whose inputs are close are marked
// in `close` (and divide by 1 instead of d, so that no lane computes 0/0): they take the shaper at
// the midpoint instead.
inline __m128 adaa_quotient(__m128 u0, __m128 u1, const AdaaSplit &f0, const AdaaSplit &f1, __m128 *close)
{
    const __m128 d = _mm_sub_ps(u1, u0);
    *close = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), d), _mm_set1_ps(ADAA_CLOSE));
    const __m128 diff = _mm_add_ps(_mm_sub_ps(f1.s, f0.s), _mm_sub_ps(f1.g, f0.g));
    return _mm_div_ps(diff, _mm_or_ps(_mm_andnot_ps(*close, d), _mm_and_ps(*close, _mm_set1_ps(1.0f))));
}

// tanh(scale x + offset) - out_offset.
struct AdaaTanh {
    float scale, offset, out_offset;
    __m128 arg(__m128 x) const { return _mm_add_ps(_mm_mul_ps(_mm_set1_ps(scale), x), _mm_set1_ps(offset)); }
    static AdaaSplit split(__m128 u) { return logcosh_split_ps(u); }
    static __m128 mid(__m128 u) { return adaa_tanh_ps(u); }
    __m128 out(__m128 v) const { return _mm_sub_ps(v, _mm_set1_ps(out_offset)); }
};

// 0.85 clamp(x, -1, 1) + 0.15 tanh(x / 2), the fuzz: its antiderivative 0.85 C(x) + 0.3 log cosh(x / 2),
// with C = x^2 / 2 inside +-1 and |x| - 1/2 outside, splits at |x| = 1 for both terms, where
// S = 0.85 |x| + 0.15 |x| = |x|.
struct AdaaFuzz {
    static __m128 arg(__m128 x) { return x; }
    static AdaaSplit split(__m128 x)
    {
        const __m128 a = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
        const AdaaSplit lc = logcosh_split_ps(_mm_mul_ps(_mm_set1_ps(0.5f), x));
        const __m128 far = _mm_cmpge_ps(a, _mm_set1_ps(1.0f));
        const __m128 clip_g = _mm_or_ps(_mm_and_ps(far, _mm_set1_ps(-0.425f)),
                                        _mm_andnot_ps(far, _mm_mul_ps(_mm_set1_ps(0.425f), _mm_mul_ps(x, x))));
        return {_mm_and_ps(far, a), _mm_add_ps(clip_g, _mm_mul_ps(_mm_set1_ps(0.3f), lc.g))};
    }
    static __m128 mid(__m128 x)
    {
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 clipped = _mm_min_ps(one, _mm_max_ps(_mm_sub_ps(_mm_setzero_ps(), one), x));
        return _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.85f), clipped),
                          _mm_mul_ps(_mm_set1_ps(0.15f), adaa_tanh_ps(_mm_mul_ps(_mm_set1_ps(0.5f), x))));
    }
    static __m128 out(__m128 v) { return v; }
};

// Vectors per batch of adaa_run's second pass.
constexpr int ADAA_BATCH = 64;

// The shaper over `count` floats of left-right pairs (a multiple of 4) from x into y (which may be
// x), `prev` holding the pair before x[0] and left with the last one. The vectors with close lanes
// are listed in a first pass and given their midpoints in a second: a branch on them in the first
// would be taken at random wherever the signal turns.
template <class Shaper>
void adaa_run(const Shaper &shaper, const float *x, float *y, int count, float prev[2])
{
    const Shaper sh = shaper;  // a copy the stores to y cannot alias
    __m128 x_last = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(prev));
    x_last = _mm_movelh_ps(x_last, x_last);
    __m128 u_prev = sh.arg(x_last);
    AdaaSplit f_prev = sh.split(u_prev);
    __m128 mids[ADAA_BATCH], masks[ADAA_BATCH];
    int where[ADAA_BATCH];
    for (int at = 0; at < count; at += 4 * ADAA_BATCH) {
        const int end = count - at < 4 * ADAA_BATCH ? count : at + 4 * ADAA_BATCH;
        int listed = 0;
        for (int i = at; i < end; i += 4) {
            x_last = _mm_loadu_ps(x + i);
            const __m128 u1 = sh.arg(x_last);
            const AdaaSplit f1 = sh.split(u1);
            // Each lane's previous input: the upper pair of the last vector, then the lower of this one.
            const __m128 u0 = _mm_shuffle_ps(u_prev, u1, _MM_SHUFFLE(1, 0, 3, 2));
            const AdaaSplit f0 = {_mm_shuffle_ps(f_prev.s, f1.s, _MM_SHUFFLE(1, 0, 3, 2)),
                                  _mm_shuffle_ps(f_prev.g, f1.g, _MM_SHUFFLE(1, 0, 3, 2))};
            __m128 close;
            _mm_storeu_ps(y + i, sh.out(adaa_quotient(u0, u1, f0, f1, &close)));
            // Written every time, kept only when some lane is close.
            mids[listed] = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(u0, u1));
            masks[listed] = close;
            where[listed] = i;
            listed += _mm_movemask_ps(close) != 0;
            u_prev = u1;
            f_prev = f1;
        }
        for (int j = 0; j < listed; j++) {
            const __m128 q = _mm_loadu_ps(y + where[j]);
            const __m128 m = sh.out(sh.mid(mids[j]));
            _mm_storeu_ps(y + where[j], _mm_or_ps(_mm_andnot_ps(masks[j], q), _mm_and_ps(masks[j], m)));
        }
    }
    _mm_storel_pi(reinterpret_cast<__m64 *>(prev), _mm_movehl_ps(x_last, x_last));
}
