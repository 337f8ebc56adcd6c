// The delay's controls from a parameter block, read as the engine reads them once per block.
#pragma once

#include "effects/delay.h"
#include "vemo.h"

inline DlyControls dly_controls_of(const float *p)
{
    return {p[P_DLY_TIME],  p[P_DLY_FB],       p[P_DLY_MIX],      p[P_DLY_WIDTH], p[P_DLY_HICUT],
            p[P_DLY_LOCUT], p[P_DLY_MODDEPTH], p[P_DLY_MODRATE], p[P_DLY_COLOR]};
}
