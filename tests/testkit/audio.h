// Interleaved stereo buffers and block-wise processing through the public API.
#pragma once

#include <cmath>
#include <vector>

#include "vemo.h"

// Keeps left and right samples alternately in one vector, frame i at 2i and 2i + 1, so that
// process can hand its data straight to eng_process and peak can scan both channels in one pass.
struct Stereo {
    std::vector<float> s;  // interleaved
    explicit Stereo(int frames = 0, float l = 0.0f, float r = 0.0f) : s(2 * static_cast<size_t>(frames))
    {
        for (int i = 0; i < frames; i++) set(i, l, r);
    }
    int frames() const { return static_cast<int>(s.size() / 2); }
    float l(int i) const { return s[2 * static_cast<size_t>(i)]; }
    float r(int i) const { return s[2 * static_cast<size_t>(i) + 1]; }
    void set(int i, float lv, float rv)
    {
        s[2 * static_cast<size_t>(i)] = lv;
        s[2 * static_cast<size_t>(i) + 1] = rv;
    }
};

// Processes `in` through the engine in blocks of `block` frames.
inline Stereo process(Eng *g, const Stereo &in, int block)
{
    Stereo out(in.frames());
    for (int at = 0; at < in.frames(); at += block) {
        // The last block is cut to what remains: 1000 frames in blocks of 256 end with one of 232.
        // block must be above 0, or at never advances.
        int n = std::min(block, in.frames() - at);
        eng_process(g, in.s.data() + 2 * at, out.s.data() + 2 * at, n);
    }
    return out;
}

inline float peak(const Stereo &x)
{
    float pk = 0.0f;
    // fmax returns the number when its other operand is NaN, so NaN samples do not count towards
    // the peak; an empty buffer gives 0.
    for (float v : x.s) pk = std::fmax(pk, std::fabs(v));
    return pk;
}
