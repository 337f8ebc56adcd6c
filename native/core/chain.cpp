// One block of the chain: the frame's input side, the stages (or the full bypass), the guard
// against a block that is not audio, the frame's output side; and the host's block calls.
#include <cmath>
#include <cstring>

#include "core/denormal.h"
#include "core/engine.h"
#include "core/frame.h"
#include "core/stages.h"
#include "dsp/onepole.h"

extern "C" VEMO_API void eng_process(Eng *g, const float *in, float *out, int n)
{
    const int m = n <= 0 ? 0 : (n < MAX_BLOCK ? n : MAX_BLOCK);
    DenormalScope ftz;
    pthread_mutex_lock(&g->lock);
    for (int i = 0; i < m; i++) {
        g->L[i] = in[2 * i];
        g->R[i] = in[2 * i + 1];
    }
    fx_block(g, g->L, g->R, m);
    for (int i = 0; i < m; i++) {
        out[2 * i] = g->L[i];
        out[2 * i + 1] = g->R[i];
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
    fx_block(g, g->L, g->R, m);
    for (int i = 0; i < m; i++) {
        out[2 * i] = g->L[i];
        out[2 * i + 1] = g->R[i];
    }
    pthread_mutex_unlock(&g->lock);
    return got;
}

namespace {

// True when every sample of the block is audio: finite and within VEMO_ABSURD_LEVEL. (Then the
// block's sum of L + R, accumulated in order, is finite too: 2048 samples of at most 1e5 cannot
// overflow.)
bool block_sane(const float *L, const float *R, int n)
{
    constexpr float LIMIT = VEMO_ABSURD_LEVEL;
    bool absurd = false;
    for (int i = 0; i < n; i++) absurd |= !(fabsf(L[i]) <= LIMIT) | !(fabsf(R[i]) <= LIMIT);
    return !absurd;
}

FrameControls frame_controls(const Eng *g)
{
    return {par(g, P_ROUTE), par(g, P_INGAIN), par(g, P_OUTGAIN), par(g, P_ON),
            par(g, P_FREEZE), par(g, P_TRAILS), par(g, P_WIDTH_OUT)};
}

}  // namespace

void settle(Eng *g)
{
    frame_settle(&g->frame, frame_controls(g));
    stage_settle(g);
}

void fx_block(Eng *g, float *L, float *R, int n)
{
    const float sr = static_cast<float>(g->sr);
    const float ramp = smooth_step(0.012f, sr);
    const float freeze_ramp = smooth_step(0.03f, sr);
    const FrameControls k = frame_controls(g);

    frame_input(&g->frame, k, g->dev.capture_fade_target, L, R, n);
    frame_on_freeze(&g->frame, k, ramp, freeze_ramp, L, R, n);

    if (frame_full_bypass(&g->frame, k)) {
        // The stages stand still; the tails are cleared once per bypass.
        if (!g->frame.bypass_cleared) {
            clear_tails(g);
            g->frame.bypass_cleared = 1;
        }
        memset(L, 0, sizeof(float) * static_cast<size_t>(n));
        memset(R, 0, sizeof(float) * static_cast<size_t>(n));
    } else {
        g->frame.bypass_cleared = 0;
        stage_section(g, L, R, n, ramp);
        if (!block_sane(L, R, n)) {
            reset_states(g);
            g->nan_resets.fetch_add(1, std::memory_order_relaxed);
            memset(L, 0, sizeof(float) * static_cast<size_t>(n));
            memset(R, 0, sizeof(float) * static_cast<size_t>(n));
        }
    }

    frame_output(&g->frame, k, ramp, L, R, n);
}
