// Stereo-linked compressor: studio, opto, limiter and swell.
#pragma once

#include <atomic>
#include "dsp/rest.h"

// The compressor's controls as the parameter block holds them, read once per block.
struct CompControls {
    float thr_db, ratio, attack_s, release_s, makeup_db, mix, swell_s;
};

struct Compressor {
    float sample_rate;
    int type;           // type of the previous block; 0 while off
    float gain_db;      // gain change of the studio, opto and limiter types (<= 0)
    float mean_square;  // the opto's detector
    float swell_env;    // level follower of the swell
    float swell_pos;    // 0..1 along the swell's rise
    float swell_gain;   // the swell's gain, pos squared or fading while armed
    int armed;          // the swell waits for the next note
    int quiet;          // samples the swell's level has stayed under the re-arm level
    float mix;          // smoothed wet share
    float makeup;       // make-up gain, linear; glides to the control's value in studio quality
    std::atomic<float> meter_db;  // gain reduction shown in the status
};

void comp_init(Compressor *c, int sr);

// After a non-finite block: detector and gain back at rest.
void comp_reset(Compressor *c);

// Places the mix and make-up smoothers at the controls' values.
void comp_settle(Compressor *c, const CompControls &k);

// The compressor's state for a rest probe (see dsp/rest.h): the detectors, gains and smoothers
// (the swell's count of quiet samples stops at its re-arm length); the meter is left out.
void comp_rest(const Compressor *c, RestProbe *p);

// Processes n samples in place with the CMP_* type `type`. Off (CMP_OFF) only resets the type
// marker and decays the meter; a type other than the previous block's starts from rest. In studio
// quality the make-up gain glides to a new value instead of jumping at the block's start.
void comp_process(Compressor *c, int type, bool studio, const CompControls &k, float *L, float *R, int n);
