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
#include "io/ring.h"
#include "io/text.h"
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

    // Playback
    int16_t pcm[2 * MAX_BLOCK];

    // Meters and counters (status)
    std::atomic<float> load;
    std::atomic<int> underruns, cap_xruns;
    std::atomic<int> blocks, nan_resets;

    pthread_mutex_t lock;

    // Threads and devices
    pthread_t pth, cth;
    bool pth_live, cth_live;  // created by eng_start, not yet joined
    std::atomic<int> run, play_open, cap_open, rt_play, rt_cap, want_frames, opened_frames, cap_change,
        cap_period, cap_channels, play_buffer, play_period, cap_rate, cap_buffer, cap_opens;
    char cap_pend[512];
    std::atomic<int> cap_req, cap_wait, cap_wait_opens;
    float cfade_t;  // target of the frame's capture fade
    std::atomic<int> cap_fmt_req, cap_rate_req, pend_fmt, pend_rate, cap_fmt_open;
    std::atomic<float> cap_max[2];
    std::atomic<double> cap_frames, cap_reads;
    std::atomic<float> cap_raw_pk;
    void *ph, *ch;  // playback and capture device handles
    char play_devs[256];
    char cap_devs[512];
    SeqText<96> play_dev, cap_dev;  // one writer each, read by the host without the lock
    SeqText<160> err, cap_err;
    uint8_t cbytes[16384];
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
