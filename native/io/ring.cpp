/*
 * Carries stereo frames from a capture clock to a playback clock that drifts against it. The
 * producer pushes at a running write count, and the consumer reads at a fractional position,
 * interpolating between frames. After each block a control loop compares the smoothed fill with
 * the target and sets the step for the next block. Pushing takes no lock; the other state is
 * shared by both threads, which change it under the engine lock.
 */
#include "io/ring.h"

#include <atomic>
#include <cmath>

#include <new>

#include "dsp/interp.h"
#include "dsp/relaxed.h"

// Works as a modulo only while RING_FRAMES is a power of two.
constexpr uint32_t RING_MASK = RING_FRAMES - 1;

// Full barrier between the samples and the write count. ThreadSanitizer does not model
// fences; the release store and acquire load of the count carry the same order for it.
static inline void full_barrier()
{
#if !defined(__SANITIZE_THREAD__)
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

bool ring_alloc(InputRing *r)
{
    r->frames = new (std::nothrow) std::atomic<float>[2 * RING_FRAMES]();
    st(r->ratio, 1.0);
    st(r->base, 1.0);
    st(r->priming, 1);
    st(r->target, 512);
    return r->frames != nullptr;
}

void ring_free(InputRing *r)
{
    delete[] r->frames;
    r->frames = nullptr;
}

// Never checks for room: old frames are overwritten, and ring_pull notices when it has fallen too
// far behind.
void ring_push(InputRing *r, const float *x, int n)
{
    if (n <= 0) return;
    std::atomic<float> *rb = r->frames;
    const uint64_t w = r->written.load(std::memory_order_relaxed);  // only this side writes it
    for (int i = 0; i < n; i++) {
        const uint32_t k = static_cast<uint32_t>(w + static_cast<uint64_t>(i)) & RING_MASK;
        st(rb[2 * k], x[2 * i]);
        st(rb[2 * k + 1], x[2 * i + 1]);
    }
    full_barrier();
    // Published last, so a reader that sees the new count also sees the samples below it.
    r->written.store(w + static_cast<uint64_t>(n), std::memory_order_release);
}

static void silence(float *L, float *R, int n)
{
    for (int i = 0; i < n; i++) L[i] = R[i] = 0.0f;
}

int ring_pull(InputRing *r, int sr, float *L, float *R, int n)
{
    if (n <= 0) return 0;
    const uint64_t w = r->written.load(std::memory_order_acquire);
    full_barrier();
    const double wd = static_cast<double>(w);
    const int tgt = ld(r->target);
    double rpos = ld(r->read_pos);
    double avail = wd - rpos;
    double fill_avg = ld(r->fill_avg);
    double integ = r->integ;
    const double ratio = ld(r->ratio);

    if (ld(r->priming)) {
        // With a target of 512 and blocks of 128, silence lasts until 640 frames are unread;
        // reading then starts 512 behind the newest.
        if (avail < static_cast<double>(n) + tgt) {
            silence(L, R, n);
            return 0;
        }
        rpos = wd - tgt;
        st(r->priming, 0);
        fill_avg = tgt;
        avail = tgt;
    }

    // Too far behind the producer: jump forward to the target distance, dropping the frames
    // between.
    if (avail > RING_OVER) {
        rpos = wd - tgt;
        fill_avg = tgt;
        avail = tgt;
        r->overflows.fetch_add(1, std::memory_order_relaxed);
        integ += ring_kick;
    }

    const double last = rpos + (n - 1) * ratio;
    // Interpolation needs one frame before and two after each position. If the last position falls
    // in frame 100, frame 102 must exist, so the count must be at least 103.
    if (rpos < 1.0 || std::floor(last) + 2.0 >= wd) {
        // The read would reach a frame not written yet: prime again from here.
        st(r->read_pos, rpos);
        st(r->fill_avg, fill_avg);
        st(r->priming, 1);
        r->underflows.fetch_add(1, std::memory_order_relaxed);
        // Shifts the integral the opposite way from an overflow.
        r->integ = integ - ring_kick;
        silence(L, R, n);
        return 0;
    }

    const std::atomic<float> *rb = r->frames;
    for (int k = 0; k < n; k++) {
        const double x = rpos + k * ratio;  // formed afresh, never accumulated
        const int64_t i0 = static_cast<int64_t>(std::floor(x));
        const float t = static_cast<float>(x - static_cast<double>(i0));
        const uint32_t s0 = static_cast<uint32_t>(i0 - 1) & RING_MASK;
        const uint32_t s1 = static_cast<uint32_t>(i0) & RING_MASK;
        const uint32_t s2 = static_cast<uint32_t>(i0 + 1) & RING_MASK;
        const uint32_t s3 = static_cast<uint32_t>(i0 + 2) & RING_MASK;
        L[k] = herm(ld(rb[2 * s0]), ld(rb[2 * s1]), ld(rb[2 * s2]), ld(rb[2 * s3]), t);
        R[k] = herm(ld(rb[2 * s0 + 1]), ld(rb[2 * s1 + 1]), ld(rb[2 * s2 + 1]), ld(rb[2 * s3 + 1]), t);
    }
    rpos = rpos + ratio * n;

    // Heavy smoothing hides the jumps of whole periods arriving: a fill of 612 against an average
    // of 512 moves it only to 514.
    fill_avg = fill_avg + 0.02 * (avail - fill_avg);
    const double err = fill_avg - tgt;
    const double dt = static_cast<double>(n) / sr;
    integ = integ + dt * err;
    // Bounds the integral, so a long one-sided error cannot wind it up and then take as long to
    // undo.
    if (ring_ki * integ > 0.01) integ = ring_integ_max;
    if (ring_ki * integ < -0.01) integ = -ring_integ_max;
    double correction = 1.0 + ring_kp * err + ring_ki * integ;
    correction = correction < 0.988 ? 0.988 : (correction > 1.012 ? 1.012 : correction);

    st(r->read_pos, rpos);
    st(r->fill_avg, fill_avg);
    r->integ = integ;
    st(r->ratio, correction * ld(r->base));
    return 1;
}

void ring_update_target(InputRing *r, int cap_period, int want_frames, int block)
{
    const int64_t per = cap_period > 0 ? cap_period : 256;
    const int64_t margin = want_frames <= 512 ? 64 : (want_frames <= 1024 ? 192 : 512);
    // One block consumes block x base ring frames: above 1 the block alone would not cover it.
    const double block_frames = std::ceil(block * ld(r->base));
    // At base 2 a block of 128 takes 256 ring frames; at a base below 1 it still counts as 128.
    // With a period of 256 and margin 64, base 2 gives 576 before the clamp.
    const int64_t block_ring = block_frames > block ? static_cast<int64_t>(block_frames) : block;
    const int64_t frames = per + margin + block_ring;
    st(r->target, ring_target_clamp(frames));
}

void ring_reprime(InputRing *r, bool skip_unread)
{
    st(r->priming, 1);
    // Priming then counts only frames pushed from now on; otherwise the unread ones count too.
    if (skip_unread) st(r->read_pos, static_cast<double>(ld(r->written)));
}

void ring_set_base(InputRing *r, double base)
{
    // Reopening at the same rate keeps the integral, and with it the drift learned so far. Call
    // this before ring_update_target, which reads base.
    if (base != ld(r->base)) {
        st(r->base, base);
        r->integ = 0.0;
    }
    st(r->ratio, ld(r->base));
}
