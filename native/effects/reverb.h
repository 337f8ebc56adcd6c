// Plate reverberator (figure-eight tank) with six types sharing one structure.
// Line lengths and tap positions are those of the plate design at its reference
// rate of 29761 Hz, scaled to the engine rate and by a per-type size.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/line.h"
#include "dsp/pitch.h"
#include "vemo.h"

struct Eng;

constexpr float RV_REF_RATE = 29761.0f;  // rate of the published plate lengths
constexpr float RV_PRE_MAX_S = 0.3f;     // longest pre-delay, seconds
constexpr float RV_TANK_ALLOC = 2.7f;    // tank lines hold every size factor (largest 2.6)

inline constexpr int DAT_IN[4] = {142, 107, 379, 277};
inline constexpr int DAT_TANK[8] = {672, 4453, 1800, 3720, 908, 4217, 2656, 3163};
inline constexpr float BLOOM_MS[4] = {35.3f, 53.1f, 79.7f, 113.9f};
// Indexed by REV_*; entry 0 (off) is never used.
inline constexpr float REV_SIZES[7] = {1.0f, 0.55f, 1.0f, 1.7f, 2.6f, 2.0f, 2.2f};
inline constexpr float REV_OUT[7] = {0.6f, 0.21f, 0.28f, 0.37f, 0.25f, 0.34f, 0.28f};
// Output taps: {tank line, length at the reference rate}.
inline constexpr int TAP_L[7][2] = {{5, 266}, {5, 2974}, {6, 1913}, {7, 1996}, {1, 1990}, {2, 187}, {3, 1066}};
inline constexpr int TAP_R[7][2] = {{1, 353}, {1, 3627}, {2, 1228}, {3, 2673}, {5, 2111}, {6, 335}, {7, 121}};
inline constexpr float TAP_SIGN[7] = {1.0f, 1.0f, -1.0f, 1.0f, -1.0f, -1.0f, -1.0f};

struct Reverb {
    Line pre;       // pre-delay ring: 16384 up to about 54.4 kHz, larger above (rv_alloc)
    Line in[4];     // input diffusers
    Line bloom[4];  // bloom diffusers
    Line tank[8];   // 0 left mod allpass, 1 left delay, 2 left allpass, 3 left delay, 4..7 right
    uint32_t w;     // shared write index of all 17 lines
    float bw;       // input bandwidth one-pole
    float lp[2];    // damping low-pass, left and right half
    float hp[2];    // low-cut tracker (its output is subtracted)
    float lastL, lastR;  // soft-clipped tank outputs of the previous sample
    float precur;  // gliding pre-delay in samples; -1 takes the target at once
    float shim_hp, shim_lp;
    std::atomic<float> tank_pk;      // status
    std::atomic<int32_t> tank_clip;  // status
    float tcomp;  // gliding tank input compensation; <= 0 takes the target at once
    double lph;   // modulation phase in cycles
    float size;
    int32_t type;  // type the lines are sized for; -1 after creation
    int32_t taps[14];
    Pitch ps;
};

// Scale of the reference lengths at rate sr.
inline float rv_scale(int sr) { return static_cast<float>(sr) / RV_REF_RATE; }

// Excursion factor E of the tank modulation, in reference samples per unit of size.
inline float rv_exc_factor(int type) { return type == REV_CLOUD ? 40.0f : 24.0f; }

// Allocates every line of the reverb for rate sr and sets type to -1. False when out of memory.
bool rv_alloc(Reverb *r, int sr);
void rv_free(Reverb *r);
// Silences the lines and filter states; phase, glides, sizes and the status counters stay.
void rv_clear(Reverb *r);
// Sets the line lengths and tap positions of `type` (1..6).
void rv_size(Reverb *r, int type, int sr);

// n samples of L, R in place; type 1..6. Called by the tail logic only.
void reverb_block(Eng *g, float *L, float *R, int n, int wet_only, int type);

// Places the mix gains at the control's value and lets the next block take its pre-delay and
// tank compensation at once, without their glides.
void rv_settle(Eng *g, int wet_only);
