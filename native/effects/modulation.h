// Modulation stage: chorus, ensemble, flanger, phaser, tremolo, auto-pan, vibrato, glitch.
#pragma once

#include <cstdint>

#include "effects/glitch.h"
#include "dsp/rest.h"

constexpr uint32_t MOD_SIZE = 4096;  // modulation lines, per channel
static_assert((MOD_SIZE & (MOD_SIZE - 1)) == 0);

// The stage's controls as the parameter block holds them, read once per block.
struct ModControls {
    float rate_hz, depth, color, mix;
};

struct Modulation {
    float sample_rate;
    float *line_l, *line_r;  // MOD_SIZE each: the stage's recent input (the flanger's with its feedback)
    uint32_t line_pos;       // next write index
    double lfo_phase;        // cycles, 0..1; runs on across type changes
    double lfo2_phase;       // the ensemble's second LFO
    float mix, depth;        // smoothed toward the controls, 0..1
    float color;             // studio quality: the colour as it glides toward the control
    float voice_delay[2][3];  // chorus voices per channel, samples; 0 after a type change (snaps)
    float voice_step[2][3];   // their glide per sample toward the next target
    double phaser_in[2][6], phaser_out[2][6];  // each section's previous input and output (in double)
    double phaser_last[2];                     // the last section's output, fed back
    float allpass_coef[2];                     // the phaser's sections, left and right
    float drift, drift_target;  // the vibrato's random sweep, -1..1
    int drift_wait;             // samples until the next drift target
    int type;                   // type of the previous call; 0 after off
    uint32_t noise;             // generator of the vibrato's drift and the glitch's draws
    Glitch glitch;
};

// Allocates the lines and the glitch's rings (silent) and sets the starting state; false when
// out of memory (mod_free releases what was allocated).
bool mod_alloc(Modulation *mod, int sr);
void mod_free(Modulation *mod);

// Tails: the lines silenced.
void mod_clear(Modulation *mod);

// After a non-finite block, with mod_clear: the phaser's sections and the glitch's rings at rest.
void mod_reset(Modulation *mod);

// Places the depth and mix smoothers (the glitch's mix included) and the colour's glide at the
// controls' values.
void mod_settle(Modulation *mod, const ModControls &k);

// True when type `type` keeps no state that follows its oscillator sample by sample (chorus and
// ensemble voices glide between targets, the vibrato's drift and the glitch draw random numbers):
// such a stage at rest can be skipped with mod_idle moving its oscillator on.
bool mod_may_idle(int type);

// The stage's state for a rest probe (see dsp/rest.h): its line, smoothers, voices, the phaser's
// sections and the generators; the oscillator phase moves on by itself (mod_idle), and the
// phaser's coefficients are taken again at each block's first sample.
void mod_rest(const Modulation *mod, RestProbe *p);

// Moves the oscillator and the lines' write index on by n samples of type `type` (one
// mod_may_idle allows), bit for bit.
void mod_idle(Modulation *mod, int type, const ModControls &k, int n);

// Processes n samples in place with the MOD_* type `type`. Every type, off (MOD_OFF)
// included, keeps the modulation lines fed; off also resets the type and glitch-event
// markers and leaves the audio untouched. A type other than the previous call's clears
// the phaser, chorus-voice and glitch-slice state. Any value outside MOD_* runs as auto-pan.
// In studio quality the colour (the stereo spread, feedback or LFO shape it sets) glides; a type
// starts on its colour.
void mod_process(Modulation *mod, int type, bool studio, const ModControls &k, float *L, float *R, int n);
