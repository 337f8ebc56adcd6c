// Amp voicings with tone stack and speaker cabinet.
#pragma once

#include "dsp/biquad.h"

// The amp's controls as the parameter block holds them, read once per block.
struct AmpControls {
    float drive;   // 0..1 (P_AMP_GAIN)
    float bass;    // 0..1, 0.5 flat
    float mid;     // 0..1, 0.5 flat
    float treble;  // 0..1, 0.5 flat
    float level;   // output factor
};

constexpr int AMP_CAB_SECTIONS = 4;

// Two-channel filter states are {left, right}.
struct Amp {
    float sample_rate;
    Biquad mid_boost;                     // peak before the gain of crunch and lead
    Biquad bass, mid, treble;             // tone stack
    Biquad cabinet[AMP_CAB_SECTIONS];     // the selected cabinet's sections
    float input_hp[2];                    // input high-pass
    float post_lp[2];                     // low-pass after the first shaper (crunch, lead)
    float post_hp[2];                     // 200 Hz high-pass after the first shaper (lead)
    float dc_block[2];                    // DC blocker after the shapers
    float lofi_hold[2];                   // value the LoFi sample-and-hold repeats
    int lofi_count;                       // samples since the LoFi captured it
};

void amp_init(Amp *a, int sr);

// After a non-finite block: filter states silenced; the LoFi hold kept unless it is non-finite.
void amp_reset(Amp *a);

// Processes n frames in place with the AMP_* type `type` and cabinet `cab` (1..4; any other
// value runs no cabinet). AMP_OFF leaves the buffers and the state untouched.
void amp_process(Amp *a, int type, int cab, const AmpControls &k, float *L, float *R, int n);
