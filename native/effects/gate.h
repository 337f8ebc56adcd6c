// Stereo-linked noise gate keyed from the chain's input: hysteresis, hold, attack, release, range.
#pragma once

#include <atomic>
#include "dsp/rest.h"

// The gate's controls as the parameter block holds them, read once per block.
struct GateControls {
    float on, thr_db, hyst_db, hold_s, attack_s, release_s, range_db;
};

struct Gate {
    float sample_rate;
    int running;     // processing: switched on, or fading open after being switched off
    float env;       // peak follower of the key, linear
    float gain;      // gain applied to both channels, range floor..1
    int open;        // the key has been above the opening level and not yet below the closing
                     // level for the hold time
    int hold_left;   // samples of hold left while the key is under the closing level
    std::atomic<float> open_meter;  // 1 open (or holding), 0 closing or closed; the status reads it
    std::atomic<float> gain_db;     // gain at the end of the last block, dB (<= 0)
};

// Off, open, at rest.
void gate_init(Gate *g, int sr);

// After a non-finite block: the key follower at rest, the gate open.
void gate_reset(Gate *g);

// The gate at the state its controls ask for with no input: open while switched on, at rest off.
void gate_settle(Gate *g, const GateControls &k);

// The gate's state for a rest probe (see dsp/rest.h); nothing of it moves on by itself.
void gate_rest(const Gate *g, RestProbe *p);

// Gates n samples of L and R in place, keyed from key_l and key_r (the input before the chain).
// Switched off, it does nothing at all; switched off while closed, it opens over 10 ms first.
void gate_process(Gate *g, const GateControls &k, const float *key_l, const float *key_r, float *L, float *R,
                  int n);
