// The modulation stage alone: its state, the controls of a parameter block, and
// mod_process over a stereo signal in blocks of a given size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dsp/relaxed.h"
#include "effects/modulation.h"
#include "testkit/params.h"

struct ModStage {
    Modulation mod{};
    Params p = dry_params();
    bool studio = false;

    explicit ModStage(int sr = 48000)
    {
        if (!mod_alloc(&mod, sr)) abort();  // out of memory: nothing a test could go on with
    }
    ~ModStage() { mod_free(&mod); }
    ModStage(const ModStage &) = delete;
    ModStage &operator=(const ModStage &) = delete;

    void set(int index, float v) { p[static_cast<size_t>(index)] = v; }
    ModControls controls() const { return {p[P_MOD_RATE], p[P_MOD_DEPTH], p[P_MOD_COLOR], p[P_MOD_MIX]}; }
    // Mix and depth as if they had long settled at their targets.
    void settle(float mix, float depth)
    {
        set(P_MOD_MIX, mix);
        set(P_MOD_DEPTH, depth);
        mod_settle(&mod, controls());
    }
    // Runs `type` over L, R in place, `block` frames per call.
    void run(int type, std::vector<float> &L, std::vector<float> &R, int block)
    {
        const int n = static_cast<int>(L.size());
        for (int at = 0; at < n; at += block)
            mod_process(&mod, type, studio, controls(), L.data() + at, R.data() + at, std::min(block, n - at));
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
