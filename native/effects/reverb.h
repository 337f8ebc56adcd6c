// Plate reverberator (figure-eight tank) with six types sharing one structure.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/line.h"
#include "dsp/pitch.h"

struct Eng;

struct Reverb {
    Line pre;       // pre-delay ring, capacity 16384
    Line in[4];     // input diffusers
    Line bloom[4];  // bloom diffusers
    Line tank[8];   // 0 left mod allpass, 1 left delay, 2 left allpass, 3 left delay, 4..7 right
    uint32_t w;     // shared write index of all 17 lines
    float bw;
    float lp[2];
    float hp[2];
    float lastL, lastR;
    float precur;  // gliding pre-delay in samples; -1 takes the target at once
    float shim_hp, shim_lp;
    std::atomic<float> tank_pk;        // status
    std::atomic<int32_t> tank_clip;    // status
    float tcomp;  // gliding tank input compensation; <= 0 takes the target at once
    double lph;   // modulation phase in cycles
    float size;
    int32_t type;  // type the lines are sized for; -1 after creation
    int32_t taps[14];
    Pitch ps;
};

// Allocates every line of the reverb for rate sr. False when out of memory.
bool rv_alloc(Reverb *r, int sr);
void rv_free(Reverb *r);
void rv_clear(Reverb *r);

void reverb_block(Eng *g, float *L, float *R, int n, int wet_only, int type);
