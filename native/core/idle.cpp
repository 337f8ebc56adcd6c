#include "core/idle.h"

#include "dsp/scan.h"

void idle_init(IdleWatch *w)
{
    w->quiet_samples = 0;
    w->probe_wait = 0;
    w->idle.store(0, std::memory_order_relaxed);
    for (float &p : w->params) p = 0.0f;
    w->probe.recorded = 0;
}

bool idle_silent(const float *L, const float *R, int n)
{
    if (n > 0 && (L[0] != 0.0f || R[0] != 0.0f)) return false;  // most blocks that sound do from their start
    return all_within(L, R, n, 0.0f);
}
