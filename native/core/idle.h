// Idle skipping: in studio quality, once the chain's input has been digitally silent, every tail
// has fallen below IDLE_FLOOR and every unit stands still over a silent block (a rest probe, see
// dsp/rest.h), the stages are skipped until the input or a parameter changes; their oscillators
// and counters move on as if they had run.
#pragma once

#include <atomic>

#include "dsp/rest.h"
#include "vemo.h"

constexpr float IDLE_FLOOR = 3.1622777e-8f;  // -150 dBFS
constexpr float IDLE_PROBE_EVERY_S = 0.05f;  // a rest probe at most this often, seconds

struct IdleWatch {
    int quiet_samples;      // samples of silent input and quiet stage output in a row (saturates)
    int probe_wait;         // samples until the next rest probe may run
    std::atomic<int> idle;  // the stages are skipped; the status reads it
    float params[P_COUNT];  // the parameter block idling began on
    RestProbe probe;
};

// Not idle, nothing counted.
void idle_init(IdleWatch *w);

// True when the block of n frames is digital silence (every sample +0 or -0).
bool idle_silent(const float *L, const float *R, int n);
