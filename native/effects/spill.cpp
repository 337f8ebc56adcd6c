// Tail logic around the delay and the reverb: which key runs, the input fade, the output
// crossfade on a key change, and the spill of a switched-off effect until it is quiet.
#include "effects/spill.h"

#include <cmath>
#include <cstring>

#include "core/curves.h"
#include "core/engine.h"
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

}  // namespace

void spill_block(Eng *g, Spill *s, int target, float *L, float *R, int n, int wet_only, int is_rev,
                 float in_ms, float x_ms, int hold, const float *gate)
{
    const int cur = ld(s->xf.cur);
    if (cur == 0 && target == 0) {
        if (wet_only) silence(L, R, n);
        return;
    }
    const bool spilling = cur != 0 && target == 0;
    const float istep = xf_step(g, in_ms);
    if (cur == 0) {
        s->pin = 0.0f;
        s->tg = 1.0f;
    }

    float *XI = g->XI, *XG = g->XG;
    float pin = s->pin;
    if (spilling) {
        // The old key stays current: its output runs at full while its input fades away.
        for (int i = 0; i < n; i++) {
            pin = fmaxf(pin - istep, 0.0f);
            XI[i] = scurve(pin);
            XG[i] = 1.0f;
        }
    } else {
        for (int i = 0; i < n; i++) {
            pin = fminf(pin + istep, 1.0f);
            XI[i] = scurve(pin);
        }
        xf_run(&s->xf, target, n, xf_step(g, x_ms), XG);
        // A new key starts with its input faded out.
        if (ld(s->xf.cur) != cur) pin = 0.0f;
    }
    s->pin = pin;

    // Just switched on: the new key runs from the next block.
    if (cur == 0) {
        if (wet_only) silence(L, R, n);
        return;
    }

    float *TL = g->TL, *TR = g->TR;
    memcpy(TL, L, sizeof(float) * static_cast<size_t>(n));
    memcpy(TR, R, sizeof(float) * static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        XI[i] *= gate[i];
        L[i] *= XI[i];
        R[i] *= XI[i];
    }

    if (is_rev)
        reverb_block(g, L, R, n, wet_only, cur);
    else
        delay_block(g, L, R, n, wet_only, cur / 8, cur % 8);

    // With the input fully faded the block holds the pure tail.
    const bool faded = spilling && pin <= 0.0f;
    float pk = 0.0f;
    if (faded)
        for (int i = 0; i < n; i++) pk = fmaxf(pk, fmaxf(fabsf(L[i]), fabsf(R[i])));

    const bool cut = spilling && s->tail_n > CUT_AFTER_S * g->sr;
    const float tstep = 1.0f / static_cast<float>(g->sr);
    float tg = s->tg;
    for (int i = 0; i < n; i++) {
        if (cut) tg = fmaxf(tg - tstep, 0.0f);
        const float dl = wet_only ? 0.0f : TL[i];
        const float dr = wet_only ? 0.0f : TR[i];
        // The part of the dry signal kept out of the effect passes around it.
        const float yl = L[i] + (1.0f - XI[i]) * dl;
        const float yr = R[i] + (1.0f - XI[i]) * dr;
        L[i] = dl + (yl - dl) * XG[i] * tg;
        R[i] = dr + (yr - dr) * XG[i] * tg;
    }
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
                g->rev_prev = 0;
            else
                g->dly_prev = 0;
        }
    } else {
        s->tail_n = 0;
        s->tg = 1.0f;
        s->quiet = 0;
    }
}
