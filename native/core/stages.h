// The middle of every block: the three switched stages, then delay and reverb in
// series or in parallel behind the routing crossfade.
#pragma once

struct Eng;
struct DlyControls;
struct RevControls;

struct StageKeys {
    int cmp, amp, mod, dly, rev;
};

// The delay's controls in the current parameter block.
DlyControls dly_controls(const Eng *g);

// Keys of the current parameter block; a type outside its family reads as off.
StageKeys stage_keys(const Eng *g);

// The reverb's controls in the current parameter block.
RevControls rev_controls(const Eng *g);

// Parallel placement: adds the delay's (AL, AR) and the reverb's (BL, BR) wet signals
// to the dry block by the smoothed balance, spread and dry level.
void parallel_mix(Eng *g, const StageKeys &k, float *L, float *R, int n, float ramp);

// Ends every stage crossfade, the routing crossfade and the tails' fades, and places the stages'
// smoothers at their targets (see settle in engine.h).
void stage_settle(Eng *g);

// ramp: the 12 ms one-pole coefficient of the block.
void stage_section(Eng *g, float *L, float *R, int n, float ramp);
