// The frame of every block around the stages.
//
// Each loop has a steady variant for the common case where a ramp or smoother does not move in
// this block (a one-pole whose next step leaves it unchanged stays unchanged for the whole block);
// the steady variants compute the same samples with the per-sample bookkeeping hoisted out.
#include "core/frame.h"

#include <cmath>
#include <cstring>

#include "dsp/curves.h"
#include "dsp/relaxed.h"
#include "dsp/scan.h"
#include "dsp/simd.h"

namespace {

// max(a, b) for meters; the same as fmaxf where no NaN is involved, and it vectorises.
inline float maxf(float a, float b) { return a > b ? a : b; }

// A meter holds each block's peak and otherwise decays by 0.9 per block.
inline void meter(std::atomic<float> &m, float block_peak) { st(m, fmaxf(ld(m) * 0.9f, block_peak)); }

void route_input(float *L, float *R, int n, int route)
{
    if (route == ROUTE_L)
        memcpy(R, L, sizeof(float) * static_cast<size_t>(n));
    else if (route == ROUTE_R)
        memcpy(L, R, sizeof(float) * static_cast<size_t>(n));
    else if (route == ROUTE_SUM)
        for (int i = 0; i < n; i++) L[i] = R[i] = 0.5f * (L[i] + R[i]);
}

// A steady input gain: every sample times `gain`, a non-finite product as silence, four at a time.
void input_gain_steady(float *__restrict L, float *__restrict R, int n, float gain, float &pk0, float &pk1)
{
    const __m128 g = _mm_set1_ps(gain), magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 largest = _mm_set1_ps(3.40282347e+38f);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 l = _mm_mul_ps(_mm_loadu_ps(L + i), g), r = _mm_mul_ps(_mm_loadu_ps(R + i), g);
        _mm_storeu_ps(L + i, _mm_and_ps(l, _mm_cmple_ps(_mm_and_ps(l, magnitude), largest)));
        _mm_storeu_ps(R + i, _mm_and_ps(r, _mm_cmple_ps(_mm_and_ps(r, magnitude), largest)));
    }
    for (; i < n; i++) {
        L[i] = finite_or_0(L[i] * gain);
        R[i] = finite_or_0(R[i] * gain);
    }
    abs_peaks(L, R, n, pk0, pk1);
}

// Input gain ramp (reaching gi1 on the last sample) times the capture fade.
void input_gain(float *__restrict L, float *__restrict R, int n, float gi0, float gi1, float &cf, float cf_t,
                float cf_step, float &pk0, float &pk1)
{
    const float fn = static_cast<float>(n);
    for (int i = 0; i < n; i++) {
        if (cf < cf_t)
            cf = cf + cf_step < cf_t ? cf + cf_step : cf_t;
        else if (cf > cf_t)
            cf = cf - cf_step > cf_t ? cf - cf_step : cf_t;
        const float gain = (gi0 + (gi1 - gi0) * static_cast<float>(i + 1) / fn) * scurve(cf);
        // A sample the host sent non-finite, or that the gain overflowed, enters as silence.
        L[i] = finite_or_0(L[i] * gain);
        R[i] = finite_or_0(R[i] * gain);
        pk0 = maxf(pk0, fabsf(L[i]));
        pk1 = maxf(pk1, fabsf(R[i]));
    }
}

// Width, dry mix and output gain into L and R, before the limiter.
template <bool Steady>
void output_mix(const Frame *f, float *__restrict L, float *__restrict R, int n, bool trails, float og0, float og1,
                float &wd, float wd_t, float ramp)
{
    const float fn = static_cast<float>(n);
    const float *__restrict ON = f->on_amount, *__restrict DL = f->dry_l, *__restrict DR = f->dry_r;
    for (int i = 0; i < n; i++) {
        const float on = ON[i];
        const float wg = trails ? 1.0f : on;
        float og = og1;
        if (!Steady) {
            og = og0 + (og1 - og0) * static_cast<float>(i + 1) / fn;
            wd += (wd_t - wd) * ramp;
        }
        const float l = L[i] * wg, r = R[i] * wg;
        const float mid = 0.5f * (l + r);
        const float side = 0.5f * (l - r) * wd;
        const float pre_l = (mid + side + DL[i] * (1.0f - on)) * og;
        const float pre_r = (mid - side + DR[i] * (1.0f - on)) * og;
        // The limiter takes an overflow to +-1; only a NaN (inf - inf of huge finite channels) is left.
        L[i] = pre_l == pre_l ? pre_l : 0.0f;
        R[i] = pre_r == pre_r ? pre_r : 0.0f;
    }
}

// The mute fade toward `target` (0 or 1), linear in 10 ms through the S-curve of every fade.
void mute_fade(Frame *f, float target, float *L, float *R, int n)
{
    const float step = 1.0f / (0.01f * f->sample_rate);
    float pos = f->sounding;
    if (pos == 0.0f && target == 0.0f) {
        memset(L, 0, sizeof(float) * static_cast<size_t>(n));
        memset(R, 0, sizeof(float) * static_cast<size_t>(n));
        return;
    }
    for (int i = 0; i < n; i++) {
        pos = target > pos ? fminf(target, pos + step) : fmaxf(target, pos - step);
        const float gain = scurve(pos);
        L[i] *= gain;
        R[i] *= gain;
    }
    f->sounding = pos;
}

}  // namespace

void frame_init(Frame *f, int sr)
{
    f->sample_rate = static_cast<float>(sr);
    f->in_gain = 1.0f;
    f->out_gain = 1.0f;
    f->capture_fade = 1.0f;
    f->on = 1.0f;
    st(f->freeze, 0.0f);
    f->width = 1.0f;
    f->sounding = 1.0f;
    f->bypass_cleared = 0;
    for (int c = 0; c < 2; c++) {
        st(f->in_peak[c], 0.0f);
        st(f->out_peak[c], 0.0f);
    }
}

void frame_settle(Frame *f, const FrameControls &k)
{
    f->in_gain = finite_or_0(k.in_gain);
    f->out_gain = finite_or_0(k.out_gain);
    f->on = sw_on(k.on) ? 1.0f : 0.0f;
    st(f->freeze, sw_on(k.freeze) ? 1.0f : 0.0f);
    f->width = knob(k.width, 0.0f, 2.0f);
    f->sounding = sw_on(k.mute) ? 0.0f : 1.0f;
}

void frame_input(Frame *f, const FrameControls &k, float cap_fade_target, float *L, float *R, int n)
{
    const float sr = f->sample_rate;
    route_input(L, R, n, sel_trunc(k.route));
    const float gi0 = f->in_gain;
    const float gi1 = finite_or_0(k.in_gain);
    f->in_gain = gi1;
    float cf = f->capture_fade;
    const float cf_t = cap_fade_target;
    // The capture fade falls in 15 ms and rises in 20 ms.
    const float cf_step = cf > cf_t ? 1.0f / (0.015f * sr) : 1.0f / (0.02f * sr);
    float pk0 = 0.0f, pk1 = 0.0f;
    if (gi0 == gi1 && cf == cf_t)
        input_gain_steady(L, R, n, gi1 * scurve(cf), pk0, pk1);
    else
        input_gain(L, R, n, gi0, gi1, cf, cf_t, cf_step, pk0, pk1);
    f->capture_fade = cf;
    meter(f->in_peak[0], pk0);
    meter(f->in_peak[1], pk1);
}

void frame_on_freeze(Frame *f, const FrameControls &k, float ramp, float fr_ramp, float *L, float *R, int n)
{
    const float on_t = sw_on(k.on) ? 1.0f : 0.0f;
    const float fr_t = sw_on(k.freeze) ? 1.0f : 0.0f;
    float on_s = f->on;
    float frz_s = ld(f->freeze);
    float *__restrict ON = f->on_amount, *__restrict FRZ = f->freeze_amount;
    const size_t bytes = sizeof(float) * static_cast<size_t>(n);
    memcpy(f->dry_l, L, bytes);
    memcpy(f->dry_r, R, bytes);
    if (on_s + (on_t - on_s) * ramp == on_s && frz_s + (fr_t - frz_s) * fr_ramp == frz_s) {
        const float frz = frz_s > 0.999f ? 1.0f : frz_s;
        for (int i = 0; i < n; i++) {
            FRZ[i] = frz;
            ON[i] = on_s;
        }
        if (on_s != 1.0f)
            for (int i = 0; i < n; i++) {
                L[i] *= on_s;
                R[i] *= on_s;
            }
    } else {
        for (int i = 0; i < n; i++) {
            on_s += (on_t - on_s) * ramp;
            frz_s += (fr_t - frz_s) * fr_ramp;
            FRZ[i] = frz_s > 0.999f ? 1.0f : frz_s;
            ON[i] = on_s;
            L[i] *= on_s;
            R[i] *= on_s;
        }
    }
    f->on = on_s;
    st(f->freeze, frz_s);
}

bool frame_full_bypass(const Frame *f, const FrameControls &k)
{
    return !sw_on(k.trails) && f->on < 0.0001f && !sw_on(k.on);
}

void frame_output(Frame *f, const FrameControls &k, float ramp, float *L, float *R, int n)
{
    const bool trails = sw_on(k.trails);
    const float og0 = f->out_gain;
    const float og1 = finite_or_0(k.out_gain);
    f->out_gain = og1;
    const float wd_t = knob(k.width, 0.0f, 2.0f);
    float wd = f->width;
    if (og0 == og1 && wd + (wd_t - wd) * ramp == wd)
        output_mix<true>(f, L, R, n, trails, og0, og1, wd, wd_t, ramp);
    else
        output_mix<false>(f, L, R, n, trails, og0, og1, wd, wd_t, ramp);
    f->width = wd;
    // Sounding and staying so: the samples are left as they are.
    const float sounding_t = sw_on(k.mute) ? 0.0f : 1.0f;
    if (f->sounding != 1.0f || sounding_t != 1.0f) mute_fade(f, sounding_t, L, R, n);

    constexpr float KNEE = 0.9f;
    float opk0 = 0.0f, opk1 = 0.0f;
    abs_peaks(L, R, n, opk0, opk1);
    // Most blocks stay under the knee, and then the limiter leaves every sample as it is.
    if (opk0 > KNEE || opk1 > KNEE) {
        for (int i = 0; i < n; i++) {
            if (fabsf(L[i]) > KNEE) L[i] = softclip(L[i], KNEE);
            if (fabsf(R[i]) > KNEE) R[i] = softclip(R[i], KNEE);
        }
        opk0 = opk1 = 0.0f;
        abs_peaks(L, R, n, opk0, opk1);
    }
    meter(f->out_peak[0], opk0);
    meter(f->out_peak[1], opk1);
}

