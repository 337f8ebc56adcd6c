#include "io/ring.h"

#include <atomic>
#include <cmath>

#include "core/denormal.h"
#include "core/engine.h"
#include "dsp/interp.h"

static_assert(RING_FRAMES == VEMO_RING_FRAMES);
constexpr uint32_t RING_MASK = RING_FRAMES - 1;

// Full barrier between the samples and the write count. ThreadSanitizer does not model
// fences; the release store and acquire load of the count carry the same order for it.
static inline void full_barrier()
{
#if !defined(__SANITIZE_THREAD__)
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

void ring_push(Eng *g, const float *x, int n)
{
    if (n <= 0) return;
    std::atomic<float> *rb = g->rb;
    const uint64_t w = g->wpos.load(std::memory_order_relaxed);  // only this side writes it
    for (int i = 0; i < n; i++) {
        const uint32_t k = static_cast<uint32_t>(w + static_cast<uint64_t>(i)) & RING_MASK;
        st(rb[2 * k], x[2 * i]);
        st(rb[2 * k + 1], x[2 * i + 1]);
    }
    full_barrier();
    g->wpos.store(w + static_cast<uint64_t>(n), std::memory_order_release);
}

static void silence(float *L, float *R, int n)
{
    for (int i = 0; i < n; i++) L[i] = R[i] = 0.0f;
}

int ring_pull(Eng *g, float *L, float *R, int n)
{
    if (n <= 0) return 0;
    const uint64_t w = g->wpos.load(std::memory_order_acquire);
    full_barrier();
    const double wd = static_cast<double>(w);
    const int tgt = ld(g->target);
    double rpos = ld(g->rpos);
    double avail = wd - rpos;
    double fill_avg = ld(g->fill_avg);
    double integ = g->integ;
    const double ratio = ld(g->ratio);

    if (ld(g->priming)) {
        if (avail < static_cast<double>(n) + tgt) {
            silence(L, R, n);
            return 0;
        }
        rpos = wd - tgt;
        st(g->priming, 0);
        fill_avg = tgt;
        avail = tgt;
    }

    if (avail > RING_OVER) {
        rpos = wd - tgt;
        fill_avg = tgt;
        avail = tgt;
        g->rs_over.fetch_add(1, std::memory_order_relaxed);
        integ += ring_kick;
    }

    const double last = rpos + (n - 1) * ratio;
    if (rpos < 1.0 || std::floor(last) + 2.0 >= wd) {
        // The read would reach a frame not written yet: prime again from here.
        st(g->rpos, rpos);
        st(g->fill_avg, fill_avg);
        st(g->priming, 1);
        g->rs_under.fetch_add(1, std::memory_order_relaxed);
        g->integ = integ - ring_kick;
        silence(L, R, n);
        return 0;
    }

    const std::atomic<float> *rb = g->rb;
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

    fill_avg = fill_avg + 0.02 * (avail - fill_avg);
    const double err = fill_avg - tgt;
    const double dt = static_cast<double>(n) / g->sr;
    integ = integ + dt * err;
    if (ring_ki * integ > 0.01) integ = ring_integ_max;
    if (ring_ki * integ < -0.01) integ = -ring_integ_max;
    double r = 1.0 + ring_kp * err + ring_ki * integ;
    r = r < 0.988 ? 0.988 : (r > 1.012 ? 1.012 : r);

    st(g->rpos, rpos);
    st(g->fill_avg, fill_avg);
    g->integ = integ;
    st(g->ratio, r * ld(g->rbase));
    return 1;
}

void update_target(Eng *g)
{
    const int cap_period = ld(g->cap_period);
    const int64_t per = cap_period > 0 ? cap_period : 256;
    const int want = ld(g->want_frames);
    const int64_t margin = want <= 512 ? 64 : (want <= 1024 ? 192 : 512);
    // One block consumes block x rbase ring frames: above 1 the block alone would not cover it.
    const double block_frames = std::ceil(g->block * ld(g->rbase));
    const int64_t block = block_frames > g->block ? static_cast<int64_t>(block_frames) : g->block;
    const int64_t frames = per + margin + block;
    st(g->target, ring_target_clamp(frames));
}

extern "C" VEMO_API void eng_push_input(Eng *g, const float *x, int n) { ring_push(g, x, n); }

extern "C" VEMO_API int eng_pull(Eng *g, float *out, int n)
{
    const int m = n <= 0 ? 0 : (n < MAX_BLOCK ? n : MAX_BLOCK);
    DenormalScope ftz;
    pthread_mutex_lock(&g->lock);
    const int got = ring_pull(g, g->L, g->R, m);
    fx_block(g, g->L, g->R, m);
    for (int i = 0; i < m; i++) {
        out[2 * i] = g->L[i];
        out[2 * i + 1] = g->R[i];
    }
    pthread_mutex_unlock(&g->lock);
    return got;
}

extern "C" VEMO_API void eng_set_target(Eng *g, int frames) { st(g->target, ring_target_clamp(frames)); }
