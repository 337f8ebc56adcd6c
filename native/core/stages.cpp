#include "core/stages.h"

#include <cmath>
#include <cstring>

#include "dsp/curves.h"
#include "core/engine.h"
#include "effects/amp.h"
#include "effects/compressor.h"
#include "effects/delay.h"
#include "effects/modulation.h"
#include "effects/reverb.h"
#include "core/spill.h"

namespace {

// A selector truncated toward zero; outside [lo, hi] the stage is off.
int type_in(const Eng *g, int index, int hi)
{
    const int t = sel_trunc(par(g, index));
    return t >= 0 && t <= hi ? t : 0;
}

void copy2(float *dl, float *dr, const float *L, const float *R, int n)
{
    memcpy(dl, L, sizeof(float) * static_cast<size_t>(n));
    memcpy(dr, R, sizeof(float) * static_cast<size_t>(n));
}

enum { ROUTE_KEY_SERIAL = 1, ROUTE_KEY_PARALLEL = 2 };

// Targets of the parallel placement's smoothers: dry level, delay and reverb gains, spread.
struct ParallelTargets {
    float dry, gain_a, gain_b, spread;
};

ParallelTargets parallel_targets(const Eng *g, const StageKeys &k)
{
    const float dry_d = k.dly != 0 ? dry_of(knob(par(g, P_DLY_MIX), 0.0f, 1.0f)) : 1.0f;
    const float dry_r = k.rev != 0 ? dry_of(knob(par(g, P_REV_MIX), 0.0f, 1.0f)) : 1.0f;
    const float b = knob(par(g, P_BALANCE), 0.0f, 1.0f);
    return {fminf(dry_d, dry_r), fminf(1.0f, 2.0f * (1.0f - b)), fminf(1.0f, 2.0f * b),
            knob(par(g, P_SPREAD), 0.0f, 1.0f)};
}

CompControls comp_controls(const Eng *g)
{
    return {par(g, P_CMP_THR),    par(g, P_CMP_RATIO), par(g, P_CMP_ATK),  par(g, P_CMP_REL),
            par(g, P_CMP_MAKEUP), par(g, P_CMP_MIX),   par(g, P_CMP_SWELL)};
}

AmpControls amp_controls(const Eng *g)
{
    return {par(g, P_AMP_GAIN), par(g, P_AMP_BASS), par(g, P_AMP_MID), par(g, P_AMP_TREBLE), par(g, P_AMP_LEVEL)};
}

ModControls mod_controls(const Eng *g)
{
    return {par(g, P_MOD_RATE), par(g, P_MOD_DEPTH), par(g, P_MOD_COLOR), par(g, P_MOD_MIX)};
}

int routing_key(const Eng *g)
{
    return sel_trunc(par(g, P_ROUTING)) == ROUTING_PARALLEL ? ROUTE_KEY_PARALLEL : ROUTE_KEY_SERIAL;
}

}  // namespace

DlyControls dly_controls(const Eng *g)
{
    return {par(g, P_DLY_TIME),  par(g, P_DLY_FB),       par(g, P_DLY_MIX),      par(g, P_DLY_WIDTH),
            par(g, P_DLY_HICUT), par(g, P_DLY_LOCUT),    par(g, P_DLY_MODDEPTH), par(g, P_DLY_MODRATE),
            par(g, P_DLY_COLOR)};
}

RevControls rev_controls(const Eng *g)
{
    return {par(g, P_REV_DECAY), par(g, P_REV_PRE), par(g, P_REV_DAMP), par(g, P_REV_LOCUT),
            par(g, P_REV_MOD),   par(g, P_REV_COLOR), par(g, P_REV_MIX)};
}

void stage_switch_init(StageSwitch *s)
{
    s->parallel_dry = 1.0f;
    s->delay_gain = 1.0f;
    s->reverb_gain = 1.0f;
    s->spread = 0.0f;
    for (XF *fade : {&s->cmp_fade, &s->amp_fade, &s->mod_fade, &s->routing_fade}) {
        st(fade->cur, 0);
        fade->pos = 0.0f;
    }
    spill_clear(&s->delay_tail);
    spill_clear(&s->reverb_tail);
}

void stage_switch_clear(StageSwitch *s)
{
    spill_clear(&s->delay_tail);
    spill_clear(&s->reverb_tail);
}

void parallel_mix(Eng *g, const StageKeys &k, float *L, float *R, int n, float ramp)
{
    const ParallelTargets t = parallel_targets(g, k);
    const float dry_t = t.dry, ga_t = t.gain_a, gb_t = t.gain_b, sp_t = t.spread;
    float pd = g->stages.parallel_dry, ga = g->stages.delay_gain, gb = g->stages.reverb_gain, sp = g->stages.spread;
    const float *AL = g->stages.delay_l, *AR = g->stages.delay_r, *BL = g->stages.reverb_l, *BR = g->stages.reverb_r;
    for (int i = 0; i < n; i++) {
        pd += (dry_t - pd) * ramp;
        ga += (ga_t - ga) * ramp;
        gb += (gb_t - gb) * ramp;
        sp += (sp_t - sp) * ramp;
        const float al = AL[i] + sp * AR[i];
        const float ar = (1.0f - sp) * AR[i];
        const float bl = (1.0f - sp) * BL[i];
        const float br = BR[i] + sp * BL[i];
        L[i] = L[i] * pd + al * ga + bl * gb;
        R[i] = R[i] * pd + ar * ga + br * gb;
    }
    g->stages.parallel_dry = pd;
    g->stages.delay_gain = ga;
    g->stages.reverb_gain = gb;
    g->stages.spread = sp;
}

StageKeys stage_keys(const Eng *g)
{
    StageKeys k;
    k.cmp = type_in(g, P_CMP_TYPE, CMP_SWELL);
    const int amp = type_in(g, P_AMP_TYPE, AMP_LOFI);
    k.amp = amp == 0 ? 0 : amp * 8 + sel_trunc(clampf(par(g, P_AMP_CAB), 0.0f, 4.0f));
    k.mod = type_in(g, P_MOD_TYPE, MOD_GLITCH);
    const int dly = type_in(g, P_DLY_TYPE, DLY_SHIMMER);
    const int mode = dly == DLY_DUAL ? 0 : sel_trunc(clampf(par(g, P_DLY_MODE), 0.0f, 2.0f));
    k.dly = dly == 0 ? 0 : dly * 8 + mode;
    k.rev = type_in(g, P_REV_TYPE, REV_BLOOM);
    return k;
}

void stage_section(Eng *g, float *L, float *R, int n, float ramp)
{
    const StageKeys k = stage_keys(g);

    // Compressor, amp, modulation: each fades out to its input, switches, fades in.
    struct {
        XF *x;
        int key;
        float ms;
    } stages[3] = {{&g->stages.cmp_fade, k.cmp, 10.0f}, {&g->stages.amp_fade, k.amp, 10.0f}, {&g->stages.mod_fade, k.mod, 25.0f}};
    for (int s = 0; s < 3; s++) {
        const int run = ld(stages[s].x->cur);
        // Off and staying off: nothing fades (an off crossfade's position has no meaning).
        if (run != 0 || stages[s].key != 0) xf_run(stages[s].x, stages[s].key, n, xf_step(g, stages[s].ms), g->stages.fade_gain);
        if (run == 0) {
            if (s == 2) mod_process(&g->mod, MOD_OFF, mod_controls(g), L, R, n);
            continue;
        }
        copy2(g->stages.stage_in_l, g->stages.stage_in_r, L, R, n);
        if (s == 0)
            comp_process(&g->comp, run, comp_controls(g), L, R, n);
        else if (s == 1)
            amp_process(&g->amp, run / 8, run % 8, amp_controls(g), L, R, n);
        else
            mod_process(&g->mod, run, mod_controls(g), L, R, n);
        xf_mix(g->stages.fade_gain, g->stages.stage_in_l, g->stages.stage_in_r, L, R, n);
    }
    if (ld(g->stages.cmp_fade.cur) == 0) comp_process(&g->comp, CMP_OFF, comp_controls(g), L, R, n);

    float rg[MAX_BLOCK], ML[MAX_BLOCK], MR[MAX_BLOCK];
    const int route_t = routing_key(g);
    // The first block of an engine starts in place, without a fade.
    if (ld(g->stages.routing_fade.cur) == 0) {
        st(g->stages.routing_fade.cur, route_t);
        g->stages.routing_fade.pos = 1.0f;
    }
    const int route = ld(g->stages.routing_fade.cur);
    // Settled routing: the curve stays 1, so the section's input is never blended back.
    const bool blend = route != route_t || g->stages.routing_fade.pos < 1.0f;
    xf_run(&g->stages.routing_fade, route_t, n, 1.0f / (0.03f * static_cast<float>(g->sr)), rg);
    if (blend) copy2(ML, MR, L, R, n);

    const float sr = static_cast<float>(g->sr);
    const int dhold = sel_trunc((clampf(par(g, P_DLY_TIME), 0.0f, 5.0f) + 0.3f) * sr);
    const int rhold = sel_trunc((clampf(par(g, P_REV_PRE), 0.0f, 0.3f) + 0.4f) * sr);

    if (route == ROUTE_KEY_PARALLEL) {
        copy2(g->stages.delay_l, g->stages.delay_r, L, R, n);
        copy2(g->stages.reverb_l, g->stages.reverb_r, L, R, n);
        spill_block(g, &g->stages.delay_tail, k.dly, g->stages.delay_l, g->stages.delay_r, n, 1, 0, 30.0f, 30.0f, dhold, rg);
        spill_block(g, &g->stages.reverb_tail, k.rev, g->stages.reverb_l, g->stages.reverb_r, n, 1, 1, 80.0f, 80.0f, rhold, rg);
        parallel_mix(g, k, L, R, n, ramp);
    } else {
        spill_block(g, &g->stages.delay_tail, k.dly, L, R, n, 0, 0, 30.0f, 30.0f, dhold, rg);
        spill_block(g, &g->stages.reverb_tail, k.rev, L, R, n, 0, 1, 80.0f, 80.0f, rhold, rg);
    }

    // An empty block blends nothing.
    if (blend && n > 0 && (rg[0] < 1.0f || rg[n - 1] < 1.0f)) {
        for (int i = 0; i < n; i++) {
            L[i] = ML[i] + (L[i] - ML[i]) * rg[i];
            R[i] = MR[i] + (R[i] - MR[i]) * rg[i];
        }
    }
}

void stage_settle(Eng *g)
{
    const StageKeys k = stage_keys(g);
    XF *const fades[3] = {&g->stages.cmp_fade, &g->stages.amp_fade, &g->stages.mod_fade};
    const int keys[3] = {k.cmp, k.amp, k.mod};
    for (int s = 0; s < 3; s++) {
        // A stage that runs is fully in; an off stage's position has no meaning.
        st(fades[s]->cur, keys[s]);
        fades[s]->pos = keys[s] != 0 ? 1.0f : 0.0f;
    }
    comp_settle(&g->comp, comp_controls(g));
    mod_settle(&g->mod, mod_controls(g));

    const int route = routing_key(g);
    st(g->stages.routing_fade.cur, route);
    g->stages.routing_fade.pos = 1.0f;
    const int wet_only = route == ROUTE_KEY_PARALLEL ? 1 : 0;
    const ParallelTargets t = parallel_targets(g, k);
    g->stages.parallel_dry = t.dry;
    g->stages.delay_gain = t.gain_a;
    g->stages.reverb_gain = t.gain_b;
    g->stages.spread = t.spread;

    spill_settle(&g->stages.delay_tail, k.dly);
    spill_settle(&g->stages.reverb_tail, k.rev);
    dly_settle(&g->dly, dly_controls(g), wet_only);
    rv_settle(&g->reverb, wet_only, rev_controls(g));
}
