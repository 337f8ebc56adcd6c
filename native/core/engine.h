// The engine: the parameter block, the lock, and the units it composes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "core/frame.h"
#include "core/stages.h"
#include "dsp/relaxed.h"
#include "effects/amp.h"
#include "effects/compressor.h"
#include "effects/delay.h"
#include "effects/modulation.h"
#include "effects/reverb.h"
#include "io/device.h"
#include "io/ring.h"
#include "vemo.h"

constexpr int MAX_BLOCK = VEMO_MAX_BLOCK;
constexpr int STATUS_COUNT = VEMO_STATUS_COUNT;

struct Eng {
    int sr;
    int block;                      // frames per device block, at most MAX_BLOCK
    std::atomic<float> p[P_COUNT];  // parameter block; read through par()

    // The chain: the frame around the switched stages, and the units they run.
    Frame frame;
    StageSwitch stages;
    Compressor comp;
    Amp amp;
    Modulation mod;  // the glitch and the noise generator the two share included
    Delay dly;
    Reverb reverb;

    InputRing ring;

    // Block buffers of eng_process, eng_pull and the playback thread
    float L[MAX_BLOCK], R[MAX_BLOCK];

    // Counters (status)
    std::atomic<int> blocks, nan_resets;

    pthread_mutex_t lock;

    Devices dev;  // the playback and capture threads and their devices
};

// One parameter as stored, read once per block.
inline float par(const Eng *g, int i) { return ld(g->p[i]); }

// Silences everything that rings on after its input stops. Caller holds the lock.
void clear_tails(Eng *g);

// Returns the whole chain to silence after a non-finite result. Caller holds the lock.
void reset_states(Eng *g);

// Places every ramp, smoother and crossfade at the target the parameter block asks for, with no
// tail cleared. Caller holds the lock.
void settle(Eng *g);

// Processes n <= MAX_BLOCK frames in place. Caller holds the lock.
void fx_block(Eng *g, float *L, float *R, int n);
