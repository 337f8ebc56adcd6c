// Plate reverberator (figure-eight tank) with six types sharing one structure.
// Line lengths and tap positions are those of the plate design at its reference
// rate of 29761 Hz, scaled to the engine rate and by a per-type size.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/line.h"
#include "dsp/pitch.h"
#include "vemo.h"
#include "dsp/rest.h"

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

// The reverb's controls as the parameter block holds them, read once per block.
struct RevControls {
    float decay;        // 0..1
    float pre_delay_s;  // 0..0.3
    float damping;      // 0..1
    float low_cut_hz;   // off at 21 and below
    float modulation;   // 0..1
    float colour;       // 0..1
    float mix;          // 0..1
};

struct Reverb {
    int sample_rate;
    Line pre_delay;  // 16384 samples up to about 54.4 kHz, larger above (rv_alloc)
    Line input_diffusers[4];
    Line bloom_diffusers[4];
    Line tank[8];            // 0 left mod allpass, 1 left delay, 2 left allpass, 3 left delay, 4..7 right
    uint32_t write_pos;      // shared write index of all 17 lines
    float bandwidth_lp;      // input bandwidth one-pole
    float damping_lp[2];     // damping low-pass, left and right half
    float low_cut_track[2];  // low-cut tracker (its output is subtracted)
    float clipped_out_l, clipped_out_r;  // soft-clipped tank outputs of the previous sample
    float pre_delay_pos;  // gliding pre-delay in samples; -1 takes the target at once
    float shimmer_hp, shimmer_lp;
    std::atomic<float> tank_peak;     // status
    std::atomic<int32_t> tank_clips;  // status
    float input_comp;  // gliding tank input compensation; <= 0 takes the target at once
    double lfo_phase;  // modulation phase in cycles
    float size;        // size factor of the type the lines are sized for
    int32_t tap_delays[14];  // output taps in samples, left 0..6, right 7..13
    Pitch shifter;           // the shimmer's octave up
    int type;  // type of the previous block, the lines sized for it; 0 (REV_OFF): the next one starts afresh
    float mix_dry, mix_wet;  // smoothed dry and wet gains
    // Studio quality: the tank's decay, damping step, low-cut step and modulation excursion and
    // the colour as they glide to the block's (decay below 0: the next block starts on its
    // controls), and the pre-delay's crossfade from the read at pre_delay_from (pre_delay_fade 1:
    // none).
    float decay, damping, low_cut_step, excursion, colour;
    float pre_delay_from, pre_delay_fade;
};

// Scale of the reference lengths at rate sr.
inline float rv_scale(int sr) { return static_cast<float>(sr) / RV_REF_RATE; }

// Excursion factor E of the tank modulation, in reference samples per unit of size.
inline float rv_exc_factor(int type) { return type == REV_CLOUD ? 40.0f : 24.0f; }

// Allocates every line of the reverb for rate sr and puts it at rest: no type, dry gain 1, wet
// gain 0. False when out of memory.
bool rv_alloc(Reverb *r, int sr);
void rv_free(Reverb *r);

// Silences the lines and filter states and lets the next block start afresh; phase, glides,
// sizes, mix gains and the status counters stay.
void rv_clear(Reverb *r);

// A tail has ended: the next block starts afresh, its lines cleared.
void rv_end_tail(Reverb *r);

// Sets the line lengths and tap positions of `type` (1..6).
void rv_size(Reverb *r, int type);

// Places the mix gains at the control's value and lets the next block take its pre-delay, tank
// compensation and studio glides at once, without their glides.
void rv_settle(Reverb *r, int wet_only, const RevControls &k);

// The reverb's state for a rest probe (see dsp/rest.h): its 17 lines, filters, smoothers and
// glides. The oscillator and the write index move on by themselves (rv_idle); the tank meter is
// left out.
void rv_rest(const Reverb *r, RestProbe *p);

// Moves the tank's oscillator and the write index on by n samples of type `type`, bit for bit;
// what the lines hold is below the idle floor and stays.
void rv_idle(Reverb *r, int type, int n);

// n samples of L, R in place with the REV_* type `type` (1..6); freeze: n amounts 0..1, at 1
// the tank holds its tail and takes no input. A type other than the previous block's, or the
// first block after a clear or a tail's end, starts from silence. Called by the tail logic only.
// studio: the decay, damping, low cut, modulation and colour glide to a new value, and a new pre-delay
// crossfades from the old read to the new one instead of sweeping the read.
void rv_process(Reverb *r, int type, int wet_only, bool studio, const RevControls &k, const float *freeze, float *L,
                float *R, int n);
