// Compressor stage: the static gain curve, ballistics, the opto detector, the
// swell cycle, the wet/dry mix and the gain-reduction meter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "api/engine.h"
#include "effects/compressor.h"
#include "testkit/audio.h"
#include "testkit/clicks.h"
#include "testkit/mod_stage.h"  // noise()
#include "testkit/params.h"
#include "testkit/stage_test.h"
#include "testkit/tone.h"

namespace {

constexpr double SR = 48000.0;

// A compressor alone, driven with the controls of a parameter block (the library's defaults).
class Compressor : public ::testing::Test {
protected:
    ::Compressor c{};
    Params p = dry_params();
    bool studio = false;

    void SetUp() override { fresh(); }
    void fresh(int sr = 48000)
    {
        comp_init(&c, sr);
        p = dry_params();
    }
    void set(int index, float v) { p[static_cast<size_t>(index)] = v; }
    CompControls controls() const
    {
        return {p[P_CMP_THR], p[P_CMP_RATIO], p[P_CMP_ATK], p[P_CMP_REL], p[P_CMP_MAKEUP], p[P_CMP_MIX], p[P_CMP_SWELL]};
    }
    void block(float *L, float *R, int n, int type) { comp_process(&c, type, studio, controls(), L, R, n); }
    float meter() const { return ld(c.meter_db); }
    // The compressor over x on both channels in blocks; returns the left output, which the right
    // must equal.
    std::vector<float> run(const std::vector<float> &x, int type, int block_frames = 256)
    {
        std::vector<float> L(x), R(x);
        for (size_t at = 0; at < x.size(); at += static_cast<size_t>(block_frames)) {
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block_frames), x.size() - at));
            block(L.data() + at, R.data() + at, n, type);
        }
        EXPECT_EQ(L, R);
        return L;
    }
};

std::vector<float> level(int n, float v) { return std::vector<float>(static_cast<size_t>(n), v); }

double gain_db(const std::vector<float> &y, const std::vector<float> &x, size_t i) { return to_db(y[i] / x[i]); }

TEST_F(Compressor, StaticCurveFollowsTheKneeAndSlope)
{
    // A steady level `over` dB above the -20 dB threshold; once settled the
    // gain is the gain computer's target plus the make-up.
    struct Case {
        int type;
        float ratio, over, makeup;
        double expect_db;
    } cases[] = {
        {CMP_STUDIO, 4, -3.5f, 0, 0.0},
        {CMP_STUDIO, 4, 0, 0, -0.5625},  // at the threshold: 0.75 x slope with the 6 dB knee
        {CMP_STUDIO, 4, 1.5f, 0, -0.75 * 4.5 * 4.5 / 12.0},
        {CMP_STUDIO, 4, 3.5f, 0, -0.75 * 3.5},
        {CMP_STUDIO, 4, 10, 0, -7.5},
        {CMP_STUDIO, 4, 10, 6, -1.5},
        {CMP_STUDIO, 30, 12, 0, -29.0 / 30.0 * 12.0},
        {CMP_STUDIO, 60, 12, 0, -29.0 / 30.0 * 12.0},  // ratio clamped to 30
        {CMP_STUDIO, 4, 10, 45, 22.5},                // make-up clamped to 30 dB
        {CMP_OPTO, 4, -6.5f, 0, 0.0},
        {CMP_OPTO, 4, 0, 0, -0.75 * 36.0 / 24.0},  // 12 dB knee
        {CMP_OPTO, 4, 10, 0, -7.5},
        {CMP_LIMIT, 4, 0, 0, -0.99 / 8.0},  // 1 dB knee, 100:1
        {CMP_LIMIT, 4, 0.6f, 0, -0.99 * 0.6},
        {CMP_LIMIT, 1, 10, 0, -9.9},
    };
    for (const Case &c : cases) {
        fresh();
        set(P_CMP_THR, -20.0f);
        set(P_CMP_RATIO, c.ratio);
        set(P_CMP_MAKEUP, c.makeup);
        set(P_CMP_ATK, 0.001f);
        double lv = std::pow(10.0, (-20.0 + c.over) / 20.0);
        if (c.type == CMP_OPTO) lv /= 1.41;  // the opto reads a steady level 1.41 times higher
        const std::vector<float> x = level(24000, static_cast<float>(lv));
        const std::vector<float> y = run(x, c.type);
        EXPECT_NEAR(gain_db(y, x, x.size() - 1), c.expect_db, 2e-3)
            << "type " << c.type << " ratio " << c.ratio << " over " << c.over << " makeup " << c.makeup;
    }
}

TEST_F(Compressor, RatioOneIsUnity)
{
    const std::vector<float> x = noise(9600, 5u, 1.0f);
    for (int type : {CMP_STUDIO, CMP_OPTO}) {
        for (float ratio : {1.0f, 0.5f}) {
            for (float mix : {0.3f, 1.0f}) {
                fresh();
                set(P_CMP_THR, -40.0f);
                set(P_CMP_RATIO, ratio);
                set(P_CMP_MIX, mix);
                EXPECT_EQ(run(x, type), x) << "type " << type << " ratio " << ratio << " mix " << mix;
            }
        }
    }
}

TEST_F(Compressor, LimiterIgnoresTheRatio)
{
    const std::vector<float> x = noise(9600, 9u, 1.0f);
    set(P_CMP_RATIO, 1.0f);
    const std::vector<float> a = run(x, CMP_LIMIT);
    fresh();
    set(P_CMP_RATIO, 30.0f);
    EXPECT_EQ(run(x, CMP_LIMIT), a);
    EXPECT_NE(a, x);
}

TEST_F(Compressor, AttackTimeConstantAndTheLimitersTwoMillisecondCap)
{
    // A step 20 dB over the threshold: samples until the reduction reaches 63 %.
    struct Case {
        int type;
        float atk;
        int sr;
        double expect_samples;
    } cases[] = {
        {CMP_LIMIT, 0.5f, 48000, 96},    {CMP_LIMIT, 0.002f, 48000, 96}, {CMP_LIMIT, 0.001f, 48000, 48},
        {CMP_LIMIT, 0.5f, 44100, 88.2},  {CMP_STUDIO, 0.002f, 48000, 96}, {CMP_STUDIO, 0.01f, 48000, 480},
    };
    const std::vector<float> x = level(9600, 1.0f);
    for (const Case &c : cases) {
        fresh(c.sr);
        set(P_CMP_ATK, c.atk);
        const std::vector<float> y = run(x, c.type);
        const double full = gain_db(y, x, x.size() - 1);
        size_t k = 0;
        while (k < y.size() && gain_db(y, x, k) > (1.0 - std::exp(-1.0)) * full) k++;
        EXPECT_NEAR(static_cast<double>(k + 1), c.expect_samples, 1.0)
            << "type " << c.type << " attack " << c.atk << " at " << c.sr << " Hz";
    }
}

TEST_F(Compressor, OutputDoesNotDependOnTheBlockSize)
{
    // Bursts over the threshold and quiet gaps, so that every type attacks,
    // releases, re-arms and swells across block boundaries.
    std::vector<float> x = noise(48000, 17u, 0.8f);
    for (size_t i = 0; i < x.size(); i++)
        if ((i / 6000) % 2 == 1) x[i] *= 0.01f;
    const auto setup = [&] {
        fresh();
        set(P_CMP_REL, 0.05f);
        set(P_CMP_SWELL, 0.05f);
        set(P_CMP_MIX, 0.7f);
    };
    for (int type : {CMP_STUDIO, CMP_OPTO, CMP_LIMIT, CMP_SWELL}) {
        setup();
        const std::vector<float> whole = run(x, type, 256);
        for (int block : {1, 37}) {
            setup();
            EXPECT_EQ(run(x, type, block), whole) << "type " << type << ", blocks of " << block;
        }
    }
}

TEST_F(Compressor, OptoReleaseSlowsWithTheDepthOfReduction)
{
    // From 12 dB of reduction, with a 50 ms release and a level under the knee:
    // samples until half of it is released. Each dB of reduction slows the opto
    // by a quarter, so it needs (ln 2 + 0.25 * 6) / ln 2 times the studio's time.
    const double per_sample = 1.0 / (0.05 * SR);
    struct Case {
        int type;
        double expect;
    } cases[] = {{CMP_STUDIO, std::log(2.0) / per_sample}, {CMP_OPTO, (std::log(2.0) + 1.5) / per_sample}};
    for (const Case &c : cases) {
        fresh();
        set(P_CMP_REL, 0.05f);
        block(nullptr, nullptr, 0, c.type);  // select the type, then start from 12 dB down
        this->c.gain_db = -12.0f;
        const std::vector<float> x = level(24000, 0.001f);
        const std::vector<float> y = run(x, c.type);
        size_t k = 0;
        while (k < y.size() && gain_db(y, x, k) < -6.0) k++;
        EXPECT_NEAR(static_cast<double>(k), c.expect, 0.02 * c.expect) << "type " << c.type;
    }
}

TEST_F(Compressor, MixZeroPassesTheInputWhileTheMeterRuns)
{
    const std::vector<float> x = noise(96000, 21u, 0.9f);
    for (int type : {CMP_STUDIO, CMP_OPTO, CMP_LIMIT, CMP_SWELL}) {
        fresh();
        set(P_CMP_MIX, 0.0f);
        const std::vector<float> y = run(x, type);
        // The 20 ms mix smoother has long settled in the second half.
        for (size_t i = x.size() / 2; i < x.size(); i++) ASSERT_NEAR(y[i], x[i], 1e-6f) << "type " << type;
        if (type != CMP_SWELL) {
            EXPECT_LT(meter(), -3.0f) << "type " << type;
        }
    }
}

TEST_F(Compressor, SwellRisesOpensReArmsFadesAndTriggersAgain)
{
    // Trigger at -20 dB (0.1), re-arm under 0.05, 0.1 s rise, 50 ms quiet time.
    set(P_CMP_THR, -20.0f);
    set(P_CMP_SWELL, 0.1f);
    set(P_CMP_REL, 0.05f);
    const int rise = 4800, reset = 2400;
    const int a_len = 14400, b_len = 38400, c_len = 14400;
    std::vector<float> x = level(a_len, 0.5f);
    const std::vector<float> quiet = level(b_len, 0.01f), note = level(c_len, 0.5f);
    x.insert(x.end(), quiet.begin(), quiet.end());
    x.insert(x.end(), note.begin(), note.end());

    std::vector<float> y(x);
    std::vector<float> R(x);
    std::vector<float> meters;
    std::vector<int> armed;
    for (size_t at = 0; at < x.size(); at += 256) {
        block(y.data() + at, R.data() + at, static_cast<int>(std::min<size_t>(256, x.size() - at)), CMP_SWELL);
        meters.push_back(meter());
        armed.push_back(c.armed);
    }
    std::vector<double> gain(x.size());
    for (size_t i = 0; i < x.size(); i++) gain[i] = y[i] / x[i];

    // First note after selecting the swell: square-law rise over the swell time, then open.
    for (int k : {479, 1199, 2399, 3599}) {
        const double pos = (k + 1.0) / rise;
        EXPECT_NEAR(gain[k], pos * pos, 1e-3 * pos * pos) << k;
    }
    for (int k = rise + 2; k < a_len; k++) ASSERT_EQ(gain[k], 1.0) << k;
    EXPECT_EQ(meters[a_len / 256 - 1], 0.0f);

    // Quiet: the envelope falls with its 12.5 Hz pole; once it has stayed under
    // 0.05 for the quiet time, the swell re-arms and fades with 30 ms.
    const double fall = std::exp(-2.0 * M_PI * 12.5 / SR);
    int under = 0;
    while (0.01 + 0.49 * std::pow(fall, under + 1) >= 0.05) under++;
    int first_cut = a_len;
    while (gain[first_cut] == 1.0) first_cut++;
    EXPECT_NEAR(first_cut - a_len, under + reset, 2);
    EXPECT_NEAR(gain[first_cut + 1439], std::exp(-1.0), 2e-3);
    EXPECT_EQ(armed[(a_len + b_len) / 256 - 1], 1);
    EXPECT_EQ(meters[(a_len + b_len) / 256 - 1], -60.0f);  // gain under 0.0001

    // Next note: the rise restarts from zero within two samples of the note.
    const int c0 = a_len + b_len;
    int trig = c0;
    while (gain[trig] <= gain[trig - 1]) trig++;
    EXPECT_LE(trig - c0, 2);
    EXPECT_LT(gain[trig], 1e-7);  // (1/4800)^2, within the float resolution of the blend
    EXPECT_NEAR(gain[trig + 2399], 0.25, 1e-3);
    for (int k = trig + rise + 2; k < c0 + c_len; k++) ASSERT_EQ(gain[k], 1.0) << k;
}

TEST_F(Compressor, SwellStaysOpenWhileTheSignalNeverDropsSixDecibelsUnder)
{
    set(P_CMP_THR, -20.0f);
    set(P_CMP_SWELL, 0.05f);
    set(P_CMP_REL, 0.02f);
    std::vector<float> x;
    for (int r = 0; r < 4; r++) {
        const std::vector<float> loud = level(4800, 0.5f), soft = level(9600, 0.06f);
        x.insert(x.end(), loud.begin(), loud.end());
        x.insert(x.end(), soft.begin(), soft.end());
    }
    const std::vector<float> y = run(x, CMP_SWELL);
    for (size_t i = 2500; i < x.size(); i++) ASSERT_EQ(y[i], x[i]) << i;
    EXPECT_EQ(c.armed, 0);
}

TEST_F(Compressor, MeterShowsTheDeepestReductionAndDecays)
{
    const std::vector<float> x = level(256, 1.0f);
    const std::vector<float> y = run(x, CMP_STUDIO);
    const float deepest = meter();
    EXPECT_NEAR(deepest, gain_db(y, x, 255), 1e-4);  // the reduction deepens through the block
    EXPECT_LT(deepest, -3.0f);

    // An empty block of a compressor type: state kept, meter relaxes by 0.85.
    const float gr = c.gain_db, rms = c.mean_square;
    block(nullptr, nullptr, 0, CMP_STUDIO);
    EXPECT_EQ(meter(), deepest * 0.85f);
    EXPECT_EQ(c.gain_db, gr);
    EXPECT_EQ(c.mean_square, rms);

    // The off call: only the marker and the meter (by 0.8) change.
    block(nullptr, nullptr, 0, CMP_OFF);
    EXPECT_EQ(meter(), deepest * 0.85f * 0.8f);
    EXPECT_EQ(c.type, CMP_OFF);
    EXPECT_EQ(c.gain_db, gr);

    // The next activation starts from a clean state; the meter is not reset.
    block(nullptr, nullptr, 0, CMP_STUDIO);
    EXPECT_EQ(c.gain_db, 0.0f);
    EXPECT_EQ(c.type, CMP_STUDIO);
    EXPECT_EQ(meter(), deepest * 0.85f * 0.8f * 0.85f);
}


// A jump of the make-up gain: the exact path applies it at the block's first sample (a click); in
// studio quality it glides, and the waveform never steepens beyond its new steady shape. With the
// control left alone, studio is the exact path sample for sample.
TEST_F(Compressor, MakeupJumpClicksOnlyInTheExactPath)
{
    constexpr int BLOCK = 256, HALF = 94 * BLOCK;  // about half a second each side of the jump
    const std::vector<float> x = sine_wave(1000.0, SR, 2 * HALF, 0.01);
    for (int type : {CMP_STUDIO, CMP_SWELL}) {
        std::vector<float> y[2];
        for (int q = 0; q < 2; q++) {
            SCOPED_TRACE(testing::Message() << "type " << type << (q ? " studio" : " exact"));
            fresh();
            studio = q == 1;
            set(P_CMP_THR, type == CMP_SWELL ? -60.0f : 0.0f);  // the swell open, the compressor idle
            set(P_CMP_SWELL, 0.02f);
            y[q] = x;
            for (int at = 0; at < 2 * HALF; at += BLOCK) {
                if (at == HALF) set(P_CMP_MAKEUP, 24.0f);
                std::vector<float> r(y[q].begin() + at, y[q].begin() + at + BLOCK);
                block(y[q].data() + at, r.data(), BLOCK, type);
            }
            const double excess = step_excess_db(y[q], HALF - 8, HALF + 4800, 2 * HALF - 4800, 2 * HALF);
            if (studio)
                EXPECT_LE(excess, 3.0);
            else
                EXPECT_GT(excess, 10.0);
            std::printf("make-up 0 -> 24 dB, %s, %s: largest step %+.1f dB against the steady signal's\n",
                        type == CMP_SWELL ? "swell" : "studio type", studio ? "studio" : "exact", excess);
        }
        // Until the jump nothing glides: studio and exact agree sample for sample.
        EXPECT_TRUE(std::equal(y[0].begin(), y[0].begin() + HALF, y[1].begin())) << type;
    }
}

class CompressorInTheChain : public StageTest {
protected:
    float meter() const { return ld(g->chain.comp.meter_db); }
};

TEST_F(CompressorInTheChain, ItCompressesAndItsMeterDecaysOnceSwitchedOff)
{
    Params p = dry_params();
    p[P_CMP_TYPE] = CMP_STUDIO;
    eng_set_params(g, p.data());
    // 0.5 is 13.98 dB over the -20 dB threshold: 4:1 takes three quarters of that.
    const double expect = -0.75 * (to_db(0.5) + 20.0);
    const Stereo out = process(g, Stereo(9600, 0.5f, 0.5f), 256);
    EXPECT_NEAR(to_db(out.l(9599) / 0.5), expect, 1e-3);
    EXPECT_NEAR(meter(), expect, 1e-3);

    p[P_CMP_TYPE] = CMP_OFF;
    eng_set_params(g, p.data());
    process(g, Stereo(512, 0.5f, 0.5f), 256);  // the 10 ms fade-out, 480 samples
    EXPECT_EQ(ld(g->chain.stages.cmp_fade.cur), 0);
    float last = meter();
    for (int b = 0; b < 8; b++) {
        process(g, Stereo(256, 0.5f, 0.5f), 256);
        EXPECT_EQ(meter(), last * 0.8f) << b;
        last = meter();
    }
    EXPECT_EQ(g->chain.comp.type, CMP_OFF);
}

TEST_F(CompressorInTheChain, ANaNMixForOneBlockDoesNotSilenceTheChainForGood)
{
    Params p = dry_params();
    p[P_CMP_TYPE] = CMP_STUDIO;
    eng_set_params(g, p.data());
    process(g, Stereo(2048, 0.1f, 0.1f), 256);
    p[P_CMP_MIX] = NAN;
    eng_set_params(g, p.data());
    const Stereo during = process(g, Stereo(256, 0.1f, 0.1f), 256);
    for (int i = 0; i < during.frames(); i++) ASSERT_TRUE(std::isfinite(during.l(i)));
    p[P_CMP_MIX] = 1.0f;
    eng_set_params(g, p.data());
    const int resets = ld(g->chain.nan_resets);
    const Stereo after = process(g, Stereo(4800, 0.1f, 0.1f), 256);
    EXPECT_EQ(ld(g->chain.nan_resets), resets);
    EXPECT_GT(after.l(4799), 0.05f);
}

}  // namespace
