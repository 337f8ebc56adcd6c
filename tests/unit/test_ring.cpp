// The input ring and its resampling controller, driven frame-exactly from one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "api/engine.h"
#include "io/ring.h"

namespace {

constexpr int SR = 48000;

class Ring : public ::testing::Test {
protected:
    Eng *g = nullptr;
    uint64_t pushed = 0;  // frame f carries f on the left and -f on the right
    float L[MAX_BLOCK], R[MAX_BLOCK];

    void SetUp() override
    {
        g = eng_create(SR, 256);
        ASSERT_NE(g, nullptr);
    }
    void TearDown() override { eng_destroy(g); }

    void push(int n)
    {
        std::vector<float> x(2 * static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            x[2 * i] = static_cast<float>(pushed + static_cast<uint64_t>(i));
            x[2 * i + 1] = -x[2 * i];
        }
        ring_push(&g->ring, x.data(), n);
        pushed += static_cast<uint64_t>(n);
    }
    // A pull into buffers pre-filled with NaN, so that silence must be written.
    int pull(int n)
    {
        std::fill(L, L + MAX_BLOCK, NAN);
        std::fill(R, R + MAX_BLOCK, NAN);
        return ring_pull(&g->ring, g->sr, L, R, n);
    }
    bool silent(int n) const
    {
        for (int i = 0; i < n; i++)
            if (L[i] != 0.0f || R[i] != 0.0f) return false;
        return true;
    }
    double avail() const { return static_cast<double>(ld(g->ring.written)) - ld(g->ring.read_pos); }
    // Primes the ring at the default target and reads one block.
    void prime(int n = 256)
    {
        push(n + ld(g->ring.target));
        ASSERT_EQ(pull(n), 1);
    }
};

TEST_F(Ring, ControllerConstantsInDoublePrecision)
{
    EXPECT_EQ(ring_ki, 3.3333333333333337e-6);
    EXPECT_EQ(ring_kick, 149.99999999999997);
    EXPECT_EQ(ring_integ_max, 2999.9999999999995);
}

TEST_F(Ring, PrimesUntilTargetPlusBlockThenStartsTargetBehind)
{
    const struct {
        int target, n;
    } cases[] = {{512, 256}, {100, 64}, {3, 1}, {2000, 1024}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.target << " n " << c.n);
        TearDown();
        SetUp();
        pushed = 0;
        eng_set_target(g, c.target);
        const int need = c.target + c.n;
        const int step = std::max(1, need / 7);
        // Below the threshold every pull is silence and counts nothing.
        while (static_cast<int>(pushed) < need - 1) {
            push(std::min(step, need - 1 - static_cast<int>(pushed)));
            ASSERT_EQ(pull(c.n), 0);
            ASSERT_TRUE(silent(c.n));
            ASSERT_EQ(ld(g->ring.priming), 1);
        }
        ASSERT_EQ(static_cast<int>(pushed), need - 1);
        EXPECT_EQ(ld(g->ring.underflows), 0);
        EXPECT_EQ(ld(g->ring.fill_avg), 0.0);
        EXPECT_EQ(g->ring.integ, 0.0);

        push(1);
        ASSERT_EQ(pull(c.n), 1);
        EXPECT_EQ(ld(g->ring.priming), 0);
        for (int k = 0; k < c.n; k++) {  // ratio 1: whole frames, from target frames behind
            ASSERT_EQ(L[k], static_cast<float>(c.n + k));
            ASSERT_EQ(R[k], -static_cast<float>(c.n + k));
        }
        EXPECT_EQ(ld(g->ring.read_pos), 2.0 * c.n);
        EXPECT_EQ(ld(g->ring.fill_avg), static_cast<double>(c.target));
        EXPECT_EQ(ld(g->ring.ratio), 1.0);  // fill on target: no correction
        EXPECT_EQ(ld(g->ring.underflows), 0);
        EXPECT_EQ(ld(g->ring.overflows), 0);
    }
}

TEST_F(Ring, ReadsBetweenFramesWithTheHermiteKernelAcrossTheWrap)
{
    // The read window straddles the last slot of the ring; the step is fractional.
    const uint64_t frames = RING_FRAMES - 4 + 512;
    std::vector<float> x(2 * frames);
    const double w_sine = 2.0 * M_PI * 440.0 / SR;
    for (uint64_t f = 0; f < frames; f++) {
        x[2 * f] = static_cast<float>(f);
        x[2 * f + 1] = static_cast<float>(sin(w_sine * static_cast<double>(f)));
    }
    // One push longer than the ring wraps onto itself: the newest 16384 frames stay.
    ring_push(&g->ring, x.data(), static_cast<int>(frames));
    const double step = 0.9937;
    st(g->ring.ratio, step);
    ASSERT_EQ(pull(256), 1);
    const double start = static_cast<double>(frames - 512);
    double worst_pos = 0.0, worst_sine = 0.0;
    for (int k = 0; k < 256; k++) {
        const double pos = start + k * step;
        worst_pos = std::max(worst_pos, fabs(L[k] - pos));
        worst_sine = std::max(worst_sine, fabs(R[k] - sin(w_sine * pos)));
    }
    EXPECT_LT(worst_pos, 0.004);   // a straight line is reproduced (float spacing 0.002 here)
    EXPECT_LT(worst_sine, 1e-5);   // cubic; a linear read would be off by about 4e-4
    EXPECT_EQ(ld(g->ring.read_pos), start + step * 256);
}

TEST_F(Ring, OverflowResyncsTargetBehindAndKicksTheIntegrator)
{
    prime();
    // Exactly RING_OVER unread frames is still served in place.
    push(static_cast<int>(RING_OVER - avail()));
    ASSERT_EQ(avail(), RING_OVER);
    const double rpos = ld(g->ring.read_pos);
    ASSERT_EQ(pull(256), 1);
    EXPECT_EQ(ld(g->ring.overflows), 0);
    EXPECT_EQ(L[0], static_cast<float>(rpos));

    // One frame more than that: one overflow, read from target frames behind the newest.
    push(static_cast<int>(RING_OVER - avail()) + 1);
    const double integ = g->ring.integ, ratio = ld(g->ring.ratio);
    ASSERT_EQ(pull(256), 1);
    EXPECT_EQ(ld(g->ring.overflows), 1);
    EXPECT_EQ(L[0], static_cast<float>(pushed - 512));
    EXPECT_NEAR(L[255], static_cast<double>(pushed - 512) + 255 * ratio, 0.004);
    EXPECT_EQ(ld(g->ring.fill_avg), 512.0);
    EXPECT_EQ(g->ring.integ, integ + ring_kick);  // fill on target: only the kick moves it
    EXPECT_EQ(ld(g->ring.ratio), 1.0 + ring_ki * g->ring.integ);
    EXPECT_EQ(ld(g->ring.underflows), 0);
}

TEST_F(Ring, DrainsThenUnderflowsOnceAndPrimesFromTheOldReadPosition)
{
    eng_set_target(g, 1500);
    prime();
    int reads = 0;
    double last_avail = 0.0, integ = 0.0, ratio = 0.0, fill = 0.0;
    float newest_read = 0.0f;
    for (;;) {
        last_avail = avail();
        integ = g->ring.integ;
        ratio = ld(g->ring.ratio);
        fill = ld(g->ring.fill_avg);
        if (pull(256) == 0) break;
        reads++;
        newest_read = *std::max_element(L, L + 256);
        ASSERT_LT(reads, 100);
    }
    // Reads stayed on written frames until one would have reached past the newest.
    EXPECT_GE(reads, 4);
    EXPECT_LE(newest_read, static_cast<float>(pushed - 1));
    EXPECT_LT(last_avail, 255 * 1.012 + 3.0);
    EXPECT_TRUE(silent(256));
    EXPECT_EQ(ld(g->ring.underflows), 1);
    EXPECT_EQ(ld(g->ring.priming), 1);
    EXPECT_EQ(g->ring.integ, integ - ring_kick);  // the kick only: the controller does not run
    EXPECT_EQ(ld(g->ring.ratio), ratio);
    EXPECT_EQ(ld(g->ring.fill_avg), fill);

    // Further pulls stay silent without counting; the read position holds.
    const double rpos = ld(g->ring.read_pos);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(pull(256), 0);
        ASSERT_TRUE(silent(256));
    }
    EXPECT_EQ(ld(g->ring.underflows), 1);
    EXPECT_EQ(ld(g->ring.read_pos), rpos);
    EXPECT_EQ(g->ring.integ, integ - ring_kick);

    // Priming measures from the old read position: target + n frames beyond it.
    const int missing = static_cast<int>(ceil(rpos + 256 + 1500) - static_cast<double>(pushed));
    push(missing - 1);
    ASSERT_EQ(pull(256), 0);
    push(1);
    ASSERT_EQ(pull(256), 1);
    EXPECT_EQ(L[0], static_cast<float>(pushed - 1500));
    EXPECT_EQ(ld(g->ring.underflows), 1);
}

TEST_F(Ring, UnderflowWhenTheReadPositionIsBelowOne)
{
    // Only an unclamped target can put the read position at frame 0: the guard
    // still keeps the kernel from reaching before the first frame.
    prime();
    push(14400);
    st(g->ring.target, static_cast<int>(pushed));
    ASSERT_EQ(pull(256), 0);
    EXPECT_EQ(ld(g->ring.overflows), 1);
    EXPECT_EQ(ld(g->ring.underflows), 1);
    EXPECT_EQ(ld(g->ring.read_pos), 0.0);
}

TEST_F(Ring, PullIsCappedAt1024Frames)
{
    eng_set_target(g, 1100);  // above 1023 frames at the highest step, plus the kernel's reach
    push(3000);
    std::vector<float> out(2 * 2000, 7.0f);
    ASSERT_EQ(eng_pull(g, out.data(), 2000), 1);
    for (int i = 0; i < 2 * MAX_BLOCK; i++) ASSERT_LE(fabsf(out[i]), 1.0f) << i;
    for (int i = 2 * MAX_BLOCK; i < 4000; i++) ASSERT_EQ(out[i], 7.0f) << i;
    EXPECT_EQ(ld(g->ring.read_pos), 3000.0 - 1100 + MAX_BLOCK);
    EXPECT_EQ(ld(g->blocks), 0);  // pulls do not count blocks
}

TEST_F(Ring, NonPositiveCountsConsumeAndWriteNothing)
{
    std::vector<float> src(64, 0.25f), out(64, 7.0f);
    for (int phase = 0; phase < 2; phase++) {
        SCOPED_TRACE(phase == 0 ? "priming" : "running");
        if (phase == 1) prime();
        const uint64_t w = ld(g->ring.written);
        const double rpos = ld(g->ring.read_pos), ratio = ld(g->ring.ratio), fill = ld(g->ring.fill_avg), integ = g->ring.integ;
        const int priming = ld(g->ring.priming);
        for (int n : {0, -1, -256, INT_MIN}) {
            eng_push_input(g, src.data(), n);
            EXPECT_EQ(ld(g->ring.written), w) << n;
            EXPECT_EQ(eng_pull(g, out.data(), n), 0) << n;
            EXPECT_EQ(ring_pull(&g->ring, g->sr, L, R, n), 0) << n;
        }
        for (float v : out) ASSERT_EQ(v, 7.0f);
        EXPECT_EQ(ld(g->ring.read_pos), rpos);
        EXPECT_EQ(ld(g->ring.ratio), ratio);
        EXPECT_EQ(ld(g->ring.fill_avg), fill);
        EXPECT_EQ(g->ring.integ, integ);
        EXPECT_EQ(ld(g->ring.priming), priming);
        EXPECT_EQ(ld(g->ring.underflows), 0);
        EXPECT_EQ(ld(g->ring.overflows), 0);
    }
}

TEST_F(Ring, TargetIsClampedToWhatTheRingCanServe)
{
    const struct {
        int asked, stored;
    } cases[] = {{INT_MIN, 3}, {-5, 3}, {0, 3}, {2, 3},          {3, 3},
                 {512, 512},   {13312, 13312}, {13313, 13312}, {20000, 13312}, {INT_MAX, 13312}};
    for (const auto &c : cases) {
        eng_set_target(g, c.asked);
        EXPECT_EQ(ld(g->ring.target), c.stored) << c.asked;
    }
}

TEST_F(Ring, HighestTargetServesFullBlocksWithoutOverflow)
{
    eng_set_target(g, INT_MAX);
    push(VEMO_RING_TARGET_MAX + MAX_BLOCK);
    ASSERT_EQ(pull(MAX_BLOCK), 1);
    for (int b = 0; b < 200; b++) {
        push(MAX_BLOCK);
        ASSERT_EQ(pull(MAX_BLOCK), 1) << b;
        ASSERT_EQ(L[0], static_cast<float>(pushed - VEMO_RING_TARGET_MAX)) << b;
    }
    EXPECT_EQ(ld(g->ring.overflows), 0);
    EXPECT_EQ(ld(g->ring.underflows), 0);
}

TEST_F(Ring, LowestTargetServesSingleFrames)
{
    eng_set_target(g, 0);
    push(1 + VEMO_RING_TARGET_MIN);
    ASSERT_EQ(pull(1), 1);
    for (int i = 0; i < 1000; i++) {
        push(1);
        ASSERT_EQ(pull(1), 1) << i;
        ASSERT_EQ(L[0], static_cast<float>(pushed - VEMO_RING_TARGET_MIN)) << i;
    }
    EXPECT_EQ(ld(g->ring.underflows), 0);
}

TEST_F(Ring, TargetFromTheDeviceSetUp)
{
    const struct {
        int cap_period, want_frames, block;
        double rbase;
        int target;
    } cases[] = {
        {0, 512, 256, 1.0, 256 + 64 + 256},
        {-3, 0, 256, 1.0, 256 + 64 + 256},
        {128, 513, 256, 1.0, 128 + 192 + 256},
        {480, 1024, 1024, 1.0, 480 + 192 + 1024},
        {1024, 1025, 64, 1.0, 1024 + 512 + 64},
        {INT_MAX, 4096, 256, 1.0, VEMO_RING_TARGET_MAX},
        {64, 512, 256, 44100.0 / 48000.0, 64 + 64 + 256},  // a slower capture keeps the block
        {64, 512, 256, 2.0, 64 + 64 + 512},                // a faster one: the block in ring frames
        {256, 2048, 1024, 192000.0 / 44100.0, 256 + 512 + 4459},
    };
    for (const auto &c : cases) {
        st(g->ring.base, c.rbase);
        ring_update_target(&g->ring, c.cap_period, c.want_frames, c.block);
        EXPECT_EQ(ld(g->ring.target), c.target) << c.cap_period << " " << c.want_frames << " " << c.block;
    }
}

// A producer whose clock runs a fraction d off rbase times the engine rate, pushing
// periods of 128 frames between pulls of 256 frames.
struct Drift {
    double d, rbase;
    double seconds;
};

struct DriftResult {
    double ratio_mean, ratio_dev, integ_term, fill_min, fill_max, ratio_lo, ratio_hi, integ_abs;
    int under_settled, over_settled, under, over;
};

DriftResult run_drift(Eng *g, const Drift &c)
{
    constexpr int n = 256, period = 128;
    static const std::vector<float> zeros(2 * period, 0.0f);
    static float L[MAX_BLOCK], R[MAX_BLOCK];
    st(g->ring.base, c.rbase);
    st(g->ring.ratio, c.rbase);
    const int pulls = static_cast<int>(c.seconds * SR / n);
    const int settled = pulls - static_cast<int>(30.0 * SR / n);  // statistics of the last 30 s
    const int quiet_from = static_cast<int>(30.0 * SR / n);          // no resync after 30 s
    DriftResult res{};
    res.fill_min = 1e9;
    res.fill_max = -1e9;
    res.ratio_lo = 1e9;
    res.ratio_hi = -1e9;
    double credit = 0.0, sum = 0.0;
    int count = 0, under0 = 0, over0 = 0;
    for (int p = 0; p < pulls; p++) {
        credit += n * c.rbase * (1.0 + c.d);
        while (credit >= period) {
            ring_push(&g->ring, zeros.data(), period);
            credit -= period;
        }
        const int got = ring_pull(&g->ring, g->sr, L, R, n);
        const double rel = ld(g->ring.ratio) / c.rbase;
        res.ratio_lo = std::min(res.ratio_lo, rel);
        res.ratio_hi = std::max(res.ratio_hi, rel);
        // Underflow kicks land outside the clamp; the next read clamps before steering.
        if (got) res.integ_abs = std::max(res.integ_abs, fabs(ring_ki * g->ring.integ));
        if (p == quiet_from) {
            under0 = ld(g->ring.underflows);
            over0 = ld(g->ring.overflows);
        }
        if (p >= settled) {
            sum += rel;
            count++;
            res.ratio_dev = std::max(res.ratio_dev, fabs(rel - (1.0 + c.d)));
            res.fill_min = std::min(res.fill_min, ld(g->ring.fill_avg));
            res.fill_max = std::max(res.fill_max, ld(g->ring.fill_avg));
        }
    }
    res.ratio_mean = sum / count;
    res.integ_term = ring_ki * g->ring.integ;
    res.under = ld(g->ring.underflows);
    res.over = ld(g->ring.overflows);
    res.under_settled = res.under - under0;
    res.over_settled = res.over - over0;
    return res;
}

TEST_F(Ring, SteadyProducerOffByUnderOnePercentIsTrackedAroundTheTarget)
{
    const Drift cases[] = {
        {+0.005, 1.0, 70}, {-0.005, 1.0, 70}, {-0.005, 44100.0 / 48000.0, 70}, {-0.009, 1.0, 70}};
    for (const Drift &c : cases) {
        SCOPED_TRACE(testing::Message() << "d " << c.d << " rbase " << c.rbase);
        TearDown();
        SetUp();
        const DriftResult r = run_drift(g, c);
        printf("d %+.3f rbase %.5f: ratio/rbase mean %.7f (max dev %.2e), ki*integ %+.6f, "
               "fill %.1f..%.1f, under %d over %d\n",
               c.d, c.rbase, r.ratio_mean, r.ratio_dev, r.integ_term, r.fill_min, r.fill_max, r.under,
               r.over);
        EXPECT_NEAR(r.ratio_mean, 1.0 + c.d, 2e-5);
        EXPECT_LT(r.ratio_dev, 3e-4);
        EXPECT_NEAR(r.integ_term, c.d, 3e-4);
        EXPECT_GT(r.fill_min, 512.0 - 40.0);
        EXPECT_LT(r.fill_max, 512.0 + 40.0);
        EXPECT_EQ(r.under_settled, 0);
        EXPECT_EQ(r.over_settled, 0);
        EXPECT_EQ(r.over, 0);
    }
}

TEST_F(Ring, CaptureAtTwiceTheEngineRateIsServedByTheDeviceTarget)
{
    // 96 kHz capture into a 48 kHz engine: a block of 256 frames consumes 512 ring frames.
    st(g->ring.base, 2.0);
    ring_update_target(&g->ring, 128, 512, g->block);
    const DriftResult served = run_drift(g, {0.002, 2.0, 40});
    EXPECT_EQ(served.under_settled, 0);
    EXPECT_EQ(served.over, 0);
    EXPECT_NEAR(served.ratio_mean, 1.002, 2e-5);

    // Period + margin + block alone (448) is below the 518 frames one read spans:
    // every read would run dry and the engine would never play its input.
    TearDown();
    SetUp();
    st(g->ring.target, 128 + 64 + 256);
    const DriftResult starved = run_drift(g, {0.002, 2.0, 40});
    EXPECT_GT(starved.under, 1000);
}

TEST_F(Ring, RatioAndIntegralStayWithinTheirClamps)
{
    const Drift cases[] = {{+0.05, 1.0, 20}, {-0.05, 1.0, 20}, {+0.05, 0.5, 20}, {-0.05, 2.0, 20}};
    for (const Drift &c : cases) {
        SCOPED_TRACE(testing::Message() << "d " << c.d << " rbase " << c.rbase);
        TearDown();
        SetUp();
        const DriftResult r = run_drift(g, c);
        EXPECT_GE(r.ratio_lo, 0.988 - 1e-12);
        EXPECT_LE(r.ratio_hi, 1.012 + 1e-12);
        EXPECT_LE(r.integ_abs, 0.01 + 1e-12);
        // A producer 5 % off cannot be followed: the ring resynchronises and counts it.
        EXPECT_GT(c.d > 0 ? r.over : r.under, 0);
    }
}

}  // namespace
