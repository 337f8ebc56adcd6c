/*
 * Runs a block through compressor, amp and modulation, then through delay and reverb in series or
 * side by side, and hides changes of type behind crossfades. stage_keys turns the parameters into
 * integer keys; these are the targets, while each crossfade holds the key that runs, and
 * stage_section moves one towards the other. The state and the scratch buffers sit in the chain's
 * StageSwitch, and one stage after another reuses the same buffers. stage_settle jumps straight to
 * the targets, and the idle functions at the end advance the stages without processing audio.
 */
#include "core/stages.h"

#include <cmath>
#include <cstring>

#include "dsp/curves.h"
#include "core/chain.h"
#include "effects/amp.h"
#include "effects/compressor.h"
#include "effects/delay.h"
#include "effects/modulation.h"
#include "effects/reverb.h"
#include "core/spill.h"

namespace {

// A selector truncated toward zero; outside [lo, hi] the stage is off.
int type_in(const Chain *c, int index, int hi)
{
    // Out of range means off, not the nearest type: with hi = 4, a value of 3.9 gives 3 and 5
    // gives 0.
    const int t = sel_trunc(par(c, index));
    return t >= 0 && t <= hi ? t : 0;
}

// n counts frames and must not be negative, since it is converted to an unsigned size; source and
// destination must not overlap.
void copy2(float *dl, float *dr, const float *L, const float *R, int n)
{
    memcpy(dl, L, sizeof(float) * static_cast<size_t>(n));
    memcpy(dr, R, sizeof(float) * static_cast<size_t>(n));
}

// The keys start at 1 because a routing key of 0 marks an engine that has not run a block yet;
// stage_section tests for it.
enum { ROUTE_KEY_SERIAL = 1, ROUTE_KEY_PARALLEL = 2 };

// Targets of the parallel placement's smoothers: dry level, delay and reverb gains, spread.
struct ParallelTargets {
    float dry, gain_a, gain_b, spread;
};

ParallelTargets parallel_targets(const Chain *c, const StageKeys &k)
{
    // An effect that is off asks for a full dry level, so the smaller of the two values below
    // comes from the effects that are on.
    const float dry_d = k.dly != 0 ? dry_of(knob(par(c, P_DLY_MIX), 0.0f, 1.0f)) : 1.0f;
    const float dry_r = k.rev != 0 ? dry_of(knob(par(c, P_REV_MIX), 0.0f, 1.0f)) : 1.0f;
    const float b = knob(par(c, P_BALANCE), 0.0f, 1.0f);
    // A balance of 0.5 leaves both effects at 1. At 0.25 the delay stays at 1 (1.5, capped) and
    // the reverb falls to 0.5; at 1 the delay is silent.
    return {fminf(dry_d, dry_r), fminf(1.0f, 2.0f * (1.0f - b)), fminf(1.0f, 2.0f * b),
            knob(par(c, P_SPREAD), 0.0f, 1.0f)};
}

// This and the other control builders fill their struct by position, so the order has to match the
// struct's fields; swapped floats would still compile.
CompControls comp_controls(const Chain *c)
{
    return {par(c, P_CMP_THR),    par(c, P_CMP_RATIO), par(c, P_CMP_ATK),  par(c, P_CMP_REL),
            par(c, P_CMP_MAKEUP), par(c, P_CMP_MIX),   par(c, P_CMP_SWELL)};
}

AmpControls amp_controls(const Chain *c)
{
    return {par(c, P_AMP_GAIN), par(c, P_AMP_BASS), par(c, P_AMP_MID), par(c, P_AMP_TREBLE), par(c, P_AMP_LEVEL)};
}

ModControls mod_controls(const Chain *c)
{
    return {par(c, P_MOD_RATE), par(c, P_MOD_DEPTH), par(c, P_MOD_COLOR), par(c, P_MOD_MIX)};
}

int routing_key(const Chain *c)
{
    return sel_trunc(par(c, P_ROUTING)) == ROUTING_PARALLEL ? ROUTE_KEY_PARALLEL : ROUTE_KEY_SERIAL;
}

}  // namespace

DlyControls dly_controls(const Chain *c)
{
    return {par(c, P_DLY_TIME),  par(c, P_DLY_FB),       par(c, P_DLY_MIX),      par(c, P_DLY_WIDTH),
            par(c, P_DLY_HICUT), par(c, P_DLY_LOCUT),    par(c, P_DLY_MODDEPTH), par(c, P_DLY_MODRATE),
            par(c, P_DLY_COLOR)};
}

RevControls rev_controls(const Chain *c)
{
    return {par(c, P_REV_DECAY), par(c, P_REV_PRE), par(c, P_REV_DAMP), par(c, P_REV_LOCUT),
            par(c, P_REV_MOD),   par(c, P_REV_COLOR), par(c, P_REV_MIX)};
}

void stage_switch_init(StageSwitch *s)
{
    s->parallel_dry = 1.0f;
    s->delay_gain = 1.0f;
    s->reverb_gain = 1.0f;
    s->spread = 0.0f;
    // Key 0 on the routing fade makes the first block adopt its routing without a fade.
    for (XF *fade : {&s->cmp_fade, &s->amp_fade, &s->mod_fade, &s->routing_fade}) {
        st(fade->cur, 0);
        fade->pos = 0.0f;
    }
    spill_clear(&s->delay_tail);
    spill_clear(&s->reverb_tail);
}

// Leaves the stage crossfades, the routing and the parallel smoothers as they are, unlike
// stage_switch_init.
void stage_switch_clear(StageSwitch *s)
{
    spill_clear(&s->delay_tail);
    spill_clear(&s->reverb_tail);
}

void parallel_mix(Chain *c, const StageKeys &k, float *L, float *R, int n, float ramp)
{
    const ParallelTargets t = parallel_targets(c, k);
    const float dry_t = t.dry, ga_t = t.gain_a, gb_t = t.gain_b, sp_t = t.spread;
    float pd = c->stages.parallel_dry, ga = c->stages.delay_gain, gb = c->stages.reverb_gain, sp = c->stages.spread;
    const float *AL = c->stages.delay_l, *AR = c->stages.delay_r, *BL = c->stages.reverb_l, *BR = c->stages.reverb_r;
    // Each smoother covers the fraction ramp of its remaining distance per sample: from 1 towards
    // 0 with ramp 0.25 it passes 0.75, then 0.5625. The values are stored back after the loop so
    // the next block continues without a step.
    for (int i = 0; i < n; i++) {
        pd += (dry_t - pd) * ramp;
        ga += (ga_t - ga) * ramp;
        gb += (gb_t - gb) * ramp;
        sp += (sp_t - sp) * ramp;
        // Spread moves one channel over instead of dropping it: at 1 the delay's two channels are
        // summed on the left and the reverb's on the right.
        const float al = AL[i] + sp * AR[i];
        const float ar = (1.0f - sp) * AR[i];
        const float bl = (1.0f - sp) * BL[i];
        const float br = BR[i] + sp * BL[i];
        L[i] = L[i] * pd + al * ga + bl * gb;
        R[i] = R[i] * pd + ar * ga + br * gb;
    }
    c->stages.parallel_dry = pd;
    c->stages.delay_gain = ga;
    c->stages.reverb_gain = gb;
    c->stages.spread = sp;
}

bool studio_quality(const Chain *c) { return sel_trunc(par(c, P_QUALITY)) == QUALITY_STUDIO; }

StageKeys stage_keys(const Chain *c)
{
    StageKeys k;
    k.cmp = type_in(c, P_CMP_TYPE, CMP_SWELL);
    const int amp = type_in(c, P_AMP_TYPE, AMP_LOFI);
    const int cab = sel_trunc(clampf(par(c, P_AMP_CAB), 0.0f, static_cast<float>(CAB_IR)));
    // Type 3 with cabinet 5 gives 29. Studio quality makes it 93, and an impulse response of
    // generation 2 makes it 605, from which the parts can be read back: 605 / 256 = 2, 605 % 64 =
    // 29, 29 / 8 = 3 and 29 % 8 = 5.
    k.amp = amp == 0 ? 0 : amp * 8 + cab;
    if (amp != 0 && cab == CAB_IR) k.amp += ld(c->ir.generation) * AMP_KEY_IR_GENERATION;
    // Studio quality is a key of its own: a change of quality crossfades the amp like a change of
    // type. LoFi has no shaper to oversample and runs the same in both.
    if (amp != 0 && amp != AMP_LOFI && studio_quality(c)) k.amp += AMP_KEY_STUDIO;
    k.mod = type_in(c, P_MOD_TYPE, MOD_GLITCH);
    const int dly = type_in(c, P_DLY_TYPE, DLY_SHIMMER);
    // The dual delay ignores the mode, so its key holds 0 there and turning the mode control
    // starts no crossfade.
    const int mode = dly == DLY_DUAL ? 0 : sel_trunc(clampf(par(c, P_DLY_MODE), 0.0f, 2.0f));
    k.dly = dly == 0 ? 0 : dly * 8 + mode;
    k.rev = type_in(c, P_REV_TYPE, REV_BLOOM);
    return k;
}

float chain_latency(const Chain *c, int amp_key)
{
    // The remainder by 64 removes the studio flag and the generation together, because 256 is a
    // multiple of 64.
    return amp_latency(&c->amp, amp_key % AMP_KEY_STUDIO / 8, (amp_key & AMP_KEY_STUDIO) != 0);
}

void stage_ir_take(Chain *c, int amp_key)
{
    IrSlots &ir = c->ir;
    if (!ir.pending) return;
    const int generation = ld(ir.generation);
    // While an older response is still running, the new one waits: replacing it now would change
    // the sound in the middle of the fade-out. Once the crossfade has moved to the new
    // generation's key, this test lets it through.
    if (amp_key % 8 == CAB_IR && amp_key / AMP_KEY_IR_GENERATION != generation) return;
    ir.retired = ir.running;  // empty: the call that handed in the pending response freed it
    ir.running = ir.pending;
    ir.pending = nullptr;
    // Makes ir_block reset the new response before its first block.
    ir.ran = false;
}

namespace {

// The amp's CAB_IR cabinet on the amp's output; a response that did not run in the last block
// starts from silence, not from the input it last heard.
void ir_block(Chain *c, float *L, float *R, int n)
{
    IrConv *conv = c->ir.running;
    // With no response loaded the amp's output passes unchanged.
    if (!conv) return;
    if (!c->ir.ran) ir_conv_reset(conv);
    ir_conv_process(conv, L, R, n);
    c->ir.ran = true;
}

}  // namespace

void stage_section(Chain *c, float *L, float *R, int n, float ramp)
{
    const StageKeys k = stage_keys(c);

    // Compressor, amp, modulation: each fades out to its input, switches, fades in.
    struct {
        XF *x;
        int key;
        float ms;
    } stages[3] = {{&c->stages.cmp_fade, k.cmp, 10.0f}, {&c->stages.amp_fade, k.amp, 10.0f}, {&c->stages.mod_fade, k.mod, 25.0f}};
    for (int s = 0; s < 3; s++) {
        // Read before xf_run, which may switch the key during this block; the audio below still
        // belongs to the old one.
        const int run = ld(stages[s].x->cur);
        if (s == 1) stage_ir_take(c, run);
        // Off and staying off: nothing fades (an off crossfade's position has no meaning).
        if (run != 0 || stages[s].key != 0) xf_run(stages[s].x, stages[s].key, n, xf_step(c->sr, stages[s].ms), c->stages.fade_gain);
        // Records the gap in which the response did not run, so that its next block starts with a
        // reset.
        if (s == 1 && (run == 0 || run % 8 != CAB_IR)) c->ir.ran = false;
        if (run == 0) {
            if (s == 2) mod_process(&c->mod, MOD_OFF, false, mod_controls(c), L, R, n);
            continue;
        }
        // The stages work in place, so their input is kept for xf_mix to fade against.
        copy2(c->stages.stage_in_l, c->stages.stage_in_r, L, R, n);
        if (s == 0)
            comp_process(&c->comp, run, studio_quality(c), comp_controls(c), L, R, n);
        else if (s == 1) {
            amp_process(&c->amp, run % AMP_KEY_STUDIO / 8, run % 8, (run & AMP_KEY_STUDIO) != 0, amp_controls(c), L, R, n);
            if (run % 8 == CAB_IR) ir_block(c, L, R, n);
        } else
            mod_process(&c->mod, run, studio_quality(c), mod_controls(c), L, R, n);
        xf_mix(c->stages.fade_gain, c->stages.stage_in_l, c->stages.stage_in_r, L, R, n);
    }
    // Tests the key again after the fade has moved, so a block in which the compressor reached off
    // makes this call as well.
    if (ld(c->stages.cmp_fade.cur) == 0) comp_process(&c->comp, CMP_OFF, false, comp_controls(c), L, R, n);

    // Separate buffers are needed here: spill_block overwrites the shared fade_gain and stage_in
    // buffers while this curve and this copy are still in use.
    float rg[MAX_BLOCK], ML[MAX_BLOCK], MR[MAX_BLOCK];
    const int route_t = routing_key(c);
    // The first block of an engine starts in place, without a fade.
    if (ld(c->stages.routing_fade.cur) == 0) {
        st(c->stages.routing_fade.cur, route_t);
        c->stages.routing_fade.pos = 1.0f;
    }
    const int route = ld(c->stages.routing_fade.cur);
    // Settled routing: the curve stays 1, so the section's input is never blended back.
    const bool blend = route != route_t || c->stages.routing_fade.pos < 1.0f;
    xf_run(&c->stages.routing_fade, route_t, n, 1.0f / (0.03f * static_cast<float>(c->sr)), rg);
    if (blend) copy2(ML, MR, L, R, n);

    const float sr = static_cast<float>(c->sr);
    // The quiet has to outlast the gap between two repeats, or a tail would be ended before its
    // next echo. A delay of 0.375 s at 48000 Hz waits about 32400 samples.
    const int dhold = sel_trunc((clampf(par(c, P_DLY_TIME), 0.0f, 5.0f) + 0.3f) * sr);
    const int rhold = sel_trunc((clampf(par(c, P_REV_PRE), 0.0f, 0.3f) + 0.4f) * sr);

    if (route == ROUTE_KEY_PARALLEL) {
        // Both effects get the same input, and L and R keep the dry signal for parallel_mix.
        copy2(c->stages.delay_l, c->stages.delay_r, L, R, n);
        copy2(c->stages.reverb_l, c->stages.reverb_r, L, R, n);
        spill_block(c, &c->stages.delay_tail, k.dly, c->stages.delay_l, c->stages.delay_r, n, 1, 0, 30.0f, 30.0f, dhold, rg);
        spill_block(c, &c->stages.reverb_tail, k.rev, c->stages.reverb_l, c->stages.reverb_r, n, 1, 1, 80.0f, 80.0f, rhold, rg);
        parallel_mix(c, k, L, R, n, ramp);
    } else {
        // In series the reverb hears the delay's output, including a delay tail that is still
        // ringing out. The routing curve rg also scales what enters each effect.
        spill_block(c, &c->stages.delay_tail, k.dly, L, R, n, 0, 0, 30.0f, 30.0f, dhold, rg);
        spill_block(c, &c->stages.reverb_tail, k.rev, L, R, n, 0, 1, 80.0f, 80.0f, rhold, rg);
    }

    // An empty block blends nothing.
    if (blend && n > 0 && (rg[0] < 1.0f || rg[n - 1] < 1.0f)) {
        for (int i = 0; i < n; i++) {
            L[i] = ML[i] + (L[i] - ML[i]) * rg[i];
            R[i] = MR[i] + (R[i] - MR[i]) * rg[i];
        }
    }
}

void stage_settle(Chain *c)
{
    const StageKeys k = stage_keys(c);
    XF *const fades[3] = {&c->stages.cmp_fade, &c->stages.amp_fade, &c->stages.mod_fade};
    const int keys[3] = {k.cmp, k.amp, k.mod};
    for (int s = 0; s < 3; s++) {
        // A stage that runs is fully in; an off stage's position has no meaning.
        st(fades[s]->cur, keys[s]);
        fades[s]->pos = keys[s] != 0 ? 1.0f : 0.0f;
    }
    // The amp fade already stands at its target, so a pending response is taken at once instead of
    // waiting for a crossfade.
    stage_ir_take(c, k.amp);
    comp_settle(&c->comp, comp_controls(c));
    amp_settle(&c->amp, amp_controls(c));
    mod_settle(&c->mod, mod_controls(c));

    const int route = routing_key(c);
    st(c->stages.routing_fade.cur, route);
    c->stages.routing_fade.pos = 1.0f;
    const int wet_only = route == ROUTE_KEY_PARALLEL ? 1 : 0;
    const ParallelTargets t = parallel_targets(c, k);
    // With the smoothers on their targets, the next parallel_mix has no distance left to cover.
    c->stages.parallel_dry = t.dry;
    c->stages.delay_gain = t.gain_a;
    c->stages.reverb_gain = t.gain_b;
    c->stages.spread = t.spread;

    spill_settle(&c->stages.delay_tail, k.dly);
    spill_settle(&c->stages.reverb_tail, k.rev);
    dly_settle(&c->dly, dly_controls(c), wet_only);
    rv_settle(&c->reverb, wet_only, rev_controls(c));
}

bool stage_may_idle(const Chain *c)
{
    if (!studio_quality(c)) return false;
    const StageKeys k = stage_keys(c);
    // The local name hides the st() store helper inside this function.
    const StageSwitch &st = c->stages;
    const bool settled = ld(st.cmp_fade.cur) == k.cmp && ld(st.amp_fade.cur) == k.amp && ld(st.mod_fade.cur) == k.mod &&
                         ld(st.delay_tail.xf.cur) == k.dly && ld(st.reverb_tail.xf.cur) == k.rev;
    return settled && mod_may_idle(k.mod) && !(k.amp != 0 && k.amp % 8 == CAB_IR) && k.dly / 8 != DLY_SHIMMER &&
           k.rev != REV_SHIMMER;
}

void stage_rest(const Chain *c, RestProbe *p)
{
    const StageSwitch &st = c->stages;
    for (const XF *fade : {&st.cmp_fade, &st.amp_fade, &st.mod_fade, &st.routing_fade}) {
        rest_value(p, ld(fade->cur));
        rest_value(p, fade->pos);
    }
    // The counts passed with these arrays are their lengths and have to change along with them.
    const float parallel[] = {st.parallel_dry, st.delay_gain, st.reverb_gain, st.spread};
    rest_values(p, parallel, 4);
    for (const Spill *tail : {&st.delay_tail, &st.reverb_tail}) {
        const float fades[] = {tail->xf.pos, tail->pin, tail->tg};
        rest_values(p, fades, 3);
        rest_value(p, ld(tail->xf.cur));
        rest_value(p, tail->quiet);
        rest_value(p, tail->tail_n);
    }
    gate_rest(&c->gate, p);
    comp_rest(&c->comp, p);
    amp_rest(&c->amp, p);
    mod_rest(&c->mod, p);
    // An effect that does not run stands still, whatever its lines still hold.
    if (ld(st.delay_tail.xf.cur) != 0) dly_rest(&c->dly, p);
    if (ld(st.reverb_tail.xf.cur) != 0) rv_rest(&c->reverb, p);
}

void stage_idle(Chain *c, int n)
{
    // Uses the target keys in place of the running ones, which is correct only while the two
    // agree, as stage_may_idle requires.
    const StageKeys k = stage_keys(c);
    if (k.amp != 0) amp_idle(&c->amp, k.amp % AMP_KEY_STUDIO / 8, amp_controls(c), n);
    // Called for an off modulation too, just as stage_section keeps calling mod_process with
    // MOD_OFF.
    mod_idle(&c->mod, k.mod, mod_controls(c), n);
    if (k.dly != 0) dly_idle(&c->dly, k.dly / 8, dly_controls(c), n);
    if (k.rev != 0) rv_idle(&c->reverb, k.rev, n);
}
