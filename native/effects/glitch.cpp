// Slices of 1/rate seconds; at each slice start one draw decides whether an event
// replaces it, built from the capture rings behind the slice's first sample.
#include "effects/glitch.h"

#include <cmath>

#include "dsp/curves.h"
#include "core/engine.h"
#include "dsp/noise.h"
#include "effects/modulation.h"

namespace {

constexpr uint32_t GL_MASK = GLITCH_SIZE - 1;
constexpr float PI_F = 3.14159274f;
// A slice never exceeds 2^16 - 64 samples, so everything an event reads (at most one slice
// before its start) is still in the 2^17-sample rings when the slice ends.
constexpr float SLICE_MIN = 512.0f, SLICE_MAX = 65472.0f;
static_assert(2 * 65472 < GLITCH_SIZE);

// Raised cosine: 0 at d = 0, rising to 1 at d = width.
inline float rise(int d, int width)
{
    if (d >= width) return 1.0f;
    if (d <= 0) return 0.0f;
    return 0.5f - 0.5f * cosf(PI_F * static_cast<float>(d) / static_cast<float>(width));
}

// Raised-cosine edges of width `width` at both ends of a segment of length b, at a.
inline float edge(int a, int b, int width) { return rise(a < b - a ? a : b - a, width); }

}  // namespace

void glitch_block(Eng *g, float *L, float *R, int n)
{
    const float sr = static_cast<float>(g->sr);
    const float ramp = 1.0f - expf(-1.0f / (sr * 0.02f));  // 20 ms mix smoother
    const int fade = static_cast<int>(sr * 0.004f);        // event fade, 192 at 48 kHz
    const int seam = static_cast<int>(sr * 0.0025f);       // loop seam, 120 at 48 kHz
    const float rate = knob(par(g, P_MOD_RATE), 0.5f, 40.0f);  // slices per second
    const int slice_t = static_cast<int>(clampf(sr / rate, SLICE_MIN, SLICE_MAX));
    const float color = knob(par(g, P_MOD_COLOR), 0.0f, 1.0f);
    const float chance = knob(par(g, P_MOD_DEPTH), 0.0f, 1.0f);
    const float mix_t = knob(par(g, P_MOD_MIX), 0.0f, 1.0f);

    // Kinds allowed by the colour, in draw order.
    int kinds[5];
    int nk = 0;
    kinds[nk++] = GL_REPEAT;
    if (color > 0.2f) kinds[nk++] = GL_REVERSE;
    if (color > 0.45f) kinds[nk++] = GL_OCTAVE;
    if (color > 0.65f) kinds[nk++] = GL_STOP;
    if (color > 0.85f) kinds[nk++] = GL_DROP;

    float *gl = g->gl, *gr = g->gr;
    float mix = g->mod_mix_s;
    const uint32_t w = g->gw;
    int gcnt = g->gcnt, slice = g->gS, gsub = g->gsub;
    int ev = ld(g->gev);
    // Capture counts wrap at 2^32, a multiple of the ring length: all their arithmetic is
    // unsigned, so that hours of running never overflow.
    uint32_t start = static_cast<uint32_t>(g->gstart);
    float grp = g->grp;
    uint32_t rnd = g->rnd;

    for (int i = 0; i < n; i++) {
        const float xl = L[i], xr = R[i];
        const uint32_t now = w + static_cast<uint32_t>(i);
        gl[now & GL_MASK] = xl;
        gr[now & GL_MASK] = xr;

        if (gcnt <= 0) {
            slice = slice_t;
            gcnt = slice_t;
            ev = GL_NONE;
            if (rnd01(&rnd) < chance) {
                ev = kinds[xrand(&rnd) % static_cast<uint32_t>(nk)];
                g->glitch_count.fetch_add(1, std::memory_order_relaxed);
                const int div = 1 << (xrand(&rnd) % 3u);  // 1, 2 or 4 loops, drawn for every kind
                gsub = ev == GL_REPEAT ? slice_t / div : slice_t;
                start = now;
                grp = 0.0f;
            }
            st(g->gev, ev);
        }
        const int pos = slice - gcnt;
        gcnt -= 1;

        float ol = xl, orr = xr;
        if (ev != GL_NONE) {
            float yl = 0.0f, yr = 0.0f, win = 1.0f;
            uint32_t j;
            switch (ev) {
            case GL_REPEAT: {  // the last gsub samples before the start, looped
                const int sub = pos % gsub;
                j = (start - static_cast<uint32_t>(gsub) + static_cast<uint32_t>(sub)) & GL_MASK;
                yl = gl[j];
                yr = gr[j];
                win = edge(sub, gsub, seam);
                break;
            }
            case GL_REVERSE:  // the slice's length before the start, backwards
                j = (start - 1u - static_cast<uint32_t>(pos)) & GL_MASK;
                yl = gl[j];
                yr = gr[j];
                break;
            case GL_OCTAVE: {  // the slice's length before the start, twice at double speed
                const int pp = (2 * pos) % slice;
                j = (start - static_cast<uint32_t>(slice) + static_cast<uint32_t>(pp)) & GL_MASK;
                yl = gl[j];
                yr = gr[j];
                win = edge(pp, slice, 2 * seam);
                break;
            }
            case GL_STOP: {  // 63 samples behind the capture, slowing to a standstill
                const float v = 1.0f - static_cast<float>(pos) / static_cast<float>(slice);
                grp += v;
                // The base is taken within the ring before it meets the float: exact at any count.
                const float rp = static_cast<float>((start - 64u) & GL_MASK) + grp;
                const float fi = floorf(rp);
                const float f = rp - fi;
                const uint32_t i0 = static_cast<uint32_t>(fi);
                const uint32_t a0 = i0 & GL_MASK, a1 = (i0 + 1u) & GL_MASK;
                yl = gl[a0] + (gl[a1] - gl[a0]) * f;
                yr = gr[a0] + (gr[a1] - gr[a0]) * f;
                const int a = static_cast<int>(4.0f * v * static_cast<float>(seam));
                win = rise(a, seam);
                break;
            }
            default:  // GL_DROP
                break;
            }
            const float e = rise(pos < gcnt ? pos : gcnt, fade);  // both slice ends dry
            ol = xl + (yl * win - xl) * e;
            orr = xr + (yr * win - xr) * e;
        }

        mix += (mix_t - mix) * ramp;
        L[i] = xl + (ol - xl) * mix;
        R[i] = xr + (orr - xr) * mix;
    }

    g->gcnt = gcnt;
    g->gS = slice;
    g->gsub = gsub;
    g->gstart = static_cast<int>(start);
    g->grp = grp;
    g->rnd = rnd;
    g->gw = w + static_cast<uint32_t>(n);
    g->mod_mix_s = mix;
}
