// The host's block calls: a block in and out (eng_process), or out of the input ring (eng_pull),
// and the ring's producer side.
#include "api/engine.h"
#include "dsp/denormal.h"

#include <cstring>

extern "C" VEMO_API void eng_process(Eng *g, const float *in, float *out, int n)
{
    const int m = n <= 0 ? 0 : (n < MAX_BLOCK ? n : MAX_BLOCK);
    DenormalScope ftz;
    pthread_mutex_lock(&g->lock);
    for (int i = 0; i < m; i++) {
        g->L[i] = in[2 * i];
        g->R[i] = in[2 * i + 1];
    }
    chain_block(&g->chain, g->dev.capture_fade_target, g->L, g->R, m);
    for (int i = 0; i < m; i++) {
        out[2 * i] = g->L[i];
        out[2 * i + 1] = g->R[i];
    }
    g->blocks.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&g->lock);
}

extern "C" VEMO_API void eng_process_planar(Eng *g, const float *in_l, const float *in_r, float *out_l, float *out_r,
                                            int n)
{
    const int m = n <= 0 ? 0 : (n < MAX_BLOCK ? n : MAX_BLOCK);
    const size_t bytes = sizeof(float) * static_cast<size_t>(m);
    DenormalScope ftz;
    pthread_mutex_lock(&g->lock);
    if (m > 0) {
        memcpy(g->L, in_l, bytes);
        memcpy(g->R, in_r, bytes);
    }
    chain_block(&g->chain, g->dev.capture_fade_target, g->L, g->R, m);
    if (m > 0) {
        memcpy(out_l, g->L, bytes);
        memcpy(out_r, g->R, bytes);
    }
    g->blocks.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&g->lock);
}

extern "C" VEMO_API int eng_pull(Eng *g, float *out, int n)
{
    const int m = n <= 0 ? 0 : (n < MAX_BLOCK ? n : MAX_BLOCK);
    DenormalScope ftz;
    pthread_mutex_lock(&g->lock);
    const int got = ring_pull(&g->ring, g->sr, g->L, g->R, m);
    chain_block(&g->chain, g->dev.capture_fade_target, g->L, g->R, m);
    for (int i = 0; i < m; i++) {
        out[2 * i] = g->L[i];
        out[2 * i + 1] = g->R[i];
    }
    pthread_mutex_unlock(&g->lock);
    return got;
}

extern "C" VEMO_API void eng_push_input(Eng *g, const float *x, int n) { ring_push(&g->ring, x, n); }

extern "C" VEMO_API void eng_set_target(Eng *g, int frames) { st(g->ring.target, ring_target_clamp(frames)); }
