// Parameter blocks for tests: the engine's defaults, and a quiet chain with every stage off.
#pragma once

#include <array>

#include "vemo.h"

using Params = std::array<float, P_COUNT>;

inline Params default_params()
{
    Params p{};
    vemo_param_defaults(p.data(), P_COUNT);
    return p;
}

// Defaults with the delay switched off too: the chain passes its input through.
inline Params dry_params()
{
    Params p = default_params();
    p[P_DLY_TYPE] = DLY_OFF;
    return p;
}

// Every stage on (studio compressor, crunch amp with a cabinet, chorus, tape delay, plate reverb)
// in parallel routing with some spread: a bad value reaches whatever reads it.
inline Params every_stage_params()
{
    Params p = default_params();
    p[P_CMP_TYPE] = CMP_STUDIO;
    p[P_AMP_TYPE] = AMP_CRUNCH;
    p[P_AMP_GAIN] = 0.5f;
    p[P_AMP_CAB] = 2;
    p[P_MOD_TYPE] = MOD_CHORUS;
    p[P_MOD_DEPTH] = 0.5f;
    p[P_MOD_MIX] = 0.5f;
    p[P_DLY_TYPE] = DLY_TAPE;
    p[P_DLY_TIME] = 0.05f;
    p[P_REV_TYPE] = REV_PLATE;
    p[P_REV_DECAY] = 0.5f;
    p[P_REV_MIX] = 0.3f;
    p[P_ROUTING] = ROUTING_PARALLEL;
    p[P_SPREAD] = 0.5f;
    return p;
}
