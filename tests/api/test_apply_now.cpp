// eng_apply_now: a setting loaded before the first sample (or jumped to) sounds from its first
// sample as it does once every glide and crossfade has finished, at any block size, and nothing
// that rings is cleared.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "testkit/audio.h"
#include "testkit/params.h"

namespace {

constexpr int RATE = 48000;

struct EngFree {
    void operator()(Eng *g) const { eng_destroy(g); }
};
using EngPtr = std::unique_ptr<Eng, EngFree>;

EngPtr engine(const Params &p, bool at_once, int block = 256)
{
    EngPtr g(eng_create(RATE, block));
    eng_set_params(g.get(), p.data());
    if (at_once) eng_apply_now(g.get());
    return g;
}

// A plucked note: a decaying two-partial tone, different on each side.
Stereo pluck(int frames)
{
    Stereo x(frames);
    for (int i = 0; i < frames; i++) {
        const double t = static_cast<double>(i) / RATE;
        const double env = std::exp(-6.0 * t);
        x.set(i, static_cast<float>(0.5 * env * std::sin(2 * M_PI * 196.0 * t)),
              static_cast<float>(0.4 * env * std::sin(2 * M_PI * 294.0 * t + 0.3)));
    }
    return x;
}

// A chain with no free-running oscillator, so that an engine that waited on silence and one that
// jumped at once must sound the same: compressor, amp with cabinet, digital delay, plate reverb
// (unmodulated), parallel routing, every gain and mix away from its start value.
Params settled_chain()
{
    Params p = default_params();
    p[P_INGAIN] = 0.7f;
    p[P_OUTGAIN] = 0.5f;
    p[P_WIDTH_OUT] = 1.6f;
    p[P_ROUTING] = ROUTING_PARALLEL;
    p[P_BALANCE] = 0.3f;
    p[P_SPREAD] = 0.4f;
    p[P_CMP_TYPE] = CMP_STUDIO;
    p[P_CMP_MIX] = 0.6f;
    p[P_CMP_MAKEUP] = 6;
    p[P_AMP_TYPE] = AMP_CRUNCH;
    p[P_AMP_GAIN] = 0.4f;
    p[P_AMP_CAB] = 2;
    p[P_DLY_TYPE] = DLY_DIGITAL;
    p[P_DLY_TIME] = 0.12f;
    p[P_DLY_MIX] = 0.7f;
    p[P_REV_TYPE] = REV_PLATE;
    p[P_REV_DECAY] = 0.5f;
    p[P_REV_PRE] = 0.02f;
    p[P_REV_MIX] = 0.35f;
    return p;
}

TEST(ApplyNow, FirstSampleOfASilentOutputGainIsSilent)
{
    Params p = every_stage_params();
    p[P_OUTGAIN] = 0;
    const Stereo in = pluck(256);
    EXPECT_GT(peak(process(engine(p, false).get(), in, 256)), 0.01f) << "without the call the gain glides from 1";
    EXPECT_EQ(peak(process(engine(p, true).get(), in, 256)), 0.0f);
}

TEST(ApplyNow, SoundsAsTheSettledChainFromTheFirstSample)
{
    const Params p = settled_chain();
    const Stereo in = pluck(RATE / 2);

    // The reference waited five seconds on silence: every glide and crossfade has finished.
    EngPtr waited = engine(p, false);
    process(waited.get(), Stereo(5 * RATE), 256);
    const Stereo want = process(waited.get(), in, 256);

    // A one-pole that waited stalls within a few float steps of its target (3e-5 at 1.6); a
    // jump lands on it. Without the call the start glides: far off.
    constexpr float CLOSE = 5e-5f;
    const Stereo gliding = process(engine(p, false).get(), in, 256);
    float off = 0.0f;
    for (size_t i = 0; i < in.s.size(); i++) off = std::fmax(off, std::fabs(gliding.s[i] - want.s[i]));
    EXPECT_GT(off, 0.01f);
    for (int block : {1, 256, 1024}) {
        SCOPED_TRACE(block);
        const Stereo got = process(engine(p, true, block).get(), in, block);
        for (int i = 0; i < in.frames(); i++) {
            ASSERT_NEAR(got.l(i), want.l(i), CLOSE) << "frame " << i;
            ASSERT_NEAR(got.r(i), want.r(i), CLOSE) << "frame " << i;
        }
    }
}

TEST(ApplyNow, OutputDoesNotDependOnTheBlockSizeFromTheFirstSample)
{
    // Every stage but the modulation, whose sweeps step on grids that follow the blocks.
    Params p = every_stage_params();
    p[P_MOD_TYPE] = MOD_OFF;
    p[P_OUTGAIN] = 0.8f;
    const Stereo in = pluck(RATE / 2);
    const Stereo ref = process(engine(p, true, 1).get(), in, 1);
    for (int block : {256, 1024}) {
        const Stereo got = process(engine(p, true, block).get(), in, block);
        for (int i = 0; i < in.frames(); i++) {
            ASSERT_EQ(got.l(i), ref.l(i)) << "block " << block << ", frame " << i;
            ASSERT_EQ(got.r(i), ref.r(i)) << "block " << block << ", frame " << i;
        }
    }
}

// Frames until the first sample whose magnitude reaches `level`, or -1.
int first_above(const Stereo &x, float level)
{
    for (int i = 0; i < x.frames(); i++)
        if (std::fabs(x.l(i)) >= level || std::fabs(x.r(i)) >= level) return i;
    return -1;
}

TEST(ApplyNow, LeavesRingingTailsAndJumpsTypeSwitches)
{
    Params p = dry_params();
    p[P_DLY_TYPE] = DLY_DIGITAL;
    p[P_DLY_TIME] = 0.25f;
    p[P_DLY_FB] = 0.5f;
    p[P_DLY_MIX] = 0.5f;
    EngPtr g = engine(p, true);
    process(g.get(), pluck(RATE / 10), 256);

    // A new output gain and a reverb switched on, applied at once: the delay's repeats go on, the
    // reverb is in from the first block.
    p[P_OUTGAIN] = 0.5f;
    p[P_REV_TYPE] = REV_HALL;
    p[P_REV_DECAY] = 0.5f;
    p[P_REV_MIX] = 0.5f;
    eng_set_params(g.get(), p.data());
    eng_apply_now(g.get());
    const Stereo tail = process(g.get(), Stereo(RATE / 2), 256);
    // The second repeat of the note lands 0.5 s after it started, 0.4 s into this run.
    const int repeat = first_above(tail, 0.02f);
    EXPECT_GE(repeat, 0) << "the delay's tail was cleared";
    EXPECT_LT(repeat, RATE / 2);

    // A type change applied at once: the new type runs from the next block, fully faded in.
    p[P_DLY_TYPE] = DLY_TAPE;
    eng_set_params(g.get(), p.data());
    eng_apply_now(g.get());
    Stereo click(256);
    click.set(0, 0.5f, 0.5f);
    const Stereo out = process(g.get(), click, 256);
    EXPECT_GT(std::fabs(out.l(0)), 0.1f) << "the dry click passes at once";
}

TEST(ApplyNow, SwitchedOffChainIsBypassedAtOnce)
{
    // Without trails a switched-off chain passes its input alone.
    Params p = every_stage_params();
    p[P_ON] = 0;
    p[P_TRAILS] = 0;
    const Stereo in = pluck(512);
    const Stereo out = process(engine(p, true).get(), in, 256);
    for (int i = 0; i < in.frames(); i++) {
        ASSERT_EQ(out.l(i), in.l(i) * p[P_OUTGAIN]) << i;
        ASSERT_EQ(out.r(i), in.r(i) * p[P_OUTGAIN]) << i;
    }
}

}  // namespace
