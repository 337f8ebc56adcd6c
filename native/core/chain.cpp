// The frame of every block: input gain and routing, capture fade, on/off and
// freeze, full bypass, the guard, width, dry mix, output gain, limiter and meters.
#include <cmath>
#include <cstring>

#include "core/curves.h"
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

// Input gain ramp, routing and capture fade; updates the input meters.
static void frame_input(Eng *g, float *L, float *R, int n, float sr)
{
    const int route = sel_trunc(par(g, P_ROUTE));
    const float gi0 = g->in_s;
    const float gi1 = finite_or_0(par(g, P_INGAIN));
    g->in_s = gi1;
    float cf = g->cfade;
    const float cf_t = g->cfade_t;
    // The capture fade falls in 15 ms and rises in 20 ms.
    const float cf_step = cf > cf_t ? 1.0f / (0.015f * sr) : 1.0f / (0.02f * sr);
    const float fn = static_cast<float>(n);
    float pk0 = 0.0f, pk1 = 0.0f;
    for (int i = 0; i < n; i++) {
        if (cf < cf_t)
            cf = fminf(cf + cf_step, cf_t);
        else if (cf > cf_t)
            cf = fmaxf(cf - cf_step, cf_t);
        float l = L[i], r = R[i];
        if (route == ROUTE_L)
            r = l;
        else if (route == ROUTE_R)
            l = r;
        else if (route == ROUTE_SUM)
            l = r = 0.5f * (l + r);
        const float gain = (gi0 + (gi1 - gi0) * static_cast<float>(i + 1) / fn) * scurve(cf);
        // A sample the host sent non-finite, or that the gain overflowed, enters as silence.
        L[i] = finite_or_0(l * gain);
        R[i] = finite_or_0(r * gain);
        pk0 = fmaxf(pk0, fabsf(L[i]));
        pk1 = fmaxf(pk1, fabsf(R[i]));
    }
    g->cfade = cf;
    st(g->in_pk[0], fmaxf(ld(g->in_pk[0]) * 0.9f, pk0));
    st(g->in_pk[1], fmaxf(ld(g->in_pk[1]) * 0.9f, pk1));
}

// Width, dry mix, output gain ramp and the 0.9-knee limiter; updates the output meters.
static void frame_output(Eng *g, float *L, float *R, int n, bool trails, float ramp)
{
    const float og0 = g->out_s;
    const float og1 = finite_or_0(par(g, P_OUTGAIN));
    g->out_s = og1;
    const float wd_t = knob(par(g, P_WIDTH_OUT), 0.0f, 2.0f);
    float wd = g->width_s;
    const float fn = static_cast<float>(n);
    float opk0 = 0.0f, opk1 = 0.0f;
    for (int i = 0; i < n; i++) {
        const float on = g->ON[i];
        const float wg = trails ? 1.0f : on;
        const float og = og0 + (og1 - og0) * static_cast<float>(i + 1) / fn;
        wd += (wd_t - wd) * ramp;
        const float l = L[i] * wg, r = R[i] * wg;
        const float mid = 0.5f * (l + r);
        const float side = 0.5f * (l - r) * wd;
        const float pre_l = (mid + side + g->DL[i] * (1.0f - on)) * og;
        const float pre_r = (mid - side + g->DR[i] * (1.0f - on)) * og;
        // The limiter takes an overflow to +-1; only a NaN (inf - inf of huge finite channels) is left.
        const float left = softclip(pre_l == pre_l ? pre_l : 0.0f, 0.9f);
        const float right = softclip(pre_r == pre_r ? pre_r : 0.0f, 0.9f);
        L[i] = left;
        R[i] = right;
        opk0 = fmaxf(opk0, fabsf(left));
        opk1 = fmaxf(opk1, fabsf(right));
    }
    g->width_s = wd;
    st(g->out_pk[0], fmaxf(ld(g->out_pk[0]) * 0.9f, opk0));
    st(g->out_pk[1], fmaxf(ld(g->out_pk[1]) * 0.9f, opk1));
}

void fx_block(Eng *g, float *L, float *R, int n)
{
    const float sr = static_cast<float>(g->sr);
    const float ramp = 1.0f - expf(-1.0f / (0.012f * sr));    // 12 ms
    const float fr_ramp = 1.0f - expf(-1.0f / (0.03f * sr));  // 30 ms

    frame_input(g, L, R, n, sr);

    const float on_t = sw_on(par(g, P_ON)) ? 1.0f : 0.0f;
    const float fr_t = sw_on(par(g, P_FREEZE)) ? 1.0f : 0.0f;
    float on_s = g->on_s;
    float frz_s = ld(g->frz_s);
    for (int i = 0; i < n; i++) {
        on_s += (on_t - on_s) * ramp;
        frz_s += (fr_t - frz_s) * fr_ramp;
        g->FRZ[i] = frz_s > 0.999f ? 1.0f : frz_s;
        g->ON[i] = on_s;
        g->DL[i] = L[i];
        g->DR[i] = R[i];
        L[i] *= on_s;
        R[i] *= on_s;
    }
    g->on_s = on_s;
    st(g->frz_s, frz_s);

    const bool trails = sw_on(par(g, P_TRAILS));
    if (!trails && on_s < 0.0001f && on_t == 0.0f) {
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

        float chk = 0.0f;
        for (int i = 0; i < n; i++) chk += L[i] + R[i];
        if (!std::isfinite(chk)) {
            reset_states(g);
            g->nan_resets.fetch_add(1, std::memory_order_relaxed);
            memset(L, 0, sizeof(float) * static_cast<size_t>(n));
            memset(R, 0, sizeof(float) * static_cast<size_t>(n));
        }
    }

    frame_output(g, L, R, n, trails, ramp);
}
