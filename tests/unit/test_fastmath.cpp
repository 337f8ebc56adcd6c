// The engine's own tanhf, tanf, log10f and powf(10, x): worst error against the
// library over a dense sweep of every binade of the domain, and the special values; the sine
// alone against the sine and cosine pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>

#include "dsp/fastmath.h"
#include "dsp/sincos_avx2.h"

namespace {

float from_bits(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

uint32_t bits_of(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

struct Sweep {
    const char *name;
    float lo, hi;  // same sign; the sweep walks the bit patterns from lo to hi
    float (*fast)(float);
    float (*lib)(float);
};

float pow10_lib(float x) { return powf(10.0f, x); }
float exp_fast(float x) { return _mm_cvtss_f32(fm_exp_ps(_mm_set_ss(x))); }
float exp_lib(float x) { return expf(x); }

// Every 997th float (a prime stride, so the mantissas vary) of each domain: ~1e6 points each.
TEST(FastMath, WorstRelativeErrorAgainstTheLibraryIsUnder1e6)
{
    const Sweep sweeps[] = {
        {"tanh+", 0.0f, 12.0f, fm_tanhf, tanhf},
        {"tanh-", -0.0f, -12.0f, fm_tanhf, tanhf},
        {"log10", 1.17549435e-38f, 3.40282347e+38f, fm_log10f, log10f},
        {"exp10+", 0.0f, 38.0f, fm_exp10f, pow10_lib},
        {"exp10-", -0.0f, -37.0f, fm_exp10f, pow10_lib},
        {"exp+", 0.0f, 88.0f, exp_fast, exp_lib},
        {"exp-", -0.0f, -87.0f, exp_fast, exp_lib},
    };
    for (const Sweep &s : sweeps) {
        double worst = 0.0;
        float worst_x = 0.0f;
        for (uint64_t u = bits_of(s.lo); u <= bits_of(s.hi); u += 997) {
            const float x = from_bits(static_cast<uint32_t>(u));
            const double want = s.lib(x), got = s.fast(x);
            const double err = want == got ? 0.0 : std::fabs(got - want) / std::fabs(want);
            if (!(err <= worst)) {
                worst = err;
                worst_x = x;
            }
        }
        EXPECT_LT(worst, 1e-6) << s.name << " at " << worst_x;
    }
}

// The pre-warping tangent against the correctly rounded one (double tan, rounded once) over the
// whole range a filter asks for: within one float step, where the C libraries' tanf differ by one.
TEST(FastMath, TangentIsWithinOneUlpOfTheCorrectlyRoundedOne)
{
    int worst = 0;
    float worst_x = 0.0f;
    for (uint32_t u = bits_of(1e-7f); u <= bits_of(1.5707f); u += 97) {
        const float x = from_bits(u);
        const int32_t d = static_cast<int32_t>(bits_of(fm_tanf(x))) -
                          static_cast<int32_t>(bits_of(static_cast<float>(std::tan(static_cast<double>(x)))));
        if (std::abs(d) > worst) {
            worst = std::abs(d);
            worst_x = x;
        }
    }
    EXPECT_LE(worst, 1) << "at " << worst_x;
    EXPECT_EQ(fm_tanf(0.0f), 0.0f);
}

// The sine alone gives the bits of the sine and cosine pair's sine, lane for lane: both lanes on
// one polynomial, and one lane on each (angles a quarter turn or less apart straddle a boundary).
TEST(FastMath, SineAloneMatchesTheSineOfThePair)
{
    const float offsets[] = {0.0f, 1e-3f, 0.4f, 0.785f, 1.5707964f};
    int differences = 0;
    for (const float offset : offsets)
        for (uint32_t u = 0; u <= bits_of(6.2831855f); u += 4099) {
            const float x = from_bits(u), y = fminf(x + offset, 6.2831855f);
            const __m128 angles = _mm_setr_ps(x, y, y, x);
            __m128 s, c;
            fm_sincos_ps(angles, &s, &c);
            const __m128 alone = fm_sin_ps(angles);
            if (memcmp(&s, &alone, sizeof s) != 0) differences++;
        }
    EXPECT_EQ(differences, 0);
}

TEST(FastMath, SpecialValues)
{
    EXPECT_TRUE(std::isnan(fm_tanhf(NAN)));
    EXPECT_TRUE(std::isnan(fm_log10f(NAN)));
    EXPECT_TRUE(std::isnan(fm_exp10f(NAN)));
    EXPECT_EQ(fm_tanhf(INFINITY), 1.0f);
    EXPECT_EQ(fm_tanhf(-INFINITY), -1.0f);
    EXPECT_EQ(fm_tanhf(1e30f), 1.0f);
    EXPECT_EQ(fm_tanhf(0.0f), 0.0f);
    EXPECT_TRUE(std::signbit(fm_tanhf(-0.0f)));
    EXPECT_EQ(fm_log10f(INFINITY), INFINITY);
    EXPECT_EQ(fm_log10f(1.0f), 0.0f);
    EXPECT_EQ(fm_exp10f(0.0f), 1.0f);  // no gain change reads as exactly unity
    // The four lanes are independent.
    const __m128 t = fm_tanh_ps(_mm_setr_ps(0.25f, -3.0f, NAN, 0.75f));
    float lanes[4];
    _mm_storeu_ps(lanes, t);
    EXPECT_EQ(lanes[0], fm_tanhf(0.25f));
    EXPECT_EQ(lanes[1], fm_tanhf(-3.0f));
    EXPECT_TRUE(std::isnan(lanes[2]));
    EXPECT_EQ(lanes[3], fm_tanhf(0.75f));
}

}  // namespace

// The AVX2 sines and cosines are the SSE2 ones bit for bit: a dense sweep over the oscillators'
// angles, angles far out, both zeros, infinities and NaN, in calls of every length up to 9.
TEST(FastMath, WideSinesAndCosinesMatchTheSse2OnesBitForBit)
{
    if (!avx2_available()) GTEST_SKIP() << "this processor has no AVX2";
    std::vector<float> angles;
    for (float a = -20.0f; a < 20.0f; a += 0.000123f) angles.push_back(a);
    for (float a : {0.0f, -0.0f, 1e6f, -3e7f, 1e30f, INFINITY, -INFINITY, NAN, 6.28318548f, 1.57079637f, 3.14159274f})
        angles.push_back(a);
    std::vector<float> sines(angles.size()), cosines(angles.size());
    for (size_t at = 0, count = 1; at < angles.size(); at += count, count = count % 9 + 1) {
        const int n = static_cast<int>(std::min(count, angles.size() - at));
        sincos_avx2(angles.data() + at, sines.data() + at, cosines.data() + at, n);
    }
    // The sines alone, in calls of other lengths: runs of one quadrant take one polynomial.
    std::vector<float> only(angles.size());
    for (size_t at = 0, count = 4; at < angles.size(); at += count, count = count % 13 + 1)
        sin_avx2(angles.data() + at, only.data() + at, static_cast<int>(std::min(count, angles.size() - at)));
    for (size_t i = 0; i < angles.size(); i++) {
        __m128 s, c;
        fm_sincos_ps(_mm_set_ss(angles[i]), &s, &c);
        const float want_s = _mm_cvtss_f32(s), want_c = _mm_cvtss_f32(c), sine_alone = only[i];
        ASSERT_EQ(std::memcmp(&want_s, &sines[i], sizeof(float)), 0) << angles[i] << ": " << want_s << " " << sines[i];
        ASSERT_EQ(std::memcmp(&want_c, &cosines[i], sizeof(float)), 0) << angles[i] << ": " << want_c << " " << cosines[i];
        ASSERT_EQ(std::memcmp(&want_s, &sine_alone, sizeof(float)), 0) << angles[i] << ": " << want_s << " " << sine_alone;
    }
}
