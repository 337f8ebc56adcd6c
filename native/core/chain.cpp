// One block of the chain: the frame's input side, the stages (or the full bypass), the guard
// against a block that is not audio, the frame's output side.
#include "core/chain.h"

#include <cmath>
#include <cstring>

#include "core/param_table.h"
#include "dsp/curves.h"
#include "dsp/onepole.h"
#include "dsp/scan.h"

namespace {

// True when every sample of the block is audio: finite and within VEMO_ABSURD_LEVEL. (Then the
// block's sum of L + R, accumulated in order, is finite too: 2048 samples of at most 1e5 cannot
// overflow.)
bool block_sane(const float *L, const float *R, int n) { return all_within(L, R, n, VEMO_ABSURD_LEVEL); }

// The tuner runs and silences the output.
bool tuner_muting(const Chain *c) { return sw_on(par(c, P_TUNER)) && sw_on(par(c, P_TUNER_MUTE)); }

FrameControls frame_controls(const Chain *c)
{
    return {par(c, P_ROUTE),  par(c, P_INGAIN), par(c, P_OUTGAIN),   par(c, P_ON),
            par(c, P_FREEZE), par(c, P_TRAILS), par(c, P_WIDTH_OUT), tuner_muting(c) ? 1.0f : 0.0f};
}

GateControls gate_controls(const Chain *c)
{
    return {par(c, P_GATE),     par(c, P_GATE_THR), par(c, P_GATE_HYST), par(c, P_GATE_HOLD),
            par(c, P_GATE_ATK), par(c, P_GATE_REL), par(c, P_GATE_RANGE)};
}

// The gate, the stages and the guard against a block that is not audio.
void run_stages(Chain *c, float *L, float *R, int n, float ramp)
{
    // The gate comes first, keyed from the input before the on/off amount.
    gate_process(&c->gate, gate_controls(c), c->frame.dry_l, c->frame.dry_r, L, R, n);
    stage_section(c, L, R, n, ramp);
    if (!block_sane(L, R, n)) {
        chain_reset(c);
        c->nan_resets.fetch_add(1, std::memory_order_relaxed);
        memset(L, 0, sizeof(float) * static_cast<size_t>(n));
        memset(R, 0, sizeof(float) * static_cast<size_t>(n));
    }
}

bool same_params(const Chain *c, const float *params)
{
    for (int i = 0; i < P_COUNT; i++) {
        const float v = par(c, i);
        if (memcmp(&v, &params[i], sizeof v) != 0) return false;
    }
    return true;
}

// Studio quality: true when the block is done here, skipped while idle (the stages' input is
// silent, so L, R stay silent) or run inside a watch for idling; false: the caller runs the stages.
bool idle_block(Chain *c, float *L, float *R, int n, float ramp)
{
    IdleWatch &w = c->idle;
    const bool was_idle = ld(w.idle) != 0;
    if (!was_idle && !studio_quality(c)) return false;
    const bool silent = idle_silent(L, R, n);
    if (was_idle) {
        // The same parameters keep the stages' keys, and nothing moves their fades while idle.
        if (silent && same_params(c, w.params)) {
            stage_idle(c, n);
            return true;
        }
        st(w.idle, 0);
        w.quiet_samples = 0;
        w.probe_wait = 0;
        return false;
    }
    if (!silent) {
        w.quiet_samples = 0;
        return false;
    }
    // A rest probe: the state before the block, the block, the state after it.
    const bool probing = w.quiet_samples > 0 && w.probe_wait <= 0 && stage_may_idle(c);
    if (probing) {
        rest_begin(&w.probe, false, IDLE_FLOOR);
        stage_rest(c, &w.probe);
    }
    run_stages(c, L, R, n, ramp);
    const bool quiet = all_within(L, R, n, IDLE_FLOOR);
    w.quiet_samples = quiet ? w.quiet_samples + (w.quiet_samples < (1 << 30) ? n : 0) : 0;
    if (w.probe_wait > 0) w.probe_wait -= n;  // a silence of hours must not run the count over
    if (probing) {
        w.probe_wait = static_cast<int>(IDLE_PROBE_EVERY_S * static_cast<float>(c->sr));
        rest_begin(&w.probe, true, IDLE_FLOOR);
        stage_rest(c, &w.probe);
        if (quiet && w.probe.still) {
            for (int i = 0; i < P_COUNT; i++) w.params[i] = par(c, i);
            st(w.idle, 1);
        }
    }
    return true;
}

}  // namespace

bool chain_alloc(Chain *c, int sr)
{
    c->sr = sr;
    bool ok = mod_alloc(&c->mod, sr);
    ok = dly_alloc(&c->dly, sr) && ok;
    ok = rv_alloc(&c->reverb, sr) && ok;
    if (!ok) return false;

    float defaults[P_COUNT];
    param_defaults(defaults);
    for (int i = 0; i < P_COUNT; i++) st(c->p[i], defaults[i]);
    frame_init(&c->frame, sr);
    stage_switch_init(&c->stages);
    comp_init(&c->comp, sr);
    amp_init(&c->amp, sr);
    gate_init(&c->gate, sr);
    tuner_init(&c->tuner, sr);
    idle_init(&c->idle);
    st(c->nan_resets, 0);
    return true;
}

void chain_free(Chain *c)
{
    mod_free(&c->mod);
    dly_free(&c->dly);
    rv_free(&c->reverb);
    for (IrConv *conv : {c->ir.running, c->ir.pending, c->ir.retired}) ir_conv_free(conv);
    c->ir.running = c->ir.pending = c->ir.retired = nullptr;
}

void chain_clear(Chain *c)
{
    idle_init(&c->idle);
    stage_switch_clear(&c->stages);
    dly_clear(&c->dly);
    mod_clear(&c->mod);
    rv_clear(&c->reverb);
}

void chain_reset(Chain *c)
{
    chain_clear(c);
    mod_reset(&c->mod);
    amp_reset(&c->amp);
    comp_reset(&c->comp);
    dly_reset(&c->dly);
    gate_reset(&c->gate);
    c->ir.ran = false;  // the response starts again from silence when it next runs
}

void chain_settle(Chain *c)
{
    idle_init(&c->idle);
    frame_settle(&c->frame, frame_controls(c));
    gate_settle(&c->gate, gate_controls(c));
    stage_settle(c);
}

void chain_block(Chain *c, float capture_fade_target, float *L, float *R, int n)
{
    const float sr = static_cast<float>(c->sr);
    const float ramp = smooth_step(0.012f, sr);
    const float freeze_ramp = smooth_step(0.03f, sr);
    const FrameControls k = frame_controls(c);

    frame_input(&c->frame, k, capture_fade_target, L, R, n);
    frame_on_freeze(&c->frame, k, ramp, freeze_ramp, L, R, n);
    // The tuner listens to the input whatever the chain does.
    tuner_process(&c->tuner, sw_on(par(c, P_TUNER)), knob(par(c, P_TUNER_REF), 400.0f, 480.0f), c->frame.dry_l,
                  c->frame.dry_r, n);

    if (frame_full_bypass(&c->frame, k)) {
        // The stages stand still; the tails are cleared once per bypass.
        if (!c->frame.bypass_cleared) {
            chain_clear(c);
            c->frame.bypass_cleared = 1;
        }
        memset(L, 0, sizeof(float) * static_cast<size_t>(n));
        memset(R, 0, sizeof(float) * static_cast<size_t>(n));
    } else {
        c->frame.bypass_cleared = 0;
        if (!idle_block(c, L, R, n, ramp)) run_stages(c, L, R, n, ramp);
    }

    frame_output(&c->frame, k, ramp, L, R, n);
}
