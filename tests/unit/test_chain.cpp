// The frame and the stage section, watched from inside a chain run alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "core/chain.h"
#include "dsp/denormal.h"
#include "testkit/audio.h"
#include "testkit/params.h"

namespace {

// A chain alone, without an engine around it, run in blocks as the engine runs it.
class ChainBlock : public ::testing::Test {
protected:
    ::Chain *chain = nullptr;  // on the heap: its block buffers are large
    Params p = dry_params();

    void SetUp() override
    {
        chain = new ::Chain();
        ASSERT_TRUE(chain_alloc(chain, 48000));
    }
    void TearDown() override
    {
        chain_free(chain);
        delete chain;
    }
    void set()
    {
        for (int i = 0; i < P_COUNT; i++) st(chain->p[i], p[i]);
    }
    Stereo process(const Stereo &in, int block)
    {
        DenormalScope ftz;
        Stereo out = in;
        float L[MAX_BLOCK], R[MAX_BLOCK];
        for (int at = 0; at < in.frames(); at += block) {
            const int n = std::min(block, in.frames() - at);
            for (int i = 0; i < n; i++) {
                L[i] = in.l(at + i);
                R[i] = in.r(at + i);
            }
            chain_block(chain, 1.0f, L, R, n);
            for (int i = 0; i < n; i++) out.set(at + i, L[i], R[i]);
        }
        return out;
    }
    Stereo run(int frames, int block = 256, float l = 0.5f, float r = 0.25f)
    {
        return process(Stereo(frames, l, r), block);
    }
};

TEST_F(ChainBlock, FreezeAmountRisesWith30msAndSnapsToOne)
{
    p[P_FREEZE] = 1.0f;
    set();
    const float fr_ramp = 1.0f - expf(-1.0f / (0.03f * 48000.0f));
    float expect = 0.0f;
    bool snapped = false;
    for (int b = 0; b < 40 && !snapped; b++) {
        run(256);
        for (int i = 0; i < 256; i++) {
            expect += (1.0f - expect) * fr_ramp;
            ASSERT_EQ(chain->frame.freeze_amount[i], expect > 0.999f ? 1.0f : expect);
            snapped = snapped || chain->frame.freeze_amount[i] == 1.0f;
        }
    }
    EXPECT_TRUE(snapped);
    // ln(1000) time constants of 30 ms: about 207 ms until the amount reads exactly 1.
    EXPECT_EQ(ld(chain->frame.freeze) > 0.999f, true);
}

TEST_F(ChainBlock, GuardSilencesANonFiniteBlockAndRecovers)
{
    set();
    run(256);
    chain->dly.line_l[100] = 0.7f;  // something in the tails that a reset must clear
    chain->mod.glitch.ring_l[5] = 0.3f;
    // Finite samples whose block sum overflows.
    Stereo out = run(256, 256, 3e38f, 3e38f);
    EXPECT_EQ(peak(out), 0.0f);
    EXPECT_EQ(ld(chain->nan_resets), 1);
    EXPECT_EQ(chain->dly.line_l[100], 0.0f);
    EXPECT_EQ(chain->mod.glitch.ring_l[5], 0.0f);
    Stereo next = run(256);
    EXPECT_EQ(next.l(255), 0.5f);
    EXPECT_EQ(ld(chain->nan_resets), 1);
}

// Trails off: once the on amount is below 0.0001, the chain stops and the tails are cleared once.
TEST_F(ChainBlock, FullBypassClearsTailsAbout110msAfterSwitchingOff)
{
    p[P_TRAILS] = 0.0f;
    set();
    run(1024);
    p[P_ON] = 0.0f;
    set();
    chain->dly.line_l[7] = 0.5f;
    int frames = 0;
    while (chain->frame.bypass_cleared == 0 && frames < 48000) {
        run(1, 1);
        frames++;
        ASSERT_EQ(chain->dly.line_l[7] == 0.0f, chain->frame.bypass_cleared == 1);
    }
    const int expected = static_cast<int>(std::ceil(std::log(1e-4) / std::log(1.0 - (1.0 - std::exp(-1.0 / 576.0)))));
    EXPECT_NEAR(frames, expected, 2);
    EXPECT_NEAR(frames / 48.0, 110.0, 2.0);  // ms
    // Cleared once per bypass: later blocks leave new content alone.
    chain->dly.line_l[7] = 0.5f;
    run(256);
    EXPECT_EQ(chain->dly.line_l[7], 0.5f);
    // A block that is not fully bypassed re-arms the clear.
    p[P_ON] = 1.0f;
    set();
    run(1, 1);
    EXPECT_EQ(chain->frame.bypass_cleared, 0);
}

TEST_F(ChainBlock, TrailsOnKeepEverything)
{
    set();
    p[P_ON] = 0.0f;
    set();
    chain->dly.line_l[7] = 0.5f;
    run(48000, 1000);
    EXPECT_EQ(chain->frame.bypass_cleared, 0);
    EXPECT_EQ(chain->dly.line_l[7], 0.5f);
}

TEST_F(ChainBlock, StageKeys)
{
    struct {
        int index;
        float value;
        int cmp, amp, mod, dly, rev;
    } cases[] = {
        {P_CMP_TYPE, 2.9f, 2, 0, 0, 0, 0},
        {P_CMP_TYPE, 5.0f, 0, 0, 0, 0, 0},  // outside the family: off
        {P_AMP_CAB, 7.9f, 0, 0, 0, 0, 0},   // no amp: the cabinet does not count
        {P_MOD_TYPE, 8.0f, 0, 0, 8, 0, 0},
        {P_MOD_TYPE, 9.0f, 0, 0, 0, 0, 0},
        {P_MOD_TYPE, NAN, 0, 0, 0, 0, 0},
        {P_REV_TYPE, 6.5f, 0, 0, 0, 0, 6},
        {P_REV_TYPE, -1.5f, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        p = dry_params();
        p[c.index] = c.value;
        set();
        StageKeys k = stage_keys(chain);
        EXPECT_EQ(k.cmp, c.cmp) << c.index << "=" << c.value;
        EXPECT_EQ(k.amp, c.amp) << c.index << "=" << c.value;
        EXPECT_EQ(k.mod, c.mod) << c.index << "=" << c.value;
        EXPECT_EQ(k.dly, c.dly) << c.index << "=" << c.value;
        EXPECT_EQ(k.rev, c.rev) << c.index << "=" << c.value;
    }
    struct {
        float type, cab;
        int key;
    } amp[] = {{AMP_LEAD, 7.9f, 3 * 8 + CAB_IR}, {AMP_LEAD, -3.0f, 3 * 8}, {AMP_CLEAN, 1.5f, 9}, {6.0f, 2.0f, 0}};
    for (const auto &c : amp) {
        p = dry_params();
        p[P_AMP_TYPE] = c.type;
        p[P_AMP_CAB] = c.cab;
        set();
        EXPECT_EQ(stage_keys(chain).amp, c.key) << c.type << "/" << c.cab;
    }
    struct {
        float type, mode;
        int key;
    } dly[] = {{DLY_TAPE, 5.0f, 2 * 8 + 2}, {DLY_TAPE, 1.0f, 17}, {DLY_DUAL, 2.0f, 32}, {DLY_OFF, 2.0f, 0}};
    for (const auto &c : dly) {
        p = dry_params();
        p[P_DLY_TYPE] = c.type;
        p[P_DLY_MODE] = c.mode;
        set();
        EXPECT_EQ(stage_keys(chain).dly, c.key) << c.type << "/" << c.mode;
    }
}

// Off to A, then A to B at a block boundary, with 256-frame blocks at 48 kHz and a 10 ms fade.
TEST_F(ChainBlock, StageSwitchSequence)
{
    set();
    run(256);
    p[P_CMP_TYPE] = CMP_STUDIO;
    set();
    run(256);  // the stage does not run; it takes the key
    EXPECT_EQ(chain->stages.cmp_fade.cur, CMP_STUDIO);
    EXPECT_EQ(chain->stages.cmp_fade.pos, 0.0f);
    run(256);
    EXPECT_FLOAT_EQ(chain->stages.cmp_fade.pos, 256.0f / 480.0f);
    run(223, 223);  // 480 samples of fade-in, less one
    EXPECT_LT(chain->stages.cmp_fade.pos, 1.0f);
    run(1, 1);
    EXPECT_EQ(chain->stages.cmp_fade.pos, 1.0f);
    run(32, 32);

    p[P_CMP_TYPE] = CMP_OPTO;
    set();
    run(256);
    EXPECT_EQ(chain->stages.cmp_fade.cur, CMP_STUDIO);  // still fading out
    run(223, 223);
    EXPECT_EQ(chain->stages.cmp_fade.cur, CMP_STUDIO);
    run(1, 1);  // the 480th sample of the fade-out switches the key
    EXPECT_EQ(chain->stages.cmp_fade.cur, CMP_OPTO);
    EXPECT_EQ(chain->stages.cmp_fade.pos, 0.0f);
    run(256);
    EXPECT_FLOAT_EQ(chain->stages.cmp_fade.pos, 256.0f / 480.0f);
}

// The key of the amp includes the cabinet: changing it crossfades; without an amp it does nothing.
TEST_F(ChainBlock, CabinetChangeCrossfadesTheAmp)
{
    p[P_AMP_CAB] = 2;
    set();
    run(256);
    EXPECT_EQ(chain->stages.amp_fade.cur, 0);
    p[P_AMP_TYPE] = AMP_CRUNCH;
    set();
    run(256 * 4);
    EXPECT_EQ(chain->stages.amp_fade.cur, 2 * 8 + 2);
    EXPECT_EQ(chain->stages.amp_fade.pos, 1.0f);
    p[P_AMP_CAB] = 3;
    set();
    run(256);
    EXPECT_EQ(chain->stages.amp_fade.cur, 2 * 8 + 2);
    EXPECT_LT(chain->stages.amp_fade.pos, 1.0f);
    run(256);
    EXPECT_EQ(chain->stages.amp_fade.cur, 2 * 8 + 3);
}

// Serial to parallel: the delay and reverb section fades out to its own input over 30 ms, switches
// when it contributes nothing, and fades back in.
TEST_F(ChainBlock, RoutingChangeSequence)
{
    p[P_DLY_TYPE] = DLY_DIGITAL;
    p[P_DLY_FB] = 0.0f;
    p[P_DLY_TIME] = 0.01f;
    p[P_DLY_MIX] = 0.5f;
    set();
    int t = 0;
    // A 1 kHz tone; returns the largest distance of the output from the input over `frames`.
    auto tone = [&](int frames, int block, float *last_out = nullptr, float *last_in = nullptr) {
        Stereo in(frames);
        for (int i = 0; i < frames; i++, t++) {
            const float v = 0.5f * std::sin(6.2831853f * 1000.0f * static_cast<float>(t) / 48000.0f);
            in.set(i, v, v);
        }
        Stereo out = process(in, block);
        float dist = 0.0f;
        for (int i = 0; i < frames; i++) dist = std::fmax(dist, std::fabs(out.l(i) - in.l(i)));
        if (last_out) *last_out = out.l(frames - 1);
        if (last_in) *last_in = in.l(frames - 1);
        return dist;
    };
    EXPECT_GT(tone(48000, 256), 0.1f);  // the delay is heard
    EXPECT_EQ(chain->stages.routing_fade.cur, 1);
    EXPECT_EQ(chain->stages.routing_fade.pos, 1.0f);

    p[P_ROUTING] = ROUTING_PARALLEL;
    set();
    int faded = 0;
    float out = 0.0f, in = 1.0f;
    while (chain->stages.routing_fade.cur == 1) {
        tone(1, 1, &out, &in);
        faded++;
    }
    EXPECT_EQ(faded, 1440);
    EXPECT_EQ(out, in);  // at the switch only the section's input is heard
    EXPECT_GT(tone(48000, 256), 0.1f);
    EXPECT_EQ(chain->stages.routing_fade.pos, 1.0f);

    // Routing 1.9 reads as parallel, 2 as serial.
    p[P_ROUTING] = 1.9f;
    set();
    run(4096);
    EXPECT_EQ(chain->stages.routing_fade.cur, 2);
    p[P_ROUTING] = 2.0f;
    set();
    run(4096);
    EXPECT_EQ(chain->stages.routing_fade.cur, 1);
}

TEST_F(ChainBlock, ParallelMixBalanceAndSpread)
{
    struct {
        float balance, spread;
        float l, r;  // settled output for dry 1/1, delay 0.25/0.125, reverb 0.0625/0.03125
    } cases[] = {
        {0.0f, 0.0f, 1.25f, 1.125f},
        {0.5f, 0.0f, 1.3125f, 1.15625f},
        {1.0f, 0.0f, 1.0625f, 1.03125f},
        {0.5f, 1.0f, 1.375f, 1.09375f},  // delay both channels left, reverb both right
    };
    for (const auto &c : cases) {
        p = dry_params();
        p[P_BALANCE] = c.balance;
        p[P_SPREAD] = c.spread;
        set();
        StageKeys k = stage_keys(chain);
        float L[256], R[256];
        for (int b = 0; b < 200; b++) {
            for (int i = 0; i < 256; i++) {
                L[i] = R[i] = 1.0f;
                chain->stages.delay_l[i] = 0.25f;
                chain->stages.delay_r[i] = 0.125f;
                chain->stages.reverb_l[i] = 0.0625f;
                chain->stages.reverb_r[i] = 0.03125f;
            }
            parallel_mix(chain, k, L, R, 256, 1.0f - expf(-1.0f / (0.012f * 48000.0f)));
        }
        EXPECT_NEAR(L[255], c.l, 1e-5f) << c.balance << "/" << c.spread;
        EXPECT_NEAR(R[255], c.r, 1e-5f) << c.balance << "/" << c.spread;
    }
}

}  // namespace

// The input side at a steady gain (the four-at-a-time path) against the plain product: every sample
// times the gain, what is not finite (sent so, or overflowed by the gain) entering as +0, and the
// input meters holding the largest magnitude.
TEST_F(ChainBlock, SteadyInputGainMatchesThePlainProduct)
{
    const float values[] = {0.5f, -0.25f, -0.0f, 1e-40f, 3e38f, -3e38f, INFINITY, NAN, 1.0f, -2.0f, 7.0f};
    p[P_INGAIN] = 2.0f;
    set();
    chain_settle(chain);
    for (int n : {1, 4, 7, 11, 64}) {
        float L[MAX_BLOCK], R[MAX_BLOCK];
        for (int i = 0; i < n; i++) {
            L[i] = values[i % 11];
            R[i] = values[(i + 5) % 11];
        }
        float want_l[MAX_BLOCK], want_r[MAX_BLOCK], peak_l = 0.0f, peak_r = 0.0f;
        for (int i = 0; i < n; i++) {
            const float l = L[i] * 2.0f, r = R[i] * 2.0f;
            want_l[i] = std::isfinite(l) ? l : 0.0f;
            want_r[i] = std::isfinite(r) ? r : 0.0f;
            peak_l = std::max(peak_l, std::fabs(want_l[i]));
            peak_r = std::max(peak_r, std::fabs(want_r[i]));
        }
        st(chain->frame.in_peak[0], 0.0f);
        st(chain->frame.in_peak[1], 0.0f);
        frame_input(&chain->frame, FrameControls{0.0f, 2.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f}, 1.0f, L, R, n);
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(std::bit_cast<uint32_t>(L[i]), std::bit_cast<uint32_t>(want_l[i])) << n << " frames, " << i;
            EXPECT_EQ(std::bit_cast<uint32_t>(R[i]), std::bit_cast<uint32_t>(want_r[i])) << n << " frames, " << i;
        }
        EXPECT_EQ(ld(chain->frame.in_peak[0]), peak_l);
        EXPECT_EQ(ld(chain->frame.in_peak[1]), peak_r);
    }
}
