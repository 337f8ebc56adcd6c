// The LFO effects of the modulation stage: delays, gains, the phaser's notch, the
// flanger's bounded line, the 16-sample grid, type changes and screened controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "api/engine.h"
#include "dsp/noise.h"
#include "effects/glitch.h"
#include "testkit/audio.h"
#include "testkit/mod_stage.h"
#include "testkit/residue.h"
#include "testkit/tone.h"

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// At depth 0 the delay effects are fixed delays: chorus 1.2 x (three voices of 0.4)
// at 8 ms, ensemble at 6 ms, vibrato at 4 ms, flanger without feedback at 0.5 ms.
TEST(Modulation, DepthZeroIsAFixedDelay)
{
    struct {
        int type;
        float color;
        float gain;
        int delay;  // samples at 48 kHz
    } cases[] = {
        {MOD_CHORUS, 0.0f, 1.2f, 384}, {MOD_CHORUS, 1.0f, 1.2f, 384}, {MOD_ENSEMBLE, 0.5f, 1.2f, 288},
        {MOD_VIBRATO, 0.0f, 1.0f, 192}, {MOD_VIBRATO, 1.0f, 1.0f, 192}, {MOD_FLANGER, 0.0f, 1.0f, 24},
    };
    for (const auto &c : cases) {
        ModStage m;
        m.set(P_MOD_COLOR, c.color);
        m.set(P_MOD_RATE, 3.0f);
        m.settle(1.0f, 0.0f);
        const std::vector<float> inl = noise(4096, 1), inr = noise(4096, 2);
        std::vector<float> L = inl, R = inr;
        m.run(c.type, L, R, 256);
        for (int i = 0; i < 4096; i++) {
            const float el = i >= c.delay ? c.gain * inl[i - c.delay] : 0.0f;
            const float er = i >= c.delay ? c.gain * inr[i - c.delay] : 0.0f;
            ASSERT_NEAR(L[i], el, 2e-5f) << "type " << c.type << " colour " << c.color << " at " << i;
            ASSERT_NEAR(R[i], er, 2e-5f) << "type " << c.type << " colour " << c.color << " at " << i;
        }
    }
}

// At full depth a chorus voice swings between 8 and 13 ms, an ensemble voice between 6 and
// 9 ms (its ends need both of its LFOs at a crest together, so it comes only close to them).
TEST(Modulation, ChorusVoicesSweepTheirDelayRange)
{
    struct {
        int type;
        float lo, hi;   // samples at 48 kHz
        float reach;    // how close the sweep comes to both ends
    } cases[] = {{MOD_CHORUS, 384.0f, 624.0f, 0.1f}, {MOD_ENSEMBLE, 288.0f, 432.0f, 1.0f}};
    for (const auto &c : cases) {
        ModStage m;
        m.set(P_MOD_RATE, 2.0f);
        m.settle(1.0f, 1.0f);
        std::vector<float> L(16), R(16);
        float lo = 1e9f, hi = 0.0f;
        for (int b = 0; b < 3000; b++) {  // one second in grid-sized blocks: each ends on its target
            m.run(c.type, L, R, 16);
            for (int ch = 0; ch < 2; ch++)
                for (int v = 0; v < 3; v++) {
                    lo = std::fmin(lo, m.mod.voice_delay[ch][v]);
                    hi = std::fmax(hi, m.mod.voice_delay[ch][v]);
                }
        }
        EXPECT_GE(lo, c.lo - 0.01f) << c.type;
        EXPECT_LE(hi, c.hi + 0.01f) << c.type;
        EXPECT_LT(lo, c.lo + c.reach) << c.type;
        EXPECT_GT(hi, c.hi - c.reach) << c.type;
    }
}

// Settled at mix 0 every type, off and an unknown one included, passes its input bit for
// bit, and the lines keep holding the stage's input.
TEST(Modulation, MixZeroPassesInputAndFeedsTheLines)
{
    for (int type = MOD_OFF; type <= MOD_GLITCH + 1; type++) {
        ModStage m;
        m.set(P_MOD_RATE, 5.0f);
        m.set(P_MOD_COLOR, 0.0f);  // no flanger feedback: its line holds the plain input
        m.settle(0.0f, 1.0f);
        const std::vector<float> inl = noise(3000, 3), inr = noise(3000, 4);
        std::vector<float> L = inl, R = inr;
        m.run(type, L, R, 128);
        ASSERT_EQ(L, inl) << "type " << type;
        ASSERT_EQ(R, inr) << "type " << type;
        for (int back = 1; back <= 2000; back++) {
            const uint32_t at = (m.mod.line_pos - static_cast<uint32_t>(back)) & (MOD_SIZE - 1);
            ASSERT_EQ(m.mod.line_l[at], inl[3000 - back]) << "type " << type;
            ASSERT_EQ(m.mod.line_r[at], inr[3000 - back]) << "type " << type;
        }
    }
}

// A gain modulator on a constant input (l, r) over one LFO cycle at 5 Hz: 9600 samples at 48 kHz.
struct Cycle {
    std::vector<float> L, R;
};
Cycle one_cycle(int type, float color, float depth, float l = 1.0f, float r = 1.0f)
{
    ModStage m;
    m.set(P_MOD_RATE, 5.0f);
    m.set(P_MOD_COLOR, color);
    m.settle(1.0f, depth);
    Cycle c{std::vector<float>(9600, l), std::vector<float>(9600, r)};
    m.run(type, c.L, c.R, 256);
    return c;
}

TEST(Modulation, TremoloReachesZeroAtTheTrough)
{
    const Cycle c = one_cycle(MOD_TREMOLO, 0.0f, 1.0f, 1.0f, 0.5f);
    const auto lo = std::min_element(c.L.begin(), c.L.end());
    EXPECT_LT(*lo, 1e-6f);
    EXPECT_NEAR(static_cast<int>(lo - c.L.begin()), 7199, 1);  // phase 0.75 after 7200 steps
    EXPECT_GT(*std::max_element(c.L.begin(), c.L.end()), 0.99999f);
    for (int i = 0; i < 9600; i++) ASSERT_FLOAT_EQ(c.R[i], 0.5f * c.L[i]);  // one gain on both channels

    const Cycle half = one_cycle(MOD_TREMOLO, 0.0f, 0.5f);
    EXPECT_NEAR(*std::min_element(half.L.begin(), half.L.end()), 0.5f, 1e-6f);
}

TEST(Modulation, TremoloShapeTowardSquare)
{
    const Cycle c = one_cycle(MOD_TREMOLO, 1.0f, 1.0f);
    int outer = 0;
    for (float v : c.L) outer += v < 0.05f || v > 0.95f;
    // tanh(13 s) / tanh(13) is within 10 % of +-1 wherever |sin| > 0.113: 93 % of a cycle.
    EXPECT_GT(outer, 9600 * 90 / 100);
    EXPECT_GE(*std::min_element(c.L.begin(), c.L.end()), 0.0f);
    EXPECT_LE(*std::max_element(c.L.begin(), c.L.end()), 1.0f);
}

TEST(Modulation, PanGainsMoveInOppositeDirections)
{
    const Cycle c = one_cycle(MOD_PAN, 0.0f, 1.0f);
    for (int i = 0; i < 9600; i++) ASSERT_NEAR(c.L[i] + c.R[i], 1.0f, 1e-6f) << i;
    const int peak = static_cast<int>(std::min_element(c.L.begin(), c.L.end()) - c.L.begin());
    EXPECT_NEAR(peak, 2399, 1);  // the LFO's crest, phase 0.25
    EXPECT_LT(c.L[peak], 1e-6f);
    EXPECT_GT(c.R[peak], 0.99999f);
}

// At depth 0 every section sits at 180 Hz, where the six allpasses turn the phase by
// 540 degrees: the feedback loop gives -1 / (1 + 0.2), and the even mix leaves
// 0.5 (1 - 1/1.2) = 1/12 of a 180 Hz tone, -21.58 dB.
TEST(Modulation, PhaserAtDepthZeroNotchesAt180Hz)
{
    ModStage m;
    m.set(P_MOD_RATE, 7.0f);
    m.settle(0.5f, 0.0f);
    const int n = 96000;
    std::vector<float> L = sine_wave(180.0, 48000.0, n, 0.5), R = L;
    m.run(MOD_PHASER, L, R, 256);
    const float t = tanf(3.14159274f * 180.0f / 48000.0f);
    EXPECT_EQ(m.mod.allpass_coef[0], (t - 1.0f) / (t + 1.0f));
    EXPECT_EQ(m.mod.allpass_coef[1], m.mod.allpass_coef[0]);
    const double db = to_db(tone_amp(L.data() + n / 2, n / 2, 180.0, 48000.0) / 0.5);
    EXPECT_NEAR(db, to_db(1.0 / 12.0), 0.05);
    EXPECT_NEAR(to_db(tone_amp(R.data() + n / 2, n / 2, 180.0, 48000.0) / 0.5), db, 1e-3);
}

// Feedback 0.92 through a 0.95-knee soft clip: the line never leaves +-1, even when the
// input alone goes beyond it.
TEST(Modulation, FlangerLineBoundedAtFullFeedback)
{
    ModStage m;
    m.set(P_MOD_RATE, 0.3f);
    m.set(P_MOD_COLOR, 1.0f);
    m.settle(1.0f, 1.0f);
    float line_pk = 0.0f;
    for (int b = 0; b < 100; b++) {
        std::vector<float> L = sine_wave(220.0, 48000.0, 2048, 1.5), R = noise(2048, 10 + b, 1.0f);
        m.run(MOD_FLANGER, L, R, 256);
        for (uint32_t i = 0; i < MOD_SIZE; i++) line_pk = std::fmax(line_pk, std::fmax(std::fabs(m.mod.line_l[i]), std::fabs(m.mod.line_r[i])));
        for (int i = 0; i < 2048; i++) ASSERT_TRUE(std::isfinite(L[i]) && std::isfinite(R[i]));
    }
    EXPECT_LE(line_pk, 1.0f);
    EXPECT_GT(line_pk, 0.95f);  // the clip was working
}

// The chorus targets and phaser coefficients are set every 16 samples counted from the
// start of each block. Blocks that keep the grid (multiples of 16) give the same output
// as one long run; blocks of 20 do not. The other types have no grid: any block size
// gives the same output.
TEST(Modulation, GridOf16RestartsWithEveryBlock)
{
    const std::vector<float> inl = noise(4000, 5), inr = noise(4000, 6);
    auto render = [&](int type, int block) {
        ModStage m;
        m.set(P_MOD_RATE, 3.0f);
        m.set(P_MOD_COLOR, 0.5f);
        m.settle(1.0f, 1.0f);
        std::vector<float> L = inl, R = inr;
        m.run(type, L, R, block);
        L.insert(L.end(), R.begin(), R.end());
        return L;
    };
    for (int type = MOD_CHORUS; type <= MOD_VIBRATO; type++) {
        const bool grid = type == MOD_CHORUS || type == MOD_ENSEMBLE || type == MOD_PHASER;
        const std::vector<float> ref = render(type, 1024);
        EXPECT_EQ(render(type, 16), ref) << "type " << type;
        EXPECT_EQ(render(type, 64), ref) << "type " << type;
        EXPECT_EQ(render(type, 20) == ref, !grid) << "type " << type;
        if (!grid) {
            EXPECT_EQ(render(type, 1), ref) << "type " << type;
        }
    }
}

// With n = 20 the chorus recomputes at i = 0 and i = 16: the glide set at 16 is still
// running when the block ends, and the next block's i = 0 replaces it.
TEST(Modulation, ChorusGlideCutShortByTheNextBlock)
{
    ModStage m;
    m.set(P_MOD_RATE, 3.0f);
    m.settle(1.0f, 1.0f);
    std::vector<float> L(20), R(20);
    m.run(MOD_CHORUS, L, R, 20);  // i = 0 snaps (fresh), i = 16 sets a glide
    const float inc16 = m.mod.voice_step[0][0];
    EXPECT_NE(inc16, 0.0f);
    m.run(MOD_CHORUS, L, R, 20);
    EXPECT_NE(m.mod.voice_step[0][0], inc16);

    ModStage fresh;
    fresh.set(P_MOD_RATE, 3.0f);
    fresh.settle(1.0f, 1.0f);
    std::vector<float> l16(16), r16(16);
    fresh.run(MOD_CHORUS, l16, r16, 16);  // only the snap at i = 0
    for (int v = 0; v < 3; v++) EXPECT_EQ(fresh.mod.voice_step[0][v], 0.0f);
}

// Chorus -> phaser -> chorus: the voices snap again and the phaser starts from rest, but
// the LFO phase runs on as if the type had never changed.
TEST(Modulation, TypeChangeResetsVoicesButNotThePhase)
{
    ModStage m, ref;
    for (ModStage *s : {&m, &ref}) {
        s->set(P_MOD_RATE, 2.5f);
        s->settle(1.0f, 1.0f);
    }
    std::vector<float> L = noise(1000, 7), R = noise(1000, 8);
    std::vector<float> L2 = L, R2 = R;
    m.run(MOD_CHORUS, L, R, 100);
    ref.run(MOD_TREMOLO, L2, R2, 100);
    std::vector<float> P = noise(512, 9), Q = noise(512, 10);
    m.run(MOD_PHASER, P, Q, 512);
    ref.run(MOD_TREMOLO, P, Q, 512);
    EXPECT_NE(m.mod.phaser_in[0][0], 0.0f);

    std::vector<float> l16 = noise(16, 11), r16 = noise(16, 12);
    m.run(MOD_CHORUS, l16, r16, 16);
    ref.run(MOD_TREMOLO, l16, r16, 16);
    EXPECT_EQ(m.mod.lfo_phase, ref.mod.lfo_phase);
    for (int ch = 0; ch < 2; ch++)
        for (int v = 0; v < 3; v++) {
            EXPECT_GT(m.mod.voice_delay[ch][v], 383.0f);
            EXPECT_EQ(m.mod.voice_step[ch][v], 0.0f);  // snapped, no glide yet
        }
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(m.mod.phaser_last[k], 0.0f);
        for (int s = 0; s < 6; s++) EXPECT_EQ(m.mod.phaser_in[k][s], 0.0f);
    }
    EXPECT_EQ(m.mod.type, MOD_CHORUS);
}

// The off call leaves the audio alone, clears the markers, and the next activation is a
// type change even for the same type.
TEST(Modulation, OffCallClearsMarkers)
{
    ModStage m;
    m.settle(1.0f, 1.0f);
    m.set(P_MOD_COLOR, 1.0f);
    std::vector<float> L = noise(600, 13), R = noise(600, 14);
    m.run(MOD_GLITCH, L, R, 600);  // depth 1: the first slice is an event
    EXPECT_NE(ld(m.mod.glitch.event), GL_NONE);
    m.run(MOD_PHASER, L, R, 100);
    EXPECT_EQ(ld(m.mod.glitch.event), GL_NONE);
    const std::vector<float> inl = noise(300, 15), inr = noise(300, 16);
    std::vector<float> l = inl, r = inr;
    m.run(MOD_OFF, l, r, 100);
    EXPECT_EQ(l, inl);
    EXPECT_EQ(r, inr);
    EXPECT_EQ(m.mod.type, MOD_OFF);
    std::vector<float> zl(16, 0.0f), zr(16, 0.0f);
    m.run(MOD_PHASER, zl, zr, 16);  // silence into a phaser that restarted from rest
    EXPECT_EQ(m.mod.type, MOD_PHASER);
    for (int k = 0; k < 2; k++)
        for (int s = 0; s < 6; s++) EXPECT_EQ(m.mod.phaser_out[k][s], 0.0f);
}

// The vibrato's drift draws a new target every (int)(sr / (4 rate + 0.2)) samples from
// the shared generator: 11428 samples at 1 Hz and 48 kHz, the first on the first sample.
TEST(Modulation, VibratoDriftDrawsOncePerPeriod)
{
    struct {
        int samples, draws;
    } cases[] = {{1, 1}, {11428, 1}, {11429, 2}, {40000, 4}};
    for (const auto &c : cases) {
        ModStage m;
        m.set(P_MOD_COLOR, 1.0f);
        m.settle(1.0f, 1.0f);
        std::vector<float> L(static_cast<size_t>(c.samples)), R = L;
        m.run(MOD_VIBRATO, L, R, 1000);
        uint32_t s = 2654435769u;
        float target = 0.0f;
        for (int k = 0; k < c.draws; k++) target = 2.0f * rnd01(&s) - 1.0f;
        EXPECT_EQ(m.mod.noise, s) << c.samples;
        EXPECT_EQ(m.mod.drift_target, target) << c.samples;
        EXPECT_GT(std::fabs(m.mod.drift), 0.0f);
    }
}

// Rates beyond 0.02..20 Hz clamp (the glitch's beyond 0.5..40 slices a second); a NaN in any of the four controls reads as the bottom
// of its range, so it never poisons a phase or a smoother and the stage recovers as soon
// as the value is sane again.
TEST(Modulation, ControlsClampAndNaNReadsAsTheBottom)
{
    auto render = [](int type, int index, float v, std::vector<float> *state = nullptr) {
        ModStage m;
        m.set(P_MOD_RATE, 3.0f);
        m.set(P_MOD_COLOR, 0.6f);
        m.set(P_MOD_MIX, 0.8f);
        m.set(P_MOD_DEPTH, 0.7f);
        m.set(index, v);
        std::vector<float> L = noise(3000, 17), R = noise(3000, 18);
        m.run(type, L, R, 256);
        if (state) *state = {static_cast<float>(m.mod.lfo_phase), m.mod.mix, m.mod.depth};
        L.insert(L.end(), R.begin(), R.end());
        return L;
    };
    struct {
        int index;
        float given, reads_as, glitch_reads_as;
    } cases[] = {
        {P_MOD_RATE, 100.0f, 20.0f, 40.0f}, {P_MOD_RATE, Inf, 20.0f, 40.0f}, {P_MOD_RATE, 0.0f, 0.02f, 0.5f},
        {P_MOD_RATE, -Inf, 0.02f, 0.5f},    {P_MOD_RATE, NaN, 0.02f, 0.5f},  {P_MOD_DEPTH, NaN, 0.0f, 0.0f},
        {P_MOD_DEPTH, 3.0f, 1.0f, 1.0f},    {P_MOD_COLOR, NaN, 0.0f, 0.0f},  {P_MOD_COLOR, -1.0f, 0.0f, 0.0f},
        {P_MOD_MIX, NaN, 0.0f, 0.0f},       {P_MOD_MIX, Inf, 1.0f, 1.0f},
    };
    for (int type = MOD_CHORUS; type <= MOD_GLITCH; type++)
        for (const auto &c : cases) {
            std::vector<float> state;
            const std::vector<float> got = render(type, c.index, c.given, &state);
            ASSERT_EQ(got, render(type, c.index, type == MOD_GLITCH ? c.glitch_reads_as : c.reads_as)) << "type " << type << " param " << c.index << " = " << c.given;
            for (float v : state) ASSERT_TRUE(std::isfinite(v)) << "type " << type << " param " << c.index;
        }
}

// Through the chain: a change of type fades the running type out to the stage's input
// (25 ms, 1201 samples at 48 kHz), passes the input alone for the rest of that block,
// then fades the new type in. No step anywhere is larger than the signal's own.
TEST(Modulation, TypeChangeInTheChainIsCrossfaded)
{
    struct {
        int from, to;
    } cases[] = {
        {MOD_CHORUS, MOD_PHASER}, {MOD_FLANGER, MOD_GLITCH}, {MOD_GLITCH, MOD_VIBRATO},
        {MOD_TREMOLO, MOD_OFF},   {MOD_OFF, MOD_ENSEMBLE},
    };
    const int block = 256, sr = 48000;
    const std::vector<float> sig = sine_wave(110.0, sr, 2 * sr, 0.4);
    Stereo in(2 * sr);
    for (int i = 0; i < 2 * sr; i++) in.set(i, sig[i], sig[i]);
    const float sig_step = 0.4f * 2.0f * 3.14159265f * 110.0f / sr;  // the sine's steepest step
    for (const auto &c : cases) {
        Params p = dry_params();
        p[P_MOD_TYPE] = static_cast<float>(c.from);
        p[P_MOD_RATE] = 4.0f;
        p[P_MOD_DEPTH] = 1.0f;
        p[P_MOD_COLOR] = 0.3f;  // glitch repeats and reverses; mild flanger and phaser feedback
        p[P_MOD_MIX] = 1.0f;
        Eng *g = eng_create(sr, block);
        eng_set_params(g, p.data());
        Stereo out(2 * sr);
        const int change = 200 * block;  // 1.07 s
        float wet_gap = 0.0f;
        for (int at = 0; at < 2 * sr; at += block) {
            if (at == change) {
                p[P_MOD_TYPE] = static_cast<float>(c.to);
                eng_set_params(g, p.data());
            }
            eng_process(g, in.s.data() + 2 * at, out.s.data() + 2 * at, block);
            if (at >= change - 50 * block && at < change)
                for (int i = at; i < at + block; i++) wet_gap = std::fmax(wet_gap, std::fabs(out.l(i) - in.l(i)));
        }
        float max_step = 0.0f;
        for (int i = change - 4 * block; i < change + 20 * block; i++) {
            max_step = std::fmax(max_step, std::fabs(out.l(i) - out.l(i - 1)));
            max_step = std::fmax(max_step, std::fabs(out.r(i) - out.r(i - 1)));
        }
        if (c.from != MOD_OFF) {
            // A hard switch would jump by the gap between the wet and the dry signal.
            EXPECT_GT(wet_gap, 0.1f) << c.from << " -> " << c.to;
            for (int i = change + 1201; i < change + 5 * block; i++)
                ASSERT_NEAR(out.l(i), in.l(i), 1e-6f) << c.from << " -> " << c.to << " at +" << i - change;
        } else {
            for (int i = change; i < change + block; i++)  // the block in which the off stage takes the new key
                ASSERT_NEAR(out.l(i), in.l(i), 1e-6f) << c.from << " -> " << c.to;
        }
        EXPECT_LT(max_step, 2.5f * sig_step) << c.from << " -> " << c.to;
        eng_destroy(g);
    }
}

// A non-finite input sample silences its block once (the guard); none of the stage's own
// state keeps it: half a second later every type sounds as if it had never happened.
TEST(Modulation, EveryTypeRecoversFromANonFiniteInput)
{
    const int sr = 48000, block = 256, frames = 2 * sr, hit = 50 * block + 17;
    const std::vector<float> sig = sine_wave(220.0, sr, frames, 0.3);
    auto render = [&](int type, float bad, int *resets) {
        Params p = dry_params();
        p[P_MOD_TYPE] = static_cast<float>(type);
        p[P_MOD_RATE] = 3.0f;
        p[P_MOD_DEPTH] = 0.8f;
        p[P_MOD_COLOR] = 0.9f;
        p[P_MOD_MIX] = 0.7f;
        Eng *g = eng_create(sr, block);
        eng_set_params(g, p.data());
        Stereo in(frames);
        for (int i = 0; i < frames; i++) in.set(i, sig[i], sig[i]);
        in.set(hit, bad, bad);
        const Stereo out = process(g, in, block);
        *resets = ld(g->chain.nan_resets);
        eng_destroy(g);
        return out;
    };
    for (int type = MOD_CHORUS; type <= MOD_GLITCH; type++) {
        int resets = 0;
        const Stereo ref = render(type, 0.0f, &resets);
        EXPECT_EQ(resets, 0);
        for (float bad : {NaN, Inf}) {
            const Stereo out = render(type, bad, &resets);
            // The frame takes a non-finite input sample as silence: nothing for the guard to reset.
            EXPECT_EQ(resets, 0) << "type " << type << ", input " << bad;
            for (int i = hit + block; i < frames; i++)
                ASSERT_TRUE(std::isfinite(out.l(i)) && std::isfinite(out.r(i))) << "type " << type << " at " << i;
            for (int i = frames - sr / 2; i < frames; i++) {
                ASSERT_NEAR(out.l(i), ref.l(i), 1e-5f) << "type " << type << ", input " << bad << " at " << i;
                ASSERT_NEAR(out.r(i), ref.r(i), 1e-5f) << "type " << type << ", input " << bad << " at " << i;
            }
        }
    }
}

}  // namespace

// The phaser's cascade, regrouped in double, against the six sections in single precision in
// their plain order, fed the same coefficients sample by sample: at the strongest feedback and
// widest sweep, at 48 and 192 kHz, the two stay within 1e-4 of full scale (measured: 2e-6 at
// 48 kHz, 4e-6 at 192 kHz; the difference is the float cascade's own rounding).
TEST(Modulation, PhaserCascadeMatchesThePlainFloatSections)
{
    for (const int sr : {48000, 192000}) {
        ModStage m(sr);
        m.set(P_MOD_RATE, 5.0f);
        m.set(P_MOD_COLOR, 1.0f);  // feedback 0.85
        m.settle(1.0f, 1.0f);
        const std::vector<float> inl = noise(sr / 2, 11), inr = noise(sr / 2, 12);
        const float fb = 0.2f + 0.65f * 1.0f;
        float x1[2][6] = {}, y1[2][6] = {}, last[2] = {};
        double worst = 0.0;
        for (size_t i = 0; i < inl.size(); i++) {
            std::vector<float> l{inl[i]}, r{inr[i]};
            m.run(MOD_PHASER, l, r, 1);  // one-frame blocks: a new coefficient every sample
            const float x[2] = {inl[i], inr[i]};
            for (int k = 0; k < 2; k++) {
                const float a = m.mod.allpass_coef[k];
                float v = x[k] + last[k] * fb;
                for (int s = 0; s < 6; s++) {
                    const float out = a * v + x1[k][s] - a * y1[k][s];
                    x1[k][s] = v;
                    y1[k][s] = out;
                    v = out;
                }
                last[k] = v;
                worst = std::max(worst, std::fabs(static_cast<double>(v) - m.mod.phaser_last[k]));
            }
        }
        EXPECT_LT(worst, 1e-4) << sr << " Hz";
        EXPECT_GT(worst, 0.0) << "the sweep ran";
        RecordProperty("worst_" + std::to_string(sr), std::to_string(worst));
    }
}

// After mod_clear and mod_reset nothing of the past rings on: every type, fed silence from
// there, gives silence, whatever it held (the lines, the phaser's sections, the glitch's rings
// in the middle of an event).
TEST(Modulation, ClearAndResetLeaveNoTail)
{
    for (int type = MOD_CHORUS; type <= MOD_GLITCH; type++) {
        ModStage m;
        m.set(P_MOD_RATE, 40.0f);
        m.set(P_MOD_COLOR, 0.9f);
        m.settle(1.0f, 1.0f);
        std::vector<float> L = noise(1800, 19), R = noise(1800, 20);
        m.run(type, L, R, 256);
        mod_clear(&m.mod);
        mod_reset(&m.mod);
        std::vector<float> zl(4096, 0.0f), zr(4096, 0.0f);
        m.run(type, zl, zr, 256);
        for (int i = 0; i < 4096; i++) {
            ASSERT_EQ(zl[i], 0.0f) << "type " << type << " at " << i;
            ASSERT_EQ(zr[i], 0.0f) << "type " << type << " at " << i;
        }
    }
}

// Studio quality: the colour (the chorus's stereo spread, the flanger's and phaser's feedback, the
// tremolo's shape) swept one value per 1024-frame block leaves no zipper noise above 5 kHz; in
// exact each new value takes effect at its block's first sample. Blocks at the start stay exact's.
TEST(Modulation, ColourSweepGlidesInStudio)
{
    constexpr int BLOCK = 1024, STEPS = 64, START = 16 * BLOCK, FRAMES = START + STEPS * BLOCK;
    const std::vector<float> x = sine_wave(440.0, 48000, FRAMES, 0.25);
    for (int type : {MOD_CHORUS, MOD_FLANGER, MOD_PHASER, MOD_TREMOLO}) {
        double residue[2];
        std::vector<float> out[2];
        for (int q = 0; q < 2; q++) {
            ModStage s;
            s.studio = q == 1;
            s.set(P_MOD_RATE, 0.5f);
            s.set(P_MOD_COLOR, 0.0f);
            s.settle(0.5f, 0.5f);
            std::vector<float> L(x), R(x);
            for (int at = 0; at < FRAMES; at += BLOCK) {
                s.set(P_MOD_COLOR, at < START ? 0.0f : static_cast<float>(at - START + BLOCK) / (STEPS * BLOCK));
                mod_process(&s.mod, type, s.studio, s.controls(), L.data() + at, R.data() + at, BLOCK);
            }
            residue[q] = residue_above_db(L, x, START, FRAMES, 48000, 5000.0);
            out[q] = L;
        }
        EXPECT_TRUE(std::equal(out[0].begin(), out[0].begin() + START, out[1].begin())) << type;
        EXPECT_LE(residue[1], -60.0) << type;
        std::printf("mod type %d colour swept per 1024-frame block: residue above 5 kHz exact %+.1f dB, studio %+.1f dB\n",
                    type, residue[0], residue[1]);
    }
}
