// The reverb unit, driven alone (the tail logic around it is tested on its own): line sizes
// at every rate, pre-delay, decay, freeze, shimmer, type changes, bounds, tails and decay
// times; and the reverb in the chain, through the public entry point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "api/engine.h"
#include "dsp/noise.h"
#include "effects/reverb.h"
#include "testkit/clicks.h"
#include "testkit/params.h"
#include "testkit/residue.h"
#include "testkit/sanitized.h"
#include "testkit/tone.h"

namespace {

// A reverb driven block by block with the controls of a parameter block (the library's
// defaults) and a freeze amount of our choosing.
struct Rig {
    Reverb r{};
    Params p = default_params();
    float frz = 0.0f;
    int type;
    int wet_only = 1;
    bool studio = false;

    // Wet only at mix 1, with the mix gains already at their targets (dry 0, wet 1).
    explicit Rig(int sr, int type_ = REV_PLATE) : type(type_)
    {
        EXPECT_TRUE(rv_alloc(&r, sr));
        p[P_REV_MIX] = 1.0f;
        r.mix_dry = 0.0f;
        r.mix_wet = 1.0f;
    }
    ~Rig() { rv_free(&r); }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    void set(int index, float v) { p[static_cast<size_t>(index)] = v; }
    RevControls controls() const
    {
        return {p[P_REV_DECAY], p[P_REV_PRE],   p[P_REV_DAMP], p[P_REV_LOCUT],
                p[P_REV_MOD],   p[P_REV_COLOR], p[P_REV_MIX]};
    }

    // Runs L, R (same length) in place in blocks of `block`.
    void run(std::vector<float> &L, std::vector<float> &R, int block = 1024)
    {
        std::vector<float> freeze(static_cast<size_t>(block));
        for (size_t at = 0; at < L.size(); at += static_cast<size_t>(block)) {
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), L.size() - at));
            std::fill(freeze.begin(), freeze.begin() + n, frz);
            rv_process(&r, type, wet_only, studio, controls(), freeze.data(), L.data() + at, R.data() + at, n);
        }
    }
    // Runs `frames` of silence; returns the output interleaved as two vectors.
    void silence(int frames, std::vector<float> *outL = nullptr, std::vector<float> *outR = nullptr)
    {
        std::vector<float> L(static_cast<size_t>(frames)), R(static_cast<size_t>(frames));
        run(L, R);
        if (outL) *outL = L;
        if (outR) *outR = R;
    }
    // A unit impulse in both channels followed by frames - 1 samples of silence.
    void impulse(int frames, std::vector<float> &L, std::vector<float> &R)
    {
        L.assign(static_cast<size_t>(frames), 0.0f);
        R.assign(static_cast<size_t>(frames), 0.0f);
        L[0] = R[0] = 1.0f;
        run(L, R);
    }
    // White noise in both channels (independent), amplitude a.
    void noise(int frames, float a, uint32_t seed = 1u)
    {
        std::vector<float> L(static_cast<size_t>(frames)), R(static_cast<size_t>(frames));
        for (size_t i = 0; i < L.size(); i++) {
            L[i] = a * (2.0f * rnd01(&seed) - 1.0f);
            R[i] = a * (2.0f * rnd01(&seed) - 1.0f);
        }
        run(L, R);
    }
};

double energy(const std::vector<float> &L, const std::vector<float> &R, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < to && i < L.size(); i++) e += static_cast<double>(L[i]) * L[i] + static_cast<double>(R[i]) * R[i];
    return e;
}

bool all_finite(const std::vector<float> &v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// Index of the first sample whose magnitude exceeds thr in either channel, or -1.
long onset(const std::vector<float> &L, const std::vector<float> &R, float thr)
{
    for (size_t i = 0; i < L.size(); i++)
        if (std::fabs(L[i]) > thr || std::fabs(R[i]) > thr) return static_cast<long>(i);
    return -1;
}

uint32_t cap(const Line &l) { return l.mask + 1; }

uint32_t pow2_at_least(uint32_t v)
{
    uint32_t c = 64;
    while (c < v) c *= 2;
    return c;
}

const int ALL_TYPES[] = {REV_ROOM, REV_PLATE, REV_HALL, REV_CLOUD, REV_SHIMMER, REV_BLOOM};

}  // namespace

// Every read of every line stays inside it, for every type, at every rate the engine accepts.
TEST(ReverbLines, EveryReadFitsAtEveryRate)
{
    std::vector<int> rates = {8000,  11025, 16000,  22050,  32000,  44100,  47900,  47999,  48000,  54600, 54700,
                              64000, 88200, 96000,  128000, 176400, 191999, 192000};
    for (int sr = 8000; sr <= 192000; sr += 500) rates.push_back(sr);
    for (int sr : rates) {
        Reverb r{};
        ASSERT_TRUE(rv_alloc(&r, sr));
        EXPECT_EQ(r.type, REV_OFF);
        EXPECT_EQ(r.mix_dry, 1.0f);  // the mix gains start dry
        EXPECT_EQ(r.mix_wet, 0.0f);
        const float k = static_cast<float>(sr) / 29761.0f;
        // Longest pre-delay: 0.3 s + 1 sample, read with its interpolation neighbour.
        const float pre_max = 0.3f * static_cast<float>(sr) + 1.0f;
        EXPECT_LE(static_cast<uint32_t>(pre_max) + 1u, r.pre_delay.mask) << sr;
        for (int type : ALL_TYPES) {
            rv_size(&r, type);
            ASSERT_EQ(r.size, REV_SIZES[type]);
            const float size = REV_SIZES[type];
            // Deepest modulated read: len + exc0 (1 + sine) at P_REV_MOD 1, plus the neighbour.
            const float exc0 = (type == REV_CLOUD ? 40.0f : 24.0f) * k * size;
            for (int m : {0, 4}) {
                const float dmax = static_cast<float>(r.tank[m].len) + 2.0f * exc0;
                EXPECT_LT(std::floor(dmax) + 1.0f, static_cast<float>(r.tank[m].mask)) << sr << " type " << type;
                EXPECT_GE(r.tank[m].len, 1);
            }
            for (const Line &l : r.tank) EXPECT_LE(static_cast<uint32_t>(l.len), l.mask) << sr << " type " << type;
            for (const Line &l : r.input_diffusers) {
                EXPECT_LE(static_cast<uint32_t>(l.len), l.mask);
                EXPECT_GE(l.len, 1);
            }
            for (const Line &l : r.bloom_diffusers) EXPECT_LE(static_cast<uint32_t>(l.len), l.mask);
            for (int j = 0; j < 14; j++) {
                const Line &l = r.tank[j < 7 ? TAP_L[j][0] : TAP_R[j - 7][0]];
                EXPECT_GE(r.tap_delays[j], 1) << sr;
                EXPECT_LE(static_cast<uint32_t>(r.tap_delays[j] - 1), l.mask) << sr;
                // A tap never reaches past the line's own delay, so it reads what the tank wrote.
                EXPECT_LE(r.tap_delays[j], l.len) << sr << " type " << type << " tap " << j;
            }
        }
        rv_free(&r);
    }
}

// At the two common rates the lines keep the sizes of the reference design.
TEST(ReverbLines, CapacitiesAtTheCommonRates)
{
    for (int sr : {44100, 48000}) {
        Reverb r{};
        ASSERT_TRUE(rv_alloc(&r, sr));
        const float k = static_cast<float>(sr) / 29761.0f;
        EXPECT_EQ(cap(r.pre_delay), 16384u);
        for (int i = 0; i < 8; i++) {
            const uint32_t want = pow2_at_least(static_cast<uint32_t>(static_cast<int>(DAT_TANK[i] * k * 2.7f) + 80 + 64));
            EXPECT_EQ(cap(r.tank[i]), want) << sr << " tank " << i;
        }
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(cap(r.input_diffusers[i]),
                      pow2_at_least(static_cast<uint32_t>(static_cast<int>(DAT_IN[i] * k) + 4 + 64)));
            EXPECT_EQ(cap(r.bloom_diffusers[i]),
                      pow2_at_least(static_cast<uint32_t>(static_cast<int>(BLOOM_MS[i] * 0.001f * sr) + 4 + 64)));
        }
        rv_free(&r);
    }
    // The pre-delay ring grows only where 0.3 s no longer fits in 16384 samples.
    for (int sr : {54000, 96000, 192000}) {
        Reverb r{};
        ASSERT_TRUE(rv_alloc(&r, sr));
        EXPECT_EQ(cap(r.pre_delay), sr == 54000 ? 16384u : (sr == 96000 ? 32768u : 65536u)) << sr;
        rv_free(&r);
    }
}

// The longest pre-delay at 192 kHz shifts the tail by exactly 0.3 s: nothing wraps early.
TEST(ReverbPreDelay, LongestSettingHoldsAtHighRates)
{
    for (int sr : {48000, 96000, 192000}) {
        const int frames = static_cast<int>(0.45 * sr);
        long at[2];
        for (int pass = 0; pass < 2; pass++) {
            Rig rig(sr, REV_ROOM);
            rig.set(P_REV_PRE, pass == 0 ? 0.0f : 0.3f);
            std::vector<float> L, R;
            rig.impulse(frames, L, R);
            at[pass] = onset(L, R, 1e-6f);
            ASSERT_GE(at[pass], 0) << sr;
        }
        const long shift = at[1] - at[0];
        EXPECT_NEAR(static_cast<double>(shift), 0.3 * sr, 1.0) << sr;
    }
}

TEST(ReverbPreDelay, TargetsAndGlide)
{
    Rig rig(48000);
    struct Case {
        float pre, want;
    } cases[] = {{0.0f, 1.0f}, {-1.0f, 1.0f}, {0.1f, 0.1f * 48000.0f + 1.0f}, {0.3f, 0.3f * 48000.0f + 1.0f}, {5.0f, 0.3f * 48000.0f + 1.0f}};
    for (const Case &c : cases) {
        rv_end_tail(&rig.r);  // a restart takes the target at once
        rig.set(P_REV_PRE, c.pre);
        rig.silence(1);
        // One sample of glide toward the target it jumped to changes nothing.
        EXPECT_FLOAT_EQ(rig.r.pre_delay_pos, c.want) << c.pre;
    }

    // While running, a new target is reached by a glide of 0.0005 per sample.
    rv_end_tail(&rig.r);
    rig.set(P_REV_PRE, 0.0f);
    rig.silence(64);
    ASSERT_FLOAT_EQ(rig.r.pre_delay_pos, 1.0f);
    rig.set(P_REV_PRE, 0.3f);
    rig.silence(1);
    const float target = 0.3f * 48000.0f + 1.0f;
    EXPECT_NEAR(rig.r.pre_delay_pos, 1.0f + (target - 1.0f) * 0.0005f, 1e-3f);
    rig.silence(2047);
    const double expect = target - (target - 1.0) * std::pow(1.0 - 0.0005, 2048.0);
    EXPECT_NEAR(rig.r.pre_delay_pos, expect, 0.5);
    EXPECT_LT(rig.r.pre_delay_pos, target - 1000.0f);
    // The single-precision glide settles within one sample of the target (0.0005 of a
    // smaller difference is below half a step of the float near 14401).
    rig.silence(48000);
    EXPECT_NEAR(rig.r.pre_delay_pos, target, 1.0f);
    EXPECT_LE(rig.r.pre_delay_pos, target);
}

TEST(ReverbDecay, CompensationAtTheEndsOfTheDecayRange)
{
    struct Case {
        int type;
        float decay, color, want;
    } cases[] = {
        {REV_PLATE, 0.0f, 0.0f, 1.0f},
        // decay0 = 0.995: ((1 - 0.995^8) / 0.956)^0.4
        {REV_PLATE, 1.0f, 0.0f, static_cast<float>(std::pow((1.0 - std::pow(0.995, 8)) / 0.956, 0.4))},
        {REV_SHIMMER, 1.0f, 1.0f, static_cast<float>(std::pow((1.0 - std::pow(0.995, 8)) / 0.956, 0.4) / 1.8)},
        {REV_SHIMMER, 0.0f, 0.5f, 1.0f / 1.4f},
    };
    for (const Case &c : cases) {
        Rig rig(48000, c.type);
        rig.set(P_REV_DECAY, c.decay);
        rig.set(P_REV_COLOR, c.color);
        rig.silence(16);
        EXPECT_NEAR(rig.r.input_comp, c.want, 2e-4f) << c.type << " " << c.decay;
    }
    EXPECT_NEAR(std::pow((1.0 - std::pow(0.995, 8)) / 0.956, 0.4), 0.28, 0.005);
}

TEST(ReverbDecay, CompensationGlidesWhileRunning)
{
    Rig rig(48000);
    rig.set(P_REV_DECAY, 0.0f);
    rig.silence(100);
    ASSERT_FLOAT_EQ(rig.r.input_comp, 1.0f);
    rig.set(P_REV_DECAY, 1.0f);
    rig.silence(1);
    EXPECT_GT(rig.r.input_comp, 0.99f);
    rig.silence(48000);
    EXPECT_NEAR(rig.r.input_comp, 0.2794f, 1e-3f);
}

// Under full freeze nothing enters and nothing decays: the tail rings on unchanged in level.
TEST(ReverbFreeze, SustainsTheTailAndShutsTheInput)
{
    const int sr = 48000;
    Rig a(sr, REV_HALL), b(sr, REV_HALL);
    for (Rig *r : {&a, &b}) {
        r->set(P_REV_DECAY, 0.3f);
        r->set(P_REV_DAMP, 0.6f);
        r->set(P_REV_LOCUT, 300.0f);
        r->set(P_REV_MOD, 1.0f);
        r->noise(sr / 4, 0.3f);
        r->frz = 1.0f;
    }
    std::vector<float> La(static_cast<size_t>(4 * sr), 0.0f), Ra = La, Lb = La, Rb = La;
    uint32_t seed = 7u;
    for (float &v : Lb) v = 2.0f * rnd01(&seed) - 1.0f;  // loud input that must not get in
    Rb = Lb;
    a.run(La, Ra);
    b.run(Lb, Rb);
    EXPECT_EQ(La, Lb);
    EXPECT_EQ(Ra, Rb);
    const double first = energy(La, Ra, 0, static_cast<size_t>(sr / 2));
    const double last = energy(La, Ra, static_cast<size_t>(3.5 * sr), static_cast<size_t>(4 * sr));
    ASSERT_GT(first, 0.0);
    EXPECT_GT(last / first, 0.5);  // decay 0.3 unfrozen loses > 60 dB in that time
    EXPECT_LT(last / first, 2.0);

    // Unfrozen, the same tail dies away.
    Rig c(sr, REV_HALL);
    c.set(P_REV_DECAY, 0.3f);
    c.set(P_REV_DAMP, 0.6f);
    c.noise(sr / 4, 0.3f);
    std::vector<float> Lc, Rc;
    c.silence(4 * sr, &Lc, &Rc);
    EXPECT_LT(energy(Lc, Rc, static_cast<size_t>(3.5 * sr), static_cast<size_t>(4 * sr)),
              1e-6 * energy(Lc, Rc, 0, static_cast<size_t>(sr / 2)));
}

TEST(ReverbShimmer, ShifterRunsOnlyAboveColourOneHundredth)
{
    for (float color : {0.0f, 0.005f, 0.01f, 0.0101f, 0.5f}) {
        Rig rig(48000, REV_SHIMMER);
        rig.set(P_REV_COLOR, color);
        rig.noise(2000, 0.2f);
        EXPECT_EQ(rig.r.shifter.w, color > 0.01f ? 2000u : 0u) << color;
    }
    // Other types never run it, whatever the colour.
    Rig hall(48000, REV_HALL);
    hall.set(P_REV_COLOR, 1.0f);
    hall.noise(2000, 0.2f);
    EXPECT_EQ(hall.r.shifter.w, 0u);
}

TEST(ReverbShimmer, FeedAddsAnOctaveAbove)
{
    // A steady 330 Hz tone into a long shimmer builds up 660 Hz in the tail; at colour 0 it does not.
    double ratio[2];
    for (int pass = 0; pass < 2; pass++) {
        const int sr = 48000;
        Rig rig(sr, REV_SHIMMER);
        rig.set(P_REV_DECAY, 0.8f);
        rig.set(P_REV_COLOR, pass == 0 ? 0.0f : 1.0f);
        std::vector<float> L(static_cast<size_t>(2 * sr)), R;
        for (size_t i = 0; i < L.size(); i++) L[i] = 0.2f * static_cast<float>(std::sin(2 * M_PI * 330.0 * i / sr));
        R = L;
        rig.run(L, R);
        auto bin = [&](double f) {
            double re = 0, im = 0;
            for (size_t i = L.size() / 2; i < L.size(); i++) {
                re += L[i] * std::cos(2 * M_PI * f * i / sr);
                im += L[i] * std::sin(2 * M_PI * f * i / sr);
            }
            return re * re + im * im;
        };
        ratio[pass] = bin(660.0) / bin(330.0);
    }
    EXPECT_GT(ratio[1], 100.0 * ratio[0]);
}

TEST(ReverbType, ChangeResizesAndClears)
{
    Rig rig(48000, REV_HALL);
    rig.noise(24000, 0.5f);
    const float k = 48000.0f / 29761.0f;
    EXPECT_EQ(rig.r.tank[1].len, static_cast<int>(4453 * k * 1.7f));
    ASSERT_NE(rig.r.clipped_out_l, 0.0f);

    rig.type = REV_PLATE;
    std::vector<float> L, R;
    rig.silence(2048, &L, &R);
    EXPECT_EQ(rig.r.type, REV_PLATE);
    EXPECT_FLOAT_EQ(rig.r.size, 1.0f);
    EXPECT_EQ(rig.r.tank[1].len, static_cast<int>(4453 * k * 1.0f));
    EXPECT_EQ(rig.r.tap_delays[1], static_cast<int>(2974 * k * 1.0f));
    EXPECT_EQ(rig.r.tap_delays[7 + 6], static_cast<int>(121 * k * 1.0f));
    // Nothing of the old tank comes through: silence in, silence out.
    for (size_t i = 0; i < L.size(); i++) {
        ASSERT_EQ(L[i], 0.0f) << i;
        ASSERT_EQ(R[i], 0.0f) << i;
    }

    // A restart of the same type after a tail clear clears as well.
    rig.noise(4096, 0.5f);
    rv_clear(&rig.r);
    EXPECT_EQ(rig.r.type, REV_OFF);
    rig.silence(2048, &L, &R);
    EXPECT_EQ(energy(L, R, 0, L.size()), 0.0);
    EXPECT_EQ(rig.r.type, REV_PLATE);

    // At the end of a tail the lines still hold it: the next start clears them first.
    rig.noise(4096, 0.5f);
    rv_end_tail(&rig.r);
    EXPECT_EQ(rig.r.type, REV_OFF);
    rig.silence(2048, &L, &R);
    EXPECT_EQ(energy(L, R, 0, L.size()), 0.0);
}

TEST(ReverbType, LowCutOffHoldsItsStates)
{
    Rig rig(48000);
    rig.set(P_REV_LOCUT, 300.0f);
    rig.noise(24000, 0.5f);
    const float h0 = rig.r.low_cut_track[0], h1 = rig.r.low_cut_track[1];
    ASSERT_NE(h0, 0.0f);
    rig.set(P_REV_LOCUT, 21.0f);
    rig.noise(4096, 0.5f, 3u);
    EXPECT_EQ(rig.r.low_cut_track[0], h0);
    EXPECT_EQ(rig.r.low_cut_track[1], h1);
}

TEST(ReverbMix, DryAndWetGains)
{
    struct Case {
        float mix;
        int wet_only;
        float dry, wet;
    } cases[] = {{0.0f, 0, 1.0f, 0.0f}, {0.25f, 0, 1.0f, 0.5f}, {0.5f, 0, 1.0f, 1.0f},
                 {0.75f, 0, 0.5f, 1.0f}, {1.0f, 0, 0.0f, 1.0f}, {0.0f, 1, 0.0f, 0.0f}, {0.3f, 1, 0.0f, 0.6f}};
    for (const Case &c : cases) {
        Rig rig(48000);
        rig.r.mix_dry = 1.0f;  // as created
        rig.r.mix_wet = 0.0f;
        rig.wet_only = c.wet_only;
        rig.set(P_REV_MIX, c.mix);
        rig.silence(576);  // one time constant of the 12 ms glide
        EXPECT_NEAR(rig.r.mix_dry, c.dry + (1.0f - c.dry) * std::exp(-1.0f), 2e-3f) << c.mix << " " << c.wet_only;
        EXPECT_NEAR(rig.r.mix_wet, c.wet * (1.0f - std::exp(-1.0f)), 2e-3f) << c.mix << " " << c.wet_only;
        rig.silence(48000);
        EXPECT_NEAR(rig.r.mix_dry, c.dry, 1e-4f) << c.mix << " " << c.wet_only;
        EXPECT_NEAR(rig.r.mix_wet, c.wet, 1e-4f) << c.mix << " " << c.wet_only;
    }
    // Mix 0 from creation: the output is the input, bit for bit.
    Rig rig(48000);
    rig.r.mix_dry = 1.0f;
    rig.r.mix_wet = 0.0f;
    rig.wet_only = 0;
    rig.set(P_REV_MIX, 0.0f);
    std::vector<float> L(5000), R(5000);
    uint32_t seed = 5u;
    for (size_t i = 0; i < L.size(); i++) {
        L[i] = rnd01(&seed) - 0.5f;
        R[i] = rnd01(&seed) - 0.5f;
    }
    const std::vector<float> L0 = L, R0 = R;
    rig.run(L, R);
    EXPECT_EQ(L, L0);
    EXPECT_EQ(R, R0);
}

TEST(ReverbBlocks, OutputDoesNotDependOnTheBlockSize)
{
    std::vector<float> out[2][2];
    const int sizes[2] = {1024, 37};
    for (int pass = 0; pass < 2; pass++) {
        Rig rig(44100, REV_SHIMMER);
        rig.set(P_REV_MOD, 0.7f);
        rig.set(P_REV_COLOR, 0.6f);
        rig.set(P_REV_PRE, 0.05f);
        std::vector<float> L(20000), R(20000);
        uint32_t seed = 11u;
        for (size_t i = 0; i < 3000; i++) {
            L[i] = rnd01(&seed) - 0.5f;
            R[i] = rnd01(&seed) - 0.5f;
        }
        rig.run(L, R, sizes[pass]);
        out[pass][0] = L;
        out[pass][1] = R;
    }
    EXPECT_EQ(out[0][0], out[1][0]);
    EXPECT_EQ(out[0][1], out[1][1]);
}

// Frozen at full decay with loud input, modulation and shimmer: the tank stays bounded
// by the soft-clipped cross-feed, and the status counters see it.
TEST(ReverbBounds, TankStaysBoundedAndIsCounted)
{
    for (int type : ALL_TYPES) {
        Rig rig(48000, type);
        rig.set(P_REV_DECAY, 1.0f);
        rig.set(P_REV_MOD, 1.0f);
        rig.set(P_REV_COLOR, 1.0f);
        rig.set(P_REV_DAMP, 0.0f);
        std::vector<float> L(static_cast<size_t>(48000 * 3)), R(L.size());
        uint32_t seed = 3u;
        for (size_t i = 0; i < L.size(); i++) {
            L[i] = 4.0f * (2.0f * rnd01(&seed) - 1.0f);
            R[i] = L[i];
        }
        rig.run(L, R);
        rig.frz = 1.0f;
        std::vector<float> Lf, Rf;
        rig.silence(48000 * 3, &Lf, &Rf);
        ASSERT_TRUE(all_finite(L) && all_finite(R) && all_finite(Lf) && all_finite(Rf)) << type;
        float pk = 0.0f;
        for (const auto *v : {&L, &R, &Lf, &Rf})
            for (float x : *v) pk = std::max(pk, std::fabs(x));
        const float tank_pk = ld(rig.r.tank_peak);
        EXPECT_GT(tank_pk, 0.9f) << type;
        EXPECT_LT(tank_pk, 20.0f) << type;
        EXPECT_GT(ld(rig.r.tank_clips), 0) << type;
        EXPECT_LT(pk, 20.0f) << type;
        EXPECT_GT(energy(Lf, Rf, Lf.size() - 4800, Lf.size()), 0.0) << type;
    }
}

TEST(ReverbBounds, StatusCountersOnlyGrow)
{
    Rig rig(48000, REV_CLOUD);
    rig.set(P_REV_DECAY, 1.0f);
    rig.noise(96000, 8.0f);
    const float pk = ld(rig.r.tank_peak);
    const int clips = ld(rig.r.tank_clips);
    ASSERT_GT(clips, 0);
    rv_end_tail(&rig.r);  // a restart clears the tank but not the counters
    rig.type = REV_ROOM;
    rig.silence(48000);
    EXPECT_EQ(ld(rig.r.tank_peak), pk);
    EXPECT_EQ(ld(rig.r.tank_clips), clips);
}

// A NaN control reads as the bottom of its range: the tail stays finite and no glide or
// mix gain keeps the NaN once the control is valid again.
TEST(ReverbControls, NaNReadsAsTheBottomOfTheRange)
{
    for (int index : {P_REV_DECAY, P_REV_PRE, P_REV_DAMP, P_REV_LOCUT, P_REV_MOD, P_REV_COLOR, P_REV_MIX}) {
        const struct {
            int type;
            bool studio;  // a NaN never lodges in a studio glide either
        } cases[] = {{REV_SHIMMER, false}, {REV_CLOUD, false}, {REV_CLOUD, true}};
        for (const auto [type, studio] : cases) {
            Rig nan_rig(48000, type), zero_rig(48000, type);
            for (Rig *r : {&nan_rig, &zero_rig}) {
                r->studio = studio;
                r->wet_only = 0;
                r->set(P_REV_MIX, 0.5f);
                r->set(P_REV_COLOR, 0.5f);
                r->set(P_REV_MOD, 0.5f);
                r->noise(20000, 0.3f);
            }
            nan_rig.set(index, NAN);
            zero_rig.set(index, index == P_REV_LOCUT ? 20.0f : 0.0f);
            std::vector<float> Ln(20000, 0.1f), Rn(20000, -0.1f), Lz = Ln, Rz = Rn;
            nan_rig.run(Ln, Rn);
            zero_rig.run(Lz, Rz);
            EXPECT_EQ(Ln, Lz) << index << " " << type;
            EXPECT_EQ(Rn, Rz) << index << " " << type;
            nan_rig.set(index, 0.3f);
            nan_rig.noise(4096, 0.3f);
            EXPECT_TRUE(std::isfinite(nan_rig.r.pre_delay_pos) && std::isfinite(nan_rig.r.input_comp) &&
                        std::isfinite(nan_rig.r.mix_dry) && std::isfinite(nan_rig.r.mix_wet) &&
                        std::isfinite(nan_rig.r.decay) && std::isfinite(nan_rig.r.damping) &&
                        std::isfinite(nan_rig.r.low_cut_step) && std::isfinite(nan_rig.r.excursion) &&
                        std::isfinite(nan_rig.r.pre_delay_from))
                << index << " " << type << (studio ? " studio" : "");
        }
    }
}

// Every type, at the lowest, a common and the highest rate, with full modulation and the
// longest pre-delay: a finite tail that rings and then dies away.
TEST(ReverbTails, EveryTypeRingsAndDecays)
{
    for (int sr : {8000, 48000, 192000}) {
        for (int type : ALL_TYPES) {
            Rig rig(sr, type);
            rig.set(P_REV_DECAY, 0.3f);
            rig.set(P_REV_MOD, 1.0f);
            rig.set(P_REV_COLOR, 0.5f);
            rig.set(P_REV_PRE, 0.3f);
            std::vector<float> L, R;
            rig.impulse(5 * sr, L, R);
            ASSERT_TRUE(all_finite(L) && all_finite(R)) << sr << " " << type;
            const size_t s = static_cast<size_t>(sr);
            const double early = energy(L, R, 3 * s / 10, s);
            const double late = energy(L, R, 4 * s, 5 * s);
            EXPECT_GT(early, 1e-4) << sr << " " << type;
            EXPECT_LT(late, 1e-4 * early) << sr << " " << type;
            // Nothing before the pre-delay.
            EXPECT_EQ(energy(L, R, 0, static_cast<size_t>(0.3 * sr)), 0.0) << sr << " " << type;
            // The two channels differ (decorrelated taps).
            EXPECT_NE(L, R);
        }
    }
}

namespace {

// Reverberation time of one type and decay setting at rate sr, from the impulse
// response's energy decay curve (backward integration), fitted from -5 dB down to
// -5 - range dB and extrapolated to 60 dB.
struct DecayTime {
    double t20, t30;  // RT60 from the -5..-25 and -5..-35 dB fits, seconds
    double length;    // seconds simulated
};

DecayTime measure_rt60(int type, float decay, int sr, double max_s)
{
    Rig rig(sr, type);
    rig.set(P_REV_DECAY, decay);
    const int bin = sr / 1000;  // 1 ms energy bins
    std::vector<double> e;
    std::vector<float> L(1024), R(1024);
    double acc = 0.0, peak = 0.0, recent = 0.0;
    int in_bin = 0;
    const size_t window = 1000;  // bins in the last second
    bool first = true;
    for (long done = 0; done < static_cast<long>(max_s * sr); done += 1024) {
        std::fill(L.begin(), L.end(), 0.0f);
        std::fill(R.begin(), R.end(), 0.0f);
        if (first) L[0] = R[0] = 1.0f;
        first = false;
        rig.run(L, R);
        for (int i = 0; i < 1024; i++) {
            acc += static_cast<double>(L[i]) * L[i] + static_cast<double>(R[i]) * R[i];
            if (++in_bin == bin) {
                e.push_back(acc);
                recent += acc;
                if (e.size() > window) recent -= e[e.size() - 1 - window];
                peak = std::max(peak, recent);
                acc = 0.0;
                in_bin = 0;
            }
        }
        // Stop once the last second lies 60 dB below the loudest second: cutting the
        // tail there moves the curve at -35 dB by less than 0.01 dB.
        if (e.size() > 2 * window && recent < 1e-6 * peak) break;
    }
    EXPECT_EQ(ld(rig.r.tank_clips), 0) << "the measurement must stay linear";
    std::vector<double> edc(e.size());
    double sum = 0.0;
    for (size_t i = e.size(); i-- > 0;) {
        sum += e[i];
        edc[i] = sum;
    }
    auto fit = [&](double lo_db, double hi_db) {
        // Least squares of EDC in dB against time over the bins between the two levels.
        double n = 0, st = 0, sd = 0, stt = 0, std_ = 0;
        for (size_t i = 0; i < edc.size(); i++) {
            const double db = 10.0 * std::log10(edc[i] / edc[0]);
            if (db > hi_db) continue;
            if (db < lo_db) break;
            const double t = (static_cast<double>(i) + 0.5) * bin / sr;
            n += 1;
            st += t;
            sd += db;
            stt += t * t;
            std_ += t * db;
        }
        const double slope = (n * std_ - st * sd) / (n * stt - st * st);
        return -60.0 / slope;
    };
    return {fit(-25.0, -5.0), fit(-35.0, -5.0), static_cast<double>(e.size()) * bin / sr};
}

}  // namespace

// The decay-time table at 48 kHz (defaults otherwise: damping 0, modulation 0, colour 0,
// low cut off, pre-delay 0). Longer decay settings ring longer for every type.
TEST(ReverbDecayTime, GrowsWithTheDecaySetting)
{
    // Under the sanitizers the slowest tails would take minutes to simulate.
    const std::vector<float> decays = kSanitized ? std::vector<float>{0.0f, 0.5f} : std::vector<float>{0.0f, 0.5f, 1.0f};
    const char *names[] = {"", "room", "plate", "hall", "cloud", "shimmer", "bloom"};
    std::printf("RT60 at 48 kHz, seconds (T30 extrapolated; T20 in brackets)\n%-8s", "type");
    for (float d : decays) std::printf("  decay %-13.1f", d);
    std::printf("\n");
    for (int type : ALL_TYPES) {
        std::printf("%-8s", names[type]);
        double prev = 0.0;
        for (float d : decays) {
            const DecayTime t = measure_rt60(type, d, 48000, 1800.0);
            std::printf("  %8.2f (%7.2f)", t.t30, t.t20);
            EXPECT_GT(t.t30, prev) << names[type] << " " << d;
            EXPECT_GT(t.t30, 0.0);
            EXPECT_NEAR(t.t20, t.t30, 0.25 * t.t30) << names[type] << " " << d;  // a straight decay
            prev = t.t30;
        }
        std::printf("\n");
    }
}

// Through the public entry point: every type rings in serial and in parallel routing,
// and P_FREEZE holds the tail.
TEST(ReverbChain, EveryTypeSoundsInBothRoutingsAndFreezes)
{
    const int sr = 48000, block = 256;
    for (int routing : {ROUTING_SERIAL, ROUTING_PARALLEL}) {
        for (int type : ALL_TYPES) {
            Eng *g = eng_create(sr, block);
            Params p = dry_params();
            p[P_REV_TYPE] = static_cast<float>(type);
            p[P_REV_MIX] = 0.5f;
            p[P_REV_DECAY] = 0.5f;
            p[P_ROUTING] = static_cast<float>(routing);
            eng_set_params(g, p.data());
            auto run = [&](int frames, float level) {
                std::vector<float> io(2 * static_cast<size_t>(frames));
                uint32_t seed = 9u;
                for (float &v : io) v = level * (2.0f * rnd01(&seed) - 1.0f);
                for (int at = 0; at < frames; at += block)
                    eng_process(g, io.data() + 2 * at, io.data() + 2 * at, std::min(block, frames - at));
                return io;
            };
            run(sr / 2, 0.0f);  // switched on, faded in
            run(sr / 10, 0.3f);
            const std::vector<float> tail = run(3 * sr, 0.0f);  // the bloom swells for the first half second
            auto rms = [](const std::vector<float> &v, size_t from, size_t to) {
                double e = 0.0;
                for (size_t i = from; i < to; i++) e += static_cast<double>(v[i]) * v[i];
                return std::sqrt(e / static_cast<double>(to - from));
            };
            const size_t one_s = 2 * static_cast<size_t>(sr);  // interleaved values per second
            const double first = rms(tail, one_s / 2, one_s), last = rms(tail, 5 * one_s / 2, 3 * one_s);
            EXPECT_GT(first, 1e-3) << routing << " " << type;
            EXPECT_LT(last, first) << routing << " " << type;
            EXPECT_GT(last, 0.0) << routing << " " << type;
            for (float v : tail) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);

            p[P_FREEZE] = 1.0f;
            eng_set_params(g, p.data());
            run(sr / 4, 0.0f);  // the 30 ms freeze ramp
            const std::vector<float> held = run(2 * sr, 0.0f);
            const double h0 = rms(held, 0, one_s / 2), h1 = rms(held, 3 * one_s / 2, 2 * one_s);
            EXPECT_GT(h1, 0.5 * h0) << routing << " " << type;
            EXPECT_EQ(ld(g->chain.nan_resets), 0);
            eng_destroy(g);
        }
    }
}

// Studio quality: the tank's controls glide and a new pre-delay crossfades. A 440 Hz sine runs
// through a plate (wet only) in blocks, with a control set by `at_block` before each block;
// returns the left output.
template <class F>
std::vector<float> glide_run(bool studio, const std::vector<float> &x, int block, F at_block)
{
    Rig rig(48000);
    rig.studio = studio;
    rig.set(P_REV_DECAY, 0.5f);
    rig.set(P_REV_MOD, 0.0f);
    rig.set(P_REV_PRE, 0.02f);
    std::vector<float> L = x, R = x, frz(static_cast<size_t>(block), 0.0f);
    for (size_t at = 0; at < L.size(); at += static_cast<size_t>(block)) {
        at_block(rig, static_cast<int>(at));
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), L.size() - at));
        rv_process(&rig.r, rig.type, rig.wet_only, studio, rig.controls(), frz.data(), L.data() + at, R.data() + at, n);
    }
    return L;
}

struct RevMove {
    const char *what;
    int index;
    float from, to;
};

// One jump of a control after two seconds: the exact path steps the tank's coefficients at the
// block's first sample and sweeps the pre-delay's read; studio stays within 3 dB of the steady
// waveform's largest step (the louder of the steady signals before and after). Before the jump
// studio is the exact path sample for sample.
TEST(ReverbGlides, JumpsGlideInStudio)
{
    const RevMove cases[] = {
        {"decay 0.2 -> 0.9", P_REV_DECAY, 0.2f, 0.9f},     {"decay 0.9 -> 0.2", P_REV_DECAY, 0.9f, 0.2f},
        {"modulation 0 -> 1", P_REV_MOD, 0.0f, 1.0f},      {"modulation 1 -> 0", P_REV_MOD, 1.0f, 0.0f},
        {"pre-delay 0 -> 0.2 s", P_REV_PRE, 0.0f, 0.2f},   {"pre-delay 0.2 -> 0 s", P_REV_PRE, 0.2f, 0.0f},
        {"damping 0 -> 1", P_REV_DAMP, 0.0f, 1.0f},        {"low cut 20 -> 600 Hz", P_REV_LOCUT, 20.0f, 600.0f},
    };
    constexpr int BLOCK = 256, JUMP = 750 * BLOCK, FRAMES = 2 * JUMP;
    constexpr int STEADY = 57600;  // 1.2 s: a whole period of the tank's modulation
    const std::vector<float> x = sine_wave(440.0, 48000, FRAMES, 0.25);
    for (const auto &c : cases) {
        std::vector<float> y[2];
        for (int q = 0; q < 2; q++)
            y[q] = glide_run(q == 1, x, BLOCK, [&](Rig &rig, int at) { rig.set(c.index, at < JUMP ? c.from : c.to); });
        double ex[2];
        for (int q = 0; q < 2; q++)
            ex[q] = std::min(step_excess_db(y[q], JUMP - 8, JUMP + 24000, JUMP - STEADY, JUMP),
                             step_excess_db(y[q], JUMP - 8, JUMP + 24000, FRAMES - STEADY, FRAMES));
        EXPECT_LE(ex[1], 3.0) << c.what;
        std::printf("%-24s exact %+6.1f dB, studio %+6.1f dB\n", c.what, ex[0], ex[1]);
        EXPECT_TRUE(std::equal(y[0].begin(), y[0].begin() + JUMP, y[1].begin())) << c.what;
    }
}

// A control swept one value per 1024-frame block: studio keeps the zipper noise above 5 kHz 60 dB
// under the input (the sine is at 440 Hz).
TEST(ReverbGlides, SweepLeavesNoZipperAbove5kHz)
{
    const RevMove cases[] = {
        {"decay 0.2 -> 0.9", P_REV_DECAY, 0.2f, 0.9f},
        {"modulation 0 -> 1", P_REV_MOD, 0.0f, 1.0f},
        {"pre-delay 0 -> 0.3 s", P_REV_PRE, 0.0f, 0.3f},
        {"damping 0 -> 1", P_REV_DAMP, 0.0f, 1.0f},
        {"colour 0 -> 1", P_REV_COLOR, 0.0f, 1.0f},
    };
    constexpr int BLOCK = 1024, STEPS = 96, START = 48 * BLOCK, FRAMES = START + STEPS * BLOCK;
    const std::vector<float> x = sine_wave(440.0, 48000, FRAMES, 0.25);
    for (const auto &c : cases) {
        double res[2];
        for (int q = 0; q < 2; q++) {
            const std::vector<float> y = glide_run(q == 1, x, BLOCK, [&](Rig &rig, int at) {
                const float k = at < START ? 0.0f : static_cast<float>(at - START) / (STEPS * BLOCK);
                rig.set(c.index, c.from + (c.to - c.from) * k);
            });
            res[q] = residue_above_db(y, x, START, FRAMES, 48000, 5000.0);
        }
        EXPECT_LE(res[1], -60.0) << c.what;
        std::printf("sweep %-20s residue above 5 kHz: exact %+6.1f dB, studio %+6.1f dB\n", c.what, res[0], res[1]);
    }
}

// A jump of the colour moves the input diffusers' gains: in exact at the block's first sample, a
// click; in studio they glide, and what follows is a smooth swell of the tail for a few hundred ms
// (the diffusion reshapes the tank's response to the sine), louder than either steady state, so
// the step measure against the steady waveform does not apply. The click shows as energy above
// 5 kHz in the half second after the jump.
TEST(ReverbGlides, ColourJumpLeavesNoClick)
{
    constexpr int BLOCK = 256, JUMP = 750 * BLOCK, FRAMES = JUMP + 48000;
    const std::vector<float> x = sine_wave(440.0, 48000, FRAMES, 0.25);
    double res[2], step[2];
    for (int q = 0; q < 2; q++) {
        const std::vector<float> y =
            glide_run(q == 1, x, BLOCK, [&](Rig &rig, int at) { rig.set(P_REV_COLOR, at < JUMP ? 0.0f : 1.0f); });
        res[q] = residue_above_db(y, x, JUMP - 2048, JUMP + 24000, 48000, 5000.0);
        step[q] = step_excess_db(y, JUMP - 8, JUMP + 24000, JUMP - 57600, JUMP);
    }
    EXPECT_LE(res[1], -60.0);
    std::printf("colour 0 -> 1: residue above 5 kHz exact %+.1f dB, studio %+.1f dB; largest step against the "
                "steady signal before exact %+.1f dB, studio %+.1f dB\n",
                res[0], res[1], step[0], step[1]);
}
