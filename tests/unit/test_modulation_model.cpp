// The flanger against a plain model of its algorithm: one sample at a time, every step written out
// as a scalar, sinf and cosf from the library. The stage itself runs four samples at a time with
// its own sines; whatever the setting, the block size or the rate, its output and its lines must be
// the model's, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/curves.h"
#include "dsp/lfo.h"
#include "dsp/line.h"
#include "dsp/onepole.h"
#include "testkit/mod_stage.h"

namespace {

constexpr uint32_t MASK = MOD_SIZE - 1;

// The flanger's state, kept apart from the unit's; the off type only feeds the lines.
struct FlangerModel {
    float sr;
    std::vector<float> line_l = std::vector<float>(MOD_SIZE), line_r = std::vector<float>(MOD_SIZE);
    uint32_t w = 0;
    double ph = 0.0;
    float mix = 0.0f, depth = 0.0f, color = 0.0f;
    int type = MOD_OFF;

    explicit FlangerModel(float rate) : sr(rate) {}

    void block(int t, bool studio, const ModControls &k, float *L, float *R, int n)
    {
        if (t == MOD_OFF) {
            for (int i = 0; i < n; i++) {
                line_l[w] = L[i];
                line_r[w] = R[i];
                w = (w + 1) & MASK;
            }
            type = MOD_OFF;
            return;
        }
        if (type != t) {
            type = t;
            color = knob(k.color, 0.0f, 1.0f);
        }
        const float rate = knob(k.rate_hz, 0.02f, 20.0f), color_t = knob(k.color, 0.0f, 1.0f);
        const float depth_t = knob(k.depth, 0.0f, 1.0f), mix_t = knob(k.mix, 0.0f, 1.0f);
        const float ramp = 1.0f - expf(-1.0f / (0.02f * sr));
        const double step = rate / sr;
        // Studio: the colour takes one step of its glide every 16 samples from the block's start.
        const float color_step = 1.0f - expf(-1.0f / (CONTROL_GLIDE_S * (sr / 16.0f)));
        float col = color_t;
        for (int at = 0; at < n;) {
            int m = n - at;
            if (studio && color != color_t) {
                color = glide_toward(color, color_t, color_step, 1.0e-5f);
                m = std::min(m, 16);
            }
            if (studio) col = color;
            const float fb = 0.92f * col;
            for (int i = at; i < at + m; i++) {
                depth += (depth_t - depth) * ramp;
                ph += step;
                if (ph >= 1.0) ph -= 1.0;
                const float a = lfo_angle(ph);
                const float s = sinf(a), c = cosf(a);
                const float amp = depth * 0.006f * 0.5f;
                const float dlt = ((s + 1.0f) * amp + 0.0005f) * sr;
                const float drt = ((c + 1.0f) * amp + 0.0005f) * sr;
                const float yl = rd_herm(line_l.data(), MASK, w, dlt);
                const float yr = rd_herm(line_r.data(), MASK, w, drt);
                line_l[w] = softclip(L[i] + fb * yl, 0.95f);
                line_r[w] = softclip(R[i] + fb * yr, 0.95f);
                w = (w + 1) & MASK;
                mix += (mix_t - mix) * ramp;
                L[i] = L[i] + (yl - L[i]) * mix;
                R[i] = R[i] + (yr - R[i]) * mix;
            }
            at += m;
        }
    }
};

struct Setting {
    int type;
    float rate, depth, color, mix;
};

using Change = std::pair<int, Setting>;  // from this frame on

struct Case {
    int sr, block;
    bool studio;
    std::vector<Change> plan;
};

// Noise with loud bursts (into the soft clip even without feedback) and a silent stretch.
std::vector<float> drive(int frames, uint32_t seed)
{
    std::vector<float> x = noise(frames, seed, 0.6f);
    for (int i = 0; i < frames; i++) {
        const int k = i % 12000;
        if (k >= 5000 && k < 5600) x[static_cast<size_t>(i)] *= 3.0f;
        if (k >= 9000 && k < 10000) x[static_cast<size_t>(i)] = 0.0f;
    }
    return x;
}

// Runs the stage and the model side by side; the first frame at which the outputs differ, or -1
// when neither the outputs nor the lines at the end differ.
int first_difference(const Case &c, int frames, uint32_t seed)
{
    ModStage stage(c.sr);
    stage.studio = c.studio;
    FlangerModel model(static_cast<float>(c.sr));
    const std::vector<float> inl = drive(frames, seed), inr = drive(frames, seed + 100);
    std::vector<float> sl = inl, sr = inr, ml = inl, mr = inr;
    size_t next = 0;
    Setting s = c.plan[0].second;
    for (int at = 0; at < frames; at += c.block) {
        const int n = std::min(c.block, frames - at);
        while (next < c.plan.size() && c.plan[next].first <= at) s = c.plan[next++].second;
        stage.set(P_MOD_RATE, s.rate);
        stage.set(P_MOD_DEPTH, s.depth);
        stage.set(P_MOD_COLOR, s.color);
        stage.set(P_MOD_MIX, s.mix);
        mod_process(&stage.mod, s.type, c.studio, stage.controls(), sl.data() + at, sr.data() + at, n);
        model.block(s.type, c.studio, stage.controls(), ml.data() + at, mr.data() + at, n);
    }
    for (int i = 0; i < frames; i++) {
        const size_t k = static_cast<size_t>(i);
        if (memcmp(&sl[k], &ml[k], sizeof(float)) != 0 || memcmp(&sr[k], &mr[k], sizeof(float)) != 0) return i;
    }
    const bool lines_same = memcmp(stage.mod.line_l, model.line_l.data(), MOD_SIZE * sizeof(float)) == 0 &&
                            memcmp(stage.mod.line_r, model.line_r.data(), MOD_SIZE * sizeof(float)) == 0 &&
                            stage.mod.line_pos == model.w;
    return lines_same ? -1 : frames;
}

// Every block size from 1 to the largest, the rates' extremes (8 kHz: delays under 6 samples, read
// sample by sample), feedback from none to full, depth and rate at their ends, changes between
// blocks, restarts after off, and the colour's glide in studio.
TEST(FlangerModel, MatchesThePlainModelBitForBit)
{
    const Setting full{MOD_FLANGER, 20.0f, 1.0f, 1.0f, 1.0f};
    const Setting slow{MOD_FLANGER, 0.02f, 0.7f, 0.6f, 0.5f};
    const Setting still{MOD_FLANGER, 3.0f, 0.0f, 0.0f, 0.3f};
    const Setting mid{MOD_FLANGER, 1.3f, 0.5f, 0.35f, 0.8f};
    const Setting off{MOD_OFF, 1.0f, 0.5f, 0.5f, 0.5f};
    const Case cases[] = {
        {48000, 256, false, {{0, full}, {16000, still}, {32000, mid}}},
        {48000, 1, false, {{0, mid}, {5000, full}}},
        {48000, 7, false, {{0, slow}, {10000, full}, {20000, still}}},
        {48000, 1024, false, {{0, full}, {20480, off}, {30720, mid}}},
        {44100, 333, false, {{0, mid}, {15000, off}, {16000, full}}},
        {96000, 64, false, {{0, full}, {24000, slow}}},
        {192000, 1024, false, {{0, full}, {30720, mid}}},
        {8000, 100, false, {{0, full}, {12000, mid}}},
        {48000, 256, true, {{0, still}, {8000, full}, {16000, still}, {24000, mid}}},
        {48000, 7, true, {{0, full}, {7000, still}, {21000, off}, {28000, full}}},
    };
    uint32_t seed = 1;
    for (const Case &c : cases) {
        const int at = first_difference(c, 40000, seed++);
        EXPECT_EQ(at, -1) << c.sr << " Hz, blocks of " << c.block << (c.studio ? ", studio" : "");
    }
}

}  // namespace
