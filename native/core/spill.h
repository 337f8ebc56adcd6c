// Tail logic around the delay and the reverb: input fades, output crossfades on a
// key change, and the spill of a switched-off effect until it is quiet.
#pragma once

#include "core/xfade.h"

struct Chain;

struct Spill {
    XF xf;       // key running and its output crossfade
    float pin;   // input fade position 0..1, before the S-curve
    float tg;    // tail gain; below 1 only while an over-long spill fades out
    int quiet;   // samples of uninterrupted quiet during a spill
    int tail_n;  // samples since the spill began
};

// Runs the delay (is_rev 0) or the reverb (is_rev 1) with key `target` (0 off) on n <= MAX_BLOCK
// frames in place. With wet_only the result is the effect alone; gate scales what enters the
// effect. in_ms, x_ms: input fade and output crossfade times; hold: samples of quiet after which
// a spilling tail ends.
void spill_block(Chain *c, Spill *s, int target, float *L, float *R, int n, int wet_only, int is_rev,
                 float in_ms, float x_ms, int hold, const float *gate);

// Off and silent: no key runs, nothing spills.
void spill_clear(Spill *s);

// Ends every fade at once: key `target` (0 off) runs from the next block with its input and output
// fully in. A tail already spilling after a switch-off rings on, its input fully faded out.
void spill_settle(Spill *s, int target);
