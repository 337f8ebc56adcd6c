// Input ring: one producer (capture thread or host) stores stereo frames without a
// lock; the consumer (a block under the engine lock) reads them at a fractional
// step that a proportional-integral controller steers toward the target fill.
#pragma once

#include <atomic>
#include <cstdint>

#include "vemo.h"

constexpr uint32_t RING_FRAMES = VEMO_RING_FRAMES;  // stereo frames
static_assert((RING_FRAMES & (RING_FRAMES - 1)) == 0);

struct InputRing {
    std::atomic<float> *frames;  // RING_FRAMES interleaved stereo frames, shared without a lock
    std::atomic<uint64_t> written;  // frames stored so far; only the producer moves it
    std::atomic<double> read_pos;   // fractional frame position of the next read
    std::atomic<double> ratio;      // ring frames per output frame, base times the correction
    std::atomic<double> base;       // nominal ratio: producer rate over engine rate
    std::atomic<double> fill_avg;   // smoothed fill, frames
    double integ;                   // integral of the fill error, frame-seconds
    std::atomic<int> priming;       // 1: waiting for target + one block before reading
    std::atomic<int> target;        // fill the controller steers toward, frames
    std::atomic<int> underflows, overflows;
};

// Allocates the frames (zeroed) and sets the controller at rest: ratio and base 1, priming, a
// target of 512. False when out of memory.
bool ring_alloc(InputRing *r);
void ring_free(InputRing *r);

constexpr double RING_OVER = VEMO_RING_FRAMES - 2048;  // fill above which the reader resynchronises
constexpr double ring_kp = 0.00001;                    // proportional gain, per frame of fill error
constexpr double ring_ki = ring_kp / 3;                // integral gain, per frame-second
constexpr double ring_kick = 0.0005 / ring_ki;         // integrator step on an overflow or underflow
constexpr double ring_integ_max = 0.01 / ring_ki;      // integral term bounded to +-1 %

// Producer side: stores n interleaved frames, then publishes the write count
// after a full barrier. Never waits; n <= 0 stores nothing.
void ring_push(InputRing *r, const float *x, int n);

// Consumer side, one consumer at a time: n frames into L and R at engine rate sr. Returns 1 when
// they were read from the ring, 0 for silence (priming, underflow, or n <= 0, which touches
// nothing).
int ring_pull(InputRing *r, int sr, float *L, float *R, int n);

// Sets the target fill from the capture period (0: not known), the wanted playback buffer and the
// block, in frames.
void ring_update_target(InputRing *r, int cap_period, int want_frames, int block);

// A producer at a new rate: the nominal ratio becomes base (its integral restarts when base
// changed) and the correction starts again from it.
void ring_set_base(InputRing *r, double base);

// Restarts priming; with skip_unread the frames not read yet are skipped as well.
void ring_reprime(InputRing *r, bool skip_unread);

// A target the ring can serve: within VEMO_RING_TARGET_MIN..VEMO_RING_TARGET_MAX.
inline int ring_target_clamp(int64_t frames)
{
    if (frames < VEMO_RING_TARGET_MIN) return VEMO_RING_TARGET_MIN;
    if (frames > VEMO_RING_TARGET_MAX) return VEMO_RING_TARGET_MAX;
    return static_cast<int>(frames);
}
