#include "effects/spill.h"

#include <cstring>

#include "core/engine.h"

// Pass-through until the delay and the reverb exist: dry passes, wet-only is silence.
void spill_block(Eng *, Spill *, int, float *L, float *R, int n, int wet_only, int, float, float, int,
                 const float *)
{
    if (!wet_only) return;
    memset(L, 0, sizeof(float) * static_cast<size_t>(n));
    memset(R, 0, sizeof(float) * static_cast<size_t>(n));
}
