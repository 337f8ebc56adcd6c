// Stereo delay on two long lines: interpolated, modulated reads (reverse: backward grains),
// per-type tone, filters, diffusion and octave shimmer, and a soft-clipped feedback write.
//
// A block runs in chunks of up to CHUNK frames, each in passes: the oscillator phases advance run
// by run of one exact increment (bit for bit their per-sample steps) and the smoothers step sample
// by sample; their sines become read offsets four samples at a time; the repeats are read four
// samples at a time, shaped with left and right in lanes 0 and 1 of SSE registers, and written
// back with the output four samples at a time. Every lane operation is the scalar operation of one
// channel, so the two channels compute exactly what two scalar lines would.
#include "effects/delay.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/curves.h"
#include "dsp/fastmath.h"
#include "dsp/lfo.h"
#include "dsp/onepole.h"
#include "dsp/phase_steps.h"
#include "dsp/relaxed.h"
#include "dsp/simd.h"
#include "dsp/sincos_avx2.h"
#include "vemo.h"

namespace {

constexpr uint32_t DLY_MASK = DLY_SIZE - 1;
constexpr float TIME_MIN = 8.0f;        // samples; the read runs before the write
constexpr float TIME_MAX = 261544.0f;   // samples, the line less a margin for modulation
constexpr float REV_WIN_MAX = 129872.0f;  // reverse grains reach 2 T + 1 samples back
// Furthest read delay that keeps the Hermite read's oldest neighbour (d + 2 back) inside the
// line, with a sample to spare for rounding of the summed delay.
constexpr float READ_MAX = static_cast<float>(DLY_SIZE) - 3.0f;
constexpr float PI_F = 3.14159265f;
constexpr float PS_WIN = 2048.0f;  // shimmer shifter window, samples

// Right time over left time of the dual delay, chosen by the colour.
const float DUAL_RATIO[8] = {1.0f, 0.875f, 0.75f, 0.6667f, 0.5f, 0.375f, 0.3333f, 0.25f};

// Diffuser delays in ms, left then right.
const float DIF_MS[2][3] = {{3.1f, 7.7f, 13.3f}, {3.7f, 8.9f, 12.1f}};



constexpr int CHUNK = 256;  // frames per pass at most; the pass buffers live on the stack
const bool SINES_WIDE = avx2_available();  // the oscillators' sines four doubles a vector
constexpr int GLIDE_CHUNK = 16;  // frames per pass while a filter glides: its coefficients follow per pass
constexpr float SWITCH_FADE_S = 0.03f;  // studio crossfade of a mode change or of the diffusion's switch

// Left channel in lane 0, right in lane 1 (GCC vector arithmetic: one SSE instruction per
// operator, lane for lane the scalar operation).
using Pair = __m128;

inline Pair splat(float v) { return _mm_set1_ps(v); }
inline Pair load_pair(const float *p) { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(p))); }
inline void store_pair(float *p, Pair v) { _mm_store_sd(reinterpret_cast<double *>(p), _mm_castps_pd(v)); }
inline Pair pair(float l, float r) { return _mm_unpacklo_ps(_mm_set_ss(l), _mm_set_ss(r)); }
inline float lane0(Pair v) { return _mm_cvtss_f32(v); }
inline float lane1(Pair v) { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))); }

// Whether a and b hold the same bits (unlike ==, -0 and +0 differ and a NaN equals itself).
inline bool same_bits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }
inline bool same_bits(__m128 a, __m128 b)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b))) == 0xffff;
}

// Filter stage inside the loop: y moves to the filtered value, except under freeze.
inline Pair keep_frz(Pair filtered, Pair y, Pair frz) { return filtered + frz * (y - filtered); }

// A Biquad's coefficients and both channels' state, held in registers for the block.
struct BiquadPair {
    Pair b0, b1, b2, a1, a2, z1, z2;
};

BiquadPair bq_pair(const Biquad &b)
{
    return {splat(b.b0), splat(b.b1), splat(b.b2), splat(b.a1), splat(b.a2), pair(b.z1[0], b.z1[1]),
            pair(b.z2[0], b.z2[1])};
}

void bq_pair_store(const BiquadPair &q, Biquad *b)
{
    b->z1[0] = lane0(q.z1);
    b->z1[1] = lane1(q.z1);
    b->z2[0] = lane0(q.z2);
    b->z2[1] = lane1(q.z2);
}

// bq_run on both channels.
inline Pair bq_pair_run(BiquadPair &q, Pair x)
{
    const Pair y = q.b0 * x + q.z1;
    q.z1 = q.b1 * x - q.a1 * y + q.z2;
    q.z2 = q.b2 * x - q.a2 * y;
    return y;
}

// rd_herm of one buffer for four consecutive samples: lane k reads d[k] behind (w + k) & mask.
inline __m128 rd_herm4(const float *b, uint32_t w, __m128 d)
{
    const __m128i wk = _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(static_cast<int>(w)), _mm_setr_epi32(0, 1, 2, 3)),
                                     _mm_set1_epi32(static_cast<int>(DLY_MASK)));
    return rd_herm_run(b, DLY_MASK, _mm_cvtepi32_ps(wk) - d);
}

// Per-block settings of the repeat path between the read and the feedback write.
struct RepeatSettings {
    bool tone, hicut, locut, diffuse, shimmer;  // the stages that run
    float tone_step;    // one-pole step of the tone low-pass
    float diffusion;    // allpass gain of the diffusers
    float shimmer_mix;  // share of the octave up
    bool diffuse_fading;      // studio: the diffused share moves toward diffuse_to
    float diffuse_to, diffuse_fade_step;
};

// State of the repeat path for the block: tone and filter states in registers, the diffusers'
// descriptors copied out, the shifters in place.
struct RepeatState {
    Pair tone;
    BiquadPair hicut, locut;
    Line diffuser[2][3];
    uint32_t diffuser_pos;
    Pitch *shifter;
    float diffuse_mix;  // share of the diffused repeats against the plain ones
};

// The repeat of sample i as the read pass left it in y (left and right interleaved).
struct ReadRepeats {
    const float *y;
    Pair operator()(int i) const { return load_pair(y + 2 * i); }
};

// One of the filters on m repeats from in(0) .. in(m - 1) (each taken once, in order), written to
// y; frz is the freeze amount of each sample.
template <class In>
void filter_run(BiquadPair &q, In &&in, float *y, const float *frz, int m)
{
    for (int i = 0; i < m; i++) {
        const Pair v = in(i);
        store_pair(y + 2 * i, keep_frz(bq_pair_run(q, v), v, splat(frz[i])));
    }
}

// The high cut and then the low cut on m repeats from in, to y, each filter in a register of its
// own: the low cut waits on the high cut's output, but neither recursion waits on the other's
// freeze blend, so the two overlap (in one four-lane register every lane waits on all four).
template <class In>
void filters_run(BiquadPair &hicut, BiquadPair &locut, In &&in, float *y, const float *frz, int m)
{
    BiquadPair h = hicut, l = locut;  // held in registers through the loop
    for (int i = 0; i < m; i++) {
        const Pair fz = splat(frz[i]);
        const Pair x = in(i);
        const Pair cut = keep_frz(bq_pair_run(h, x), x, fz);
        store_pair(y + 2 * i, keep_frz(bq_pair_run(l, cut), cut, fz));
    }
    hicut = h;
    locut = l;
}

// Diffusion and shimmer on m repeats, in place.
void diffuse_shimmer_run(const RepeatSettings &p, RepeatState &r, float *y, const float *frz, int m)
{
    for (int i = 0; i < m; i++) {
        float yl = y[2 * i], yr = y[2 * i + 1];
        if (p.diffuse) {
            const float xl = yl, xr = yr;
            for (int k = 0; k < 3; k++) {
                yl = ap(&r.diffuser[0][k], r.diffuser_pos, yl, p.diffusion);
                yr = ap(&r.diffuser[1][k], r.diffuser_pos, yr, p.diffusion);
            }
            r.diffuser_pos++;
            if (p.diffuse_fading) {
                const float to = p.diffuse_to, f = r.diffuse_mix;
                r.diffuse_mix = to > f ? fminf(to, f + p.diffuse_fade_step) : fmaxf(to, f - p.diffuse_fade_step);
                yl = xl + (yl - xl) * r.diffuse_mix;
                yr = xr + (yr - xr) * r.diffuse_mix;
            } else if (p.diffuse_to == 0.0f) {
                // Studio keeps the diffusers fed while they are off, so that they fade in on the repeats.
                yl = xl;
                yr = xr;
            }
        }
        if (p.shimmer) {
            // The shifted repeats are fed back, so each repeat climbs another octave.
            const float sh = p.shimmer_mix * (1.0f - frz[i]);
            const float pl = ps_run(&r.shifter[0], yl, 2.0f, PS_WIN), pr = ps_run(&r.shifter[1], yr, 2.0f, PS_WIN);
            yl += (pl - yl) * sh;
            yr += (pr - yr) * sh;
        }
        y[2 * i] = yl;
        y[2 * i + 1] = yr;
    }
}

// The high and low cut, those of them that run, on m repeats from in, to y.
template <class In>
void filters_stage(const RepeatSettings &p, RepeatState &r, In &&in, float *y, const float *frz, int m)
{
    if (p.hicut && p.locut)
        filters_run(r.hicut, r.locut, in, y, frz, m);
    else if (p.hicut)
        filter_run(r.hicut, in, y, frz, m);
    else if (p.locut)
        filter_run(r.locut, in, y, frz, m);
    else
        for (int i = 0; i < m; i++) store_pair(y + 2 * i, in(i));
}

// Tone, high cut, low cut, diffusion and shimmer on m >= 1 repeats from in(0) .. in(m - 1) (each
// taken once, in order), left and right interleaved into y; frz is the freeze amount of each
// sample. The tone and the read run inside the filters' loop, so that their work overlaps the
// filters' recursion.
template <class In>
void shape_repeats(const RepeatSettings &p, RepeatState &r, In &&in, float *y, const float *frz, int m)
{
    if (p.tone) {
        const float tc = p.tone_step;
        Pair z = r.tone;
        filters_stage(p, r, [&](int i) {
            const Pair v = in(i);
            z = z + (v - z) * tc;
            return keep_frz(z, v, splat(frz[i]));
        }, y, frz, m);
        r.tone = z;
    } else {
        filters_stage(p, r, in, y, frz, m);
    }
    if (p.diffuse || p.shimmer) diffuse_shimmer_run(p, r, y, frz, m);
}

// Per-block settings of the feedback write and the output mix.
struct Mixing {
    int mode;
    float fb, knee, width;
};

// The feedback writes wl, wr of `mode` from the inputs il, ir and the repeats yl, yr at loop gain f;
// the mono mode also joins the repeats that reach the output.
inline void route(int mode, __m128 il, __m128 ir, __m128 f, __m128 &yl, __m128 &yr, __m128 &wl, __m128 &wr)
{
    if (mode == MODE_PINGPONG) {
        // The mono input enters the left line and the repeats alternate sides.
        wl = (il + ir) * 0.5f + f * yr;
        wr = f * yl;
    } else if (mode == MODE_MONO) {
        yl = yr = (yl + yr) * 0.5f;
        wl = wr = (il + ir) * 0.5f + f * yl;
    } else {
        wl = il + f * yl;
        wr = ir + f * yr;
    }
}

// Four floats from p, k of them real (1..4), the rest 0.
inline __m128 load_k(const float *p, int k)
{
    if (k == 4) return _mm_loadu_ps(p);
    alignas(16) float t[4] = {};
    for (int j = 0; j < k; j++) t[j] = p[j];
    return _mm_load_ps(t);
}

// Four samples (k of them real, 1..4) from sample i of the chunk: the feedback write into the lines
// at w (masked, the position of lane 0), soft-clipped above the knee, and the output to L, R.
// y: repeats interleaved; dry, wet: gains; frz: freeze amounts. Studio: fb, when not null, the
// gliding feedback and width of each sample; fade, when not null, the share of x.mode against
// mode_from.
void write_and_mix(const Mixing &x, float *dl, float *dr, uint32_t w, const float *y, const float *dry,
                   const float *wet, const float *frz, float *L, float *R, int k, const float *fb,
                   const float *width, const float *fade, int mode_from)
{
    const __m128 xl = load_k(L, k), xr = load_k(R, k), fz = load_k(frz, k);
    const __m128 lo = _mm_load_ps(y), hi = _mm_load_ps(y + 4);
    __m128 yl = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 yr = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));

    // Full freeze holds the loop at gain 1 and mutes the input.
    const __m128 keep = 1.0f - fz;
    const __m128 il = xl * keep, ir = xr * keep;
    const __m128 g = fb ? load_k(fb, k) : splat(x.fb);
    const __m128 f = g + (1.0f - g) * fz;
    __m128 wl, wr;
    if (fade) {
        __m128 ol = yl, orr = yr, vl, vr;
        route(mode_from, il, ir, f, ol, orr, vl, vr);
        route(x.mode, il, ir, f, yl, yr, wl, wr);
        const __m128 a = load_k(fade, k);
        yl = ol + (yl - ol) * a;
        yr = orr + (yr - orr) * a;
        wl = vl + (wl - vl) * a;
        wr = vr + (wr - vr) * a;
    } else {
        route(x.mode, il, ir, f, yl, yr, wl, wr);
    }
    wr_clipped4(dl, dr, DLY_MASK, w, wl, wr, x.knee, k);

    const __m128 mid = (yl + yr) * 0.5f;
    const __m128 side = width ? (yl - yr) * 0.5f * load_k(width, k) : (yl - yr) * 0.5f * x.width;
    const __m128 g_wet = _mm_load_ps(wet), g_dry = _mm_load_ps(dry);
    const __m128 ol = (mid + side) * g_wet + xl * g_dry;
    const __m128 orr = (mid - side) * g_wet + xr * g_dry;
    if (k == 4) {
        _mm_storeu_ps(L, ol);
        _mm_storeu_ps(R, orr);
    } else {
        alignas(16) float tl[4], tr[4];
        _mm_store_ps(tl, ol);
        _mm_store_ps(tr, orr);
        for (int j = 0; j < k; j++) {
            L[j] = tl[j];
            R[j] = tr[j];
        }
    }
}

// The controls that glide in studio quality: the filters' corners, the colour, the feedback and
// the width.
struct Glides {
    float hicut_hz, locut_hz, color, feedback, width;
};

constexpr float HICUT_OFF = 19000.0f;  // Hz: at and above, the high cut does not run
constexpr float LOCUT_OFF = 21.0f;     // Hz: at and below, the low cut does not run

// Per-block settings: the controls turned into targets, steps and coefficients.
struct Settings {
    bool reverse;
    float window;                             // reverse grain window T, samples
    float target[2];                          // read delays the glide heads for, left and right, samples
    float dry, wet;                           // output gain targets
    float depth;                              // modulation depth target, samples
    float glide, ramp;                        // one-pole steps: 70 ms for the times, 12 ms for gains and depth
    double mod_step, flutter_step, wow_step;  // oscillator increments, cycles per sample
    float flutter_depth, wow_depth;           // tape, samples
    Mixing mixing;
    RepeatSettings repeats;
    // Studio quality.
    bool studio;
    int type;
    float sample_rate;
    Glides glide_to;         // where the glides head; a corner at its OFF value switches its filter off
    Glides landing;          // a glide this close to its target lands on it
    float control_step;      // one-pole step of the glides
    float diffuse_fade_step;
    int mode_from;           // the mode being crossfaded out
    float mode_fade_step;
};

// What the kernel carries from sample to sample, copied out of the Delay for the block.
struct Running {
    uint32_t write_pos;
    double mod_phase, flutter_phase, wow_phase;
    float mod_depth;
    float reverse_pos;
    __m128 smoothers;  // dry gain, wet gain, left and right read delays
    RepeatState repeats;
    Glides glide;               // studio: the controls' values reached
    float mode_fade;            // studio: share of the new mode, 1 once settled
    Biquad *hicut, *locut;      // the designs of the filters, kept by the Delay
};

// Dry and wet gains of the mix control: the dry signal full up to 0.5, the wet full from 0.5.
void mix_targets(const DlyControls &k, int wet_only, float &dry_t, float &wet_t)
{
    const float mix = knob(k.mix, 0.0f, 1.0f);
    dry_t = wet_only ? 0.0f : dry_of(mix);
    wet_t = mix < 0.5f ? 2.0f * mix : 1.0f;
}

// Modulation depth in samples: up to 3 ms.
float depth_target(const DlyControls &k, float sr) { return knob(k.mod_depth, 0.0f, 1.0f) * 0.003f * sr; }

// A type other than the previous block's starts from silence, at its own times.
void start_type(Delay *d, int type)
{
    dly_clear(d);
    dly_reset(d);
    d->reverse_pos = 0.0f;
    d->type = type;
}

// The colour's part of the settings of `type`: the tone, the knee, tape flutter and wow, the
// diffusion and the shimmer; the filter flags kept.
void color_settings(int type, float color, float sr, RepeatSettings &rep, Mixing &mixing, float &flutter_depth,
                    float &wow_depth)
{
    flutter_depth = 0.0f;
    wow_depth = 0.0f;
    float tc = 1.0f;
    if (type == DLY_TAPE) {
        mixing.knee = 0.6f - 0.3f * color;
        flutter_depth = (0.00008f + 0.00025f * color) * sr;
        wow_depth = 0.0012f * color * sr;
        tc = 1.0f - op_coef(7500.0f - 4500.0f * color, sr);
    } else if (type == DLY_ANALOG) {
        mixing.knee = 0.5f - 0.25f * color;
        tc = 1.0f - op_coef(3500.0f - 2300.0f * color, sr);
    }
    const float diff = type == DLY_DIGITAL || type == DLY_REVERSE ? 0.72f * color : 0.0f;
    const float shim = type == DLY_SHIMMER ? color : 0.0f;
    rep.tone = tc < 1.0f;
    rep.diffuse = diff > 0.01f;
    rep.shimmer = shim > 0.01f;
    rep.tone_step = tc;
    rep.diffusion = diff;
    rep.shimmer_mix = shim;
}

// The filters at the corners `at` (designed into hicut, locut): their flags in rep and their
// coefficients in r. A filter that comes on starts from rest.
// One repeat filter at a new corner: designed, its pair of lanes keeping their state when it
// was already on, starting from rest when it comes on.
void corner_filter(Biquad *bq, int kind, float hz, float sr, bool was_on, BiquadPair &lanes)
{
    bq_design(bq, kind, hz, 0.7071f, 0.0f, sr);
    if (!was_on) bq_reset(bq);
    const Pair z1 = was_on ? lanes.z1 : splat(0.0f), z2 = was_on ? lanes.z2 : splat(0.0f);
    lanes = bq_pair(*bq);
    lanes.z1 = z1;
    lanes.z2 = z2;
}

void filter_settings(const Glides &at, float sr, Biquad *hicut, Biquad *locut, RepeatSettings &rep, RepeatState &r)
{
    const bool hi = at.hicut_hz < HICUT_OFF, lo = at.locut_hz > LOCUT_OFF;
    if (hi) corner_filter(hicut, BQ_LP, at.hicut_hz, sr, rep.hicut, r.hicut);
    if (lo) corner_filter(locut, BQ_HP, at.locut_hz, sr, rep.locut, r.locut);
    rep.hicut = hi;
    rep.locut = lo;
    hicut->on = hi;
    locut->on = lo;
}

// The studio glides' targets: the corners of filters that are off at their OFF values, so that
// a filter switched off glides there before it stops; never a NaN.
Glides glide_targets(const DlyControls &k)
{
    return {k.hicut_hz < HICUT_OFF ? knob(k.hicut_hz, 10.0f, HICUT_OFF) : HICUT_OFF,
            k.locut_hz > LOCUT_OFF ? knob(k.locut_hz, LOCUT_OFF, 1.0e5f) : LOCUT_OFF, knob(k.color, 0.0f, 1.0f),
            knob(k.feedback, 0.0f, 1.0f), knob(k.width, 0.0f, 1.0f)};
}

bool landed(const Glides &g, const Glides &to)
{
    return g.hicut_hz == to.hicut_hz && g.locut_hz == to.locut_hz && g.color == to.color &&
           g.feedback == to.feedback && g.width == to.width;
}

// The diffusion's switch in studio: the types that diffuse keep their diffusers running, off or
// on, and their share fades in or out.
void diffusion_fade(int type, RepeatSettings &rep, RepeatState &r, float step, bool want)
{
    rep.diffuse_to = want ? 1.0f : 0.0f;
    rep.diffuse_fading = r.diffuse_mix != rep.diffuse_to;
    rep.diffuse_fade_step = step;
    rep.diffuse = type == DLY_DIGITAL || type == DLY_REVERSE;
}

// The delay time the controls ask for, samples.
float time_target(int type, float sr, const DlyControls &k) { return knob(k.time_s * sr, TIME_MIN, dly_time_max(type, sr)); }

// The oscillators' steps per sample, cycles: modulation, flutter and wow.
struct OscillatorSteps {
    double mod, flutter, wow;
};

OscillatorSteps oscillator_steps(float sr, const DlyControls &k)
{
    return {static_cast<double>(knob(k.mod_rate_hz, 0.05f, 10.0f)) / static_cast<double>(sr),
            5.7 / static_cast<double>(sr), 0.63 / static_cast<double>(sr)};
}

Settings block_settings(Delay *d, int type, int mode, int wet_only, bool studio, const DlyControls &k)
{
    const float sr = d->sample_rate;
    Settings s;
    s.studio = studio;
    s.type = type;
    s.sample_rate = sr;
    s.glide_to = glide_targets(k);
    // A glide lands within a few of its float steps (a one-pole in float stops short of its target).
    s.landing = {1.0e-4f * s.glide_to.hicut_hz, 1.0e-4f * s.glide_to.locut_hz, 1.0e-5f, 1.0e-5f, 1.0e-5f};
    s.control_step = d->control_step;
    s.diffuse_fade_step = 1.0f / (SWITCH_FADE_S * sr);
    s.mode_fade_step = s.diffuse_fade_step;
    s.mode_from = d->mode_from;
    if (!studio || d->hicut_hz < 0.0f) {
        d->hicut_hz = s.glide_to.hicut_hz;
        d->locut_hz = s.glide_to.locut_hz;
        d->color = s.glide_to.color;
        d->feedback = s.glide_to.feedback;
        d->width = s.glide_to.width;
    }
    if (studio) {
        // Where the glides stand; the kernel follows them from chunk to chunk.
        const Glides now{d->hicut_hz, d->locut_hz, d->color, d->feedback, d->width};
        s.mixing = {type == DLY_DUAL ? MODE_STEREO : mode, now.feedback, 0.85f, now.width};
        color_settings(type, now.color, sr, s.repeats, s.mixing, s.flutter_depth, s.wow_depth);
        s.repeats.hicut = d->hicut.on != 0;
        s.repeats.locut = d->locut.on != 0;
    }

    const float color = knob(k.color, 0.0f, 1.0f);
    if (!studio) {
        d->hicut.on = k.hicut_hz < 19000.0f;
        d->locut.on = k.locut_hz > 21.0f;
        if (d->hicut.on) bq_design(&d->hicut, BQ_LP, k.hicut_hz, 0.7071f, 0.0f, sr);
        if (d->locut.on) bq_design(&d->locut, BQ_HP, k.locut_hz, 0.7071f, 0.0f, sr);
    }
    const float t = time_target(type, sr, k);
    s.target[0] = s.target[1] = t;
    if (type == DLY_DUAL)
        s.target[1] = fmaxf(TIME_MIN, t * DUAL_RATIO[static_cast<int>(clampf(color * 7.99f, 0.0f, 7.0f))]);
    s.window = fminf(t, REV_WIN_MAX);
    s.reverse = type == DLY_REVERSE;
    if (s.reverse) s.target[0] = s.target[1] = s.window;
    s.glide = d->time_step;
    s.ramp = d->gain_step;
    mix_targets(k, wet_only, s.dry, s.wet);
    s.depth = depth_target(k, sr);

    if (!studio) {
        s.mixing = {type == DLY_DUAL ? MODE_STEREO : mode, knob(k.feedback, 0.0f, 1.0f), 0.85f,
                    knob(k.width, 0.0f, 1.0f)};
        color_settings(type, color, sr, s.repeats, s.mixing, s.flutter_depth, s.wow_depth);
        s.repeats.hicut = d->hicut.on != 0;
        s.repeats.locut = d->locut.on != 0;
        s.repeats.diffuse_fading = false;
        s.repeats.diffuse_to = s.repeats.diffuse ? 1.0f : 0.0f;
        s.repeats.diffuse_fade_step = 0.0f;
    }

    const OscillatorSteps steps = oscillator_steps(sr, k);
    s.mod_step = steps.mod;
    s.flutter_step = steps.flutter;
    s.wow_step = steps.wow;
    return s;
}

Running load_state(Delay *d, const Settings &s)
{
    float time_l = ld(d->time_now[0]), time_r = ld(d->time_now[1]);
    if (time_l < 0.0f) {
        time_l = s.target[0];
        time_r = s.target[1];
    }
    Running run;
    run.write_pos = d->write_pos;
    run.mod_phase = d->mod_phase;
    run.flutter_phase = d->flutter_phase;
    run.wow_phase = d->wow_phase;
    run.mod_depth = d->mod_depth;
    run.reverse_pos = d->reverse_pos;
    run.smoothers = _mm_setr_ps(d->dry_gain, d->wet_gain, time_l, time_r);
    run.repeats.tone = pair(d->tone_state[0], d->tone_state[1]);
    run.repeats.hicut = bq_pair(d->hicut);
    run.repeats.locut = bq_pair(d->locut);
    memcpy(run.repeats.diffuser, d->diffuser, sizeof(run.repeats.diffuser));
    run.repeats.diffuser_pos = d->diffuser_pos;
    run.repeats.shifter = d->shifter;
    run.repeats.diffuse_mix = s.studio ? d->diffuse_mix : s.repeats.diffuse_to;
    run.glide = {d->hicut_hz, d->locut_hz, d->color, d->feedback, d->width};
    run.mode_fade = s.studio ? d->mode_fade : 1.0f;
    run.hicut = &d->hicut;
    run.locut = &d->locut;
    return run;
}

// The first reverse grain's positions in its window T for m samples after `pos`: each the last one
// plus 1, wrapped below T. Four at once where none wraps and all four lie in the binade of the
// last: there every sum is exact, so r + k is the k-th sum of the one-at-a-time steps.
void reverse_positions(float pos, float T, float *at, int m)
{
    float r = pos;
    int i = 0;
    while (i < m) {
        const float r4 = r + 4.0f;
        uint32_t bits_r, bits_r4;
        memcpy(&bits_r, &r, sizeof r);
        memcpy(&bits_r4, &r4, sizeof r4);
        if (i + 4 <= m && r >= 1.0f && r4 < T && (bits_r >> 23) == (bits_r4 >> 23)) {
            _mm_storeu_ps(at + i, splat(r) + _mm_setr_ps(1.0f, 2.0f, 3.0f, 4.0f));
            r = r4;
            i += 4;
        } else {
            r += 1.0f;
            if (r >= T) r -= T;
            at[i++] = r;
        }
    }
}

// The reverse grains' read offsets behind the write for the positions at[0 .. m - 1], the first
// grain at its position and the second half a window on, four samples at a time (lane for lane
// the scalar steps). Returns the samples before the first whose grain would read within the chunk.
int reverse_grains(const float *at, float T, uint32_t *ga, uint32_t *gb, int m)
{
    const __m128 t = splat(T), half_t = splat(0.5f * T);
    const __m128i one = _mm_set1_epi32(1);
    for (int i = 0; i < m; i += 4) {
        const __m128 r = _mm_loadu_ps(at + i);
        __m128 r2 = r + half_t;
        r2 = _mm_sub_ps(r2, _mm_and_ps(_mm_cmpge_ps(r2, t), t));  // r2 - T where r2 >= T, else r2 - 0
        const __m128i a = _mm_add_epi32(one, _mm_cvttps_epi32(2.0f * r));
        const __m128i b = _mm_add_epi32(one, _mm_cvttps_epi32(2.0f * r2));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(ga + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(gb + i), b);
        // Offsets stay below 2^31: a signed compare is the unsigned one.
        const __m128i idx = _mm_add_epi32(_mm_set1_epi32(i), _mm_setr_epi32(0, 1, 2, 3));
        const __m128i bad = _mm_or_si128(_mm_cmpgt_epi32(idx, _mm_sub_epi32(a, one)), _mm_cmpgt_epi32(idx, _mm_sub_epi32(b, one)));
        int mask = _mm_movemask_ps(_mm_castsi128_ps(bad));
        if (m - i < 4) mask &= (1 << (m - i)) - 1;
        if (mask) return i + __builtin_ctz(static_cast<unsigned>(mask));
    }
    return m;
}

// Four samples of each of the buffers bl and br at the masked indices at: one load each, reversed,
// where the indices run backwards without wrapping (as a grain reads between its jumps).
inline void grain_four(const float *bl, const float *br, __m128i at, __m128 &vl, __m128 &vr)
{
    const uint32_t first = static_cast<uint32_t>(_mm_cvtsi128_si32(at));
    const __m128i back = _mm_sub_epi32(_mm_set1_epi32(static_cast<int>(first)), _mm_setr_epi32(0, 1, 2, 3));
    if (first >= 3u && _mm_movemask_epi8(_mm_cmpeq_epi32(at, back)) == 0xffff) {
        const __m128 l = _mm_loadu_ps(bl + first - 3u), r = _mm_loadu_ps(br + first - 3u);
        vl = _mm_shuffle_ps(l, l, _MM_SHUFFLE(0, 1, 2, 3));
        vr = _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 1, 2, 3));
        return;
    }
    alignas(16) uint32_t k[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(k), at);
    vl = _mm_setr_ps(bl[k[0]], bl[k[1]], bl[k[2]], bl[k[3]]);
    vr = _mm_setr_ps(br[k[0]], br[k[1]], br[k[2]], br[k[3]]);
}

// The reverse repeats of m samples from the write position dw on: each the first grain (ga behind
// the write) at window gain g and the second (gb behind) at 1 - g, left and right interleaved into
// y, four samples at a time.
void reverse_reads(const float *dl, const float *dr, uint32_t dw, const uint32_t *ga, const uint32_t *gb,
                   const float *g, float *y, int m)
{
    const __m128i mask = _mm_set1_epi32(static_cast<int>(DLY_MASK));
    for (int i = 0; i < m; i += 4) {
        const int k = m - i < 4 ? m - i : 4;
        __m128i off_a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ga + i));
        __m128i off_b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(gb + i));
        if (k < 4) {  // the lanes past the chunk read the sample behind the write
            const __m128i real = _mm_cmpgt_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 2, 3));
            off_a = _mm_or_si128(_mm_and_si128(real, off_a), _mm_andnot_si128(real, _mm_set1_epi32(1)));
            off_b = _mm_or_si128(_mm_and_si128(real, off_b), _mm_andnot_si128(real, _mm_set1_epi32(1)));
        }
        const __m128i w = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(dw + static_cast<uint32_t>(i))),
                                        _mm_setr_epi32(0, 1, 2, 3));
        const __m128i a = _mm_and_si128(_mm_sub_epi32(w, off_a), mask);
        const __m128i b = _mm_and_si128(_mm_sub_epi32(w, off_b), mask);
        const __m128 g1 = _mm_load_ps(g + i), g2 = 1.0f - g1;
        __m128 al, ar, bl, br;
        grain_four(dl, dr, a, al, ar);
        grain_four(dl, dr, b, bl, br);
        const __m128 yl = al * g1 + bl * g2;
        const __m128 yr = ar * g1 + br * g2;
        _mm_store_ps(y + 2 * i, _mm_unpacklo_ps(yl, yr));
        _mm_store_ps(y + 2 * i + 4, _mm_unpackhi_ps(yl, yr));
    }
}

// The block, n samples of L, R in place, through the lines dl, dr.
void run_kernel(Running &run, const Settings &settings, float *dl, float *dr, const float *freeze, float *L, float *R, int n)
{
    // A local copy: no buffer write can alias it, so its values stay in registers across the loops.
    const Settings s = settings;
    const float T = s.window;
    // Smoothers stepped together: dry and wet gains (12 ms), left and right delay times (70 ms).
    __m128 sm = run.smoothers;
    const __m128 sm_t = _mm_setr_ps(s.dry, s.wet, s.target[0], s.target[1]);
    const __m128 sm_c = _mm_setr_ps(s.ramp, s.ramp, s.glide, s.glide);

    // A chunk runs pass by pass: every read of a chunk must reach back before the chunk's first
    // write. The read delays only grow from min(current, target) (the glide never overshoots, the
    // modulation only lengthens), and a read reaches at most 2 + 1/64 samples past its delay.
    alignas(16) float ANG[CHUNK], FLU[CHUNK], WOW[CHUNK], DEP[CHUNK];  // oscillator angles, mod depth
    alignas(16) float SM[4 * CHUNK];           // smoothers per sample, as sm
    alignas(16) float D0[CHUNK], D1[CHUNK];    // read delays (reverse: window gain in D0)
    alignas(16) float DRY[CHUNK], WET[CHUNK];  // output gains
    alignas(16) float Y[2 * CHUNK];            // repeats, left and right interleaved
    uint32_t GA[CHUNK], GB[CHUNK];             // reverse grains: read offsets behind the write
    alignas(16) float COL[CHUNK], FB[CHUNK], WID[CHUNK];  // studio: colour, feedback and width as they glide
    alignas(16) float MF[CHUNK];               // studio: share of the new mode in its crossfade
    // Studio: the settings that follow the glides, redone at each chunk while they move.
    RepeatSettings rep = s.repeats;
    Mixing mixing = s.mixing;
    float flutter_depth = s.flutter_depth, wow_depth = s.wow_depth;
    bool glided = false;  // the previous chunk's glides moved: the settings follow once more
    bool diffuse_want = s.repeats.diffuse;  // the colour's diffusion switch
    for (int c0 = 0; c0 < n;) {
        int m = n - c0 < CHUNK ? n - c0 : CHUNK;
        const bool gliding = s.studio && !landed(run.glide, s.glide_to);
        if (gliding || glided) {
            color_settings(s.type, run.glide.color, s.sample_rate, rep, mixing, flutter_depth, wow_depth);
            filter_settings(run.glide, s.sample_rate, run.hicut, run.locut, rep, run.repeats);
            mixing.fb = run.glide.feedback;
            mixing.width = run.glide.width;
            diffuse_want = rep.diffuse;
            if (gliding && m > GLIDE_CHUNK) m = GLIDE_CHUNK;
        }
        glided = gliding;
        if (s.studio) diffusion_fade(s.type, rep, run.repeats, s.diffuse_fade_step, diffuse_want);
        const bool mode_fading = run.mode_fade < 1.0f;
        if (s.reverse) {
            // Two grains half a window apart read backwards through 2 T samples behind the write;
            // the chunk ends before a grain that jumps back to within the chunk. The first grain's
            // positions (pass 2 turns them into window angles), then the grains' offsets.
            reverse_positions(run.reverse_pos, T, ANG, (m + 3) & ~3);  // whole fours: no lane reads unset memory
            m = reverse_grains(ANG, T, GA, GB, m);
            run.reverse_pos = ANG[m - 1];
        } else {
            const float dmin = fminf(fminf(lane0(_mm_movehl_ps(sm, sm)), lane1(_mm_movehl_ps(sm, sm))),
                                     fminf(s.target[0], s.target[1]));
            const float reach = dmin - 3.0f;  // at least 5 (dmin >= 8)
            if (!(reach >= static_cast<float>(m))) m = reach >= 1.0f ? static_cast<int>(reach) : 1;
        }
        const int m4 = (m + 3) & ~3;

        // Pass 1: oscillator phases (every type keeps them running) and the smoothers. Angles are
        // formed only for the sines pass 2 takes. A smoother that one step leaves bit for bit
        // unchanged stays so (its step and target hold for the block): it takes no more steps.
        const bool tape_glide = gliding && s.type == DLY_TAPE;
        const bool want_flutter = tape_glide || flutter_depth > 0.0f;
        const bool want_wow = tape_glide || (flutter_depth > 0.0f && wow_depth != 0.0f);
        const bool depth_settled = same_bits(run.mod_depth + (s.depth - run.mod_depth) * s.ramp, run.mod_depth);
        const bool sm_settled = same_bits(sm + (sm_t - sm) * sm_c, sm);
        // A settled depth is the whole chunk's: at or below 0.01 samples the modulation is off.
        const bool want_mod = !s.reverse && (!depth_settled || run.mod_depth > 0.01f);
        // The phases no angle is formed from are advanced for the whole chunk at once; the others
        // run by run of one exact increment, none of a run's phases waiting on the one before.
        if (!want_mod) run.mod_phase = phase_steps(run.mod_phase, s.mod_step, m);
        if (!want_flutter) run.flutter_phase = phase_steps(run.flutter_phase, s.flutter_step, m);
        if (!want_wow) run.wow_phase = phase_steps(run.wow_phase, s.wow_step, m);
        if (want_mod) run.mod_phase = phase_angles(run.mod_phase, s.mod_step, ANG, m);
        if (want_flutter) run.flutter_phase = phase_angles(run.flutter_phase, s.flutter_step, FLU, m);
        if (want_wow) run.wow_phase = phase_angles(run.wow_phase, s.wow_step, WOW, m);
        // Settled smoothers are the chunk's constants; a settled depth is only read where it modulates.
        if (!depth_settled) {
            for (int i = 0; i < m; i++) {
                run.mod_depth += (s.depth - run.mod_depth) * s.ramp;
                DEP[i] = run.mod_depth;
            }
        } else if (want_mod) {
            for (int i = 0; i < m; i++) DEP[i] = run.mod_depth;
        }
        if (!sm_settled) {
            for (int i = 0; i < m; i++) {
                sm = sm + (sm_t - sm) * sm_c;
                _mm_store_ps(SM + 4 * i, sm);
            }
        }
        for (int i = m; i < m4; i++) {
            ANG[i] = FLU[i] = WOW[i] = DEP[i] = 0.0f;
            _mm_store_ps(SM + 4 * i, _mm_setzero_ps());
        }
        if (gliding) {
            Glides g = run.glide;
            for (int i = 0; i < m; i++) {
                g.hicut_hz = glide_toward(g.hicut_hz, s.glide_to.hicut_hz, s.control_step, s.landing.hicut_hz);
                g.locut_hz = glide_toward(g.locut_hz, s.glide_to.locut_hz, s.control_step, s.landing.locut_hz);
                g.color = glide_toward(g.color, s.glide_to.color, s.control_step, s.landing.color);
                g.feedback = glide_toward(g.feedback, s.glide_to.feedback, s.control_step, s.landing.feedback);
                g.width = glide_toward(g.width, s.glide_to.width, s.control_step, s.landing.width);
                COL[i] = g.color;
                FB[i] = g.feedback;
                WID[i] = g.width;
            }
            for (int i = m; i < m4; i++) COL[i] = g.color;
            run.glide = g;
        }
        if (mode_fading) {
            float f = run.mode_fade;
            for (int i = 0; i < m; i++) {
                f = fminf(1.0f, f + s.mode_fade_step);
                MF[i] = f;
            }
            run.mode_fade = f;
        }

        // Pass 2: output gains, and the read delays of both channels (modulation only lengthens
        // them) or the reverse type's window gain.
        const bool mod_on = want_mod && (DEP[0] > 0.01f || DEP[m - 1] > 0.01f);  // the depth glides monotonically
        // With AVX2 the chunk's sines are taken first, four doubles a vector: the same values.
        alignas(16) float SIN_A[CHUNK], COS_A[CHUNK], SIN_F[CHUNK], SIN_W[CHUNK];
        if (SINES_WIDE) {
            if (s.reverse) {
                for (int i = 0; i < m4; i += 4) _mm_store_ps(COS_A + i, PI_F * _mm_load_ps(ANG + i) / T);
                sin_avx2(COS_A, SIN_A, m4);
            } else {
                if (mod_on) sincos_avx2(ANG, SIN_A, COS_A, m4);
                if (want_flutter) sin_avx2(FLU, SIN_F, m4);
                if (want_wow) sin_avx2(WOW, SIN_W, m4);
            }
        }
        // The angle is formed only where the sine is taken here.
        const auto sine = [](const float *wide, auto angle) { return SINES_WIDE ? _mm_load_ps(wide) : fm_sin_ps(angle()); };
        const __m128 dry_settled = _mm_shuffle_ps(sm, sm, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 wet_settled = _mm_shuffle_ps(sm, sm, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 dc0_settled = _mm_shuffle_ps(sm, sm, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128 dc1_settled = _mm_shuffle_ps(sm, sm, _MM_SHUFFLE(3, 3, 3, 3));
        for (int i = 0; i < m4; i += 4) {
            __m128 dry = dry_settled, wet = wet_settled, dc0 = dc0_settled, dc1 = dc1_settled;
            if (!sm_settled) {
                dry = _mm_load_ps(SM + 4 * i);
                wet = _mm_load_ps(SM + 4 * i + 4);
                dc0 = _mm_load_ps(SM + 4 * i + 8);
                dc1 = _mm_load_ps(SM + 4 * i + 12);
                _MM_TRANSPOSE4_PS(dry, wet, dc0, dc1);
            }
            _mm_store_ps(DRY + i, dry);
            _mm_store_ps(WET + i, wet);
            if (s.reverse) {
                const __m128 sn = sine(SIN_A + i, [&] { return PI_F * _mm_load_ps(ANG + i) / T; });
                _mm_store_ps(D0 + i, sn * sn);
                continue;
            }
            __m128 ml = _mm_setzero_ps(), mr = ml;
            if (mod_on) {
                const __m128 dep = _mm_load_ps(DEP + i);
                const __m128 on = _mm_cmpgt_ps(dep, splat(0.01f));
                __m128 sn, cs;
                if (SINES_WIDE) {
                    sn = _mm_load_ps(SIN_A + i);
                    cs = _mm_load_ps(COS_A + i);
                } else {
                    fm_sincos_ps(_mm_load_ps(ANG + i), &sn, &cs);
                }
                ml = _mm_and_ps(on, dep * 0.5f * (1.0f + sn));
                mr = s.mixing.mode == MODE_MONO ? ml : _mm_and_ps(on, dep * 0.5f * (1.0f + cs));
            }
            if (gliding && s.type == DLY_TAPE) {
                // Flutter and wow follow the gliding colour sample by sample.
                const __m128 col = _mm_load_ps(COL + i);
                const __m128 sf = sine(SIN_F + i, [&] { return _mm_load_ps(FLU + i); });
                const __m128 sw = sine(SIN_W + i, [&] { return _mm_load_ps(WOW + i); });
                const __m128 fl = (0.00008f + 0.00025f * col) * s.sample_rate * (1.0f + sf) +
                                  0.0012f * col * s.sample_rate * (1.0f + sw);
                ml = ml + fl;
                mr = mr + fl;
            } else if (flutter_depth > 0.0f) {
                // Tape flutter and wow; with no wow depth its term is exactly 0.
                __m128 fl = flutter_depth * (1.0f + sine(SIN_F + i, [&] { return _mm_load_ps(FLU + i); }));
                if (wow_depth != 0.0f) fl = fl + wow_depth * (1.0f + sine(SIN_W + i, [&] { return _mm_load_ps(WOW + i); }));
                ml = ml + fl;
                mr = mr + fl;
            }
            _mm_store_ps(D0 + i, dc0 + ml);
            _mm_store_ps(D1 + i, dc1 + mr);
        }

        // Passes 3 and 4: the repeats, read before any of the chunk's writes, and the repeat path,
        // sample by sample (its filters are recursive). The reverse reads run inside the path's loop.
        const uint32_t dw = run.write_pos;
        if (s.reverse) {
            reverse_reads(dl, dr, dw, GA, GB, D0, Y, m);
            for (int i = 2 * m; i < 2 * m4; i++) Y[i] = 0.0f;
            shape_repeats(rep, run.repeats, ReadRepeats{Y}, Y, freeze + c0, m);
        } else {
            for (int i = 0; i < m4; i += 4) {
                const __m128 yl = rd_herm4(dl, dw + static_cast<uint32_t>(i), _mm_load_ps(D0 + i));
                const __m128 yr = rd_herm4(dr, dw + static_cast<uint32_t>(i), _mm_load_ps(D1 + i));
                _mm_store_ps(Y + 2 * i, _mm_unpacklo_ps(yl, yr));
                _mm_store_ps(Y + 2 * i + 4, _mm_unpackhi_ps(yl, yr));
            }
            for (int i = 2 * m; i < 2 * m4; i++) Y[i] = 0.0f;
            shape_repeats(rep, run.repeats, ReadRepeats{Y}, Y, freeze + c0, m);
        }

        // Pass 5: feedback writes and the output, four samples at a time.
        for (int i = 0; i < m; i += 4) {
            const int k = m - i < 4 ? m - i : 4;
            write_and_mix(mixing, dl, dr, (dw + static_cast<uint32_t>(i)) & DLY_MASK, Y + 2 * i, DRY + i, WET + i,
                          freeze + c0 + i, L + c0 + i, R + c0 + i, k, gliding ? FB + i : nullptr,
                          gliding ? WID + i : nullptr, mode_fading ? MF + i : nullptr, s.mode_from);
        }
        run.write_pos = (dw + static_cast<uint32_t>(m)) & DLY_MASK;
        c0 += m;
    }
    run.smoothers = sm;
}

void store_state(Delay *d, const Running &run, const Settings &s)
{
    d->write_pos = run.write_pos;
    d->diffuser_pos = run.repeats.diffuser_pos;
    d->mod_phase = run.mod_phase;
    d->flutter_phase = run.flutter_phase;
    d->wow_phase = run.wow_phase;
    d->mod_depth = run.mod_depth;
    const __m128 sm = run.smoothers;
    d->dry_gain = lane0(sm);
    d->wet_gain = lane1(sm);
    d->tone_state[0] = lane0(run.repeats.tone);
    d->tone_state[1] = lane1(run.repeats.tone);
    // In studio a filter may have stopped within the block; an idle filter's state is unchanged.
    if (s.repeats.hicut || s.studio) bq_pair_store(run.repeats.hicut, &d->hicut);
    if (s.repeats.locut || s.studio) bq_pair_store(run.repeats.locut, &d->locut);
    d->hicut_hz = run.glide.hicut_hz;
    d->locut_hz = run.glide.locut_hz;
    d->color = run.glide.color;
    d->feedback = run.glide.feedback;
    d->width = run.glide.width;
    d->diffuse_mix = run.repeats.diffuse_mix;
    d->mode_fade = run.mode_fade;
    d->reverse_pos = run.reverse_pos;
    st(d->time_now[0], lane0(_mm_movehl_ps(sm, sm)));
    st(d->time_now[1], lane1(_mm_movehl_ps(sm, sm)));
}

}  // namespace

bool dly_alloc(Delay *d, int sr)
{
    d->sample_rate = static_cast<float>(sr);
    d->time_step = smooth_step(0.07f, d->sample_rate);
    d->gain_step = smooth_step(0.012f, d->sample_rate);
    d->control_step = smooth_step(CONTROL_GLIDE_S, d->sample_rate);
    d->line_l = static_cast<float *>(calloc(DLY_SIZE, sizeof(float)));
    d->line_r = static_cast<float *>(calloc(DLY_SIZE, sizeof(float)));
    bool ok = d->line_l && d->line_r;
    for (int ch = 0; ch < 2; ch++)
        for (int k = 0; k < 3; k++) {
            float len = DIF_MS[ch][k] * 0.001f * static_cast<float>(sr);
            ok = line_alloc(&d->diffuser[ch][k], static_cast<uint32_t>(len)) && ok;
        }
    d->write_pos = 0;
    d->diffuser_pos = 0;
    d->mod_phase = d->flutter_phase = d->wow_phase = 0.0;
    d->mod_depth = 0.0f;
    d->dry_gain = 1.0f;
    d->wet_gain = 0.6f;  // the default mix, 0.3
    d->reverse_pos = 0.0f;
    d->type = 0;
    d->mode = d->mode_from = MODE_STEREO;
    d->mode_fade = 1.0f;
    d->diffuse_mix = 0.0f;
    d->color = d->feedback = d->width = d->locut_hz = 0.0f;
    for (Pitch &ps : d->shifter) memset(&ps, 0, sizeof(ps));
    d->hicut = Biquad{};
    d->locut = Biquad{};
    // A type no design uses, so that the first design computes coefficients.
    d->hicut.key[0] = -1.0f;
    d->locut.key[0] = -1.0f;
    dly_reset(d);
    return ok;
}

void dly_free(Delay *d)
{
    free(d->line_l);
    free(d->line_r);
    d->line_l = d->line_r = nullptr;
    for (auto &row : d->diffuser)
        for (Line &l : row) line_free(&l);
}

void dly_clear(Delay *d)
{
    d->type = 0;
    memset(d->line_l, 0, DLY_SIZE * sizeof(float));
    memset(d->line_r, 0, DLY_SIZE * sizeof(float));
    for (auto &row : d->diffuser)
        for (Line &l : row) line_clear(&l);
    for (Pitch &ps : d->shifter) memset(&ps, 0, sizeof(ps));
}

void dly_reset(Delay *d)
{
    bq_reset(&d->hicut);
    bq_reset(&d->locut);
    d->tone_state[0] = d->tone_state[1] = 0.0f;
    st(d->time_now[0], -1.0f);
    st(d->time_now[1], -1.0f);
    d->hicut_hz = -1.0f;
}

float dly_excursion(int type, float sr)
{
    float e = 0.003f * sr;  // depth control at full
    // Tape: flutter (0.00008 + 0.00025) sr and wow 0.0012 sr at full colour, each swinging 0..2x.
    if (type == DLY_TAPE) e += (2.0f * (0.00008f + 0.00025f) + 2.0f * 0.0012f) * sr;
    return e;
}

float dly_time_max(int type, float sr) { return fminf(TIME_MAX, READ_MAX - dly_excursion(type, sr)); }

void dly_settle(Delay *d, const DlyControls &k, int wet_only)
{
    mix_targets(k, wet_only, d->dry_gain, d->wet_gain);
    d->mod_depth = depth_target(k, d->sample_rate);
    st(d->time_now[0], -1.0f);
    st(d->time_now[1], -1.0f);
    d->hicut_hz = -1.0f;
    d->mode_fade = 1.0f;
}

void dly_process(Delay *d, int type, int mode, int wet_only, bool studio, const DlyControls &k, const float *freeze,
                 float *L, float *R, int n)
{
    if (type < DLY_DIGITAL || type > DLY_SHIMMER) {
        d->type = 0;
        return;
    }
    const int eff_mode = type == DLY_DUAL ? MODE_STEREO : mode;
    if (d->type != type) {
        start_type(d, type);
        d->mode = eff_mode;
        d->mode_fade = 1.0f;
    }
    if (!studio) {
        d->mode_fade = 1.0f;
    } else if (eff_mode != d->mode) {
        // The new mode fades in; back to the mode still fading out, the fade turns round.
        d->mode_fade = eff_mode == d->mode_from ? 1.0f - d->mode_fade : 0.0f;
        d->mode_from = d->mode;
    }
    d->mode = eff_mode;
    const bool fresh = d->hicut_hz < 0.0f;
    Settings s = block_settings(d, type, mode, wet_only, studio, k);
    Running run = load_state(d, s);
    if (studio) {
        // The filters at the corners reached, and a fresh start on the colour's diffusion.
        filter_settings(run.glide, s.sample_rate, &d->hicut, &d->locut, s.repeats, run.repeats);
        if (fresh) run.repeats.diffuse_mix = s.repeats.diffuse ? 1.0f : 0.0f;
    }
    run_kernel(run, s, d->line_l, d->line_r, freeze, L, R, n);
    store_state(d, run, s);
}

void dly_rest(const Delay *d, RestProbe *p)
{
    rest_lines(p, d->line_l, d->line_r, DLY_SIZE);
    for (const auto &channel : d->diffuser)
        for (const Line &line : channel) rest_lines(p, line.buf, line.buf, line.mask + 1u);
    const float values[] = {ld(d->time_now[0]), ld(d->time_now[1]), d->mod_depth,  d->dry_gain,    d->wet_gain,
                            d->tone_state[0],   d->tone_state[1],   d->hicut_hz,   d->locut_hz,    d->color,
                            d->feedback,        d->width,           d->diffuse_mix, d->mode_fade};
    rest_values(p, values, static_cast<int>(sizeof values / sizeof values[0]));
    for (const Biquad *b : {&d->hicut, &d->locut}) {
        rest_values(p, b->z1, 2);
        rest_values(p, b->z2, 2);
    }
    rest_value(p, d->type);
    rest_value(p, d->mode);
    rest_value(p, d->mode_from);
}

void dly_idle(Delay *d, int type, const DlyControls &k, int n)
{
    if (type < DLY_DIGITAL || type > DLY_SHIMMER) return;
    // Reads are placed from the write index, so it moves on; what the lines hold is below the idle
    // floor and stays. The diffusers read whole samples back from their own index, which stands.
    d->write_pos = static_cast<uint32_t>((d->write_pos + static_cast<uint64_t>(n)) & DLY_MASK);
    const OscillatorSteps steps = oscillator_steps(d->sample_rate, k);
    d->mod_phase = phase_steps(d->mod_phase, steps.mod, n);
    d->flutter_phase = phase_steps(d->flutter_phase, steps.flutter, n);
    d->wow_phase = phase_steps(d->wow_phase, steps.wow, n);
    if (type == DLY_REVERSE) {
        const float window = fminf(time_target(type, d->sample_rate, k), REV_WIN_MAX);  // as block_settings
        d->reverse_pos = wrap_advance(d->reverse_pos, window, n);
    }
}
