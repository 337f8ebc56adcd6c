#include "core/xfade.h"

#include "dsp/curves.h"

// Formed in double: at 48 kHz a 10 ms fade steps by exactly the float nearest 1/480.
float xf_step(int sr, float ms)
{
    return static_cast<float>(1.0 / (ms * 0.001 * static_cast<double>(static_cast<float>(sr))));
}

void xf_run(XF *x, int target, int n, float step, float *gs)
{
    const int cur = ld(x->cur);
    float pos = cur != 0 ? x->pos : 0.0f;
    const bool rising = cur == target;
    if ((rising && pos >= 1.0f) || (!rising && pos <= 0.0f)) {
        // Settled at either end: the curve is flat for the whole block.
        const float gain = scurve(pos);
        for (int i = 0; i < n; i++) gs[i] = gain;
    } else if (rising) {
        for (int i = 0; i < n; i++) {
            pos = pos + step < 1.0f ? pos + step : 1.0f;
            gs[i] = scurve(pos);
        }
    } else {
        for (int i = 0; i < n; i++) {
            pos = pos - step > 0.0f ? pos - step : 0.0f;
            gs[i] = scurve(pos);
        }
    }
    x->pos = pos;
    if (!rising && pos <= 0.0f) st(x->cur, target);
}

void xf_mix(const float *gs, const float *dl, const float *dr, float *L, float *R, int n)
{
    // An empty block blends nothing.
    if (n <= 0 || (gs[0] >= 1.0f && gs[n - 1] >= 1.0f)) return;
    for (int i = 0; i < n; i++) {
        L[i] = dl[i] + (L[i] - dl[i]) * gs[i];
        R[i] = dr[i] + (R[i] - dr[i]) * gs[i];
    }
}
