// Polyphase half-band stages for the oversampled paths.
#include "dsp/halfband.h"

#include <cstring>
#include <type_traits>

namespace {

// Elliptic half-band designs (allpass pair after Valenzuela and Constantinides), computed in
// double and rounded to float: transition 0.03 and 0.146 of the higher rate.
constexpr float STEEP_COEFS[10] = {0.0313271132f, 0.117950787f, 0.241306072f, 0.379526135f, 0.514607105f,
                                   0.635729987f,  0.739009969f, 0.825562245f, 0.899512804f, 0.966725088f};
constexpr float WIDE_COEFS[4] = {0.0618458678f, 0.231494964f, 0.478980557f, 0.798233686f};

// Coefficients laid out per lane: `a_lanes` get branch A, the other two branch B.
void load_coefs(Halfband *h, const HalfbandDesign &d, bool a_low)
{
    memset(h, 0, sizeof(*h));
    h->sections = d.sections;
    for (int s = 0; s < d.sections; s++) {
        const float a = d.coefs[2 * s], b = d.coefs[2 * s + 1];
        const float lo = a_low ? a : b, hi = a_low ? b : a;
        h->coef[s][0] = h->coef[s][1] = lo;
        h->coef[s][2] = h->coef[s][3] = hi;
    }
}

// The allpass chain, state in registers: (a + z^-1) / (1 + a z^-1) per section.
template <int S>
struct Chain {
    __m128 a[S], x1[S], y1[S];

    explicit Chain(const Halfband *h)
    {
        for (int s = 0; s < S; s++) {
            a[s] = _mm_loadu_ps(h->coef[s]);
            x1[s] = _mm_loadu_ps(h->x1[s]);
            y1[s] = _mm_loadu_ps(h->y1[s]);
        }
    }
    void store(Halfband *h) const
    {
        for (int s = 0; s < S; s++) {
            _mm_storeu_ps(h->x1[s], x1[s]);
            _mm_storeu_ps(h->y1[s], y1[s]);
        }
    }
    // y = a x + x[n-1] - a y[n-1]: only a multiply and a subtraction on the loop-carried path.
    __m128 run(__m128 v)
    {
        for (int s = 0; s < S; s++) {
            const __m128 y = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(a[s], v), x1[s]), _mm_mul_ps(a[s], y1[s]));
            x1[s] = v;
            y1[s] = y;
            v = y;
        }
        return v;
    }
};

// Up: both branches see each input frame; branch A gives the even output frame, B the odd one,
// which is how the lanes are stored.
template <int S>
void up(Halfband *h, const float *in, float *out, int n)
{
    Chain<S> c(h);
    for (int i = 0; i < n; i++) {
        __m128 v = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(in + 2 * i));
        v = _mm_movelh_ps(v, v);
        _mm_storeu_ps(out + 4 * i, c.run(v));
    }
    c.store(h);
}

// Down: the even input frame goes through branch B, the odd one through A (lanes laid out B
// low), and the mean of the two is the output frame.
template <int S>
void down(Halfband *h, const float *in, float *out, int n)
{
    Chain<S> c(h);
    const __m128 half = _mm_set1_ps(0.5f);
    for (int i = 0; i < n; i++) {
        const __m128 y = c.run(_mm_loadu_ps(in + 4 * i));
        const __m128 sum = _mm_add_ps(y, _mm_movehl_ps(y, y));
        _mm_storel_pi(reinterpret_cast<__m64 *>(out + 2 * i), _mm_mul_ps(sum, half));
    }
    c.store(h);
}

// Two stages in one loop, so that the two chains of recurrences overlap: `lo` next to the lower
// rate, `hi` above it. Each stage computes exactly what it computes alone.
template <int S1, int S2>
void up_twice(Halfband *lo, Halfband *hi, const float *in, float *out, int n)
{
    Chain<S1> a(lo);
    Chain<S2> b(hi);
    for (int i = 0; i < n; i++) {
        __m128 v = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(in + 2 * i));
        const __m128 w = a.run(_mm_movelh_ps(v, v));  // two frames at the middle rate
        _mm_storeu_ps(out + 8 * i, b.run(_mm_movelh_ps(w, w)));
        _mm_storeu_ps(out + 8 * i + 4, b.run(_mm_movehl_ps(w, w)));
    }
    a.store(lo);
    b.store(hi);
}

template <int S1, int S2>
void down_twice(Halfband *lo, Halfband *hi, const float *in, float *out, int n)
{
    Chain<S1> a(lo);
    Chain<S2> b(hi);
    const __m128 half = _mm_set1_ps(0.5f);
    for (int i = 0; i < n; i++) {
        const __m128 y0 = b.run(_mm_loadu_ps(in + 8 * i));
        const __m128 y1 = b.run(_mm_loadu_ps(in + 8 * i + 4));
        const __m128 m0 = _mm_mul_ps(_mm_add_ps(y0, _mm_movehl_ps(y0, y0)), half);
        const __m128 m1 = _mm_mul_ps(_mm_add_ps(y1, _mm_movehl_ps(y1, y1)), half);
        const __m128 y = a.run(_mm_movelh_ps(m0, m1));
        _mm_storel_pi(reinterpret_cast<__m64 *>(out + 2 * i), _mm_mul_ps(_mm_add_ps(y, _mm_movehl_ps(y, y)), half));
    }
    a.store(lo);
    b.store(hi);
}

// Calls f with the section count as a compile-time constant.
template <class F>
void with_sections(int sections, F &&f)
{
    switch (sections) {
    case 1: f(std::integral_constant<int, 1>{}); break;
    case 2: f(std::integral_constant<int, 2>{}); break;
    case 3: f(std::integral_constant<int, 3>{}); break;
    case 4: f(std::integral_constant<int, 4>{}); break;
    default: f(std::integral_constant<int, 5>{}); break;
    }
}

}  // namespace

void hb_upsample_twice(Halfband *lo, Halfband *hi, const float *in, float *out, int n)
{
    with_sections(lo->sections, [&](auto s1) {
        with_sections(hi->sections, [&](auto s2) { up_twice<decltype(s1)::value, decltype(s2)::value>(lo, hi, in, out, n); });
    });
}

void hb_downsample_twice(Halfband *lo, Halfband *hi, const float *in, float *out, int n)
{
    with_sections(lo->sections, [&](auto s1) {
        with_sections(hi->sections, [&](auto s2) { down_twice<decltype(s1)::value, decltype(s2)::value>(lo, hi, in, out, n); });
    });
}

const HalfbandDesign HB_STEEP = {5, STEEP_COEFS};
const HalfbandDesign HB_WIDE = {2, WIDE_COEFS};

void hb_init_up(Halfband *h, const HalfbandDesign &d) { load_coefs(h, d, true); }
void hb_init_down(Halfband *h, const HalfbandDesign &d) { load_coefs(h, d, false); }

void hb_reset(Halfband *h)
{
    memset(h->x1, 0, sizeof(h->x1));
    memset(h->y1, 0, sizeof(h->y1));
}

void hb_upsample(Halfband *h, const float *in, float *out, int n)
{
    with_sections(h->sections, [&](auto s) { up<decltype(s)::value>(h, in, out, n); });
}

void hb_downsample(Halfband *h, const float *in, float *out, int n)
{
    with_sections(h->sections, [&](auto s) { down<decltype(s)::value>(h, in, out, n); });
}

float hb_delay(const HalfbandDesign &d)
{
    // A first-order allpass (a + z^-1) / (1 + a z^-1) delays low frequencies by (1 - a) / (1 + a)
    // samples; branch A runs at the lower rate, two samples of the higher.
    float branch_a = 0.0f, branch_b = 0.0f;
    for (int s = 0; s < d.sections; s++) {
        branch_a += (1.0f - d.coefs[2 * s]) / (1.0f + d.coefs[2 * s]);
        branch_b += (1.0f - d.coefs[2 * s + 1]) / (1.0f + d.coefs[2 * s + 1]);
    }
    // The half-band is the mean of A (at z^2) and z^-1 B (at z^2): at DC both have unit gain, so
    // the delay is the mean of theirs.
    return 0.5f * (2.0f * branch_a + 2.0f * branch_b + 1.0f);
}
