// The middle of every block: the three switched stages, then delay and reverb in
// series or in parallel behind the routing crossfade.
#pragma once

#include "core/spill.h"
#include "core/xfade.h"
#include "vemo.h"

struct Chain;
struct RestProbe;
struct DlyControls;
struct RevControls;

// The switching around the stages: their crossfades, the routing crossfade, the parallel
// placement's smoothers, the tails of the delay and the reverb, and the block buffers they share.
struct StageSwitch {
    XF cmp_fade, amp_fade, mod_fade, routing_fade;
    float parallel_dry, delay_gain, reverb_gain, spread;  // the parallel placement's smoothers
    Spill delay_tail, reverb_tail;
    alignas(16) float fade_gain[VEMO_MAX_BLOCK];   // per-sample crossfade gain of a stage or a tail
    alignas(16) float tail_input[VEMO_MAX_BLOCK];  // per-sample input fade of a tail's effect
    alignas(16) float stage_in_l[VEMO_MAX_BLOCK], stage_in_r[VEMO_MAX_BLOCK];  // a stage's input
    alignas(16) float delay_l[VEMO_MAX_BLOCK], delay_r[VEMO_MAX_BLOCK];    // parallel: the delay's wet
    alignas(16) float reverb_l[VEMO_MAX_BLOCK], reverb_r[VEMO_MAX_BLOCK];  // parallel: the reverb's wet
};

// Every field at its start value: the parallel placement at unity, every crossfade and tail off.
void stage_switch_init(StageSwitch *s);

// Every tail silent and off: nothing spills, the next start of an effect begins afresh.
void stage_switch_clear(StageSwitch *s);

// A stage's key: which type (and variant) runs. The amp's is type * 8 + cabinet, plus
// AMP_KEY_STUDIO in studio quality, plus for CAB_IR the response's generation times
// AMP_KEY_IR_GENERATION (a new response is a new key, so it comes in through the crossfade); the
// delay's type * 8 + mode.
struct StageKeys {
    int cmp, amp, mod, dly, rev;
};
constexpr int AMP_KEY_STUDIO = 64;
constexpr int AMP_KEY_IR_GENERATION = 256;
constexpr int AMP_IR_GENERATIONS = 1 << 20;  // generations wrap: keys stay far from overflow

// Under the lock, before the amp stage runs key `amp_key`: the pending response becomes the running
// one when the stage does not run CAB_IR, or runs the pending response's generation.
void stage_ir_take(Chain *c, int amp_key);

// Frames the chain delays the signal by at low frequencies with the amp key `amp_key` running: the
// studio amp's oversampling filters (a fraction of a millisecond), else 0.
float chain_latency(const Chain *c, int amp_key);

// The delay's controls in the current parameter block.
DlyControls dly_controls(const Chain *c);

// Studio quality asked for in the current parameter block: the units' refinements beyond the
// reference behaviour.
bool studio_quality(const Chain *c);

// Keys of the current parameter block; a type outside its family reads as off.
StageKeys stage_keys(const Chain *c);

// The reverb's controls in the current parameter block.
RevControls rev_controls(const Chain *c);

// Parallel placement: adds the delay's (AL, AR) and the reverb's (BL, BR) wet signals
// to the dry block by the smoothed balance, spread and dry level.
void parallel_mix(Chain *c, const StageKeys &k, float *L, float *R, int n, float ramp);

// Ends every stage crossfade, the routing crossfade and the tails' fades, and places the stages'
// smoothers at their targets (see chain_settle in chain.h).
void stage_settle(Chain *c);

// ramp: the 12 ms one-pole coefficient of the block.
void stage_section(Chain *c, float *L, float *R, int n, float ramp);

// Studio quality, with every stage's running key its target and of a kind whose idle state can be
// moved on exactly: no chorus, ensemble, vibrato or glitch, no pitch shifter, no IR cabinet.
bool stage_may_idle(const Chain *c);

// The gate's and every running stage's state, and the switching around them, for a rest probe.
void stage_rest(const Chain *c, RestProbe *p);

// Moves what runs on by itself in the running stages (oscillators, counters) on by n samples, as
// n samples of silence through them would have.
void stage_idle(Chain *c, int n);
