// Tail logic around the delay and the reverb: which key runs, the input fade, the output
// crossfade on a key change, and the spill of a switched-off effect until it is quiet.
#include "core/spill.h"

#include <cmath>
#include <cstring>

#include "dsp/curves.h"
#include "core/chain.h"
#include "core/stages.h"
#include "effects/delay.h"
#include "effects/reverb.h"

namespace {

constexpr float QUIET_PEAK = 0.000032f;  // about -90 dBFS: a tail below this counts as quiet
constexpr int CUT_AFTER_S = 20;          // a spill older than this fades out over one second

void silence(float *L, float *R, int n)
{
    memset(L, 0, sizeof(float) * static_cast<size_t>(n));
    memset(R, 0, sizeof(float) * static_cast<size_t>(n));
}

// XI = XI * gate, and the effect input L, R scaled by it (loops the compiler vectorises).
void apply_input(float *__restrict XI, const float *__restrict gate, float *__restrict L, float *__restrict R, int n)
{
    for (int i = 0; i < n; i++) XI[i] *= gate[i];
    for (int i = 0; i < n; i++) {
        L[i] *= XI[i];
        R[i] *= XI[i];
    }
}

// The effect output L, R against the dry TL, TR: the part of the dry signal kept out of the effect
// passes around it, then the output crossfade XG and the tail gain TG.
void mix_output(const float *__restrict TL, const float *__restrict TR, const float *__restrict XI,
                const float *__restrict XG, const float *__restrict TG, float *__restrict L, float *__restrict R, int n)
{
    for (int i = 0; i < n; i++) {
        const float dl = TL[i], dr = TR[i];
        const float yl = L[i] + (1.0f - XI[i]) * dl;
        const float yr = R[i] + (1.0f - XI[i]) * dr;
        L[i] = dl + (yl - dl) * XG[i] * TG[i];
        R[i] = dr + (yr - dr) * XG[i] * TG[i];
    }
}

}  // namespace

void spill_clear(Spill *s)
{
    st(s->xf.cur, 0);
    s->xf.pos = 0.0f;
    s->pin = 0.0f;
    s->tg = 0.0f;
    s->quiet = 0;
    s->tail_n = 0;
}

void spill_settle(Spill *s, int target)
{
    const int cur = ld(s->xf.cur);
    if (target == 0) {
        // Off, or a tail that rings out on its own: nothing more enters it.
        s->pin = 0.0f;
        return;
    }
    if (cur != target) {
        st(s->xf.cur, target);
        s->tail_n = 0;
        s->quiet = 0;
    }
    s->xf.pos = 1.0f;
    s->pin = 1.0f;
    s->tg = 1.0f;
}

void spill_block(Chain *c, Spill *s, int target, float *L, float *R, int n, int wet_only, int is_rev,
                 float in_ms, float x_ms, int hold, const float *gate)
{
    const bool studio = studio_quality(c);
    // Studio: the delay crossfades a change of its mode alone itself, with no key crossfade.
    if (studio && !is_rev && target != 0 && ld(s->xf.cur) / 8 == target / 8) st(s->xf.cur, target);
    const int cur = ld(s->xf.cur);
    if (cur == 0 && target == 0) {
        if (wet_only) silence(L, R, n);
        return;
    }
    const bool spilling = cur != 0 && target == 0;
    const float istep = xf_step(c->sr, in_ms);
    if (cur == 0) {
        s->pin = 0.0f;
        s->tg = 1.0f;
    }

    float *XI = c->stages.tail_input, *XG = c->stages.fade_gain;
    float pin = s->pin;
    // Comparisons instead of fminf/fmaxf (library calls here): the same results, NaN included.
    if (spilling) {
        // The old key stays current: its output runs at full while its input fades away.
        for (int i = 0; i < n; i++) {
            const float p = pin - istep;
            pin = p > 0.0f ? p : 0.0f;
            XI[i] = scurve(pin);
            XG[i] = 1.0f;
        }
    } else {
        if (pin >= 1.0f) {
            // Faded in: the position stays at 1 and the curve at scurve(1) = 1.
            pin = 1.0f;
            for (int i = 0; i < n; i++) XI[i] = 1.0f;
        } else {
            for (int i = 0; i < n; i++) {
                const float p = pin + istep;
                pin = p < 1.0f ? p : 1.0f;
                XI[i] = scurve(pin);
            }
        }
        xf_run(&s->xf, target, n, xf_step(c->sr, x_ms), XG);
        // A new key starts with its input faded out.
        if (ld(s->xf.cur) != cur) pin = 0.0f;
    }
    s->pin = pin;

    // Just switched on: the new key runs from the next block.
    if (cur == 0) {
        if (wet_only) silence(L, R, n);
        return;
    }

    // The dry signal around the effect; in parallel routing there is none.
    float *__restrict TL = c->stages.stage_in_l, *__restrict TR = c->stages.stage_in_r;
    if (wet_only) {
        silence(TL, TR, n);
    } else {
        memcpy(TL, L, sizeof(float) * static_cast<size_t>(n));
        memcpy(TR, R, sizeof(float) * static_cast<size_t>(n));
    }
    apply_input(XI, gate, L, R, n);

    if (is_rev)
        rv_process(&c->reverb, cur, wet_only, studio, rev_controls(c), c->frame.freeze_amount, L, R, n);
    else
        dly_process(&c->dly, cur / 8, cur % 8, wet_only, studio, dly_controls(c), c->frame.freeze_amount, L, R, n);

    // With the input fully faded the block holds the pure tail.
    const bool faded = spilling && pin <= 0.0f;
    float pk = 0.0f;
    if (faded)
        for (int i = 0; i < n; i++) {
            // fmaxf without the call: a NaN sample is passed over.
            const float al = fabsf(L[i]), ar = fabsf(R[i]);
            pk = al > pk ? al : pk;
            pk = ar > pk ? ar : pk;
        }

    const bool cut = spilling && s->tail_n > CUT_AFTER_S * c->sr;
    float tg = s->tg;
    alignas(16) float TG[MAX_BLOCK];  // tail gain per sample
    if (cut) {
        const float tstep = 1.0f / static_cast<float>(c->sr);
        for (int i = 0; i < n; i++) {
            const float t = tg - tstep;
            tg = t > 0.0f ? t : 0.0f;
            TG[i] = tg;
        }
    } else {
        for (int i = 0; i < n; i++) TG[i] = tg;
    }
    mix_output(TL, TR, XI, XG, TG, L, R, n);
    s->tg = tg;

    if (spilling) {
        s->tail_n += n;
        if (faded) s->quiet = pk < QUIET_PEAK ? s->quiet + n : 0;
        if ((faded && s->quiet > hold) || tg <= 0.0f) {
            // The tail has ended: the next start of the effect re-initialises its memory.
            st(s->xf.cur, 0);
            s->xf.pos = 0.0f;
            s->tail_n = 0;
            s->tg = 1.0f;
            s->quiet = 0;
            if (is_rev)
                rv_end_tail(&c->reverb);
            else
                dly_end_tail(&c->dly);
        }
    } else {
        s->tail_n = 0;
        s->tg = 1.0f;
        s->quiet = 0;
    }
}
