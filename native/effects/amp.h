// Amp voicings with tone stack and speaker cabinet.
#pragma once

#include "dsp/biquad.h"
#include "dsp/halfband.h"
#include "dsp/rest.h"

// The amp's controls as the parameter block holds them, read once per block.
struct AmpControls {
    float drive;   // 0..1 (P_AMP_GAIN)
    float bass;    // 0..1, 0.5 flat
    float mid;     // 0..1, 0.5 flat
    float treble;  // 0..1, 0.5 flat
    float level;   // output factor
};

constexpr int AMP_CAB_SECTIONS = 4;

// The studio path runs the shapers at 2^AMP_OS_STAGES times the sample rate.
constexpr int AMP_OS_STAGES = 2;
constexpr int AMP_OS_FACTOR = 1 << AMP_OS_STAGES;

// State only the studio path uses, cleared whenever it is switched on: the oversampler's stages
// (index 0 next to the sample rate), each shaper's previous input, and the filters between the
// shapers at the oversampled rate. Pairs are {left, right}.
struct AmpStudio {
    Halfband up[AMP_OS_STAGES], down[AMP_OS_STAGES];
    float shaper1_prev[2], shaper2_prev[2];
    float post_lp[2], post_hp[2];
};

// Studio quality: the continuous controls as they glide toward the parameter block's values.
struct AmpGlide {
    float drive, bass, mid, treble, level;
};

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
    AmpStudio studio;
    bool studio_on;                       // the last call ran the studio path
    AmpGlide glide;                       // studio: the controls in use, gliding to their targets
};

void amp_init(Amp *a, int sr);

// After a non-finite block: filter states (the studio path's too) silenced; the LoFi hold kept
// unless it is non-finite.
void amp_reset(Amp *a);

// Places the studio glides at the controls' values.
void amp_settle(Amp *a, const AmpControls &k);

// The amp's state for a rest probe (see dsp/rest.h): every filter, shaper and hold, and the
// glides; the LoFi's sample count moves on by itself (amp_idle).
void amp_rest(const Amp *a, RestProbe *p);

// Moves the LoFi's sample count on by n samples, as n samples of type `type` would have.
void amp_idle(Amp *a, int type, const AmpControls &k, int n);

// Processes n frames in place with the AMP_* type `type` and cabinet `cab` (1..4; any other
// value runs no cabinet). AMP_OFF leaves the buffers and the state untouched. `studio` runs the
// shapers oversampled and anti-aliased (LoFi has none and runs as it is), and lets the drive, the
// tone controls and the level glide to new values instead of jumping at the block's start; the
// state only one path uses starts from silence when that path is switched on.
void amp_process(Amp *a, int type, int cab, bool studio, const AmpControls &k, float *L, float *R, int n);

// What the path adds to the delay of type `type` at low frequencies, in samples at the sample rate:
// 0 for the exact path and for types without a shaper (off, LoFi).
float amp_latency(const Amp *a, int type, bool studio);
