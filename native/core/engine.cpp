// Engine creation and release, parameter update, and the two clearing routines.
#include "core/engine.h"
#include "core/param_table.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "effects/delay.h"
#include "effects/reverb.h"
#include "io/device.h"

namespace {

// Values a new engine starts with: the table's defaults.
void store_defaults(Eng *g)
{
    float defaults[P_COUNT];
    param_defaults(defaults);
    for (int i = 0; i < P_COUNT; i++) st(g->p[i], defaults[i]);
}

void release(Eng *g)
{
    mod_free(&g->mod);
    ring_free(&g->ring);
    dly_free(&g->dly);
    rv_free(&g->reverb);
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
    ok = mod_alloc(&g->mod, sr) && ok;
    ok = dly_alloc(&g->dly, sr) && ok;
    ok = rv_alloc(&g->reverb, sr) && ok;
    if (!ok) {
        release(g);
        return nullptr;
    }

    store_defaults(g);

    frame_init(&g->frame, sr);
    stage_switch_init(&g->stages);
    comp_init(&g->comp, sr);
    amp_init(&g->amp, sr);
    dev_init(&g->dev, sr);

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

extern "C" VEMO_API void eng_set_params(Eng *g, const float *p)
{
    pthread_mutex_lock(&g->lock);
    for (int i = 0; i < P_COUNT; i++) st(g->p[i], p[i]);
    pthread_mutex_unlock(&g->lock);
}

extern "C" VEMO_API void eng_push_input(Eng *g, const float *x, int n) { ring_push(&g->ring, x, n); }

extern "C" VEMO_API void eng_set_target(Eng *g, int frames) { st(g->ring.target, ring_target_clamp(frames)); }

extern "C" VEMO_API void eng_clear(Eng *g)
{
    pthread_mutex_lock(&g->lock);
    clear_tails(g);
    pthread_mutex_unlock(&g->lock);
}

extern "C" VEMO_API void eng_apply_now(Eng *g)
{
    pthread_mutex_lock(&g->lock);
    settle(g);
    pthread_mutex_unlock(&g->lock);
}

void clear_tails(Eng *g)
{
    stage_switch_clear(&g->stages);
    dly_clear(&g->dly);
    mod_clear(&g->mod);
    rv_clear(&g->reverb);
}

void reset_states(Eng *g)
{
    clear_tails(g);
    mod_reset(&g->mod);
    amp_reset(&g->amp);
    comp_reset(&g->comp);
    dly_reset(&g->dly);
}
