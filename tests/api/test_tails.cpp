// The delay and reverb inside the chain: repeat times, switching on, type and mode changes,
// the spill after switching off and its end, the 21 s cut, and serial against parallel placement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

#include "testkit/audio.h"
#include "testkit/params.h"
#include "vemo.h"

namespace {

struct EngDeleter {
    void operator()(Eng *g) const { eng_destroy(g); }
};
using EngPtr = std::unique_ptr<Eng, EngDeleter>;

constexpr int BLOCK = 256;
constexpr int T48 = 18000;  // the default 0.375 s at 48 kHz, in samples
// The 12 ms wet glide toward 1 stalls where its float step rounds away, 1.7e-5 below.
constexpr float WET_TOL = 2e-5f;

// A plain delay: digital, no filters, no modulation, no feedback, wet and dry at full.
Params clean_delay()
{
    Params p = dry_params();
    p[P_DLY_TYPE] = DLY_DIGITAL;
    p[P_DLY_HICUT] = 20000.0f;
    p[P_DLY_LOCUT] = 0.0f;
    p[P_DLY_FB] = 0.0f;
    p[P_DLY_MIX] = 0.5f;
    return p;
}

// An engine run block by block from its creation; the input of every sample comes from a
// function of the absolute sample index, the same on both channels unless `right` is given.
class Rig {
public:
    using Signal = std::function<float(long)>;

    explicit Rig(const Params &params, int sr = 48000) : g(eng_create(sr, BLOCK)), p(params)
    {
        set();
    }
    void set() { eng_set_params(g.get(), p.data()); }
    long at() const { return pos; }

    // Processes `blocks` blocks; returns their output.
    Stereo run(int blocks, const Signal &left = nullptr, const Signal &right = nullptr)
    {
        Stereo in(blocks * BLOCK);
        for (int i = 0; i < in.frames(); i++) {
            const float l = left ? left(pos + i) : 0.0f;
            in.set(i, l, right ? right(pos + i) : l);
        }
        Stereo out = process(g.get(), in, BLOCK);
        pos += in.frames();
        return out;
    }

    EngPtr g;
    Params p;

private:
    long pos = 0;
};

Rig::Signal impulse(long where, float amp)
{
    return [=](long i) { return i == where ? amp : 0.0f; };
}

float smooth_fade(float x) { return x * x * (3.0f - 2.0f * x); }

// Samples of a fade of `ms` at 48 kHz, as the engine steps it.
float fade_step(float ms) { return static_cast<float>(1.0 / (ms * 0.001 * 48000.0)); }

TEST(Delay, FirstRepeatOfTheDefaultTimeThroughTheChain)
{
    for (int sr : {44100, 48000}) {
        for (bool filters : {false, true}) {
            Params p = clean_delay();
            if (filters) {
                p[P_DLY_HICUT] = 8000.0f;  // the defaults
                p[P_DLY_LOCUT] = 80.0f;
            }
            Rig rig(p, sr);
            rig.run(40);  // past the switch-on fades
            const long s0 = rig.at() + 10;
            const int blocks = static_cast<int>((0.375 * sr + 2000) / BLOCK);
            Stereo out = rig.run(blocks, impulse(s0, 0.5f));
            const int base = 10;  // s0 within this output
            // Peak and centroid of the repeat (the window around the peak holds the whole
            // interpolation kernel, or the filters' main lobe).
            int pk = 0;
            for (int i = static_cast<int>(base) + 100; i < out.frames(); i++)
                if (std::fabs(out.l(i)) > std::fabs(out.l(pk))) pk = i;
            double m0 = 0.0, m1 = 0.0;
            for (int i = pk - 3; i <= pk + 3; i++) {
                m0 += out.l(i);
                m1 += static_cast<double>(out.l(i)) * (i - base);
            }
            const double rep = filters ? static_cast<double>(pk - base) : m1 / m0;
            std::printf("%d Hz, %s: first repeat %.2f samples = %.4f ms (peak at %d)\n", sr,
                        filters ? "default filters" : "no filters", rep, 1000.0 * rep / sr, pk - base);
            if (filters) {
                EXPECT_NEAR(rep, 0.375 * sr, 3.0) << sr;
            } else {
                EXPECT_NEAR(rep, 0.375 * sr, 0.01) << sr;
                EXPECT_NEAR(m0, 0.5, 1e-5) << sr;  // the kernel sums to 1: the whole repeat
            }
        }
    }
}

TEST(Tails, SwitchingOnGivesADryBlockThenFadesTheInputIn)
{
    // A new engine starts with the delay selected: its first block is dry, then the input
    // fades in over 30 ms, which the repeats of a steady input show 0.375 s later.
    Params p = clean_delay();
    p[P_DLY_MIX] = 0.3f;  // wet 0.6, as created
    Rig rig(p);
    const auto dc = [](long) { return 0.1f; };
    Stereo first = rig.run(1, dc);
    for (int i = 0; i < BLOCK; i++) ASSERT_EQ(first.l(i), 0.1f) << i;

    Stereo out = rig.run(T48 / BLOCK + 8, dc);
    const int lead = T48 - BLOCK;  // the block 0 input never entered the delay
    for (int i = 0; i < lead; i++) ASSERT_NEAR(out.l(i), 0.1f, 1e-7f) << i;
    const float step = fade_step(30.0f);
    for (int j = 0; j < 1700; j++) {
        const float expect = 0.1f + 0.06f * smooth_fade(std::fmin((j + 1) * step, 1.0f));
        ASSERT_NEAR(out.l(lead + BLOCK + j), expect, 2e-6f) << j;
    }
}

// Scenario of a spill: something in the delay, the delay switched off at block 10, back on
// at block `back_on` (counted from the switch-off). True when the old tail is still heard.
bool tail_alive(float amp, int back_on)
{
    Params p = clean_delay();
    p[P_DLY_FB] = 0.4f;
    p[P_DLY_MIX] = 0.3f;  // wet 0.6
    Rig rig(p);
    rig.run(10, impulse(2000, amp));  // after the switch-on fades
    rig.p[P_DLY_TYPE] = DLY_OFF;
    rig.set();
    rig.run(back_on);
    rig.p[P_DLY_TYPE] = DLY_DIGITAL;
    rig.set();
    Stereo out = rig.run(160);  // two repeat times of silence
    return peak(out) > 0.0f;
}

TEST(Tails, SpillEndsAfterTheHoldTimeOfQuiet)
{
    // hold = (0.375 + 0.3) 48000 = 32400 samples. The input fade (1440 samples) completes in
    // the 6th block after the switch-off; from then on every 256-sample block of a tail below
    // 0.000032 counts, and the 127th makes more than 32400: the spill ends with block 131.
    // A tail that is there but quiet (1e-5, repeats 6e-6 and below) does not delay the end.
    EXPECT_TRUE(tail_alive(1e-5f, 100));
    EXPECT_TRUE(tail_alive(1e-5f, 131));
    EXPECT_FALSE(tail_alive(1e-5f, 132));

    // A loud tail resets the count with each block it sounds in. Impulse 0.4 at sample 2000,
    // repeats 0.24 * 0.4^(k-1) every 18000 samples: the 10th (6.3e-5, in block 710 from the
    // start) is the last loud one, so the spill ends with block 710 + 127 = 837, i.e. 827
    // blocks after the switch-off at block 10.
    EXPECT_TRUE(tail_alive(0.4f, 827));
    EXPECT_FALSE(tail_alive(0.4f, 828));
}

TEST(Tails, BackOnDuringASpillKeepsTheTailWithoutACrossfade)
{
    Params p = clean_delay();
    p[P_DLY_FB] = 0.4f;
    const auto both = [](long i) { return i == 2000 ? 0.5f : (i == 5130 ? 0.5f : 0.0f); };

    Rig ref(p);
    Stereo a = ref.run(100, both);

    Rig rig(p);
    Stereo b = rig.run(10, both);
    rig.p[P_DLY_TYPE] = DLY_OFF;  // spill from sample 2560
    rig.set();
    Stereo c = rig.run(10, both);
    rig.p[P_DLY_TYPE] = DLY_DIGITAL;  // back on at sample 5120
    rig.set();
    Stereo d = rig.run(80, both);

    // The repeat of the impulse from before the switch-off comes at full level, as if the
    // delay had never been off.
    const int rep1 = 2000 + T48 - 5120;
    EXPECT_EQ(d.l(rep1), a.l(2000 + T48));
    EXPECT_NEAR(d.l(rep1), 0.5f, WET_TOL);
    // The input is fading back in from silence: the impulse 10 samples after back-on enters
    // with the 11th step of the 30 ms fade.
    const int rep2 = 5130 + T48 - 5120;
    EXPECT_NEAR(d.l(rep2), 0.5f * smooth_fade(11 * fade_step(30.0f)), 1e-7f);
    EXPECT_LT(d.l(rep2), 1e-4f);
}

TEST(Tails, WetOnlyDuringASpillIsTheTailAlone)
{
    // Parallel placement: the delay's branch carries only its tail. New input during the
    // spill reaches the output only through the dry path.
    Params p = clean_delay();
    p[P_ROUTING] = ROUTING_PARALLEL;
    p[P_DLY_FB] = 0.4f;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.1f, 0.1f);
    std::vector<float> noise(80 * BLOCK);
    for (float &v : noise) v = u(rng);
    const long off = 40 * BLOCK;

    Stereo quiet, loud;
    for (bool with_noise : {false, true}) {
        Rig rig(p);
        rig.run(40, impulse(5000, 0.5f));
        rig.p[P_DLY_TYPE] = DLY_OFF;
        rig.set();
        const auto in = [&](long i) { return with_noise ? noise[static_cast<size_t>(i - off)] : 0.0f; };
        (with_noise ? loud : quiet) = rig.run(80, in);
    }
    // Until the noise let in by the 30 ms input fade repeats (18000 samples later).
    for (int i = 0; i < T48; i++) ASSERT_NEAR(loud.l(i) - noise[static_cast<size_t>(i)], quiet.l(i), 1e-6f) << i;
    const int rep = 5000 + T48 - static_cast<int>(off);
    EXPECT_NEAR(quiet.l(rep), 0.5f, WET_TOL);
}

TEST(Tails, StuckTailIsCutAfter20sWithA1sFade)
{
    // Feedback 1 and no filters keep 0.375 s of noise circulating unchanged for good.
    Params p = clean_delay();
    p[P_DLY_FB] = 1.0f;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    std::vector<float> burst(T48);
    for (float &v : burst) v = u(rng);
    Rig rig(p);
    rig.run(100, [&](long i) { return i >= 2000 && i < 2000 + T48 ? burst[static_cast<size_t>(i - 2000)] : 0.0f; });
    rig.p[P_DLY_TYPE] = DLY_OFF;
    rig.set();
    // The spill's sample count passes 20 * 48000 at the start of block 3751 after the
    // switch-off; the tail gain then falls by 1/48000 per sample and reaches 0 at the 48000th
    // step, sample 127 of block 3938, where the spill ends.
    Stereo out = rig.run(3945);
    const long fade0 = 3751L * BLOCK;
    const auto l = [&](long i) { return out.l(static_cast<int>(i)); };
    for (long i = fade0 - BLOCK; i < fade0; i++) ASSERT_NEAR(l(i), l(i - T48), 1e-6f) << i;
    for (long k : {0L, 12000L, 24000L, 36000L, 47000L}) {
        const long i = fade0 + k;
        const long before = i - T48 * ((k / T48) + 1);  // the same point of the loop at full level
        if (std::fabs(l(before)) < 0.05f) continue;
        EXPECT_NEAR(l(i) / l(before), 1.0 - (k + 1) / 48000.0, 2e-3) << k;
    }
    long last = -1;
    for (long i = 0; i < out.frames(); i++)
        if (out.l(static_cast<int>(i)) != 0.0f) last = i;
    EXPECT_EQ(last / BLOCK, 3938);
    EXPECT_LE(last - fade0, 47999);
    std::printf("tail cut: last sound %.3f s after the switch-off\n", last / 48000.0);
}

TEST(Tails, TypeChangeFadesToDryAndClearsModeChangeKeepsTheRepeats)
{
    // A steady input makes a steady repeat; a change of key fades the repeat out to dry in
    // 30 ms and the new key in over 30 ms. Only a new type starts from cleared lines.
    const struct {
        int from_type, to_type, to_mode;
        bool kept;
    } cases[] = {
        {DLY_DIGITAL, DLY_DIGITAL, MODE_PINGPONG, true},
        {DLY_DIGITAL, DLY_DIGITAL, MODE_MONO, true},
        {DLY_TAPE, DLY_ANALOG, MODE_STEREO, false},
        {DLY_DIGITAL, DLY_REVERSE, MODE_STEREO, false},
    };
    const float step = fade_step(30.0f);
    for (const auto &c : cases) {
        Params p = clean_delay();
        p[P_DLY_TYPE] = static_cast<float>(c.from_type);
        Rig rig(p);
        const auto dc = [](long) { return 0.1f; };
        Stereo settled = rig.run(100, dc);
        ASSERT_NEAR(settled.l(99 * BLOCK), 0.2f, 2e-4f);  // dry 0.1 plus the repeat
        rig.p[P_DLY_TYPE] = static_cast<float>(c.to_type);
        rig.p[P_DLY_MODE] = static_cast<float>(c.to_mode);
        rig.set();
        Stereo out = rig.run(40, dc);
        // Fade-out of the old key over 1440 samples; the key switches at the end of block 5.
        for (int j = 0; j < 1440; j++)
            ASSERT_NEAR(out.l(j), 0.1f + 0.1f * smooth_fade(1.0f - (j + 1) * step), 2e-4f) << c.to_type << " " << j;
        for (int j = 1440; j < 6 * BLOCK; j++) ASSERT_NEAR(out.l(j), 0.1f, 1e-6f) << j;
        for (int k = 0; k < 3000; k++) {
            const float back = c.kept ? 0.1f * smooth_fade(std::fmin((k + 1) * step, 1.0f)) : 0.0f;
            ASSERT_NEAR(out.l(6 * BLOCK + k), 0.1f + back, 2e-4f) << c.to_type << "/" << c.to_mode << " " << k;
        }
    }
}

TEST(Routing, SerialAndParallelPlacementOfTheDelay)
{
    // An impulse on the right only. Its repeat in each placement, with the parallel mix's
    // balance and spread (smoothed with 12 ms, settled long before the repeat).
    const struct {
        int routing;
        float balance, spread;
        float l, r;
    } cases[] = {
        {ROUTING_SERIAL, 0.5f, 0.0f, 0.0f, 0.5f},   {ROUTING_SERIAL, 1.0f, 1.0f, 0.0f, 0.5f},
        {ROUTING_PARALLEL, 0.5f, 0.0f, 0.0f, 0.5f}, {ROUTING_PARALLEL, 1.0f, 0.0f, 0.0f, 0.0f},
        {ROUTING_PARALLEL, 0.0f, 0.0f, 0.0f, 0.5f}, {ROUTING_PARALLEL, 0.5f, 1.0f, 0.5f, 0.0f},
    };
    for (const auto &c : cases) {
        Params p = clean_delay();
        p[P_ROUTING] = static_cast<float>(c.routing);
        p[P_BALANCE] = c.balance;
        p[P_SPREAD] = c.spread;
        Rig rig(p);
        // After the delay's dry gain, created at 1, has glided out of its wet-only branch.
        const int at = 10000;
        Stereo out = rig.run(120, nullptr, impulse(at, 0.5f));
        EXPECT_NEAR(out.l(at), 0.0f, 1e-6f);  // the dry impulse
        EXPECT_NEAR(out.r(at), 0.5f, 1e-6f);
        EXPECT_NEAR(out.l(at + T48), c.l, WET_TOL) << c.routing << " " << c.balance << " " << c.spread;
        EXPECT_NEAR(out.r(at + T48), c.r, WET_TOL) << c.routing << " " << c.balance << " " << c.spread;
    }
}

TEST(Routing, InSeriesTheReverbHearsTheRepeatsInParallelItDoesNot)
{
    double energy[2] = {0.0, 0.0};
    for (int routing : {ROUTING_SERIAL, ROUTING_PARALLEL}) {
        Params p = clean_delay();
        p[P_ROUTING] = static_cast<float>(routing);
        p[P_REV_TYPE] = REV_ROOM;
        p[P_REV_DECAY] = 0.0f;
        p[P_REV_MIX] = 0.5f;
        Rig rig(p);
        Stereo out = rig.run(100, impulse(2000, 0.5f));
        // The room after the repeat, past the repeat itself.
        for (int i = 2000 + T48 + 200; i < 2000 + T48 + 4000; i++) energy[routing] += out.l(i) * out.l(i);
    }
    std::printf("reverb energy after the repeat: serial %.3g, parallel %.3g\n", energy[0], energy[1]);
    EXPECT_GT(energy[ROUTING_SERIAL], 100.0 * energy[ROUTING_PARALLEL]);
    EXPECT_GT(energy[ROUTING_SERIAL], 1e-4);
}

}  // namespace
