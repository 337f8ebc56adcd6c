// Amp stage: tone stack, LoFi reducer, drive voicings, cabinets, the reset after a
// fault, and a cabinet change through the chain. Responses are measured with sines, in dB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "api/engine.h"
#include "effects/amp.h"
#include "testkit/audio.h"
#include "testkit/mod_stage.h"  // noise()
#include "testkit/params.h"
#include "testkit/stage_test.h"
#include "testkit/tone.h"

namespace {

constexpr double SR = 48000.0;

// An amp alone, driven with the controls of a parameter block (the library's defaults).
class Amp : public ::testing::Test {
protected:
    ::Amp a{};
    Params p = dry_params();

    void SetUp() override { fresh(); }
    void fresh()
    {
        amp_init(&a, static_cast<int>(SR));
        p = dry_params();
    }
    void set(int index, float v) { p[static_cast<size_t>(index)] = v; }
    AmpControls controls() const
    {
        return {p[P_AMP_GAIN], p[P_AMP_BASS], p[P_AMP_MID], p[P_AMP_TREBLE], p[P_AMP_LEVEL]};
    }
    // The amp over x on both channels in blocks; returns the left output, which the right must equal.
    std::vector<float> run(const std::vector<float> &x, int type, int cab, int block_frames = 256)
    {
        std::vector<float> L(x), R(x);
        for (size_t at = 0; at < x.size(); at += static_cast<size_t>(block_frames)) {
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block_frames), x.size() - at));
            amp_process(&a, type, cab, false, controls(), L.data() + at, R.data() + at, n);
        }
        EXPECT_EQ(L, R);
        return L;
    }

    // Gain in dB at `freq` once the filters have settled (second half of one second).
    double response_db(double freq, int type, int cab, double amp = 0.25)
    {
        const int n = static_cast<int>(SR);
        const std::vector<float> x = sine_wave(freq, SR, n, amp);
        const std::vector<float> y = run(x, type, cab);
        return to_db(tone_amp(y.data() + n / 2, n / 2, freq, SR) / tone_amp(x.data() + n / 2, n / 2, freq, SR));
    }
};

// LoFi at drive 0 only quantises to 1/32768, which makes it a near-transparent
// path for measuring what follows it: the tone stack and the cabinet.
std::vector<float> quantised(const std::vector<float> &x, float steps)
{
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); i++) y[i] = roundf(x[i] * steps) / steps;
    return y;
}

TEST_F(Amp, ToneStackIsFlatAtHalfAndCabinetZeroIsBypassed)
{
    const std::vector<float> x = noise(4096, 7u, 0.8f);
    const std::vector<float> expect = quantised(x, 32768.0f);
    EXPECT_EQ(run(x, AMP_LOFI, 0), expect);
    // Once designed and run, the cabinet sections keep their coefficients and
    // state but do not run at cabinet 0.
    EXPECT_NE(run(x, AMP_LOFI, 4), expect);
    EXPECT_EQ(run(x, AMP_LOFI, 0), expect);
    // Indices outside 1..4 select no cabinet either.
    EXPECT_EQ(run(x, AMP_LOFI, 9), expect);
    EXPECT_EQ(run(x, AMP_LOFI, -3), expect);
}

TEST_F(Amp, ToneStackBandsReachTwelveDecibels)
{
    struct Case {
        int control;
        float value;
        double freq, expect_db, tol_db;
    } cases[] = {
        {P_AMP_BASS, 0.0f, 30, -12, 0.1},    {P_AMP_BASS, 1.0f, 30, 12, 0.1},
        {P_AMP_BASS, 0.0f, 150, -6, 0.05},   {P_AMP_BASS, 0.0f, 5000, 0, 0.05},
        {P_AMP_MID, 0.0f, 750, -12, 0.02},   {P_AMP_MID, 1.0f, 750, 12, 0.02},
        {P_AMP_MID, 1.0f, 30, 0, 0.1},       {P_AMP_MID, 1.0f, 16000, 0, 0.1},
        {P_AMP_TREBLE, 0.0f, 16000, -12, 0.05}, {P_AMP_TREBLE, 1.0f, 16000, 12, 0.05},
        {P_AMP_TREBLE, 1.0f, 3200, 6, 0.05}, {P_AMP_TREBLE, 1.0f, 100, 0, 0.05},
        // Out of range controls are clamped to the ends.
        {P_AMP_MID, -3.0f, 750, -12, 0.02},  {P_AMP_MID, 7.0f, 750, 12, 0.02},
    };
    for (const Case &c : cases) {
        fresh();
        set(c.control, c.value);
        EXPECT_NEAR(response_db(c.freq, AMP_LOFI, 0), c.expect_db, c.tol_db)
            << "control " << c.control << " = " << c.value << " at " << c.freq << " Hz";
    }
}

TEST_F(Amp, LoFiHoldsAndQuantises)
{
    struct Case {
        float drive;
        int held;     // samples each captured value lasts
        float steps;  // quantisation steps per unit
    } cases[] = {{0.0f, 1, 32768.0f}, {1.0f, 16, 16.0f}};
    const std::vector<float> x = noise(1000, 3u, 0.9f);
    for (const Case &c : cases) {
        std::vector<float> expect(x.size());
        for (size_t i = 0; i < x.size(); i++) expect[i] = roundf(x[i - i % c.held] * c.steps) / c.steps;
        // The hold count runs on across block boundaries.
        for (int block : {7, 256}) {
            fresh();
            set(P_AMP_GAIN, c.drive);
            EXPECT_EQ(run(x, AMP_LOFI, 0, block), expect) << "drive " << c.drive << ", blocks of " << block;
        }
    }
}

TEST_F(Amp, CleanAtZeroDriveIsNearUnity)
{
    // Gain 1: the biased tanh is nearly linear for small inputs (slope 0.9975) and
    // the compensation 0.3/tanh(0.3) = 1.0298 lifts the level: +0.233 dB, less
    // 0.021 dB that the 30 Hz input high-pass takes at 1 kHz.
    EXPECT_NEAR(response_db(1000, AMP_CLEAN, 0, 0.01), 0.212, 0.01);
}

TEST_F(Amp, MidBoostLiftsTheDriveInput)
{
    // Small signals, drive 0: the path is linear and the boost before the gain
    // shows as a peak at its centre over the octaves either side.
    struct Case {
        int type;
        double centre, other;    // the other voicing's centre, lower than this one's peak
        double lift_lo, lift_hi; // centre against the mean of half and double, dB
    } cases[] = {{AMP_CRUNCH, 1200, 900, 1.5, 2.5}, {AMP_LEAD, 900, 1200, 3.4, 4.4}};
    for (const Case &c : cases) {
        const double at = response_db(c.centre, c.type, 0, 0.001);
        const double half = response_db(c.centre / 2, c.type, 0, 0.001);
        const double twice = response_db(c.centre * 2, c.type, 0, 0.001);
        const double lift = at - 0.5 * (half + twice);
        EXPECT_GT(lift, c.lift_lo) << "type " << c.type;
        EXPECT_LT(lift, c.lift_hi) << "type " << c.type;
        EXPECT_GT(at, response_db(c.other, c.type, 0, 0.001)) << "type " << c.type;
    }
}

TEST_F(Amp, FuzzCompensationHoldsTheLevelAtHighDrive)
{
    // From a gain of 1/0.3 up (drive 0.2415) the compensation is exactly 0.3, and
    // the fuzz clips at +-1: the peak stays at 0.3 whatever the drive and input level.
    struct Case {
        float drive;
        double amp;
    } cases[] = {{0.25f, 0.9}, {0.5f, 0.2}, {0.5f, 0.9}, {1.0f, 0.2}, {1.0f, 0.9}};
    for (const Case &c : cases) {
        fresh();
        set(P_AMP_GAIN, c.drive);
        const std::vector<float> y = run(sine_wave(1000, SR, 24000, c.amp), AMP_FUZZ, 0);
        float pk = 0.0f;
        for (size_t i = 12000; i < y.size(); i++) pk = std::max(pk, std::fabs(y[i]));
        EXPECT_NEAR(pk, 0.3f, 0.006f) << "drive " << c.drive << ", input " << c.amp;
    }
}

TEST_F(Amp, DriveVoicingsSaturateWithinBounds)
{
    struct Case {
        int type;
        bool biased;  // an asymmetric shaper makes even harmonics
    } cases[] = {{AMP_CLEAN, true}, {AMP_CRUNCH, true}, {AMP_LEAD, true}, {AMP_FUZZ, false}};
    const int n = 24000;
    const std::vector<float> x = sine_wave(1000, SR, n, 0.9);
    for (const Case &c : cases) {
        fresh();
        set(P_AMP_GAIN, 1.0f);
        const std::vector<float> y = run(x, c.type, 0);
        float pk = 0.0f;
        for (int i = n / 2; i < n; i++) pk = std::max(pk, std::fabs(y[i]));
        const double f1 = tone_amp(y.data() + n / 2, n / 2, 1000, SR);
        const double h2 = to_db(tone_amp(y.data() + n / 2, n / 2, 2000, SR) / f1);
        const double h3 = to_db(tone_amp(y.data() + n / 2, n / 2, 3000, SR) / f1);
        EXPECT_GT(pk, 0.1f) << "type " << c.type;
        EXPECT_LT(pk, 0.4f) << "type " << c.type;  // the compensation tames full drive
        EXPECT_GT(h3, -20.0) << "type " << c.type;
        if (c.biased)
            EXPECT_GT(h2, -60.0) << "type " << c.type;
        else
            EXPECT_LT(h2, -100.0) << "type " << c.type;

        // Block-size invariance of the drive path and its filters.
        fresh();
        set(P_AMP_GAIN, 1.0f);
        const std::vector<float> whole = run(x, c.type, 2, 256);
        fresh();
        set(P_AMP_GAIN, 1.0f);
        EXPECT_EQ(run(x, c.type, 2, 37), whole) << "type " << c.type;
    }
}

TEST_F(Amp, CabinetsCutTheLowEndAndCabinetFourIsBandLimited)
{
    struct Case {
        int cab;
        double freq, lo_db, hi_db;
    } cases[] = {
        {1, 30, -100, -12},  {2, 30, -100, -12}, {3, 30, -100, -12}, {4, 30, -100, -40},
        {1, 1000, -1, 2},    {2, 1000, -1, 2},   {3, 1000, -1, 1},
        {4, 100, -30, -20},  {4, 1500, 3.5, 5.5}, {4, 8000, -40, -30}, {4, 16000, -100, -60},
        {1, 16000, -100, -40},
    };
    for (const Case &c : cases) {
        fresh();
        const double db = response_db(c.freq, AMP_LOFI, c.cab);
        EXPECT_GT(db, c.lo_db) << "cabinet " << c.cab << " at " << c.freq << " Hz";
        EXPECT_LT(db, c.hi_db) << "cabinet " << c.cab << " at " << c.freq << " Hz";
    }
}

TEST_F(Amp, LevelScalesTheWetSignal)
{
    const std::vector<float> x = noise(512, 11u, 0.5f);
    const std::vector<float> q = quantised(x, 32768.0f);
    set(P_AMP_LEVEL, 0.0f);
    for (float v : run(x, AMP_LOFI, 0)) EXPECT_EQ(v, 0.0f);
    set(P_AMP_LEVEL, 4.0f);
    const std::vector<float> y = run(x, AMP_LOFI, 0);
    for (size_t i = 0; i < x.size(); i++) EXPECT_EQ(y[i], q[i] * 4.0f);
}

TEST_F(Amp, UnknownTypeRunsThePlainDrivePathWithoutCabinet)
{
    // Types outside the family never come from the chain; called anyway, they run
    // the drive path with gain 1, no bias and no table beyond its rows.
    const std::vector<float> x = sine_wave(1000, SR, 9600, 0.1);
    const std::vector<float> a = run(x, 7, 5);
    fresh();
    EXPECT_EQ(run(x, -2, -11), a);
    for (float v : a) ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(to_db(tone_amp(a.data() + 4800, 4800, 1000, SR) / 0.1), 0.0, 0.5);
}

TEST_F(Amp, ResetSilencesEveryFilterAndKeepsOnlyAFiniteLoFiHold)
{
    // Lead drives the mid boost and both post-shaper filters, cabinet 2 its four sections:
    // after a reset the same input gives what a fresh amp gives.
    const std::vector<float> x = noise(4096, 5u, 0.7f);
    set(P_AMP_GAIN, 0.6f);
    set(P_AMP_BASS, 0.8f);
    const std::vector<float> first = run(x, AMP_LEAD, 2);
    EXPECT_NE(run(x, AMP_LEAD, 2), first);
    amp_reset(&a);
    EXPECT_EQ(run(x, AMP_LEAD, 2), first);

    struct Case {
        float held, kept;
    } cases[] = {{0.25f, 0.25f}, {NAN, 0.0f}, {INFINITY, 0.0f}, {-INFINITY, 0.0f}};
    for (const Case &c : cases) {
        a.lofi_hold[0] = c.held;
        a.lofi_hold[1] = -0.5f;
        amp_reset(&a);
        EXPECT_EQ(a.lofi_hold[0], c.kept) << c.held;
        EXPECT_EQ(a.lofi_hold[1], -0.5f) << c.held;
    }
}

// The amp inside the chain: the stage crossfade and the fault reset.
class AmpInTheChain : public StageTest {};

TEST_F(AmpInTheChain, CabinetChangeCrossfadesTheStageThroughItsInput)
{
    Params p = dry_params();
    p[P_AMP_TYPE] = AMP_LOFI;
    p[P_AMP_LEVEL] = 0.5f;  // wet 0.25 against the dry input 0.5
    eng_set_params(g, p.data());
    const Stereo steady = process(g, Stereo(4800, 0.5f, 0.5f), 256);
    ASSERT_EQ(steady.l(4799), 0.25f);

    p[P_AMP_CAB] = 4;
    eng_set_params(g, p.data());
    const Stereo out = process(g, Stereo(14400, 0.5f, 0.5f), 256);
    // 10 ms (480 samples) fade-out of cabinet 0 toward the stage input...
    EXPECT_GT(out.l(0), 0.25f);
    for (int i = 1; i < 480; i++) ASSERT_GE(out.l(i), out.l(i - 1)) << i;
    // ...the rest of that block is the input alone, the key switches at its end...
    for (int i = 481; i < 512; i++) ASSERT_EQ(out.l(i), 0.5f) << i;
    EXPECT_EQ(ld(g->chain.stages.amp_fade.cur), AMP_LOFI * 8 + 4);
    // ...then cabinet 4 fades in and its 400 Hz high-pass removes the DC.
    for (int i = 12000; i < 14400; i++) ASSERT_LT(std::fabs(out.l(i)), 1e-3f) << i;
    float step = 0.0f;
    for (int i = 1; i < out.frames(); i++) step = std::max(step, std::fabs(out.l(i) - out.l(i - 1)));
    EXPECT_LT(step, 0.01f);  // no click anywhere in the change
}

TEST_F(AmpInTheChain, ANaNDriveSilencesOnlyWhileItStays)
{
    Params p = dry_params();
    p[P_AMP_TYPE] = AMP_LOFI;
    p[P_AMP_GAIN] = 1.0f;
    eng_set_params(g, p.data());
    process(g, Stereo(2048, 0.3f, 0.3f), 256);
    p[P_AMP_GAIN] = NAN;
    eng_set_params(g, p.data());
    process(g, Stereo(512, 0.3f, 0.3f), 256);
    EXPECT_EQ(ld(g->chain.nan_resets), 2);
    p[P_AMP_GAIN] = 0.0f;
    eng_set_params(g, p.data());
    // A held non-finite sample lasts at most 16 samples: one more block at most.
    process(g, Stereo(256, 0.3f, 0.3f), 256);
    const Stereo after = process(g, Stereo(2048, 0.3f, 0.3f), 256);
    EXPECT_LE(ld(g->chain.nan_resets), 3);
    EXPECT_NEAR(after.l(2047), 0.3f, 1e-4f);
}

}  // namespace
