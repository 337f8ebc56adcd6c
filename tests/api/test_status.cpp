// The status vector through the public API: its layout, its bounds and the entries
// that follow the ring, the chain and the tails.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "testkit/audio.h"
#include "testkit/params.h"
#include "vemo.h"

namespace {

struct EngDeleter {
    void operator()(Eng *g) const { eng_destroy(g); }
};
using EngPtr = std::unique_ptr<Eng, EngDeleter>;

enum {
    S_IN_L = 0, S_IN_R = 1, S_OUT_L = 2, S_OUT_R = 3, S_UNDER = 7, S_FILL = 8, S_PPM = 9,
    S_DLY_TIME = 15, S_BLOCKS = 16, S_TARGET = 18, S_PRIMING = 19, S_OVER = 21, S_WRITTEN = 29,
    S_FREEZE = 34, S_DLY_TAIL = 37, S_REV_TAIL = 38
};

std::vector<float> status(Eng *g)
{
    std::vector<float> s(VEMO_STATUS_COUNT, -99.0f);
    EXPECT_EQ(eng_status(g, s.data(), VEMO_STATUS_COUNT), VEMO_STATUS_COUNT);
    return s;
}

TEST(Status, AfterCreationOnlyDelayTimeTargetPrimingAndTunerNoteAreSet)
{
    for (int sr : {44100, 48000, 96000}) {
        EngPtr g(eng_create(sr, 256));
        ASSERT_TRUE(g);
        std::vector<float> want(VEMO_STATUS_COUNT, 0.0f);  // meters, counters, devices: 0
        want[S_DLY_TIME] = -1.0f / static_cast<float>(sr);  // the delay has not run yet
        want[S_TARGET] = 512.0f;
        want[S_PRIMING] = 1.0f;
        want[VEMO_STATUS_TUNER_NOTE] = -1.0f;  // no note
        EXPECT_EQ(status(g.get()), want) << sr;
    }
}

TEST(Status, WritesAtMostMaxEntries)
{
    EngPtr g(eng_create(48000, 256));
    const struct {
        int max, written;
    } cases[] = {{VEMO_STATUS_COUNT, VEMO_STATUS_COUNT}, {100, VEMO_STATUS_COUNT}, {42, 42}, {10, 10}, {1, 1},
                 {0, 0}, {-1, 0}, {INT_MIN, 0}};
    for (const auto &c : cases) {
        std::vector<float> o(64, -99.0f);
        EXPECT_EQ(eng_status(g.get(), o.data(), c.max), c.written) << c.max;
        for (int i = 0; i < 64; i++) EXPECT_EQ(o[i] != -99.0f, i < c.written) << c.max << " entry " << i;
    }
}

TEST(Status, RingEntriesFollowPushesAndPulls)
{
    EngPtr g(eng_create(48000, 256));
    Eng *e = g.get();
    const Stereo in(15000, 0.1f, 0.1f);
    std::vector<float> out(2 * 256);

    eng_push_input(e, in.s.data(), 768);
    EXPECT_EQ(eng_pull(e, out.data(), 256), 1);
    auto s = status(e);
    EXPECT_EQ(s[S_WRITTEN], 768.0f);
    EXPECT_EQ(s[S_PRIMING], 0.0f);
    EXPECT_EQ(s[S_FILL], 512.0f);
    EXPECT_EQ(s[S_PPM], 0.0f);
    EXPECT_EQ(s[S_BLOCKS], 0.0f);  // pulls are not counted as blocks

    // One overflow: its kick alone steers the step up by 0.0005.
    eng_push_input(e, in.s.data(), 15000);
    EXPECT_EQ(eng_pull(e, out.data(), 256), 1);
    s = status(e);
    EXPECT_EQ(s[S_OVER], 1.0f);
    EXPECT_NEAR(s[S_PPM], 500.0f, 0.01f);
    EXPECT_EQ(s[S_WRITTEN], 15768.0f);

    // The producer stops: the ring drains, one underflow, priming again.
    while (eng_pull(e, out.data(), 256) == 1) {
    }
    s = status(e);
    EXPECT_EQ(s[S_UNDER], 1.0f);
    EXPECT_EQ(s[S_PRIMING], 1.0f);
    EXPECT_EQ(s[S_OVER], 1.0f);

    eng_set_target(e, 1000);
    EXPECT_EQ(status(e)[S_TARGET], 1000.0f);
    eng_set_target(e, 50000);
    EXPECT_EQ(status(e)[S_TARGET], static_cast<float>(VEMO_RING_TARGET_MAX));
}

TEST(Status, MetersAndCountersOfTheChain)
{
    EngPtr g(eng_create(48000, 256));
    Params p = default_params();
    p[P_FREEZE] = 1.0f;
    eng_set_params(g.get(), p.data());
    process(g.get(), Stereo(3 * 256, 0.5f, 0.25f), 256);
    const auto s = status(g.get());
    EXPECT_EQ(s[S_IN_L], 0.5f);
    EXPECT_EQ(s[S_IN_R], 0.25f);
    EXPECT_GT(s[S_OUT_L], 0.4f);
    EXPECT_GT(s[S_OUT_R], 0.2f);
    EXPECT_EQ(s[S_BLOCKS], 3.0f);
    EXPECT_GT(s[S_FREEZE], 0.0f);
    EXPECT_LT(s[S_FREEZE], 1.0f);
    EXPECT_EQ(s[S_DLY_TIME], 0.375f);  // the delay's time, in seconds, once it runs
}

// Entry `flag` is 1 exactly while the effect's tail rings on with its type selector off.
void check_tail_flag(int type_param, float on_type, int flag)
{
    EngPtr g(eng_create(48000, 256));
    Eng *e = g.get();
    Params p = default_params();
    p[P_DLY_TYPE] = DLY_OFF;
    p[type_param] = on_type;
    eng_set_params(e, p.data());
    process(e, Stereo(8 * 256, 0.5f, 0.5f), 256);
    EXPECT_EQ(status(e)[flag], 0.0f);  // running, switched on

    p[type_param] = 0.0f;
    eng_set_params(e, p.data());
    process(e, Stereo(256, 0.5f, 0.5f), 256);  // the tail starts to spill
    // Any selector read as off shows the ringing tail; any type in the family hides it.
    const struct {
        float type, flag;
    } cases[] = {{0.0f, 1}, {0.99f, 1}, {-0.99f, 1}, {-1.0f, 1}, {100.0f, 1}, {1.0f, 0}, {2.5f, 0}};
    for (const auto &c : cases) {
        p[type_param] = c.type;
        eng_set_params(e, p.data());
        EXPECT_EQ(status(e)[flag], c.flag) << "type " << c.type;
    }

    // Left off, the tail dies out and the flag falls back to 0.
    p[type_param] = 0.0f;
    eng_set_params(e, p.data());
    bool ended = false;
    for (int b = 0; b < 30 * 48000 / 256 && !ended; b++) {
        process(e, Stereo(256), 256);
        ended = status(e)[flag] == 0.0f;
    }
    EXPECT_TRUE(ended);
}

TEST(Status, DelayTailFlag) { check_tail_flag(P_DLY_TYPE, DLY_DIGITAL, S_DLY_TAIL); }

TEST(Status, ReverbTailFlag) { check_tail_flag(P_REV_TYPE, REV_HALL, S_REV_TAIL); }

}  // namespace
