// Crossfade of every switched stage: the running key fades out to the stage's
// input, switches when it contributes nothing, and the new key fades in.
#pragma once

#include "dsp/relaxed.h"

struct XF {
    std::atomic<int> cur;  // key running, 0 = nothing runs; the status read sees it without the lock
    float pos;             // 0..1; the stage contributes scurve(pos)
};

// Per-sample step of a fade lasting ms milliseconds at the engine rate.
float xf_step(int sr, float ms);

// Advances x by n samples toward `target`, writing the per-sample gain into gs.
// The key switches at the end of the block in which the fade-out completes.
void xf_run(XF *x, int target, int n, float step, float *gs);

// L = dl + (L - dl) * gs, in place; untouched when the gain is 1 throughout.
void xf_mix(const float *gs, const float *dl, const float *dr, float *L, float *R, int n);
