// Input ring: one producer (capture thread or host) stores stereo frames without a
// lock; the consumer (a block under the engine lock) reads them at a fractional
// step that a proportional-integral controller steers toward the target fill.
#pragma once

#include <cstdint>

#include "vemo.h"

struct Eng;

constexpr double RING_OVER = VEMO_RING_FRAMES - 2048;  // fill above which the reader resynchronises
constexpr double ring_kp = 0.00001;                    // proportional gain, per frame of fill error
constexpr double ring_ki = ring_kp / 3;                // integral gain, per frame-second
constexpr double ring_kick = 0.0005 / ring_ki;         // integrator step on an overflow or underflow
constexpr double ring_integ_max = 0.01 / ring_ki;      // integral term bounded to +-1 %

// Producer side: stores n interleaved frames, then publishes the write count
// after a full barrier. Never waits; n <= 0 stores nothing.
void ring_push(Eng *g, const float *x, int n);

// Consumer side, caller holds the lock: n frames into L and R. Returns 1 when they
// were read from the ring, 0 for silence (priming, underflow, or n <= 0, which
// touches nothing).
int ring_pull(Eng *g, float *L, float *R, int n);

// Target fill from the capture period, the wanted playback buffer and the block.
void update_target(Eng *g);

// A target the ring can serve: within VEMO_RING_TARGET_MIN..VEMO_RING_TARGET_MAX.
inline int ring_target_clamp(int64_t frames)
{
    if (frames < VEMO_RING_TARGET_MIN) return VEMO_RING_TARGET_MIN;
    if (frames > VEMO_RING_TARGET_MAX) return VEMO_RING_TARGET_MAX;
    return static_cast<int>(frames);
}
