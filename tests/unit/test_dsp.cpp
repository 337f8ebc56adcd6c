// The shared primitives: interpolation, one-pole, noise, biquad, lines, allpasses, pitch shifter.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/interp.h"
#include "dsp/line.h"
#include "dsp/noise.h"
#include "dsp/onepole.h"
#include "dsp/pitch.h"
#include "dsp/scan.h"

namespace {

// A Line that frees itself.
struct OwnedLine {
    Line l{};
    // gtest's ASSERT macros return from the enclosing function, which a constructor does not
    // permit, so a failed allocation is only recorded and the test body still runs.
    explicit OwnedLine(uint32_t maxlen) { EXPECT_TRUE(line_alloc(&l, maxlen)); }
    ~OwnedLine() { line_free(&l); }
};

// Gain in dB of a biquad at frequency f, measured with a sine after the transient.
float measured_db(Biquad b, float f, float sr)
{
    // The biquad comes in by value, so clearing and running it here leaves the caller's state
    // alone and keeps the designed coefficients.
    bq_reset(&b);
    // One second to settle, then one second measured. At whole-hertz probe frequencies that second
    // holds whole cycles, so a phase shift does not bias the two sums.
    const int settle = static_cast<int>(sr), count = static_cast<int>(sr);
    double in_e = 0.0, out_e = 0.0;
    for (int i = 0; i < settle + count; i++) {
        const float x = static_cast<float>(std::sin(2.0 * M_PI * f * i / sr));
        const float y = bq_run(&b, 0, x);
        if (i >= settle) {
            in_e += static_cast<double>(x) * x;
            out_e += static_cast<double>(y) * y;
        }
    }
    // These are energies, hence 10 and not 20 in front of the logarithm: half the amplitude is a
    // quarter of the energy, -6.02 dB.
    return static_cast<float>(10.0 * std::log10(out_e / in_e));
}

// Inverse of the xorshift step, to pick the state that draws a given word.
uint32_t unxor_left(uint32_t y, int s)
{
    // The low s bits of y are already those of x, and each pass makes s more bits right. With s =
    // 13 the start has 13, the first pass gives 26 and the second all 32; a further pass changes
    // nothing.
    uint32_t x = y;
    for (int i = 0; i < 32 / s + 1; i++) x = y ^ (x << s);
    return x;
}
uint32_t unxor_right(uint32_t y, int s)
{
    // The mirror case: the top s bits are right from the start and the correct part grows
    // downwards. With s = 17 one pass is enough.
    uint32_t x = y;
    for (int i = 0; i < 32 / s + 1; i++) x = y ^ (x >> s);
    return x;
}
// The generator shifts left 13, right 17, left 5, so the inverse has to undo the 5 first and the
// 13 last.
uint32_t xrand_preimage(uint32_t y) { return unxor_left(unxor_right(unxor_left(y, 5), 17), 13); }

}  // namespace

TEST(Herm, ReproducesAStraightLineAndHitsItsSamples)
{
    // The curve runs between the two middle samples, 1 at t = 0 and 2 at t = 1; the outer two only
    // shape its slopes.
    for (float t : {0.0f, 0.125f, 0.25f, 0.5f, 0.75f, 0.999f}) EXPECT_EQ(herm(0, 1, 2, 3, t), 1.0f + t) << t;
    EXPECT_EQ(herm(-3.0f, 0.7f, 9.0f, -2.0f, 0.0f), 0.7f);
    // A quadratic is reproduced too (Catmull-Rom is exact to second order in the middle).
    EXPECT_NEAR(herm(1.0f, 0.0f, 1.0f, 4.0f, 0.5f), 0.25f, 1e-6f);
}

TEST(OnePole, CutoffGivesItsTimeConstant)
{
    // A step through s += (x - s)(1 - c) reaches 1 - 1/e after 1/(2 pi fc) seconds.
    const float sr = 48000.0f, fc = 100.0f;
    const float c = op_coef(fc, sr);
    // 48000 / (2 pi 100) is 76.39, rounded to 76 steps. The loop leaves s = 1 - c^76, about 0.6302
    // for c = exp(-2 pi fc / sr), against the ideal 0.6321. The rounding alone uses nearly all of
    // the 2e-3 tolerance.
    const int tau = static_cast<int>(std::lround(sr / (2.0 * M_PI * fc)));
    float s = 0.0f;
    for (int i = 0; i < tau; i++) s += (1.0f - s) * (1.0f - c);
    EXPECT_NEAR(s, 1.0f - std::exp(-1.0f), 2e-3f);
}

TEST(Noise, XorshiftSequenceFromTheSeed)
{
    // The seed must not be zero: each step only xors in shifted copies of the state, so zero would
    // stay zero.
    uint32_t s = 2654435769u;
    uint64_t ref = 2654435769u;  // the same steps done in 64 bits, truncated by hand
    for (int i = 0; i < 1000; i++) {
        // The mask drops what a 32-bit shift would lose. Left in, those high bits would come back
        // down in the shift right by 17, which itself needs no mask.
        ref ^= (ref << 13) & 0xFFFFFFFFu;
        ref ^= ref >> 17;
        ref ^= (ref << 5) & 0xFFFFFFFFu;
        const uint32_t x = xrand(&s);
        ASSERT_EQ(x, static_cast<uint32_t>(ref)) << i;
        // The word returned is also the new state, which is why a preimage of a word can serve as
        // a state.
        ASSERT_EQ(s, x);
    }
}

TEST(Noise, Rnd01StaysBelowOne)
{
    // The largest draw: the state whose next word is all ones.
    uint32_t s = xrand_preimage(0xFFFFFFFFu);
    // The check draws from a copy, because s itself must still be one step before the all-ones
    // word when rnd01 uses it.
    uint32_t probe = s;
    ASSERT_EQ(xrand(&probe), 0xFFFFFFFFu);
    const float top = rnd01(&s);
    EXPECT_LT(top, 1.0f);
    // This is 1 - 2^-24, the top 24 bits of the word over 2^24. Converting all 32 bits to float
    // would round the largest word up to exactly 1.
    EXPECT_EQ(top, 16777215.0f / 16777216.0f);

    uint32_t z = xrand_preimage(0x000000FFu);  // low bits only: draws exactly 0
    EXPECT_EQ(rnd01(&z), 0.0f);

    uint32_t st = 2654435769u;
    double sum = 0.0;
    for (int i = 0; i < 100000; i++) {
        const float v = rnd01(&st);
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
        sum += v;
    }
    // The mean of 100000 uniform draws has a standard deviation of about 0.0009, so 0.01 leaves a
    // wide margin.
    EXPECT_NEAR(sum / 100000.0, 0.5, 0.01);
}

TEST(Biquad, DesignIsCachedByItsArguments)
{
    Biquad b{};
    // key[0] holds the filter kind. Setting it to -1, which is no kind used here, keeps a zeroed
    // struct from passing for a cached design.
    b.key[0] = -1.0f;
    bq_design(&b, BQ_LP, 1000.0f, 0.707f, 0.0f, 48000.0f);
    const Biquad first = b;
    b.b0 = 12345.0f;  // a recomputation would overwrite this
    bq_design(&b, BQ_LP, 1000.0f, 0.707f, 0.0f, 48000.0f);
    EXPECT_EQ(b.b0, 12345.0f);
    // With the planted value taken out again, the byte comparison shows that the repeated call
    // changed no other field either.
    b.b0 = first.b0;
    EXPECT_EQ(0, std::memcmp(&b, &first, sizeof(Biquad)));

    // db is part of the key even where the kind ignores it.
    b.b0 = 12345.0f;
    bq_design(&b, BQ_LP, 1000.0f, 0.707f, 3.0f, 48000.0f);
    EXPECT_EQ(b.b0, first.b0);
    EXPECT_EQ(b.key[3], 3.0f);

    // A NaN argument never matches, so it is recomputed each time.
    bq_design(&b, BQ_LP, NAN, 0.707f, 0.0f, 48000.0f);
    // Whatever a NaN cutoff designs, a number or NaN, it compares unequal to this marker, so the
    // marker survives only if the second call is skipped.
    b.b0 = 12345.0f;
    bq_design(&b, BQ_LP, NAN, 0.707f, 0.0f, 48000.0f);
    EXPECT_NE(b.b0, 12345.0f);
}

TEST(Biquad, RedesignKeepsTheStateAndResetKeepsTheCoefficients)
{
    Biquad b{};
    b.key[0] = -1.0f;
    bq_design(&b, BQ_LP, 1000.0f, 0.707f, 0.0f, 48000.0f);
    for (int i = 0; i < 10; i++) {
        bq_run(&b, 0, 1.0f);
        bq_run(&b, 1, -0.5f);
    }
    const float z1 = b.z1[0], z2r = b.z2[1];
    // Without this, a filter that had stored nothing would pass the checks below with zeros on
    // both sides.
    ASSERT_NE(z1, 0.0f);
    // Both kind and cutoff change, so the coefficients are certainly recomputed while the memory
    // of each channel has to carry over.
    bq_design(&b, BQ_HP, 500.0f, 0.707f, 0.0f, 48000.0f);
    EXPECT_EQ(b.z1[0], z1);
    EXPECT_EQ(b.z2[1], z2r);
    const float b0 = b.b0;
    bq_reset(&b);
    EXPECT_EQ(b.z1[0], 0.0f);
    EXPECT_EQ(b.z1[1], 0.0f);
    EXPECT_EQ(b.z2[0], 0.0f);
    EXPECT_EQ(b.z2[1], 0.0f);
    EXPECT_EQ(b.b0, b0);
}

TEST(Biquad, CutoffIsClampedButTheKeyKeepsTheArgument)
{
    const float sr = 48000.0f;
    // The limits are 10 Hz and about 0.45 of the sample rate, 21600 Hz here. The upper one is
    // written as the exact float factor because the coefficients are compared for equality.
    struct Case {
        float fc, designed_at;
    } cases[] = {{5.0f, 10.0f}, {-100.0f, 10.0f}, {30000.0f, 0.449999988f * sr}};
    for (const Case &c : cases) {
        Biquad got{}, ref{};
        got.key[0] = ref.key[0] = -1.0f;
        bq_design(&got, BQ_HP, c.fc, 0.707f, 0.0f, sr);
        bq_design(&ref, BQ_HP, c.designed_at, 0.707f, 0.0f, sr);
        // The key has to hold the raw argument: with the clamped 10 in it, a repeated call with 5
        // would never match and would redesign each time.
        EXPECT_EQ(got.key[1], c.fc);
        EXPECT_EQ(got.b0, ref.b0) << c.fc;
        EXPECT_EQ(got.b1, ref.b1) << c.fc;
        EXPECT_EQ(got.a1, ref.a1) << c.fc;
        EXPECT_EQ(got.a2, ref.a2) << c.fc;
    }
}

TEST(Biquad, UnknownKindsDesignTheLowPass)
{
    Biquad lp{}, odd{};
    lp.key[0] = odd.key[0] = -1.0f;
    bq_design(&lp, BQ_LP, 2000.0f, 0.9f, 0.0f, 44100.0f);
    bq_design(&odd, 7, 2000.0f, 0.9f, 0.0f, 44100.0f);
    // The key stores 7 and not the kind fallen back to, so a later low-pass request with the same
    // numbers does not match this key.
    EXPECT_EQ(odd.key[0], 7.0f);
    EXPECT_EQ(odd.b0, lp.b0);
    EXPECT_EQ(odd.b1, lp.b1);
    EXPECT_EQ(odd.b2, lp.b2);
    EXPECT_EQ(odd.a1, lp.a1);
    EXPECT_EQ(odd.a2, lp.a2);
}

TEST(Biquad, ZeroDecibelPeakAndShelvesAreFlat)
{
    const float sr = 48000.0f;
    for (int type : {BQ_PEAK, BQ_LSHELF, BQ_HSHELF}) {
        Biquad b{};
        b.key[0] = -1.0f;
        bq_design(&b, type, 1200.0f, 0.8f, 0.0f, sr);
        // A = 1: numerator and denominator coincide.
        EXPECT_NEAR(b.b0, 1.0f, 1e-6f) << type;
        // With b0 at 1 and the other two pairs equal, the transfer function cancels to 1, which
        // the sine measurements then confirm below, at and far above the corner.
        EXPECT_NEAR(b.b1, b.a1, 1e-6f) << type;
        EXPECT_NEAR(b.b2, b.a2, 1e-6f) << type;
        for (float f : {50.0f, 1200.0f, 15000.0f}) EXPECT_NEAR(measured_db(b, f, sr), 0.0f, 0.01f) << type << " " << f;
    }
}

TEST(Biquad, MeasuredResponses)
{
    const float sr = 48000.0f;
    // Each row gives a design, a probe frequency and the gain expected there. With Q = 1/sqrt(2)
    // the cutoff lies at half power, 10 log10(0.5) = -3.01 dB. At 8 kHz the tangent ratio is
    // 0.57735 / 0.06554 = 8.81, whose fourth power is about 6021, hence -37.80 dB; without the
    // bilinear warping it would be about -36.1.
    struct Case {
        int type;
        float fc, q, db, probe, want_db, tol;
    } cases[] = {
        {BQ_LP, 1000.0f, 0.70710678f, 0.0f, 1000.0f, -3.01f, 0.05f},
        {BQ_LP, 1000.0f, 0.70710678f, 0.0f, 100.0f, 0.0f, 0.05f},
        // Bilinear Butterworth: 1 / (1 + (tan(pi f / sr) / tan(pi fc / sr))^4) at 8 kHz.
        {BQ_LP, 1000.0f, 0.70710678f, 0.0f, 8000.0f, -37.80f, 0.05f},
        {BQ_HP, 200.0f, 0.70710678f, 0.0f, 200.0f, -3.01f, 0.05f},
        {BQ_HP, 200.0f, 0.70710678f, 0.0f, 5000.0f, 0.0f, 0.05f},
        {BQ_PEAK, 1000.0f, 1.0f, 6.0f, 1000.0f, 6.0f, 0.05f},
        {BQ_PEAK, 1000.0f, 1.0f, -9.0f, 1000.0f, -9.0f, 0.05f},
        {BQ_LSHELF, 300.0f, 0.70710678f, 6.0f, 20.0f, 6.0f, 0.1f},
        {BQ_LSHELF, 300.0f, 0.70710678f, 6.0f, 10000.0f, 0.0f, 0.1f},
        {BQ_HSHELF, 3000.0f, 0.70710678f, -6.0f, 15000.0f, -6.0f, 0.3f},
        {BQ_HSHELF, 3000.0f, 0.70710678f, -6.0f, 50.0f, 0.0f, 0.1f},
    };
    for (const Case &c : cases) {
        Biquad b{};
        b.key[0] = -1.0f;
        bq_design(&b, c.type, c.fc, c.q, c.db, sr);
        EXPECT_NEAR(measured_db(b, c.probe, sr), c.want_db, c.tol) << c.type << " at " << c.probe;
    }
}

TEST(Biquad, ChannelsAreIndependent)
{
    Biquad b{};
    b.key[0] = -1.0f;
    bq_design(&b, BQ_LP, 500.0f, 0.707f, 0.0f, 48000.0f);
    // The copy is taken after the design and before the first sample, so both start with the same
    // coefficients and empty state. Only b then gets input on channel 1.
    Biquad mono = b;
    for (int i = 0; i < 100; i++) {
        const float x = (i % 7) * 0.1f;
        EXPECT_EQ(bq_run(&b, 0, x), bq_run(&mono, 0, x));
        bq_run(&b, 1, 1.0f);  // the right channel does not disturb the left
    }
}

TEST(Line, CapacityIsTheSmallestPowerOfTwoWithMargin)
{
    // The capacity is the smallest power of two not below maxlen + 64: 100 needs 164 and gets 256,
    // 16320 fits 16384 exactly, and one more sample doubles it.
    struct Case {
        uint32_t maxlen, cap;
    } cases[] = {{0, 64}, {1, 128}, {64, 128}, {100, 256}, {16320, 16384}, {16321, 32768}, {65472, 65536}};
    for (const Case &c : cases) {
        OwnedLine o(c.maxlen);
        EXPECT_EQ(o.l.mask + 1, c.cap) << c.maxlen;
        EXPECT_EQ(o.l.len, static_cast<int32_t>(c.maxlen));
        for (uint32_t i = 0; i <= o.l.mask; i++) ASSERT_EQ(o.l.buf[i], 0.0f);
    }
}

TEST(Line, ClearKeepsMaskAndLength)
{
    OwnedLine o(100);
    for (uint32_t i = 0; i <= o.l.mask; i++) o.l.buf[i] = 1.0f;
    // A length other than the allocated 100 shows that clearing does not put the original one
    // back.
    o.l.len = 37;
    line_clear(&o.l);
    EXPECT_EQ(o.l.mask, 255u);
    EXPECT_EQ(o.l.len, 37);
    for (uint32_t i = 0; i <= o.l.mask; i++) ASSERT_EQ(o.l.buf[i], 0.0f);
}

TEST(Line, ReadsBehindTheWriteIndexAcrossItsWrap)
{
    OwnedLine o(0);  // 64 samples
    // The index passes zero at i = 16. The capacity divides 2^32, so the masked position just goes
    // from 63 to 0 there, as at any other lap.
    uint32_t w = 0xFFFFFFF0u;  // the unmasked index wraps inside this run
    for (int i = 0; i < 100; i++, w++) {
        line_wr(&o.l, w, static_cast<float>(i));
        if (i >= 5) {
            // A delay of 0 returns the sample just stored, so the write has to come before the
            // read in each step.
            ASSERT_EQ(line_rd(&o.l, w, 0), static_cast<float>(i));
            ASSERT_EQ(line_rd(&o.l, w, 1), static_cast<float>(i - 1));
            ASSERT_EQ(line_rd(&o.l, w, 5), static_cast<float>(i - 5));
        }
    }
}

TEST(Allpass, ImpulseResponse)
{
    OwnedLine o(3);
    o.l.len = 3;
    std::vector<float> y;
    // For gain g the impulse gives -g at once, then (1 - g^2) g^k every len samples: -0.5, 0.75,
    // 0.375, 0.1875. All are exact in binary, so equality can be tested.
    for (uint32_t w = 0; w < 31; w++) y.push_back(ap(&o.l, w, w == 0 ? 1.0f : 0.0f, 0.5f));
    const float want[] = {-0.5f, 0, 0, 0.75f, 0, 0, 0.375f, 0, 0, 0.1875f};
    for (int i = 0; i < 10; i++) EXPECT_EQ(y[i], want[i]) << i;
    for (int i = 6; i + 3 < 31; i += 3) EXPECT_EQ(y[i + 3], 0.5f * y[i]) << i;

    // An allpass keeps the energy of its input.
    double e = 0.0;
    OwnedLine p(7);
    p.l.len = 7;
    for (uint32_t w = 0; w < 4000; w++) {
        const float v = ap(&p.l, w, w == 0 ? 1.0f : 0.0f, 0.6f);
        e += static_cast<double>(v) * v;
    }
    // For g = 0.6 the first output carries 0.36 and the repeats 0.64^2 / (1 - 0.36) = 0.64,
    // together 1. With a delay of 7, 4000 samples hold over 500 repeats, so the missing tail is
    // negligible.
    EXPECT_NEAR(e, 1.0, 1e-5);
}

TEST(Allpass, ZeroGainIsAPureDelay)
{
    OwnedLine o(10);
    o.l.len = 10;
    for (uint32_t w = 0; w < 40; w++) {
        // The input starts at 1, not 0, so the first delayed sample, 1 at w = 10, can be told from
        // the zeros the line was filled with.
        const float y = ap(&o.l, w, static_cast<float>(w + 1), 0.0f);
        EXPECT_EQ(y, w < 10 ? 0.0f : static_cast<float>(w - 9));
    }
}

TEST(Allpass, ModulatedAtAnIntegerDelayEqualsThePlainOne)
{
    for (int d : {1, 2, 17, 191}) {
        OwnedLine a(static_cast<uint32_t>(d)), m(static_cast<uint32_t>(d));
        a.l.len = d;
        uint32_t s = 12345u;
        // The counter wraps after 256 of the 2000 samples, so both versions are also compared
        // across the wrap.
        uint32_t w = 0xFFFFFF00u;
        for (int i = 0; i < 2000; i++, w++) {
            const float x = rnd01(&s) - 0.5f;
            // The plain version takes its delay from len, the modulated one from its last
            // argument. With a zero fraction the neighbouring sample must contribute nothing at
            // all, as the match is exact.
            ASSERT_EQ(ap(&a.l, w, x, -0.7f), ap_mod(&m.l, w, x, -0.7f, static_cast<float>(d))) << d << " " << i;
        }
    }
}

TEST(Allpass, ModulatedInterpolatesLinearly)
{
    // With g = 0 the output is the input delayed by d, linearly interpolated.
    OwnedLine o(20);
    for (uint32_t w = 0; w < 30; w++) {
        const float y = ap_mod(&o.l, w, static_cast<float>(w), 0.0f, 5.25f);
        // A delay of 5.25 mixes the samples 5 and 6 behind with weights 0.75 and 0.25. At w = 6
        // that is 0.75 * 1 + 0.25 * 0 = 0.75; earlier reads reach samples not yet written.
        if (w >= 6) {
            EXPECT_FLOAT_EQ(y, static_cast<float>(w) - 5.25f);
        }
    }
}

TEST(RdHerm, IntegerAndHalfDelays)
{
    std::vector<float> b(64);
    uint32_t s = 99u;
    for (float &v : b) v = rnd01(&s);
    const uint32_t mask = 63;
    // Small w makes w - d go below zero, which unsigned arithmetic and the mask turn into the
    // right slot: w = 1, d = 3 reads slot 62.
    for (uint32_t w : {0u, 1u, 10u, 63u}) {
        for (int d = 0; d < 60; d++)
            ASSERT_EQ(rd_herm(b.data(), mask, w, static_cast<float>(d)), b[(w - d) & mask]) << w << " " << d;
        // 2.5 behind: between the samples 3 and 2 behind w, from the 4 around them.
        const float want = herm(b[(w - 4) & mask], b[(w - 3) & mask], b[(w - 2) & mask], b[(w - 1) & mask], 0.5f);
        EXPECT_EQ(rd_herm(b.data(), mask, w, 2.5f), want) << w;
    }
    // On a ramp the half-sample read is the midpoint.
    std::vector<float> ramp(64);
    for (int i = 0; i < 64; i++) ramp[i] = static_cast<float>(i);
    EXPECT_FLOAT_EQ(rd_herm(ramp.data(), mask, 40, 2.5f), 37.5f);
}

TEST(Pitch, DelaySequenceFromTheZeroState)
{
    // Pitch contains its whole sample buffer, so the tests keep it on the heap and not on the
    // stack.
    auto ps = std::make_unique<Pitch>();
    std::memset(ps.get(), 0, sizeof(Pitch));
    const float win = 2048.0f;
    for (int call = 1; call <= 2049 + 5; call++) {
        // At ratio 2 the read position gains one sample per call, so d falls by 1. From 0 it would
        // go to -1, and adding the window makes it 2047; call 2048 reaches 0 and call 2049 is back
        // at 2047.
        ps_run(ps.get(), 0.0f, 2.0f, win);
        // 2047 after the first call, one less per call, back to 2047 at call win + 1.
        const int want = call <= 2048 ? 2048 - call : 2048 - (call - 2048);
        ASSERT_EQ(ps->d, static_cast<float>(want)) << call;
        ASSERT_GE(ps->d, 0.0f);
        ASSERT_LT(ps->d, win);
    }
    EXPECT_EQ(ps->w, 2054u);
}

TEST(Pitch, ConstantInBecomesConstantOut)
{
    for (float win : {2048.0f, 2400.0f}) {
        auto ps = std::make_unique<Pitch>();
        std::memset(ps.get(), 0, sizeof(Pitch));
        // This covers the longest delay plus neighbouring samples for interpolation, so the
        // checked calls no longer read the zeros from the memset.
        const int fill = static_cast<int>(win) + 2;
        for (int i = 0; i < fill; i++) ps_run(ps.get(), 0.25f, 2.0f, win);
        // A constant comes out unchanged only if the weights on everything read sum to 1 at each
        // d. 20000 calls take d through its full window more than eight times.
        for (int i = 0; i < 20000; i++) ASSERT_NEAR(ps_run(ps.get(), 0.25f, 2.0f, win), 0.25f, 1e-6f) << i;
    }
}

TEST(Pitch, ShiftsASineUpAnOctave)
{
    auto ps = std::make_unique<Pitch>();
    std::memset(ps.get(), 0, sizeof(Pitch));
    const double sr = 48000.0, f = 220.0;
    std::vector<float> y;
    for (int i = 0; i < 48000; i++) y.push_back(ps_run(ps.get(), static_cast<float>(std::sin(2 * M_PI * f * i / sr)), 2.0f, 2400.0f));
    // Energy at 2f against energy at f (single-bin DFT over the last half second).
    auto bin = [&](double fr) {
        // The 24000 samples hold 110 cycles of 220 Hz and 220 cycles of 440 Hz. With whole cycles
        // of both, neither tone leaks into the other's bin.
        double re = 0, im = 0;
        for (int i = 24000; i < 48000; i++) {
            re += y[i] * std::cos(2 * M_PI * fr * i / sr);
            im += y[i] * std::sin(2 * M_PI * fr * i / sr);
        }
        return re * re + im * im;
    };
    EXPECT_GT(bin(2 * f), 100.0 * bin(f));
}

TEST(Pitch, RunsOnAcrossTheCounterWrap)
{
    // Read positions come from the masked counter, so its 32-bit wrap changes nothing.
    auto ps = std::make_unique<Pitch>();
    // With the buffer already at the input's value no fill is needed, and a read from any slot
    // gives -0.5.
    for (float &v : ps->buf) v = -0.5f;
    ps->w = 0xFFFFFF00u;
    ps->d = 100.0f;
    for (int i = 0; i < 5000; i++) ASSERT_NEAR(ps_run(ps.get(), -0.5f, 2.0f, 2048.0f), -0.5f, 1e-6f) << i;
    // The counter starts 256 short of the wrap, so 5000 calls leave it at 4744.
    EXPECT_EQ(ps->w, 5000u - 256u);
}

// The block scans against plain loops, over lengths around the four-sample step and values that
// test the edges: zeros of both signs, subnormals, the largest finite value, infinities and NaN.
TEST(Scan, PeaksAndSanityMatchPlainLoops)
{
    // The pair 1e5 and -1.00001e5 brackets the limit used below: the first still passes, the
    // second just fails.
    const float specials[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 0.5f, -0.75f, 3.40282347e+38f, -3.40282347e+38f,
                              1e5f, -1.00001e5f, INFINITY, -INFINITY, NAN};
    std::mt19937 rng(7);
    std::uniform_int_distribution<size_t> pick(0, std::size(specials) - 1);
    // Lengths 0 to 19 give zero to four whole steps of four samples, each with every possible
    // remainder.
    for (int n = 0; n <= 19; n++)
        for (int round = 0; round < 40; round++) {
            std::vector<float> L(static_cast<size_t>(n)), R(static_cast<size_t>(n));
            for (int i = 0; i < n; i++) {
                L[static_cast<size_t>(i)] = specials[pick(rng)];
                R[static_cast<size_t>(i)] = specials[pick(rng)];
            }
            // The comparison is written as <= so that NaN, for which it is false, counts as out of
            // range just like an infinity.
            bool plain_sane = true;
            for (int i = 0; i < n; i++)
                plain_sane = plain_sane && std::fabs(L[static_cast<size_t>(i)]) <= 1e5f && std::fabs(R[static_cast<size_t>(i)]) <= 1e5f;
            EXPECT_EQ(all_within(L.data(), R.data(), n, 1e5f), plain_sane) << n;
            // Peaks are taken of blocks without NaN.
            for (int i = 0; i < n; i++) {
                if (std::isnan(L[static_cast<size_t>(i)])) L[static_cast<size_t>(i)] = -0.0f;
                if (std::isnan(R[static_cast<size_t>(i)])) R[static_cast<size_t>(i)] = 1e-40f;
            }
            // The scan carries on from the peaks passed in, so the left one starts at a value that
            // varies by round, from 0 to about 0.244. It must survive when the block is empty or
            // quieter.
            float plain_l = 0.25f * round / 40.0f, plain_r = 0.0f;
            for (int i = 0; i < n; i++) {
                plain_l = std::max(plain_l, std::fabs(L[static_cast<size_t>(i)]));
                plain_r = std::max(plain_r, std::fabs(R[static_cast<size_t>(i)]));
            }
            float l = 0.25f * round / 40.0f, r = 0.0f;
            abs_peaks(L.data(), R.data(), n, l, r);
            // The bits are compared because 0.0 == -0.0: a peak that kept the sign of a negative
            // zero would pass an ordinary equality check.
            EXPECT_EQ(std::bit_cast<uint32_t>(l), std::bit_cast<uint32_t>(plain_l)) << n;
            EXPECT_EQ(std::bit_cast<uint32_t>(r), std::bit_cast<uint32_t>(plain_r)) << n;
        }
}
