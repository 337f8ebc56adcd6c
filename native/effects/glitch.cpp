// Slices of 1/rate seconds; at each slice start one draw decides whether an event
// replaces it, built from the capture rings behind the slice's first sample.
#include "effects/glitch.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/curves.h"
#include "dsp/noise.h"
#include "dsp/onepole.h"
#include "dsp/relaxed.h"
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

// The controls of one block, converted.
struct GlitchSettings {
    float ramp;          // step of the 20 ms mix smoother
    int fade;            // event fade, 192 samples at 48 kHz
    int seam;            // loop seam, 120 samples at 48 kHz
    int slice_len;       // samples per slice
    float chance;        // of an event per slice, 0..1
    float mix_target;    // 0..1
    int kinds[5];        // kinds allowed by the colour, in draw order
    int kind_count;
};

GlitchSettings settings(float sr, const ModControls &k)
{
    GlitchSettings s;
    s.ramp = smooth_step(0.02f, sr);
    s.fade = static_cast<int>(sr * 0.004f);
    s.seam = static_cast<int>(sr * 0.0025f);
    const float rate = knob(k.rate_hz, 0.5f, 40.0f);  // slices per second
    s.slice_len = static_cast<int>(clampf(sr / rate, SLICE_MIN, SLICE_MAX));
    const float color = knob(k.color, 0.0f, 1.0f);
    s.chance = knob(k.depth, 0.0f, 1.0f);
    s.mix_target = knob(k.mix, 0.0f, 1.0f);
    int nk = 0;
    s.kinds[nk++] = GL_REPEAT;
    if (color > 0.2f) s.kinds[nk++] = GL_REVERSE;
    if (color > 0.45f) s.kinds[nk++] = GL_OCTAVE;
    if (color > 0.65f) s.kinds[nk++] = GL_STOP;
    if (color > 0.85f) s.kinds[nk++] = GL_DROP;
    s.kind_count = nk;
    return s;
}

// The slice state, held in locals over a block.
struct Slice {
    int len, left, loop_len, event;
    uint32_t start;
    float stop_pos;
};

// A new slice at capture count `now`: one draw for the chance; an event then draws its kind
// and a loop count of 1, 2 or 4 (drawn for every kind, used by the repeat).
void start_slice(Glitch *gl, uint32_t *noise, const GlitchSettings &s, uint32_t now, Slice &sl)
{
    sl.len = s.slice_len;
    sl.left = s.slice_len;
    sl.event = GL_NONE;
    if (rnd01(noise) < s.chance) {
        sl.event = s.kinds[xrand(noise) % static_cast<uint32_t>(s.kind_count)];
        gl->event_count.fetch_add(1, std::memory_order_relaxed);
        const int div = 1 << (xrand(noise) % 3u);
        sl.loop_len = sl.event == GL_REPEAT ? s.slice_len / div : s.slice_len;
        sl.start = now;
        sl.stop_pos = 0.0f;
    }
    st(gl->event, sl.event);
}

// Sample `pos` of the slice's event into yl, yr, read from the rings (capture counts wrap at
// 2^32, a multiple of the ring length: all their arithmetic is unsigned, so that hours of
// running never overflow); returns the seam window, 1 away from the seams.
float event_sample(const float *ring_l, const float *ring_r, Slice &sl, int pos, int seam, float &yl, float &yr)
{
    yl = 0.0f;
    yr = 0.0f;
    float win = 1.0f;
    uint32_t j;
    switch (sl.event) {
    case GL_REPEAT: {  // the last loop_len samples before the start, looped
        const int sub = pos % sl.loop_len;
        j = (sl.start - static_cast<uint32_t>(sl.loop_len) + static_cast<uint32_t>(sub)) & GL_MASK;
        yl = ring_l[j];
        yr = ring_r[j];
        win = edge(sub, sl.loop_len, seam);
        break;
    }
    case GL_REVERSE:  // the slice's length before the start, backwards
        j = (sl.start - 1u - static_cast<uint32_t>(pos)) & GL_MASK;
        yl = ring_l[j];
        yr = ring_r[j];
        break;
    case GL_OCTAVE: {  // the slice's length before the start, twice at double speed
        const int pp = (2 * pos) % sl.len;
        j = (sl.start - static_cast<uint32_t>(sl.len) + static_cast<uint32_t>(pp)) & GL_MASK;
        yl = ring_l[j];
        yr = ring_r[j];
        win = edge(pp, sl.len, 2 * seam);
        break;
    }
    case GL_STOP: {  // 63 samples behind the capture, slowing to a standstill
        const float v = 1.0f - static_cast<float>(pos) / static_cast<float>(sl.len);
        sl.stop_pos += v;
        // The base is taken within the ring before it meets the float: exact at any count.
        const float rp = static_cast<float>((sl.start - 64u) & GL_MASK) + sl.stop_pos;
        const float fi = floorf(rp);
        const float f = rp - fi;
        const uint32_t i0 = static_cast<uint32_t>(fi);
        const uint32_t a0 = i0 & GL_MASK, a1 = (i0 + 1u) & GL_MASK;
        yl = ring_l[a0] + (ring_l[a1] - ring_l[a0]) * f;
        yr = ring_r[a0] + (ring_r[a1] - ring_r[a0]) * f;
        const int a = static_cast<int>(4.0f * v * static_cast<float>(seam));
        win = rise(a, seam);
        break;
    }
    default:  // GL_DROP
        break;
    }
    return win;
}

}  // namespace

bool glitch_alloc(Glitch *gl, int sr)
{
    gl->sample_rate = static_cast<float>(sr);
    gl->ring_l = static_cast<float *>(calloc(GLITCH_SIZE, sizeof(float)));
    gl->ring_r = static_cast<float *>(calloc(GLITCH_SIZE, sizeof(float)));
    gl->captured = 0;
    gl->slice_len = 0;
    gl->slice_left = 0;
    gl->loop_len = 0;
    gl->event_start = 0;
    gl->stop_pos = 0.0f;
    st(gl->event, GL_NONE);
    st(gl->event_count, 0);
    return gl->ring_l && gl->ring_r;
}

void glitch_free(Glitch *gl)
{
    free(gl->ring_l);
    free(gl->ring_r);
    gl->ring_l = nullptr;
    gl->ring_r = nullptr;
}

void glitch_reset(Glitch *gl)
{
    memset(gl->ring_l, 0, GLITCH_SIZE * sizeof(float));
    memset(gl->ring_r, 0, GLITCH_SIZE * sizeof(float));
}

void glitch_restart(Glitch *gl)
{
    gl->slice_left = 0;
    st(gl->event, GL_NONE);
}

void glitch_idle(Glitch *gl) { st(gl->event, GL_NONE); }

void glitch_process(Glitch *gl, uint32_t *noise, const ModControls &k, float *mix_s, float *L, float *R, int n)
{
    const GlitchSettings s = settings(gl->sample_rate, k);
    float *ring_l = gl->ring_l, *ring_r = gl->ring_r;
    const uint32_t w = gl->captured;
    Slice sl{gl->slice_len, gl->slice_left, gl->loop_len, ld(gl->event), gl->event_start, gl->stop_pos};
    uint32_t rnd = *noise;
    float mix = *mix_s;

    for (int i = 0; i < n; i++) {
        const float xl = L[i], xr = R[i];
        const uint32_t now = w + static_cast<uint32_t>(i);
        ring_l[now & GL_MASK] = xl;
        ring_r[now & GL_MASK] = xr;
        if (sl.left <= 0) start_slice(gl, &rnd, s, now, sl);
        const int pos = sl.len - sl.left;
        sl.left -= 1;

        float ol = xl, orr = xr;
        if (sl.event != GL_NONE) {
            float yl, yr;
            const float win = event_sample(ring_l, ring_r, sl, pos, s.seam, yl, yr);
            const float e = rise(pos < sl.left ? pos : sl.left, s.fade);  // both slice ends dry
            ol = xl + (yl * win - xl) * e;
            orr = xr + (yr * win - xr) * e;
        }

        mix += (s.mix_target - mix) * s.ramp;
        L[i] = xl + (ol - xl) * mix;
        R[i] = xr + (orr - xr) * mix;
    }

    gl->slice_len = sl.len;
    gl->slice_left = sl.left;
    gl->loop_len = sl.loop_len;
    gl->event_start = sl.start;
    gl->stop_pos = sl.stop_pos;
    gl->captured = w + static_cast<uint32_t>(n);
    *noise = rnd;
    *mix_s = mix;
}
