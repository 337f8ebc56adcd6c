// The frame of every block around the stages: input gain and routing with the capture fade, the
// on/off and freeze amounts, then width, the dry signal of a switched-off chain, output gain, the
// limiter and the meters.
#pragma once

#include <atomic>

#include "vemo.h"

// The frame's controls as the parameter block holds them, read once per block.
struct FrameControls {
    float route, in_gain, out_gain, on, freeze, trails, width;
    float mute;  // switch: the tuner silences the output
};

struct Frame {
    float sample_rate;
    float in_gain, out_gain;      // gains reached at the end of the previous block
    float capture_fade;           // position of the capture fade, 0..1
    float on;                     // smoothed on/off amount
    std::atomic<float> freeze;    // smoothed freeze amount; the status reads it
    float width;                  // smoothed width
    float sounding;               // position of the mute fade, 1 sounding, 0 silent
    int bypass_cleared;           // the tails were cleared during the current full bypass
    alignas(16) float on_amount[VEMO_MAX_BLOCK];      // per sample, this block
    alignas(16) float freeze_amount[VEMO_MAX_BLOCK];  // per sample, this block; 1 above 0.999
    alignas(16) float dry_l[VEMO_MAX_BLOCK], dry_r[VEMO_MAX_BLOCK];  // the chain's input
    std::atomic<float> in_peak[2], out_peak[2];
};

// Every field at its start value: gains, fade, on amount and width at 1, freeze and meters at 0.
void frame_init(Frame *f, int sr);

// Places the gains, on/off, freeze and width at their controls' values.
void frame_settle(Frame *f, const FrameControls &k);

// Routing, input gain ramp and capture fade toward cap_fade_target; updates the input meters.
void frame_input(Frame *f, const FrameControls &k, float cap_fade_target, float *L, float *R, int n);

// The per-sample on/off and freeze amounts (ramp, freeze_ramp: one-pole steps); keeps the input as
// the dry signal and scales the chain's input by the on amount.
void frame_on_freeze(Frame *f, const FrameControls &k, float ramp, float freeze_ramp, float *L, float *R, int n);

// True when the chain is off, its on amount has fallen away and no tail is to ring on.
bool frame_full_bypass(const Frame *f, const FrameControls &k);

// Width, dry signal, output gain ramp, the mute fade (10 ms) and the limiter; updates the output meters.
void frame_output(Frame *f, const FrameControls &k, float ramp, float *L, float *R, int n);
