// The frame of every block: input gain and routing, capture fade, on/off and
// freeze, full bypass, the guard, width, dry mix, output gain, limiter and meters.
//
// Each loop has a steady variant for the common case where a ramp or smoother does not move in
// this block (a one-pole whose next step leaves it unchanged stays unchanged for the whole block);
// the steady variants compute the same samples with the per-sample bookkeeping hoisted out.
#include <cmath>
#include <cstring>

#include "dsp/curves.h"
#include "core/denormal.h"
#include "core/engine.h"
#include "core/stages.h"

extern "C" VEMO_API void eng_process(Eng *g, const float *in, float *out, int n)
{
    const int m = n <= 0 ? 0 : (n < MAX_BLOCK ? n : MAX_BLOCK);
    DenormalScope ftz;
    pthread_mutex_lock(&g->lock);
    for (int i = 0; i < m; i++) {
        g->L[i] = in[2 * i];
        g->R[i] = in[2 * i + 1];
    }
    fx_block(g, g->L, g->R, m);
    for (int i = 0; i < m; i++) {
        out[2 * i] = g->L[i];
        out[2 * i + 1] = g->R[i];
    }
    g->blocks.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&g->lock);
}

extern "C" VEMO_API int eng_pull(Eng *g, float *out, int n)
{
    const int m = n <= 0 ? 0 : (n < MAX_BLOCK ? n : MAX_BLOCK);
    DenormalScope ftz;
    pthread_mutex_lock(&g->lock);
    const int got = ring_pull(&g->ring, g->sr, g->L, g->R, m);
    fx_block(g, g->L, g->R, m);
    for (int i = 0; i < m; i++) {
        out[2 * i] = g->L[i];
        out[2 * i + 1] = g->R[i];
    }
    pthread_mutex_unlock(&g->lock);
    return got;
}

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

// Input gain ramp (reaching gi1 on the last sample) times the capture fade.
template <bool Steady>
void input_gain(float *L, float *R, int n, float gi0, float gi1, float &cf, float cf_t, float cf_step, float &pk0,
                float &pk1)
{
    const float fn = static_cast<float>(n);
    const float fade = scurve(cf);
    for (int i = 0; i < n; i++) {
        float gain;
        if (Steady) {
            gain = gi1 * fade;
        } else {
            if (cf < cf_t)
                cf = cf + cf_step < cf_t ? cf + cf_step : cf_t;
            else if (cf > cf_t)
                cf = cf - cf_step > cf_t ? cf - cf_step : cf_t;
            gain = (gi0 + (gi1 - gi0) * static_cast<float>(i + 1) / fn) * scurve(cf);
        }
        // A sample the host sent non-finite, or that the gain overflowed, enters as silence.
        L[i] = finite_or_0(L[i] * gain);
        R[i] = finite_or_0(R[i] * gain);
        pk0 = maxf(pk0, fabsf(L[i]));
        pk1 = maxf(pk1, fabsf(R[i]));
    }
}

// Input gain, routing and capture fade; updates the input meters.
void frame_input(Eng *g, float *L, float *R, int n, float sr)
{
    route_input(L, R, n, sel_trunc(par(g, P_ROUTE)));
    const float gi0 = g->in_s;
    const float gi1 = finite_or_0(par(g, P_INGAIN));
    g->in_s = gi1;
    float cf = g->cfade;
    const float cf_t = g->cfade_t;
    // The capture fade falls in 15 ms and rises in 20 ms.
    const float cf_step = cf > cf_t ? 1.0f / (0.015f * sr) : 1.0f / (0.02f * sr);
    float pk0 = 0.0f, pk1 = 0.0f;
    if (gi0 == gi1 && cf == cf_t)
        input_gain<true>(L, R, n, gi0, gi1, cf, cf_t, cf_step, pk0, pk1);
    else
        input_gain<false>(L, R, n, gi0, gi1, cf, cf_t, cf_step, pk0, pk1);
    g->cfade = cf;
    meter(g->in_pk[0], pk0);
    meter(g->in_pk[1], pk1);
}

// The per-sample on/off and freeze amounts; the chain's input is scaled by the on amount.
void on_and_freeze(Eng *g, float *L, float *R, int n, float on_t, float fr_t, float ramp, float fr_ramp)
{
    float on_s = g->on_s;
    float frz_s = ld(g->frz_s);
    const size_t bytes = sizeof(float) * static_cast<size_t>(n);
    memcpy(g->DL, L, bytes);
    memcpy(g->DR, R, bytes);
    if (on_s + (on_t - on_s) * ramp == on_s && frz_s + (fr_t - frz_s) * fr_ramp == frz_s) {
        const float frz = frz_s > 0.999f ? 1.0f : frz_s;
        for (int i = 0; i < n; i++) {
            g->FRZ[i] = frz;
            g->ON[i] = on_s;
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
            g->FRZ[i] = frz_s > 0.999f ? 1.0f : frz_s;
            g->ON[i] = on_s;
            L[i] *= on_s;
            R[i] *= on_s;
        }
    }
    g->on_s = on_s;
    st(g->frz_s, frz_s);
}

// True when every sample of the block is audio: finite and within VEMO_ABSURD_LEVEL. (Then the
// block's sum of L + R, accumulated in order, is finite too: 2048 samples of at most 1e5 cannot
// overflow.)
bool block_sane(const float *L, const float *R, int n)
{
    constexpr float LIMIT = VEMO_ABSURD_LEVEL;
    bool absurd = false;
    for (int i = 0; i < n; i++) absurd |= !(fabsf(L[i]) <= LIMIT) | !(fabsf(R[i]) <= LIMIT);
    return !absurd;
}

// Width, dry mix and output gain into L and R, before the limiter.
template <bool Steady>
void output_mix(Eng *g, float *L, float *R, int n, bool trails, float og0, float og1, float &wd, float wd_t,
                float ramp)
{
    const float fn = static_cast<float>(n);
    const float *ON = g->ON, *DL = g->DL, *DR = g->DR;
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

// Width, dry mix, output gain ramp and the 0.9-knee limiter; updates the output meters.
void frame_output(Eng *g, float *L, float *R, int n, bool trails, float ramp)
{
    const float og0 = g->out_s;
    const float og1 = finite_or_0(par(g, P_OUTGAIN));
    g->out_s = og1;
    const float wd_t = knob(par(g, P_WIDTH_OUT), 0.0f, 2.0f);
    float wd = g->width_s;
    if (og0 == og1 && wd + (wd_t - wd) * ramp == wd)
        output_mix<true>(g, L, R, n, trails, og0, og1, wd, wd_t, ramp);
    else
        output_mix<false>(g, L, R, n, trails, og0, og1, wd, wd_t, ramp);
    g->width_s = wd;

    constexpr float KNEE = 0.9f;
    float opk0 = 0.0f, opk1 = 0.0f;
    for (int i = 0; i < n; i++) {
        if (fabsf(L[i]) > KNEE) L[i] = softclip(L[i], KNEE);
        if (fabsf(R[i]) > KNEE) R[i] = softclip(R[i], KNEE);
        opk0 = maxf(opk0, fabsf(L[i]));
        opk1 = maxf(opk1, fabsf(R[i]));
    }
    meter(g->out_pk[0], opk0);
    meter(g->out_pk[1], opk1);
}

}  // namespace

void settle(Eng *g)
{
    g->in_s = finite_or_0(par(g, P_INGAIN));
    g->out_s = finite_or_0(par(g, P_OUTGAIN));
    g->on_s = sw_on(par(g, P_ON)) ? 1.0f : 0.0f;
    st(g->frz_s, sw_on(par(g, P_FREEZE)) ? 1.0f : 0.0f);
    g->width_s = knob(par(g, P_WIDTH_OUT), 0.0f, 2.0f);
    stage_settle(g);
}

void fx_block(Eng *g, float *L, float *R, int n)
{
    const float sr = static_cast<float>(g->sr);
    const float ramp = 1.0f - expf(-1.0f / (0.012f * sr));    // 12 ms
    const float fr_ramp = 1.0f - expf(-1.0f / (0.03f * sr));  // 30 ms

    frame_input(g, L, R, n, sr);

    const float on_t = sw_on(par(g, P_ON)) ? 1.0f : 0.0f;
    const float fr_t = sw_on(par(g, P_FREEZE)) ? 1.0f : 0.0f;
    on_and_freeze(g, L, R, n, on_t, fr_t, ramp, fr_ramp);

    const bool trails = sw_on(par(g, P_TRAILS));
    if (!trails && g->on_s < 0.0001f && on_t == 0.0f) {
        // Full bypass: the stages stand still; the tails are cleared once per bypass.
        if (!g->cleared) {
            clear_tails(g);
            g->cleared = 1;
        }
        memset(L, 0, sizeof(float) * static_cast<size_t>(n));
        memset(R, 0, sizeof(float) * static_cast<size_t>(n));
    } else {
        g->cleared = 0;
        stage_section(g, L, R, n, ramp);
        if (!block_sane(L, R, n)) {
            reset_states(g);
            g->nan_resets.fetch_add(1, std::memory_order_relaxed);
            memset(L, 0, sizeof(float) * static_cast<size_t>(n));
            memset(R, 0, sizeof(float) * static_cast<size_t>(n));
        }
    }

    frame_output(g, L, R, n, trails, ramp);
}
