// The glitch: slice lengths, the chance and kinds of events, their fades and seams, and
// what each event reads from the capture rings, at any capture count up to its wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "dsp/noise.h"
#include "effects/glitch.h"
#include "testkit/mod_stage.h"

namespace {

constexpr uint32_t SEED = 2654435769u;  // the generator's state at creation

uint32_t advanced(uint32_t s, int steps)
{
    for (int k = 0; k < steps; k++) xrand(&s);
    return s;
}

// Slices of (int)clamp(sr / rate, 512, 65472) samples; at depth 0 no event ever starts,
// the audio passes unchanged, and each slice takes exactly one step of the generator.
TEST(Glitch, SliceLengthAndDepthZero)
{
    struct {
        int sr;
        float rate;
        int slice;
    } cases[] = {
        {48000, 0.5f, 65472}, {48000, 0.1f, 65472}, {48000, 40.0f, 1200}, {48000, 100.0f, 1200},
        {48000, 10.0f, 4800}, {16000, 40.0f, 512},  {16000, 20.0f, 800},  {44100, 3.0f, 14700},
        {48000, std::numeric_limits<float>::quiet_NaN(), 65472},  // NaN reads as the slowest rate
    };
    for (const auto &c : cases) {
        ModStage m(c.sr);
        m.set(P_MOD_RATE, c.rate);
        m.set(P_MOD_COLOR, 1.0f);
        m.settle(1.0f, 0.0f);
        const int frames = 3 * c.slice + 7;
        const std::vector<float> inl = noise(frames, 1), inr = noise(frames, 2);
        std::vector<float> L = inl, R = inr;
        m.run(MOD_GLITCH, L, R, 1000);
        EXPECT_EQ(m.mod.glitch.slice_len, c.slice) << c.sr << " Hz, rate " << c.rate;
        EXPECT_EQ(m.mod.glitch.slice_left, c.slice - 7) << c.sr << " Hz, rate " << c.rate;
        EXPECT_EQ(m.mod.noise, advanced(SEED, 4)) << c.sr << " Hz, rate " << c.rate;
        EXPECT_EQ(ld(m.mod.glitch.event_count), 0);
        EXPECT_EQ(ld(m.mod.glitch.event), GL_NONE);
        EXPECT_EQ(L, inl);
        EXPECT_EQ(R, inr);
    }
}

// At depth 1 every slice is an event; three generator steps per slice (chance, kind,
// loop count); the colour decides which kinds occur.
TEST(Glitch, DepthOneMakesEverySliceAnEventOfTheAllowedKinds)
{
    struct {
        float color;
        std::set<int> kinds;
    } cases[] = {
        {0.0f, {GL_REPEAT}},
        {0.2f, {GL_REPEAT}},
        {0.21f, {GL_REPEAT, GL_REVERSE}},
        {0.5f, {GL_REPEAT, GL_REVERSE, GL_OCTAVE}},
        {0.7f, {GL_REPEAT, GL_REVERSE, GL_OCTAVE, GL_STOP}},
        {1.0f, {GL_REPEAT, GL_REVERSE, GL_OCTAVE, GL_STOP, GL_DROP}},
    };
    for (const auto &c : cases) {
        ModStage m;
        m.set(P_MOD_RATE, 40.0f);  // 1200-sample slices
        m.set(P_MOD_COLOR, c.color);
        m.settle(1.0f, 1.0f);
        std::set<int> seen;
        const int slices = 300;
        std::vector<float> L = noise(600, 3), R = noise(600, 4);
        for (int b = 0; b < 2 * slices; b++) {  // two blocks per slice: the status shows the slice's event
            m.run(MOD_GLITCH, L, R, 600);
            const int ev = ld(m.mod.glitch.event);
            ASSERT_NE(ev, GL_NONE) << "colour " << c.color << ", block " << b;
            seen.insert(ev);
        }
        EXPECT_EQ(seen, c.kinds) << "colour " << c.color;
        EXPECT_EQ(ld(m.mod.glitch.event_count), slices);
        EXPECT_EQ(m.mod.noise, advanced(SEED, 3 * slices));
    }
}

// Every event fades in from and out to the dry input over 4 ms: the first and last sample
// of an event slice are the input itself. At mix 0 nothing is heard but events still count.
TEST(Glitch, EventSlicesStartAndEndDry)
{
    for (float mix : {1.0f, 0.0f}) {
        ModStage m;
        m.set(P_MOD_RATE, 40.0f);
        m.set(P_MOD_COLOR, 1.0f);
        m.settle(mix, 1.0f);
        const int slice = 1200, slices = 60;
        const std::vector<float> inl = noise(slice * slices, 5), inr = noise(slice * slices, 6);
        std::vector<float> L = inl, R = inr;
        m.run(MOD_GLITCH, L, R, 256);
        int changed = 0;
        for (int k = 0; k < slices; k++) {
            for (int i : {k * slice, k * slice + slice - 1}) {
                ASSERT_EQ(L[i], inl[i]) << "slice " << k;
                ASSERT_EQ(R[i], inr[i]) << "slice " << k;
            }
            changed += L[k * slice + slice / 2] != inl[k * slice + slice / 2];
        }
        EXPECT_EQ(changed, mix > 0.0f ? slices : 0);
        EXPECT_EQ(ld(m.mod.glitch.event_count), slices);
    }
}

// No grid: slices, fades and the mix glide run per sample, so the block size changes nothing.
TEST(Glitch, OutputDoesNotDependOnTheBlockSize)
{
    const std::vector<float> inl = noise(20000, 7), inr = noise(20000, 8);
    auto render = [&](int block) {
        ModStage m;
        m.set(P_MOD_RATE, 15.0f);
        m.set(P_MOD_COLOR, 1.0f);
        m.set(P_MOD_DEPTH, 0.7f);
        m.set(P_MOD_MIX, 0.8f);  // glides in from 0
        std::vector<float> L = inl, R = inr;
        m.run(MOD_GLITCH, L, R, block);
        L.insert(L.end(), R.begin(), R.end());
        L.push_back(static_cast<float>(ld(m.mod.glitch.event_count)));
        return L;
    };
    const std::vector<float> ref = render(1024);
    EXPECT_GE(ref.back(), 3.0f);  // events among the seven slices
    for (int block : {1, 37, 256}) EXPECT_EQ(render(block), ref) << "block " << block;
}

// Entering the glitch (from another type or from off) starts a new slice on the first sample.
TEST(Glitch, EnteringStartsANewSlice)
{
    ModStage m;
    m.set(P_MOD_RATE, 10.0f);  // 4800-sample slices
    m.settle(1.0f, 0.0f);
    std::vector<float> L = noise(1000, 9), R = noise(1000, 10);
    m.run(MOD_GLITCH, L, R, 1000);
    EXPECT_EQ(m.mod.glitch.slice_left, 3800);
    m.run(MOD_CHORUS, L, R, 100);
    const uint32_t before = m.mod.noise;
    std::vector<float> l1(1), r1(1);
    m.run(MOD_GLITCH, l1, r1, 1);
    EXPECT_EQ(m.mod.glitch.slice_left, 4799);
    EXPECT_EQ(m.mod.noise, advanced(before, 1));
    m.run(MOD_OFF, l1, r1, 1);
    m.run(MOD_GLITCH, l1, r1, 1);
    EXPECT_EQ(m.mod.glitch.slice_left, 4799);
}

// A generator state whose next slice, at chance 1 and colour 1 (five kinds), draws kind
// `kind` and 2^div_exp loops.
uint32_t seed_for(int kind, uint32_t div_exp)
{
    for (uint32_t s = 1;; s++) {
        uint32_t t = s;
        xrand(&t);  // the chance
        const uint32_t k = xrand(&t), d = xrand(&t);
        if (static_cast<int>(k % 5u) + GL_REPEAT == kind && d % 3u == div_exp) return s;
    }
}

// Each event replays the audio captured before its first sample, read through the ring
// at any capture count: small, beyond 2^24, across 2^31 (where a signed count overflows)
// and across the 32-bit wrap. The input encodes its own capture count, so every output
// sample tells which capture it came from. 48 kHz, rate 40: slices of 1200 samples, fades
// of 192, seams of 120.
TEST(Glitch, EventsReadTheAudioBeforeTheirStart)
{
    constexpr int S = 1200, FADE = 192, SEAM = 120;
    struct {
        int kind;
        uint32_t div_exp;
    } events[] = {{GL_REPEAT, 0}, {GL_REPEAT, 1}, {GL_REPEAT, 2}, {GL_REVERSE, 0},
                  {GL_OCTAVE, 0}, {GL_STOP, 0},   {GL_DROP, 0}};
    const uint32_t starts[] = {100u, 5000u, (1u << 24) + 3u, 0x80000000u + 100u, 0u - 500u};
    for (uint32_t start : starts)
        for (const auto &e : events) {
            const std::string where = "kind " + std::to_string(e.kind) + " div 2^" + std::to_string(e.div_exp) +
                                      ", start " + std::to_string(start);
            // The capture at count c holds 4096 + (c - start): continuous around the event.
            auto val = [start](uint32_t c) { return static_cast<float>((c - start + 4096u) & 0x1FFFFu); };
            ModStage m;
            m.set(P_MOD_RATE, 40.0f);
            m.set(P_MOD_COLOR, 1.0f);
            m.settle(1.0f, 0.0f);
            m.mod.glitch.captured = start - 2u * S;  // two dry slices fill the ring, then the event slice
            std::vector<float> L(2 * S), R(2 * S);
            for (int i = 0; i < 2 * S; i++) L[i] = R[i] = val(start - 2u * S + static_cast<uint32_t>(i));
            m.run(MOD_GLITCH, L, R, 256);
            m.settle(1.0f, 1.0f);
            m.mod.noise = seed_for(e.kind, e.div_exp);
            std::vector<float> in(S);
            for (int i = 0; i < S; i++) in[i] = val(start + static_cast<uint32_t>(i));
            L = in;
            R = in;
            m.run(MOD_GLITCH, L, R, 256);
            ASSERT_EQ(ld(m.mod.glitch.event), e.kind) << where;
            ASSERT_EQ(ld(m.mod.glitch.event_count), 1) << where;
            ASSERT_EQ(m.mod.glitch.event_start, start) << where;
            ASSERT_EQ(L, R) << where;
            const int sub_len = e.kind == GL_REPEAT ? S >> e.div_exp : S;
            ASSERT_EQ(m.mod.glitch.loop_len, sub_len) << where;
            EXPECT_EQ(L[0], in[0]) << where;
            EXPECT_EQ(L[S - 1], in[S - 1]) << where;
            for (int p = FADE; p < S - FADE; p++) {  // where the event fade is fully open
                const uint32_t at = start + static_cast<uint32_t>(p);
                switch (e.kind) {
                case GL_REPEAT: {
                    const int sub = p % sub_len;
                    const float y = val(start - static_cast<uint32_t>(sub_len) + static_cast<uint32_t>(sub));
                    if (sub >= SEAM && sub_len - sub >= SEAM) {
                        ASSERT_EQ(L[p], y) << where << " at " << p;
                    }
                    if (sub == SEAM / 2) {  // mid-seam of a loop after the first
                        ASSERT_NEAR(L[p], 0.5f * y, 1e-3f) << where << " at " << p;
                    }
                    break;
                }
                case GL_REVERSE:
                    ASSERT_EQ(L[p], val(start - 1u - static_cast<uint32_t>(p))) << where << " at " << p;
                    break;
                case GL_OCTAVE: {
                    const int pp = (2 * p) % S;
                    if (pp >= 2 * SEAM && S - pp >= 2 * SEAM) {
                        ASSERT_EQ(L[p], val(start - S + static_cast<uint32_t>(pp))) << where << " at " << p;
                    }
                    break;
                }
                case GL_STOP: {
                    // The read head starts 63 behind the capture and slows down: the lag
                    // after p samples is 63 + p (p + 1) / (2 S), and never less than 63.
                    if (4 * (S - p) < S) break;  // the closing quarter fades out
                    const double lag = static_cast<double>(val(at)) - L[p];
                    ASSERT_GE(lag, 63.0) << where << " at " << p;
                    ASSERT_NEAR(lag, 63.0 + p * (p + 1.0) / (2.0 * S), 0.05) << where << " at " << p;
                    break;
                }
                default:
                    ASSERT_EQ(L[p], 0.0f) << where << " at " << p;
                }
            }
        }
}

// The stop event never plays what has not been captured yet: a click in the middle of a
// silent slice comes out only later (63 samples at the least), never before.
TEST(Glitch, StopNeverReadsAheadOfTheCapture)
{
    constexpr int S = 65472, CLICK = 20000;
    for (uint32_t start : {5000u, (1u << 24) + 77u, 0x80000000u - 9000u, 0u - 300u}) {
        ModStage m;
        m.set(P_MOD_RATE, 0.5f);  // the longest slice
        m.set(P_MOD_COLOR, 1.0f);
        m.settle(1.0f, 0.0f);
        m.mod.glitch.captured = start - static_cast<uint32_t>(S);
        std::vector<float> L = noise(S, 11), R = noise(S, 12);  // audio before the event
        m.run(MOD_GLITCH, L, R, 1024);
        m.settle(1.0f, 1.0f);
        m.mod.noise = seed_for(GL_STOP, 0);
        L.assign(S, 0.0f);
        L[CLICK] = 1.0f;
        R = L;
        m.run(MOD_GLITCH, L, R, 1024);
        ASSERT_EQ(ld(m.mod.glitch.event), GL_STOP);
        int first = -1;
        for (int p = 64; p < S && first < 0; p++)  // after the head has left the older audio
            if (L[p] != 0.0f) first = p;
        EXPECT_GE(first, CLICK + 63) << "start " << start;
        EXPECT_LT(first, S) << "start " << start;
    }
}

}  // namespace
