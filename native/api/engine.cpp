// Engine creation and release, parameter update, clearing and settling.
#include "api/engine.h"

#include <new>

namespace {

// The playback thread's block, under the lock, after the ring's pull.
void device_block(void *engine, float *L, float *R, int n)
{
    Eng *g = static_cast<Eng *>(engine);
    chain_block(&g->chain, g->dev.capture_fade_target, L, R, n);
    g->blocks.fetch_add(1, std::memory_order_relaxed);
}

// Under the lock: the chain's input has faded out for a capture change.
bool device_input_silent(const void *engine)
{
    return static_cast<const Eng *>(engine)->chain.frame.capture_fade <= 0.0f;
}

void release(Eng *g)
{
    chain_free(&g->chain);
    ring_free(&g->ring);
    delete g;
}

}  // namespace

extern "C" VEMO_API int vemo_version(void) { return VEMO_VERSION; }

extern "C" VEMO_API Eng *eng_create(int sr, int block)
{
    if (sr < VEMO_MIN_RATE || sr > VEMO_MAX_RATE || block <= 0) return nullptr;
    Eng *g = new (std::nothrow) Eng();  // value-initialised: every field zero
    if (!g) return nullptr;
    g->block = block < MAX_BLOCK ? block : MAX_BLOCK;
    g->sr = sr;

    bool ok = ring_alloc(&g->ring);
    ok = chain_alloc(&g->chain, sr) && ok;
    if (!ok) {
        release(g);
        return nullptr;
    }
    dev_init(&g->dev, DeviceHost{g, sr, g->block, &g->lock, &g->ring, device_block, device_input_silent});
    pthread_mutex_init(&g->lock, nullptr);
    return g;
}

extern "C" VEMO_API void eng_destroy(Eng *g)
{
    if (!g) return;
    dev_stop(&g->dev);  // the device threads end and close their devices before anything is freed
    pthread_mutex_destroy(&g->lock);
    release(g);
}

extern "C" VEMO_API void eng_set_params_ex(Eng *g, const float *p, int count)
{
    if (!p || count <= 0) return;
    const int n = count < P_COUNT ? count : P_COUNT;
    pthread_mutex_lock(&g->lock);
    for (int i = 0; i < n; i++) st(g->chain.p[i], p[i]);
    pthread_mutex_unlock(&g->lock);
}

extern "C" VEMO_API void eng_set_params(Eng *g, const float *p) { eng_set_params_ex(g, p, VEMO_PARAM_COUNT); }

extern "C" VEMO_API void eng_clear(Eng *g)
{
    pthread_mutex_lock(&g->lock);
    chain_clear(&g->chain);
    pthread_mutex_unlock(&g->lock);
}

// Frees nothing: a plugin host may call it on its audio thread. A response it lets go waits in the
// chain for the next eng_set_ir or eng_destroy.
extern "C" VEMO_API void eng_apply_now(Eng *g)
{
    pthread_mutex_lock(&g->lock);
    chain_settle(&g->chain);
    pthread_mutex_unlock(&g->lock);
}
