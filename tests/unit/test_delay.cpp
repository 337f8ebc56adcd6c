// The delay unit on its own: times, dual ratio, reverse window, mix, feedback bound, freeze,
// memory on mode and type changes, clears and the end of a tail, block-size invariance and reads
// at high rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "dsp/relaxed.h"
#include "effects/delay.h"
#include "testkit/clicks.h"
#include "testkit/delay_controls.h"
#include "testkit/params.h"
#include "testkit/residue.h"
#include "testkit/tone.h"

namespace {

struct Block2 {
    std::vector<float> l, r;
    explicit Block2(int n, float v = 0.0f) : l(static_cast<size_t>(n), v), r(static_cast<size_t>(n), v) {}
    int size() const { return static_cast<int>(l.size()); }
};

Block2 noise(int n, float amp, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amp, amp);
    Block2 x(n);
    for (int i = 0; i < n; i++) {
        x.l[static_cast<size_t>(i)] = u(rng);
        x.r[static_cast<size_t>(i)] = u(rng);
    }
    return x;
}

int first_above(const std::vector<float> &x, float thr, int from = 0)
{
    for (int i = from; i < static_cast<int>(x.size()); i++)
        if (std::fabs(x[static_cast<size_t>(i)]) > thr) return i;
    return -1;
}

// A delay driven alone, with a plain, measurable setting: no filters, no modulation, colour 0,
// no feedback, wet and dry at full and already settled.
class Delay : public ::testing::Test {
protected:
    ::Delay d{};
    Params p = dry_params();
    float freeze = 0.0f;  // freeze amount of every sample
    int sr = 48000;
    bool studio = false;

    void make(int rate)
    {
        dly_free(&d);
        sr = rate;
        ASSERT_TRUE(dly_alloc(&d, rate));
        p = dry_params();
        set(P_DLY_HICUT, 20000.0f);
        set(P_DLY_LOCUT, 0.0f);
        set(P_DLY_FB, 0.0f);
        set(P_DLY_MIX, 0.5f);
        set(P_DLY_COLOR, 0.0f);
        set(P_DLY_MODDEPTH, 0.0f);
        d.wet_gain = 1.0f;
    }
    void SetUp() override { make(48000); }
    void TearDown() override { dly_free(&d); }
    void set(int i, float v) { p[static_cast<size_t>(i)] = v; }

    // Runs x through the delay in blocks, in place.
    void run(Block2 &x, int type, int mode = MODE_STEREO, int wet_only = 0, int block = 256)
    {
        const std::vector<float> frz(static_cast<size_t>(block), freeze);
        for (int at = 0; at < x.size(); at += block) {
            const int n = std::min(block, x.size() - at);
            dly_process(&d, type, mode, wet_only, studio, dly_controls_of(p.data()), frz.data(), x.l.data() + at,
                        x.r.data() + at, n);
        }
    }

    // First repeat of a unit impulse at sample 0, per channel (wet only).
    std::pair<int, int> first_repeat(int type, int frames)
    {
        d.dry_gain = 0.0f;
        Block2 x(frames);
        x.l[0] = x.r[0] = 1.0f;
        run(x, type, MODE_STEREO, 1);
        return {first_above(x.l, 0.01f, 1), first_above(x.r, 0.01f, 1)};
    }
};

TEST_F(Delay, TimeIsLimitedTo8And261544Samples)
{
    const struct {
        float time_s;
        int expect;
    } cases[] = {{0.0f, 8}, {-1.0f, 8}, {0.375f, 18000}, {6.0f, 261544}};
    for (const auto &c : cases) {
        make(48000);
        set(P_DLY_TIME, c.time_s);
        const auto rep = first_repeat(DLY_DIGITAL, c.expect + 100);
        EXPECT_EQ(rep.first, c.expect) << c.time_s;
        EXPECT_EQ(rep.second, c.expect) << c.time_s;
    }
}

TEST_F(Delay, DualRightTimeFollowsTheColourRatio)
{
    const struct {
        float color, time_s;
        int left, right;
    } cases[] = {
        {0.0f, 0.1f, 4800, 4800},  // ratio 1
        {1.0f, 0.1f, 4800, 1200},  // index (int)7.99 = 7, ratio 0.25
        {1.0f, 0.0f, 8, 8},        // the right time never falls below 8 samples
    };
    for (const auto &c : cases) {
        make(48000);
        set(P_DLY_COLOR, c.color);
        set(P_DLY_TIME, c.time_s);
        const auto rep = first_repeat(DLY_DUAL, 5000);
        EXPECT_EQ(rep.first, c.left) << c.color;
        EXPECT_EQ(rep.second, c.right) << c.color;
    }
}

TEST_F(Delay, ReverseWindowIsTheTimeUpTo129872Samples)
{
    // An impulse at the type's first sample comes back, reversed, when the second grain passes
    // it: T - 3 samples later (window T, read 2 rc + 1 behind the write).
    const struct {
        float time_s;
        int window;
    } cases[] = {{1.0f, 48000}, {2.5f, 120000}, {3.0f, 129872}, {5.0f, 129872}};
    for (const auto &c : cases) {
        make(48000);
        set(P_DLY_TIME, c.time_s);
        const auto rep = first_repeat(DLY_REVERSE, c.window + 100);
        EXPECT_EQ(rep.first, c.window - 3) << c.time_s;
        EXPECT_EQ(rep.second, c.window - 3) << c.time_s;
        EXPECT_LT(d.reverse_pos, static_cast<float>(c.window));
    }
}

TEST_F(Delay, ModesAndWidthPlaceTheRepeats)
{
    // An impulse on the left only (0.8, below the feedback knee), feedback 0.5, repeats every
    // 480 samples: (left, right) of the first three repeats, relative to the impulse.
    const struct {
        int mode;
        float width;
        float rep[3][2];
    } cases[] = {
        {MODE_STEREO, 1.0f, {{1.0f, 0.0f}, {0.5f, 0.0f}, {0.25f, 0.0f}}},
        {MODE_STEREO, 0.0f, {{0.5f, 0.5f}, {0.25f, 0.25f}, {0.125f, 0.125f}}},  // mid only
        {MODE_PINGPONG, 1.0f, {{0.5f, 0.0f}, {0.0f, 0.25f}, {0.125f, 0.0f}}},   // mono in, sides alternate
        {MODE_MONO, 1.0f, {{0.5f, 0.5f}, {0.25f, 0.25f}, {0.125f, 0.125f}}},
    };
    for (const auto &c : cases) {
        make(48000);
        set(P_DLY_TIME, 0.01f);
        set(P_DLY_FB, 0.5f);
        set(P_DLY_WIDTH, c.width);
        d.dry_gain = 0.0f;
        Block2 x(1500);
        x.l[0] = 0.8f;
        run(x, DLY_DIGITAL, c.mode, 1);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(x.l[480 * (k + 1)], 0.8f * c.rep[k][0], 1e-6f) << c.mode << " " << c.width << " repeat " << k;
            EXPECT_NEAR(x.r[480 * (k + 1)], 0.8f * c.rep[k][1], 1e-6f) << c.mode << " " << c.width << " repeat " << k;
        }
    }
}

TEST_F(Delay, FiltersSwitchOffAtTheEndsOfTheirRanges)
{
    const struct {
        float hicut, locut;
        bool lp_on, hp_on;
    } cases[] = {{18999.0f, 21.5f, true, true}, {19000.0f, 21.0f, false, false}, {NAN, NAN, false, false}};
    for (const auto &c : cases) {
        set(P_DLY_HICUT, c.hicut);
        set(P_DLY_LOCUT, c.locut);
        Block2 x(64);
        run(x, DLY_DIGITAL);
        EXPECT_EQ(d.hicut.on != 0, c.lp_on) << c.hicut;
        EXPECT_EQ(d.locut.on != 0, c.hp_on) << c.locut;
    }
}

TEST_F(Delay, ShorterReverseWindowBringsTheGrainBackOneWindowPerSample)
{
    set(P_DLY_TIME, 1.0f);
    Block2 a(30000);
    run(a, DLY_REVERSE);
    EXPECT_EQ(d.reverse_pos, 30000.0f);
    set(P_DLY_TIME, 0.1f);  // T = 4800
    Block2 b(1);
    run(b, DLY_REVERSE);
    EXPECT_EQ(d.reverse_pos, 30001.0f - 4800.0f);
    Block2 c(5);
    run(c, DLY_REVERSE);
    EXPECT_EQ(d.reverse_pos, 30006.0f - 6.0f * 4800.0f);
}

TEST_F(Delay, MixZeroPassesTheInputAndWetOnlyCarriesNoDry)
{
    set(P_DLY_TIME, 0.5f);
    set(P_DLY_FB, 0.4f);
    set(P_DLY_MIX, 0.0f);
    d.wet_gain = 0.6f;  // as created, for the default mix 0.3
    const Block2 in = noise(48000, 0.5f, 1);
    Block2 x = in;
    run(x, DLY_DIGITAL);
    // The wet gain glides to 0 with 12 ms: after 0.3 s it is below 1e-10.
    for (int i = 14400; i < x.size(); i++) {
        ASSERT_NEAR(x.l[static_cast<size_t>(i)], in.l[static_cast<size_t>(i)], 1e-7f) << i;
        ASSERT_NEAR(x.r[static_cast<size_t>(i)], in.r[static_cast<size_t>(i)], 1e-7f) << i;
    }

    // Wet only at mix 0.5 (dry 1 otherwise): before the first repeat nothing comes out.
    make(48000);
    set(P_DLY_TIME, 0.5f);
    d.dry_gain = 1.0f;
    Block2 y = in;
    run(y, DLY_DIGITAL, MODE_STEREO, 1);
    for (int i = 14400; i < 24000; i++) {
        ASSERT_NEAR(y.l[static_cast<size_t>(i)], 0.0f, 1e-7f) << i;
        ASSERT_NEAR(y.r[static_cast<size_t>(i)], 0.0f, 1e-7f) << i;
    }
}

TEST_F(Delay, FullFeedbackStaysBoundedInEveryTypeAndMode)
{
    for (int type = DLY_DIGITAL; type <= DLY_SHIMMER; type++)
        for (int mode = MODE_STEREO; mode <= MODE_MONO; mode++) {
            make(48000);
            set(P_DLY_TIME, 0.05f);
            set(P_DLY_FB, 1.0f);
            set(P_DLY_COLOR, 1.0f);
            set(P_DLY_MODDEPTH, 1.0f);
            set(P_DLY_HICUT, 8000.0f);
            Block2 x = noise(96000, 1.0f, 7u + static_cast<unsigned>(type * 3 + mode));
            run(x, type, mode);
            float line_pk = 0.0f, out_pk = 0.0f;
            for (uint32_t i = 0; i < DLY_SIZE; i++)
                line_pk = std::fmax(line_pk, std::fmax(std::fabs(d.line_l[i]), std::fabs(d.line_r[i])));
            for (int i = 0; i < x.size(); i++) {
                ASSERT_TRUE(std::isfinite(x.l[static_cast<size_t>(i)]) && std::isfinite(x.r[static_cast<size_t>(i)]));
                out_pk = std::fmax(out_pk, std::fmax(std::fabs(x.l[static_cast<size_t>(i)]), std::fabs(x.r[static_cast<size_t>(i)])));
            }
            // The soft-clipped write never leaves (-1, 1); the repeats grow no further.
            EXPECT_LE(line_pk, 1.0f) << type << "/" << mode;
            EXPECT_LT(out_pk, 8.0f) << type << "/" << mode;
        }
}

TEST_F(Delay, FreezeHoldsTheLoopAndMutesTheInput)
{
    // Default-like colouring: the filters and feedback would let repeats fade without freeze.
    set(P_DLY_TIME, 0.1f);  // 4800 samples
    set(P_DLY_FB, 0.4f);
    set(P_DLY_HICUT, 8000.0f);
    set(P_DLY_LOCUT, 80.0f);
    d.dry_gain = 0.0f;
    Block2 burst = noise(4800, 0.5f, 3);
    run(burst, DLY_DIGITAL, MODE_STEREO, 1);

    freeze = 1.0f;
    Block2 held = noise(48000 * 5, 0.5f, 4);  // new input that must not enter
    run(held, DLY_DIGITAL, MODE_STEREO, 1);
    // The loop repeats with a period of 4800 samples: no decay, nothing new (the faded-out
    // filters leave only rounding).
    for (int i = 9600; i < held.size(); i++) {
        ASSERT_NEAR(held.l[static_cast<size_t>(i)], held.l[static_cast<size_t>(i - 4800)], 1e-6f) << i;
        ASSERT_NEAR(held.r[static_cast<size_t>(i)], held.r[static_cast<size_t>(i - 4800)], 1e-6f) << i;
    }
    float pk = 0.0f;
    for (int i = held.size() - 4800; i < held.size(); i++) pk = std::fmax(pk, std::fabs(held.l[static_cast<size_t>(i)]));
    EXPECT_GT(pk, 0.05f);
}

TEST_F(Delay, ModeChangeKeepsTheMemoryTypeChangeClearsIt)
{
    set(P_DLY_TIME, 0.1f);
    d.dry_gain = 0.0f;
    const struct {
        int type, mode;
        bool repeat;
    } cases[] = {
        {DLY_DIGITAL, MODE_PINGPONG, true},
        {DLY_DIGITAL, MODE_MONO, true},
        {DLY_TAPE, MODE_STEREO, false},
        {DLY_REVERSE, MODE_STEREO, false},
    };
    for (const auto &c : cases) {
        make(48000);
        set(P_DLY_TIME, 0.1f);
        d.dry_gain = 0.0f;
        Block2 a(1024);
        a.l[0] = a.r[0] = 1.0f;
        run(a, DLY_DIGITAL, MODE_STEREO, 1);
        d.reverse_pos = 1234.0f;  // as if a reverse grain were under way
        Block2 b(4800);
        run(b, c.type, c.mode, 1);
        // The impulse written at sample 0 is due 4800 samples later, at 3776 in the second run.
        const float rep = std::fabs(b.l[3776]) + std::fabs(b.r[3776]);
        if (c.repeat) {
            EXPECT_GT(rep, 0.9f) << c.type << "/" << c.mode;
        } else {
            EXPECT_EQ(rep, 0.0f) << c.type << "/" << c.mode;
        }
        // Into the reverse type the grain restarts at 0: 4800 samples of a 4800-sample window later.
        if (c.type == DLY_REVERSE) {
            EXPECT_EQ(d.reverse_pos, 0.0f);
        }
    }
}

// Between two blocks of the same type: a clear or the end of a tail silences the lines, so the
// next block starts from silence; a reset alone keeps them.
TEST_F(Delay, ClearAndEndOfTailSilenceTheNextBlocksResetKeepsTheLines)
{
    const struct {
        const char *name;
        void (*between)(::Delay *);
        bool repeat;
    } cases[] = {
        {"nothing", [](::Delay *) {}, true},
        {"dly_clear", dly_clear, false},
        {"dly_end_tail", dly_end_tail, false},
        {"dly_reset", dly_reset, true},
    };
    for (const auto &c : cases) {
        make(48000);
        set(P_DLY_TIME, 0.1f);
        d.dry_gain = 0.0f;
        Block2 a(1024);
        a.l[0] = a.r[0] = 1.0f;
        run(a, DLY_DIGITAL, MODE_STEREO, 1);
        c.between(&d);
        Block2 b(4800);
        run(b, DLY_DIGITAL, MODE_STEREO, 1);
        // The impulse is due 4800 samples after it was written, at 3776 in the second run.
        const float rep = std::fabs(b.l[3776]) + std::fabs(b.r[3776]);
        if (c.repeat) {
            EXPECT_GT(rep, 0.9f) << c.name;
        } else {
            EXPECT_EQ(rep, 0.0f) << c.name;
        }
    }
}

TEST_F(Delay, OutputDoesNotDependOnTheBlockSize)
{
    for (int type = DLY_DIGITAL; type <= DLY_SHIMMER; type++) {
        std::vector<Block2> outs;
        for (int block : {1024, 37, 1}) {
            make(48000);
            set(P_DLY_TIME, 0.02f);
            set(P_DLY_FB, 0.6f);
            set(P_DLY_COLOR, 0.7f);
            set(P_DLY_MODDEPTH, 0.5f);
            set(P_DLY_MODRATE, 3.0f);
            set(P_DLY_HICUT, 6000.0f);
            set(P_DLY_LOCUT, 120.0f);
            Block2 x = noise(9000, 0.5f, 11);
            run(x, type, MODE_PINGPONG, 0, block);
            outs.push_back(x);
        }
        for (size_t k = 1; k < outs.size(); k++) {
            EXPECT_EQ(outs[k].l, outs[0].l) << type;
            EXPECT_EQ(outs[k].r, outs[0].r) << type;
        }
    }
}

TEST(DelayLimits, LongestReadStaysInsideTheLineAtEveryRate)
{
    for (int sr : {8000, 22050, 44100, 48000, 88200, 96000, 176400, 192000})
        for (int type = DLY_DIGITAL; type <= DLY_SHIMMER; type++) {
            const float fsr = static_cast<float>(sr);
            const float t = dly_time_max(type, fsr);
            // Hermite neighbours reach 2 samples beyond the delay; the line holds 262144.
            EXPECT_LE(t + dly_excursion(type, fsr) + 2.0f, static_cast<float>(DLY_SIZE)) << sr << " " << type;
            if (sr <= 96000) {
                EXPECT_EQ(t, 261544.0f) << sr << " " << type;
            }
        }
}

// Feeds a slow ramp, so that each output sample tells the delay it was read at: a read past
// the line would come back as a delay about 262144 samples too short.
TEST_F(Delay, ReadDelayStaysInsideTheLineAt192kHz)
{
    const struct {
        int sr, type;
        float color;  // tape: largest flutter and wow; digital: no diffusion to smear the ramp
        float lag;    // samples the tape's tone low-pass adds to a ramp
    } cases[] = {{192000, DLY_TAPE, 1.0f, 12.0f}, {192000, DLY_DIGITAL, 0.0f, 0.0f}, {96000, DLY_TAPE, 1.0f, 12.0f}};
    for (const auto &c : cases) {
        make(c.sr);
        set(P_DLY_TIME, 10.0f);  // beyond the limit
        set(P_DLY_COLOR, c.color);
        set(P_DLY_MODDEPTH, 1.0f);
        set(P_DLY_MODRATE, 5.7f);  // in step with the flutter, so that the peaks meet
        set(P_DLY_MIX, 1.0f);
        d.dry_gain = 0.0f;
        const float fsr = static_cast<float>(c.sr);
        const float tmax = dly_time_max(c.type, fsr);
        const int frames = static_cast<int>(tmax + 1.7f * fsr);  // then a whole wow cycle
        const double k = 0.25 / frames;  // stays below the tape knee of 0.3
        Block2 x(frames);
        for (int i = 0; i < frames; i++) x.l[static_cast<size_t>(i)] = x.r[static_cast<size_t>(i)] = static_cast<float>(i * k);
        run(x, c.type, MODE_STEREO, 1);
        double dmin = 1e9, dmax = 0.0;
        for (int i = static_cast<int>(tmax) + 2000; i < frames; i++) {
            const double d = i - x.l[static_cast<size_t>(i)] / k;
            dmin = std::min(dmin, d);
            dmax = std::max(dmax, d);
        }
        std::printf("sr %d type %d: limit %.1f, read delay %.1f .. %.1f samples\n", c.sr, c.type, tmax, dmin, dmax);
        EXPECT_GE(dmin, tmax - 1.0);
        EXPECT_LE(dmax, static_cast<double>(DLY_SIZE) - 2.0 + c.lag);
        EXPECT_GT(dmax, static_cast<double>(tmax + 0.9f * dly_excursion(c.type, fsr)));  // the peaks did meet
    }
}

TEST_F(Delay, NaNControlsNeitherIndexOutOfRangeNorStick)
{
    set(P_DLY_TIME, 0.01f);
    set(P_DLY_MODDEPTH, 0.5f);
    const int controls[] = {P_DLY_TIME,     P_DLY_FB,      P_DLY_MIX,   P_DLY_WIDTH, P_DLY_HICUT,
                            P_DLY_LOCUT,    P_DLY_MODDEPTH, P_DLY_MODRATE, P_DLY_COLOR};
    for (int type : {DLY_DIGITAL, DLY_DUAL, DLY_TAPE, DLY_SHIMMER})
        for (int c : controls) {
            studio = !studio;  // every other case in studio: a NaN never lodges in a glide
            const float keep = p[static_cast<size_t>(c)];
            set(c, NAN);
            Block2 a = noise(256, 0.5f, 5);
            run(a, type);
            set(c, keep);
            Block2 b = noise(4800, 0.5f, 6);
            run(b, type);
            for (int i = 0; i < b.size(); i++)
                ASSERT_TRUE(std::isfinite(b.l[static_cast<size_t>(i)]) && std::isfinite(b.r[static_cast<size_t>(i)]))
                    << type << " control " << c;
            EXPECT_TRUE(std::isfinite(d.mod_phase) && std::isfinite(d.mod_depth) && std::isfinite(d.dry_gain) &&
                        std::isfinite(d.wet_gain) && std::isfinite(ld(d.time_now[0])));
            EXPECT_TRUE(std::isfinite(d.hicut_hz) && std::isfinite(d.locut_hz) && std::isfinite(d.color) &&
                        std::isfinite(d.feedback) && std::isfinite(d.diffuse_mix));
        }
}


// Studio quality: controls that glide and switches that crossfade. The delay runs wet only on a
// 440 Hz sine (the right channel a quarter period behind, so that the modes differ), in 256-frame
// blocks, with its controls set by `at_block` before each block.
class DelayGlides : public Delay {
protected:
    static constexpr int BLOCK = 256;

    struct Out {
        std::vector<float> l, r, in;
    };
    template <class F>
    Out drive(int type, int frames, F at_block, int block = BLOCK)
    {
        d.dry_gain = 0.0f;
        d.wet_gain = 1.0f;
        Out o{sine_wave(440.0, sr, frames, 0.25), {}, {}};
        o.in = o.l;
        Block2 x(frames);
        x.l = o.l;
        for (int i = 0; i < frames; i++) x.r[static_cast<size_t>(i)] = 0.25f * std::cos(2.0 * M_PI * 440.0 * i / sr);
        const std::vector<float> frz(static_cast<size_t>(block), 0.0f);
        int mode = MODE_STEREO;
        for (int at = 0; at < frames; at += block) {
            at_block(at, mode);
            const int n = std::min(block, frames - at);
            dly_process(&d, type, mode, 1, studio, dly_controls_of(p.data()), frz.data(), x.l.data() + at,
                        x.r.data() + at, n);
        }
        o.l = x.l;
        o.r = x.r;
        return o;
    }
    // Largest step of either channel over [from, to) against the steady signal's, the louder of the
    // one that ends at `from` and the one at the end (a change to a quieter signal is no click).
    static double excess(const Out &o, size_t from, size_t to)
    {
        const size_t end = o.l.size();
        double most = -1e9;
        for (const std::vector<float> *y : {&o.l, &o.r})
            most = std::max(most, std::min(step_excess_db(*y, from, to, from - 9600, from),
                                           step_excess_db(*y, from, to, end - 9600, end)));
        return most;
    }
};

// One jump of a control (or of the mode) after half a second: the exact path steps at the block's
// first sample or when the first repeat written after it comes round; studio stays within 3 dB of
// the steady waveform's largest step. Before the jump studio is the exact path sample for sample.
TEST_F(DelayGlides, JumpsGlideAndSwitchesCrossfadeInStudio)
{
    const struct {
        const char *what;
        int type, index;  // index -1: the mode
        float from, to;
    } cases[] = {
        {"high cut 2 -> 12 kHz", DLY_DIGITAL, P_DLY_HICUT, 2000.0f, 12000.0f},
        {"high cut 12 -> 2 kHz", DLY_DIGITAL, P_DLY_HICUT, 12000.0f, 2000.0f},
        {"low cut 80 -> 1000 Hz", DLY_DIGITAL, P_DLY_LOCUT, 80.0f, 1000.0f},
        {"feedback 0.2 -> 0.8", DLY_DIGITAL, P_DLY_FB, 0.2f, 0.8f},
        {"width 0 -> 1", DLY_DIGITAL, P_DLY_WIDTH, 0.0f, 1.0f},
        {"colour 0.3 -> 1, digital", DLY_DIGITAL, P_DLY_COLOR, 0.3f, 1.0f},
        {"colour 0 -> 0.8, diffusion in", DLY_DIGITAL, P_DLY_COLOR, 0.0f, 0.8f},
        {"colour 0.8 -> 0, diffusion out", DLY_DIGITAL, P_DLY_COLOR, 0.8f, 0.0f},
        {"colour 0 -> 1, tape", DLY_TAPE, P_DLY_COLOR, 0.0f, 1.0f},
        {"colour 0 -> 1, analog", DLY_ANALOG, P_DLY_COLOR, 0.0f, 1.0f},
        {"mode stereo -> ping-pong", DLY_DIGITAL, -1, MODE_STEREO, MODE_PINGPONG},
        {"mode ping-pong -> mono", DLY_DIGITAL, -1, MODE_PINGPONG, MODE_MONO},
        {"mode mono -> stereo", DLY_DIGITAL, -1, MODE_MONO, MODE_STEREO},
    };
    constexpr int JUMP = 94 * BLOCK, FRAMES = 2 * 48000 + 4 * 9600;
    constexpr size_t T = 4800;  // the delay time: the first repeat written after the jump
    for (const auto &c : cases) {
        Out out[2];
        for (int q = 0; q < 2; q++) {
            make(48000);
            studio = q == 1;
            set(P_DLY_TIME, 0.1f);
            set(P_DLY_FB, 0.3f);
            if (c.index >= 0) set(c.index, c.from);
            out[q] = drive(c.type, FRAMES, [&](int at, int &mode) {
                if (c.index < 0) mode = static_cast<int>(at < JUMP ? c.from : c.to);
                if (c.index >= 0 && at == JUMP) set(c.index, c.to);
            });
        }
        const double exact = excess(out[0], JUMP - 8, JUMP + 2 * T + 2400);
        const double glided = excess(out[1], JUMP - 8, JUMP + 2 * T + 2400);
        EXPECT_LE(glided, 3.0) << c.what;
        std::printf("%-32s exact %+6.1f dB, studio %+6.1f dB\n", c.what, exact, glided);
        EXPECT_TRUE(std::equal(out[0].l.begin(), out[0].l.begin() + JUMP, out[1].l.begin()) &&
                    std::equal(out[0].r.begin(), out[0].r.begin() + JUMP, out[1].r.begin()))
            << c.what;
    }
}

// A control swept one value per 1024-frame block: the exact path's steps spread zipper noise over
// the spectrum; studio keeps it 60 dB under the input above 5 kHz (the sine is at 440 Hz).
TEST_F(DelayGlides, SweepLeavesNoZipperAbove5kHz)
{
    const struct {
        const char *what;
        int type, index;
        float from, to;
    } cases[] = {
        {"high cut 3 -> 15 kHz", DLY_DIGITAL, P_DLY_HICUT, 3000.0f, 15000.0f},
        {"low cut 100 -> 2000 Hz", DLY_DIGITAL, P_DLY_LOCUT, 100.0f, 2000.0f},
        {"feedback 0 -> 0.9", DLY_DIGITAL, P_DLY_FB, 0.0f, 0.9f},
        {"width 0 -> 1", DLY_DIGITAL, P_DLY_WIDTH, 0.0f, 1.0f},
        {"colour 0.1 -> 1, digital", DLY_DIGITAL, P_DLY_COLOR, 0.1f, 1.0f},
        {"colour 0 -> 1, tape", DLY_TAPE, P_DLY_COLOR, 0.0f, 1.0f},
    };
    constexpr int SWEEP_BLOCK = 1024, STEPS = 96, START = 4800 + 4 * SWEEP_BLOCK;
    constexpr int FRAMES = START + STEPS * SWEEP_BLOCK;
    for (const auto &c : cases) {
        double res[2];
        for (int q = 0; q < 2; q++) {
            make(48000);
            studio = q == 1;
            set(P_DLY_TIME, 0.1f);
            set(c.index, c.from);
            const Out o = drive(
                c.type, FRAMES,
                [&](int at, int &) {
                    const float k = static_cast<float>(at - START) / (STEPS * SWEEP_BLOCK);
                    if (at >= START) set(c.index, c.from + (c.to - c.from) * k);
                },
                SWEEP_BLOCK);
            res[q] = residue_above_db(o.l, o.in, START, FRAMES, sr, 5000.0);
        }
        EXPECT_LE(res[1], -60.0) << c.what;
        std::printf("sweep %-26s residue above 5 kHz: exact %+6.1f dB, studio %+6.1f dB\n", c.what, res[0], res[1]);
    }
}

}  // namespace
