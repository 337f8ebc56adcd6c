// The modulation stage driven directly, outside the frame: a fresh engine, its
// parameter block, and mod_block over a stereo signal in blocks of a given size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/engine.h"
#include "effects/modulation.h"
#include "testkit/params.h"

struct ModStage {
    Eng *g;
    Params p = dry_params();

    explicit ModStage(int sr = 48000) : g(eng_create(sr, MAX_BLOCK)) { eng_set_params(g, p.data()); }
    ~ModStage() { eng_destroy(g); }
    ModStage(const ModStage &) = delete;
    ModStage &operator=(const ModStage &) = delete;

    void set(int index, float v)
    {
        p[index] = v;
        eng_set_params(g, p.data());
    }
    // Mix and depth as if they had long settled at their targets.
    void settle(float mix, float depth)
    {
        set(P_MOD_MIX, mix);
        set(P_MOD_DEPTH, depth);
        g->mod_mix_s = mix;
        g->mod_depth_s = depth;
    }
    // Runs `type` over L, R in place, `block` frames per call.
    void run(int type, std::vector<float> &L, std::vector<float> &R, int block)
    {
        const int n = static_cast<int>(L.size());
        for (int at = 0; at < n; at += block) mod_block(g, L.data() + at, R.data() + at, std::min(block, n - at), type);
    }
};

// Reproducible white noise in [-amp, amp).
inline std::vector<float> noise(int n, uint32_t seed, float amp = 0.5f)
{
    std::vector<float> x(static_cast<size_t>(n));
    for (float &v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = amp * (static_cast<float>(seed >> 8) * 5.96046448e-08f * 2.0f - 1.0f);
    }
    return x;
}
