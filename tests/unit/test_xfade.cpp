// Crossfade record, fade timings, blends and the scalar shapes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/curves.h"
#include "core/xfade.h"

namespace {

TEST(Curves, ClampSoftclipScurve)
{
    EXPECT_EQ(clampf(-1.0f, 0.0f, 2.0f), 0.0f);
    EXPECT_EQ(clampf(3.0f, 0.0f, 2.0f), 2.0f);
    EXPECT_EQ(clampf(1.5f, 0.0f, 2.0f), 1.5f);
    EXPECT_TRUE(std::isnan(clampf(NAN, 0.0f, 1.0f)));

    EXPECT_EQ(softclip(0.95f, 0.95f), 0.95f);
    EXPECT_EQ(softclip(-0.9f, 0.9f), -0.9f);
    const float neg = softclip(-2.0f, 0.95f);
    EXPECT_LT(neg, -0.95f);
    EXPECT_GE(neg, -1.0f);  // tanh saturates in single precision
    EXPECT_NEAR(softclip(1e6f, 0.9f), 1.0f, 1e-6f);
    EXPECT_LE(softclip(1e30f, 0.9f), 1.0f);
    // Continuous at the knee, slope 1 there.
    EXPECT_NEAR((softclip(0.9001f, 0.9f) - 0.9f) / 0.0001f, 1.0f, 1e-2f);

    EXPECT_EQ(scurve(0.0f), 0.0f);
    EXPECT_EQ(scurve(0.5f), 0.5f);
    EXPECT_EQ(scurve(1.0f), 1.0f);
}

TEST(Curves, SelectorAndSwitchReads)
{
    struct {
        float v;
        int sel;
        bool on;
    } cases[] = {{2.9f, 2, true}, {-0.7f, 0, false}, {0.5f, 0, false}, {0.5000001f, 0, true},
                 {NAN, 0, false}, {INFINITY, 0, true}, {-3e9f, 0, false}, {-2.5f, -2, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(sel_trunc(c.v), c.sel) << c.v;
        EXPECT_EQ(sw_on(c.v), c.on) << c.v;
    }
}

TEST(Crossfade, DryOf)
{
    EXPECT_EQ(dry_of(0.3f), 1.0f);
    EXPECT_EQ(dry_of(0.5f), 1.0f);
    EXPECT_EQ(dry_of(0.75f), 0.5f);
    EXPECT_EQ(dry_of(1.0f), 0.0f);
}

// Samples a fade from full to nothing takes, one block at a time.
int fade_out_samples(float step)
{
    XF x{};
    x.cur = 5;
    x.pos = 1.0f;
    std::vector<float> gs(1);
    int samples = 0;
    while (x.cur == 5) {
        xf_run(&x, 7, 1, step, gs.data());
        samples++;
    }
    return samples;
}

TEST(Crossfade, FadeTimes)
{
    EXPECT_EQ(xf_step(48000, 10.0f), 1.0f / 480.0f);
    EXPECT_EQ(fade_out_samples(xf_step(48000, 10.0f)), 480);
    // Rounding of the step adds one sample to the 25 ms fade.
    EXPECT_EQ(fade_out_samples(xf_step(48000, 25.0f)), 25 * 48 + 1);
}

TEST(Crossfade, RunSwitchesOnlyWhenFadedOut)
{
    XF x{};
    float gs[1024];
    // Off to a key: empty fade-out, the key is taken at the end of the first block.
    xf_run(&x, 3, 256, 1.0f / 480, gs);
    EXPECT_EQ(x.cur, 3);
    EXPECT_EQ(x.pos, 0.0f);
    EXPECT_EQ(gs[255], 0.0f);
    // Fades in, monotonic, reaching exactly 1.
    xf_run(&x, 3, 256, 1.0f / 480, gs);
    EXPECT_GT(gs[255], gs[0]);
    xf_run(&x, 3, 256, 1.0f / 480, gs);
    EXPECT_EQ(gs[255], 1.0f);
    // A new key fades the old one out first; returning mid-way reverses without a switch.
    xf_run(&x, 4, 100, 1.0f / 480, gs);
    EXPECT_EQ(x.cur, 3);
    const float mid = x.pos;
    xf_run(&x, 3, 10, 1.0f / 480, gs);
    EXPECT_EQ(x.cur, 3);
    EXPECT_GT(x.pos, mid);
    // A third key during a fade-out is what the key becomes.
    xf_run(&x, 4, 100, 1.0f / 480, gs);
    xf_run(&x, 6, 1024, 1.0f / 480, gs);
    EXPECT_EQ(x.cur, 6);
    EXPECT_EQ(x.pos, 0.0f);
}

TEST(Crossfade, MixBlendsOnlyWhileFading)
{
    float gs[4] = {1, 1, 1, 1};
    float dl[4] = {1, 1, 1, 1}, dr[4] = {2, 2, 2, 2};
    float L[4] = {0.1f, 0.2f, 0.3f, 0.4f}, R[4] = {-0.1f, -0.2f, -0.3f, -0.4f};
    xf_mix(gs, dl, dr, L, R, 4);
    EXPECT_EQ(L[3], 0.4f);
    EXPECT_EQ(R[0], -0.1f);
    float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    xf_mix(half, dl, dr, L, R, 4);
    EXPECT_FLOAT_EQ(L[0], 0.55f);
    EXPECT_FLOAT_EQ(R[0], 0.95f);
    xf_mix(half, dl, dr, L, R, 0);  // an empty block blends nothing and reads nothing
}

}  // namespace
