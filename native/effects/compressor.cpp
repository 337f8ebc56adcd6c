// Stereo-linked compressor: one gain from both channels, applied to both, with a
// wet/dry mix for parallel compression and a gain-reduction meter for the status.
#include "effects/compressor.h"

#include <cmath>

#include "dsp/curves.h"
#include "dsp/fastmath.h"
#include "dsp/onepole.h"
#include "dsp/relaxed.h"
#include "dsp/simd.h"
#include "vemo.h"

namespace {

// Block settings shared by the compressor types and the swell.
struct CompSettings {
    float thr;      // dB
    float rel_t;    // s
    float makeup;   // linear, the control's value
    bool glide;     // the make-up glides from the previous block's (studio)
    float mix_t;    // wet share
    float mix_ramp; // 20 ms smoother step of the wet share
};

// Larger magnitude of the two channels; a NaN on one side yields the other.
inline float linked_level(float xl, float xr) { return fmaxf(fabsf(xl), fabsf(xr)); }

// linked_level on four frames: maxps yields its second operand when either is NaN, so a NaN
// right channel is replaced by the left one explicitly.
inline __m128 linked_level_ps(__m128 xl, __m128 xr)
{
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 al = _mm_andnot_ps(sign, xl), ar = _mm_andnot_ps(sign, xr);
    const __m128 r_nan = _mm_cmpunord_ps(ar, ar);
    return _mm_or_ps(_mm_and_ps(r_nan, al), _mm_andnot_ps(r_nan, _mm_max_ps(al, ar)));
}

constexpr float GR_FLOOR_DB = -200.0f;  // gain 1e-10

// The compressor runs in passes over chunks of this many frames: the level, the gain computer
// and the gain itself have no feedback, so they run four frames at a time; only the
// ballistics follow the signal frame by frame.
constexpr int CHUNK = 256;

// Block constants of the gain computer.
struct Curve {
    float thr, knee, slope;
};

// Target gain change in dB (slope <= 0) for four detector levels: 0 under the knee, a square
// law across it, slope * (dB over the threshold) above it; never under GR_FLOOR_DB.
inline __m128 gain_target_ps(__m128 det, const Curve &cv)
{
    const __m128 db = _mm_mul_ps(_mm_set1_ps(20.0f), fm_log10_ps(_mm_add_ps(det, _mm_set1_ps(1e-9f))));
    const __m128 over = _mm_sub_ps(db, _mm_set1_ps(cv.thr));
    const __m128 half = _mm_set1_ps(cv.knee / 2.0f);
    const __m128 u = _mm_add_ps(over, half);
    const __m128 slope = _mm_set1_ps(cv.slope);
    const __m128 in_knee = _mm_div_ps(_mm_mul_ps(slope, _mm_mul_ps(u, u)), _mm_set1_ps(2.0f * cv.knee));
    const __m128 above = _mm_mul_ps(slope, over);
    const __m128 below_top = _mm_cmplt_ps(over, half);
    __m128 t = _mm_or_ps(_mm_and_ps(below_top, in_knee), _mm_andnot_ps(below_top, above));
    t = _mm_andnot_ps(_mm_cmple_ps(over, _mm_sub_ps(_mm_setzero_ps(), half)), t);  // under the knee: 0
    // No audible reduction goes deeper; an absurd threshold must not hold the gain down for minutes.
    const __m128 floor = _mm_set1_ps(GR_FLOOR_DB);
    const __m128 too_deep = _mm_cmplt_ps(t, floor);
    return _mm_or_ps(_mm_and_ps(too_deep, floor), _mm_andnot_ps(too_deep, t));
}

// Detector levels of m frames into det, padded to a multiple of four with silence.
void chunk_levels(const float *L, const float *R, int m, float *det)
{
    int i = 0;
    for (; i + 4 <= m; i += 4) _mm_store_ps(det + i, linked_level_ps(_mm_loadu_ps(L + i), _mm_loadu_ps(R + i)));
    for (; i < m; i++) det[i] = linked_level(L[i], R[i]);
    for (; i % 4 != 0; i++) det[i] = 0.0f;
}

// Attack and release toward each target; gr and mix per frame into grs and mixes.
template <bool OPTO>
void ballistics(const float *target, int m, float atk_step, float rel_step, float mix_t, float mix_ramp,
                float &gr, float &mix, float &most, float *grs, float *mixes)
{
    for (int i = 0; i < m; i++) {
        const float t = target[i];
        if (OPTO) {
            float step;
            if (gr > t) {
                step = atk_step;
            } else {
                // Each dB of reduction slows the opto's release by another quarter.
                step = rel_step / (1.0f - 0.25f * gr);
            }
            gr = gr + (t - gr) * step;
        } else {
            // Both moves at once, then the one that applies: the comparison leaves the gain's
            // chain of dependent steps.
            const float toward = t - gr;
            const float attacked = gr + toward * atk_step, released = gr + toward * rel_step;
            gr = gr > t ? attacked : released;
        }
        most = gr < most ? gr : most;  // a NaN gr leaves it
        grs[i] = gr;
    }
    // Settled (a step leaves it where it is), the wet share takes no more steps.
    if (mix + (mix_t - mix) * mix_ramp == mix) {
        for (int i = 0; i < m; i++) mixes[i] = mix;
        return;
    }
    for (int i = 0; i < m; i++) {
        mix = mix + (mix_t - mix) * mix_ramp;
        mixes[i] = mix;
    }
}

// The make-up gain of m frames: the control's value, or in studio a glide toward it.
void makeup_gains(float *mks, int m, const CompSettings &s, float ramp, float &makeup)
{
    if (!s.glide) {
        for (int i = 0; i < m; i++) mks[i] = s.makeup;
        makeup = s.makeup;
        return;
    }
    float mk = makeup == makeup ? makeup : s.makeup;  // a NaN control must not stay in the glide
    if (mk + (s.makeup - mk) * ramp == mk) {  // at rest: every step would leave it where it is
        for (int i = 0; i < m; i++) mks[i] = mk;
        makeup = mk;
        return;
    }
    for (int i = 0; i < m; i++) {
        mk += (s.makeup - mk) * ramp;
        mks[i] = mk;
    }
    makeup = mk;
}

// Applies 10^(gr/20) * makeup, mixed, to m frames.
void apply_gain(float *L, float *R, int m, const float *grs, const float *mixes, const float *mks)
{
    const __m128 k = _mm_set1_ps(0.05f);
    int i = 0;
    for (; i + 4 <= m; i += 4) {
        const __m128 gn = _mm_mul_ps(fm_exp10_ps(_mm_mul_ps(k, _mm_load_ps(grs + i))), _mm_load_ps(mks + i));
        const __m128 mix = _mm_load_ps(mixes + i);
        const __m128 xl = _mm_loadu_ps(L + i), xr = _mm_loadu_ps(R + i);
        _mm_storeu_ps(L + i, _mm_add_ps(xl, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(xl, gn), xl), mix)));
        _mm_storeu_ps(R + i, _mm_add_ps(xr, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(xr, gn), xr), mix)));
    }
    for (; i < m; i++) {
        const float gn = fm_exp10f(0.05f * grs[i]) * mks[i];
        const float xl = L[i], xr = R[i];
        L[i] = xl + (xl * gn - xl) * mixes[i];
        R[i] = xr + (xr * gn - xr) * mixes[i];
    }
}

// A NaN would lodge in the mix smoother: it reads as 0 (dry).
float mix_target(const CompControls &k) { return knob(k.mix, 0.0f, 1.0f); }

float makeup_target(const CompControls &k) { return powf(10.0f, clampf(k.makeup_db, 0.0f, 30.0f) / 20.0f); }

void compress(Compressor *c, int type, const CompControls &k, float *L, float *R, int n, const CompSettings &s)
{
    const float sr = c->sample_rate;
    float atk_t = clampf(k.attack_s, 0.0001f, 0.5f);
    if (type == CMP_LIMIT) atk_t = fminf(atk_t, 0.002f);
    Curve cv;
    cv.thr = s.thr;
    cv.knee = type == CMP_OPTO ? 12.0f : (type == CMP_LIMIT ? 1.0f : 6.0f);
    // The limiter is 100:1 whatever the ratio control says.
    cv.slope = type == CMP_LIMIT ? -0.99f : 1.0f / clampf(k.ratio, 1.0f, 30.0f) - 1.0f;
    const float atk_step = smooth_step(atk_t, sr);
    const float rel_step = smooth_step(s.rel_t, sr);
    const float rms_c = op_coef(1.0f / 0.012f, sr);  // 12 ms mean-square window of the opto
    const bool opto = type == CMP_OPTO;
    const float glide_ramp = smooth_step(CONTROL_GLIDE_S, sr);

    float gr = c->gain_db, rms = c->mean_square, mix = c->mix, makeup = c->makeup;
    float most = 0.0f;
    alignas(16) float det[CHUNK], target[CHUNK], grs[CHUNK], mixes[CHUNK], mks[CHUNK];
    for (int at = 0; at < n; at += CHUNK) {
        const int m = n - at < CHUNK ? n - at : CHUNK;
        chunk_levels(L + at, R + at, m, det);
        if (opto) {
            for (int i = 0; i < m; i++) {
                rms = rms + (det[i] * det[i] - rms) * (1.0f - rms_c);
                det[i] = sqrtf(rms) * 1.41f;  // a sine's peak from its mean square
            }
        }
        for (int i = 0; i < m; i += 4) _mm_store_ps(target + i, gain_target_ps(_mm_load_ps(det + i), cv));
        if (opto)
            ballistics<true>(target, m, atk_step, rel_step, s.mix_t, s.mix_ramp, gr, mix, most, grs, mixes);
        else
            ballistics<false>(target, m, atk_step, rel_step, s.mix_t, s.mix_ramp, gr, mix, most, grs, mixes);
        makeup_gains(mks, m, s, glide_ramp, makeup);
        apply_gain(L + at, R + at, m, grs, mixes, mks);
    }
    c->gain_db = gr;
    c->mean_square = rms;
    c->mix = mix;
    c->makeup = makeup;
    // The deepest reduction of the block, otherwise relaxing toward 0 dB.
    st(c->meter_db, fminf(ld(c->meter_db) * 0.85f, most));
}

// Mutes between notes and fades each new note in with a square law.
void swell(Compressor *c, const CompControls &k, float *L, float *R, int n, const CompSettings &s)
{
    const float sr = c->sample_rate;
    const float swell_t = clampf(k.swell_s, 0.02f, 6.0f);
    const float up = 1.0f / (swell_t * sr);
    const float thr_lin = powf(10.0f, s.thr / 20.0f);
    const float low_lin = 0.5f * thr_lin;  // re-arm 6 dB under the trigger
    const int reset = sel_trunc(s.rel_t * sr);  // quiet samples before re-arming; a NaN time reads 0
    const float down = smooth_pole(0.03f, sr);
    const float rise_pole = op_coef(1.0f / 0.001f, sr);
    const float fall_pole = op_coef(12.5f, sr);
    const float glide_ramp = smooth_step(CONTROL_GLIDE_S, sr);

    int armed = c->armed, below = c->quiet;
    float env = c->swell_env, pos = c->swell_pos, sg = c->swell_gain, mix = c->mix;
    float makeup = s.glide && c->makeup == c->makeup ? c->makeup : s.makeup;  // no NaN kept in the glide
    for (int i = 0; i < n; i++) {
        const float xl = L[i], xr = R[i];
        const float lv = linked_level(xl, xr);
        const float p = lv > env ? rise_pole : fall_pole;
        env = env + (lv - env) * (1.0f - p);
        if (env < low_lin) {
            if (below < reset)
                below = below + 1;
            else
                armed = 1;
        } else {
            below = 0;
        }
        if (armed) {
            if (env > thr_lin) {
                armed = 0;
                pos = fminf(1.0f, up);
                sg = pos * pos;
            } else {
                sg = sg * down;
            }
        } else if (pos < 1.0f) {
            pos = fminf(1.0f, pos + up);
            sg = pos * pos;
        }
        mix = mix + (s.mix_t - mix) * s.mix_ramp;
        if (s.glide) makeup += (s.makeup - makeup) * glide_ramp;
        const float gn = makeup * sg;
        L[i] = xl + (xl * gn - xl) * mix;
        R[i] = xr + (xr * gn - xr) * mix;
    }
    c->armed = armed;
    c->quiet = below;
    c->swell_env = env;
    c->swell_pos = pos;
    c->mix = mix;
    c->makeup = makeup;
    c->swell_gain = sg;
    st(c->meter_db, sg > 0.0001f ? 20.0f * log10f(sg) : -60.0f);
}

// The state a type starts from when it is selected.
void start_type(Compressor *c, int type)
{
    comp_reset(c);
    c->swell_gain = 1.0f;
    c->armed = 0;
    c->quiet = 0;
    c->type = type;
}

}  // namespace

void comp_init(Compressor *c, int sr)
{
    c->sample_rate = static_cast<float>(sr);
    c->type = CMP_OFF;
    start_type(c, CMP_OFF);
    c->mix = 1.0f;
    c->makeup = 1.0f;
    st(c->meter_db, 0.0f);
}

void comp_reset(Compressor *c)
{
    c->gain_db = 0.0f;
    c->mean_square = 0.0f;
    c->swell_env = 0.0f;
    c->swell_pos = 0.0f;
}

void comp_settle(Compressor *c, const CompControls &k)
{
    c->mix = mix_target(k);
    c->makeup = makeup_target(k);
}

void comp_process(Compressor *c, int type, bool studio, const CompControls &k, float *L, float *R, int n)
{
    if (type == CMP_OFF) {
        c->type = CMP_OFF;
        st(c->meter_db, ld(c->meter_db) * 0.8f);
        return;
    }
    CompSettings s;
    s.makeup = makeup_target(k);
    if (c->type != type) {
        start_type(c, type);
        c->makeup = s.makeup;  // a type starts at its make-up; only a change while it runs glides
    }
    s.glide = studio;
    s.thr = k.thr_db;
    s.rel_t = clampf(k.release_s, 0.01f, 4.0f);
    s.mix_t = mix_target(k);
    s.mix_ramp = smooth_step(0.02f, c->sample_rate);

    if (type == CMP_SWELL)
        swell(c, k, L, R, n, s);
    else
        compress(c, type, k, L, R, n, s);
}

void comp_rest(const Compressor *c, RestProbe *p)
{
    const float values[] = {c->gain_db,    c->mean_square, c->swell_env, c->swell_pos,
                            c->swell_gain, c->mix,         c->makeup};
    rest_values(p, values, static_cast<int>(sizeof values / sizeof values[0]));
    rest_value(p, c->type);
    rest_value(p, c->armed);
    rest_value(p, c->quiet);
}
