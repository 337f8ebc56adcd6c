// adaa.h's shapers on 256-bit vectors. This file includes no header with inline code of the
// engine's own: compiled for AVX2, such code could be picked by the linker for the plain paths.
#include "dsp/adaa_avx2.h"

#if defined(__x86_64__)
#include <immintrin.h>

// The entry points at the end build a shaper and pass it to one loop, run, which maps each input
// vector through arg, takes its antiderivative with split and divides the change since the
// previous pair by the distance between them. Vectors with close lanes are noted on the way and
// patched from mid in a second pass. Only prev carries over between calls, so successive blocks of
// a stream must share it. Constants and operation order mirror the four-lane forms; changing one
// side alone ends their bit-for-bit agreement.
VEMO_AVX2_BEGIN

namespace {

using V = __m256;

inline V splat(float v) { return _mm256_set1_ps(v); }
inline V vand(V a, V b) { return _mm256_and_ps(a, b); }
inline V vandnot(V a, V b) { return _mm256_andnot_ps(a, b); }
inline V vor(V a, V b) { return _mm256_or_ps(a, b); }
inline V add(V a, V b) { return _mm256_add_ps(a, b); }
inline V sub(V a, V b) { return _mm256_sub_ps(a, b); }
inline V mul(V a, V b) { return _mm256_mul_ps(a, b); }
inline V lt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
inline V ge(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
inline V vabs(V a) { return vandnot(splat(-0.0f), a); }

// Builds 2^n by placing n + 127 in the exponent field: n = -3 puts 124 there, which reads as
// 0.125. Holds for n from -126 to 127.
inline V pow2i(__m256i n)
{
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n, _mm256_set1_epi32(127)), 23));
}

// fm_exp_reduced_ps and fm_exp_ps.
inline V exp_reduced(V u)
{
    V p = splat(1.98412701e-4f);
    p = add(mul(p, u), splat(1.38888892e-3f));
    p = add(mul(p, u), splat(8.33333377e-3f));
    p = add(mul(p, u), splat(4.16666679e-2f));
    p = add(mul(p, u), splat(1.66666672e-1f));
    p = add(mul(p, u), splat(0.5f));
    p = add(mul(p, u), splat(1.0f));
    return add(mul(p, u), splat(1.0f));
}

inline V exp_full(V x)
{
    const V nf = _mm256_cvtepi32_ps(_mm256_cvtps_epi32(mul(x, splat(1.44269502f))));
    // ln 2 comes off in two parts; the first has so few significant bits that its product with a
    // small nf is exact. For x = 20, nf is 29 and r about -0.101.
    V r = sub(x, mul(nf, splat(0.693115234f)));
    r = sub(r, mul(nf, splat(3.19461833e-5f)));
    return mul(exp_reduced(r), pow2i(_mm256_cvtps_epi32(nf)));
}

// adaa_exp_ps.
inline V exp_estrin(V x)
{
    const V nf = _mm256_cvtepi32_ps(_mm256_cvtps_epi32(mul(x, splat(1.44269502f))));
    V r = sub(x, mul(nf, splat(0.693115234f)));
    r = sub(r, mul(nf, splat(3.19461833e-5f)));
    const V r2 = mul(r, r), r4 = mul(r2, r2);
    const V p01 = add(splat(1.0f), r);
    const V p23 = add(splat(0.5f), mul(splat(1.66666672e-1f), r));
    const V p45 = add(splat(4.16666679e-2f), mul(splat(8.33333377e-3f), r));
    const V p67 = add(splat(1.38888892e-3f), mul(splat(1.98412701e-4f), r));
    const V p = add(add(p01, mul(p23, r2)), mul(add(p45, mul(p67, r2)), r4));
    return mul(p, pow2i(_mm256_cvtps_epi32(nf)));
}

// fm_tanh_small_ps, fm_tanh_ps and adaa_tanh_ps.
inline V tanh_small(V ax)
{
    const V x2 = mul(ax, ax);
    V p = splat(-1.45583437e-3f);
    p = add(mul(p, x2), splat(3.59212793e-3f));
    p = add(mul(p, x2), splat(-8.86323582e-3f));
    p = add(mul(p, x2), splat(2.18694881e-2f));
    p = add(mul(p, x2), splat(-5.39682545e-2f));
    p = add(mul(p, x2), splat(1.33333340e-1f));
    p = add(mul(p, x2), splat(-3.33333343e-1f));
    return add(ax, mul(mul(ax, x2), p));
}

inline V tanh_full(V x)
{
    const V sign = splat(-0.0f);
    const V ax = vandnot(sign, x);
    const V small = tanh_small(ax);
    // At the cap q is about 4e-9, too small to move 1, so large is exactly 1 from there on and the
    // exponential cannot overflow.
    const V a = _mm256_min_ps(splat(10.0f), ax);
    const V e2a = exp_full(add(a, a));
    const V q = _mm256_div_ps(splat(2.0f), add(e2a, splat(1.0f)));
    const V large = sub(splat(1.0f), q);
    const V use_small = lt(ax, splat(0.5f));
    const V mag = vor(vand(use_small, small), vandnot(use_small, large));
    return vor(mag, vand(sign, x));
}

inline V tanh_adaa(V x)
{
    const V ax = vabs(x);
    // One lane at 0.5 or above sends all eight down the full path, where the small lanes still
    // select tanh_small and come out the same.
    if (_mm256_movemask_ps(lt(ax, splat(0.5f))) == 255) return vor(tanh_small(ax), vand(splat(-0.0f), x));
    return tanh_full(x);
}

// The parts stay separate until run has subtracted each from its predecessor; summed earlier, g
// would lose its low digits under a large s.
struct Split {
    V s, g;
};

// logcosh_split_ps.
inline Split logcosh_split(V u)
{
    const V a = vabs(u);
    const V u2 = mul(a, a);
    const V u4 = mul(u2, u2), u8 = mul(u4, u4);
    const V q01 = add(splat(-8.33333358e-2f), mul(splat(2.22222233e-2f), u2));
    const V q23 = add(splat(-6.74603181e-3f), mul(splat(2.18694881e-3f), u2));
    const V q45 = add(splat(-7.38602985e-4f), mul(splat(2.56580566e-4f), u2));
    const V q456 = add(q45, mul(splat(-9.09896481e-5f), u4));
    const V q = add(add(q01, mul(q23, u4)), mul(q456, u8));
    const V series = mul(u2, add(splat(0.5f), mul(u2, q)));

    const V far = ge(a, splat(0.5f));
    const V ln2 = splat(0.693147182f);
    V tail = sub(_mm256_setzero_ps(), ln2);
    if (_mm256_movemask_ps(vand(far, lt(a, splat(9.0f))))) {
        const V e = exp_estrin(mul(splat(-2.0f), _mm256_min_ps(splat(40.0f), a)));
        const V e2 = mul(e, e), e4 = mul(e2, e2);
        const V p12 = add(splat(0.999999881f), mul(splat(-0.499992222f), e));
        const V p34 = add(splat(0.333158165f), mul(splat(-0.248033270f), e));
        const V p56 = add(splat(0.187686086f), mul(splat(-0.121636502f), e));
        const V p567 = add(p56, mul(splat(0.0457201861f), e2));
        const V p = add(add(p12, mul(p34, e2)), mul(p567, e4));
        tail = sub(mul(p, e), ln2);
    }
    // Both forms give the same function with no constant between them, so a difference may
    // straddle 0.5. For u = 2, s = 2 and g is about -0.675, together log cosh 2 = 1.325.
    return {vand(far, a), vor(vand(far, tail), vandnot(far, series))};
}

// run divides by the distance in u, not x. As u is linear in x the mean is the same and no factor
// of scale is needed, but CLOSE then also applies to u: at scale 10, inputs within 1e-4 count as
// close.
struct Tanh {
    float scale, offset, out_offset;
    V arg(V x) const { return add(mul(splat(scale), x), splat(offset)); }
    static Split split(V u) { return logcosh_split(u); }
    static V mid(V u) { return tanh_adaa(u); }
    V out(V v) const { return sub(v, splat(out_offset)); }
};

struct Fuzz {
    static V arg(V x) { return x; }
    static Split split(V x)
    {
        const V a = vabs(x);
        const Split lc = logcosh_split(mul(splat(0.5f), x));
        const V far = ge(a, splat(1.0f));
        const V clip_g = vor(vand(far, splat(-0.425f)), vandnot(far, mul(splat(0.425f), mul(x, x))));
        // lc.s is left out on purpose: where |x| >= 1 its share, 0.3 * |x| / 2, is already in s,
        // and elsewhere it is zero.
        return {vand(far, a), add(clip_g, mul(splat(0.3f), lc.g))};
    }
    static V mid(V x)
    {
        const V one = splat(1.0f);
        const V clipped = _mm256_min_ps(one, _mm256_max_ps(sub(_mm256_setzero_ps(), one), x));
        return add(mul(splat(0.85f), clipped), mul(splat(0.15f), tanh_adaa(mul(splat(0.5f), x))));
    }
    static V out(V v) { return v; }
};

constexpr float CLOSE = 1e-3f;  // adaa.h's ADAA_CLOSE
constexpr int BATCH = 32;       // vectors per batch of the second pass

// Each lane's previous input: the last pair of the vector before, then this vector's lanes
// shifted up by one pair.
inline V previous_pairs(V before, V now)
{
    const V straddle = _mm256_permute2f128_ps(before, now, 0x21);  // before's upper half, now's lower
    // With before = a0..a7 and now = b0..b7, straddle is a4..a7 b0..b3 and the result a6 a7 b0 b1
    // b2 b3 b4 b5.
    return _mm256_shuffle_ps(straddle, now, _MM_SHUFFLE(1, 0, 3, 2));
}

template <class Shaper>
void run(const Shaper &shaper, const float *x, float *y, int count, float prev[2])
{
    const Shaper sh = shaper;
    // The pair fills every position, so previous_pairs finds it at the top, and a count of 0
    // writes it back unchanged.
    V x_last = _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double *>(prev)));
    V u_prev = sh.arg(x_last);
    Split f_prev = sh.split(u_prev);
    V mids[BATCH], masks[BATCH];
    int where[BATCH];
    for (int at = 0; at < count; at += 8 * BATCH) {
        const int end = count - at < 8 * BATCH ? count : at + 8 * BATCH;
        int listed = 0;
        for (int i = at; i < end; i += 8) {
            x_last = _mm256_loadu_ps(x + i);
            const V u1 = sh.arg(x_last);
            const Split f1 = sh.split(u1);
            const V u0 = previous_pairs(u_prev, u1);
            const Split f0 = {previous_pairs(f_prev.s, f1.s), previous_pairs(f_prev.g, f1.g)};
            const V d = sub(u1, u0);
            const V close = lt(vabs(d), splat(CLOSE));
            const V diff = add(sub(f1.s, f0.s), sub(f1.g, f0.g));
            const V quotient = _mm256_div_ps(diff, vor(vandnot(close, d), vand(close, splat(1.0f))));
            _mm256_storeu_ps(y + i, sh.out(quotient));
            // A slot is overwritten by the next vector unless listed advances, which it does at
            // most once per vector and so stays within BATCH.
            mids[listed] = mul(splat(0.5f), add(u0, u1));
            masks[listed] = close;
            where[listed] = i;
            listed += _mm256_movemask_ps(close) != 0;
            u_prev = u1;
            f_prev = f1;
        }
        // Works from the saved midpoints, since x has already been overwritten when y is x.
        for (int j = 0; j < listed; j++) {
            const V q = _mm256_loadu_ps(y + where[j]);
            const V m = sh.out(sh.mid(mids[j]));
            _mm256_storeu_ps(y + where[j], vor(vandnot(masks[j], q), vand(masks[j], m)));
        }
    }
    // The final left-right pair is kept as raw input, not as u, so the next call may use another
    // scale or offset.
    const __m128 upper = _mm256_extractf128_ps(x_last, 1);
    _mm_storel_pi(reinterpret_cast<__m64 *>(prev), _mm_movehl_ps(upper, upper));
}

} // namespace

void adaa_tanh_run_avx2(float scale, float offset, float out_offset, const float *x, float *y, int count,
                        float prev[2])
{
    run(Tanh{scale, offset, out_offset}, x, y, count, prev);
}

void adaa_fuzz_run_avx2(const float *x, float *y, int count, float prev[2]) { run(Fuzz{}, x, y, count, prev); }

VEMO_AVX2_END

#else

void adaa_tanh_run_avx2(float, float, float, const float *, float *, int, float *) {}
// Off x86-64 these bodies leave y and prev untouched; avx2_available() returns false there.
void adaa_fuzz_run_avx2(const float *, float *, int, float *) {}

#endif
