// Stereo delay: digital, tape, analog, dual, reverse and shimmer, in three stereo modes.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/line.h"
#include "dsp/pitch.h"
#include "dsp/rest.h"

constexpr uint32_t DLY_SIZE = 262144;  // samples of each delay line, per channel
static_assert((DLY_SIZE & (DLY_SIZE - 1)) == 0, "the lines are read and written through a mask");

// The delay's controls as the parameter block holds them, read once per block.
struct DlyControls {
    float time_s, feedback, mix, width;
    float hicut_hz, locut_hz;  // the high cut is off at 19000 Hz and above, the low cut at 21 Hz and below
    float mod_depth, mod_rate_hz, color;
};

struct Delay {
    float sample_rate;
    // One-pole steps at this rate, worked out once: the times' 70 ms glide, the gains' and the
    // depth's 12 ms, and the studio controls' glide.
    float time_step, gain_step, control_step;
    float *line_l, *line_r;  // DLY_SIZE samples each
    uint32_t write_pos;      // index of the next write into both lines
    // Read delays the 70 ms glide has reached, left and right, in samples; below 0 the next block
    // starts at its targets. The status reads the left one.
    std::atomic<float> time_now[2];
    double mod_phase, flutter_phase, wow_phase;  // oscillators, in cycles
    float mod_depth;           // smoothed modulation depth, samples
    float dry_gain, wet_gain;  // smoothed output gains
    float tone_state[2];       // the tape and analog tone low-pass, left and right
    float reverse_pos;         // the first reverse grain's position in its window, samples
    Line diffuser[2][3];       // allpasses of the digital and reverse types, left then right
    uint32_t diffuser_pos;     // write index shared by the diffusers
    Pitch shifter[2];          // the shimmer's octave up, left and right
    int type;                  // type of the previous block; 0 while not running
    Biquad hicut, locut;       // filters of the repeats
    // Studio quality: the controls as they glide to the block's values (hicut_hz below 0: the next
    // block starts on its controls), the share of the diffused repeats, and the stereo mode's
    // crossfade (mode_fade 1: settled on `mode`).
    float hicut_hz, locut_hz, color, feedback, width;
    float diffuse_mix;
    int mode, mode_from;
    float mode_fade;
};

// Sets up a silent delay at rate sr with its initial mix gains and allocates its lines. False
// when out of memory; dly_free releases whatever was allocated either way.
bool dly_alloc(Delay *d, int sr);
void dly_free(Delay *d);

// Silences the lines, diffusers and shifters; the next block of a running type starts afresh.
void dly_clear(Delay *d);

// After a non-finite block, with dly_clear: filters and tone at rest, times taken from the next
// block's targets.
void dly_reset(Delay *d);

// The tail has ended: the next start of any type re-initialises the delay's memory.
inline void dly_end_tail(Delay *d) { d->type = 0; }

// Places the mix gains and the modulation depth at the controls' values and lets the next block
// take its delay times and its studio glides at once, without the glide.
void dly_settle(Delay *d, const DlyControls &k, int wet_only);

// The delay's state for a rest probe (see dsp/rest.h): its lines and diffusers, smoothers, filters
// and glides. The oscillators, the write index and the reverse grains' position move on by
// themselves (dly_idle).
void dly_rest(const Delay *d, RestProbe *p);

// Moves the oscillators, the write index and the reverse grains' position on by n samples of type
// `type` at controls k, bit for bit; what the lines hold is below the idle floor and stays.
void dly_idle(Delay *d, int type, const DlyControls &k, int n);

// Largest modulation (depth control, and for tape flutter and wow at full colour) that
// `type` adds to its read delay at rate sr, in samples.
float dly_excursion(int type, float sr);

// Longest delay time of `type` at rate sr, in samples: 261544, less where the time plus the
// largest excursion would read past the line (tape above about 98.5 kHz).
float dly_time_max(int type, float sr);

// Processes n samples of L, R in place with type 1..6 (DLY_*) and mode 0..2 (MODE_*, the dual
// delay is always stereo); freeze holds the freeze amount (0..1) of each sample. wet_only: the
// output carries no dry signal. Any other type only marks the delay as not running (type 0). A type
// other than the previous block's starts from cleared memory. studio: the high and low cut, the
// colour, the feedback and the width glide to a new value, and a change of mode or of the diffusion's
// switch is crossfaded (only a type change starts on the controls).
void dly_process(Delay *d, int type, int mode, int wet_only, bool studio, const DlyControls &k, const float *freeze,
                 float *L, float *R, int n);
