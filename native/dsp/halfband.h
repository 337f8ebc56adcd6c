// Two-times oversampling stages: polyphase half-band IIR filters (two branches of first-order
// allpass sections), one stage up and one stage down, on stereo pairs.
#pragma once

#include "dsp/simd.h"

constexpr int HB_MAX_SECTIONS = 5;  // allpass sections per branch

// Lanes {left, right} of branch A, then {left, right} of branch B: one instruction stream runs
// both branches of both channels.
struct Halfband {
    int sections;                          // per branch
    float coef[HB_MAX_SECTIONS][4];        // per lane
    float x1[HB_MAX_SECTIONS][4];          // each section's previous input
    float y1[HB_MAX_SECTIONS][4];          // each section's previous output
};

// A half-band design: 2 * sections allpass coefficients in ascending order; the even ones make
// branch A, the odd ones branch B.
struct HalfbandDesign {
    int sections;
    const float *coefs;
};

// 48 -> 96 kHz: flat to 21 kHz, 114 dB down from 27 kHz (59 dB at 25 kHz, where the products
// that would fold to 23 kHz lie).
extern const HalfbandDesign HB_STEEP;
// 96 -> 192 kHz and above, where only the band below 20 kHz has to pass: 84 dB down from 76 kHz
// (at 192 kHz).
extern const HalfbandDesign HB_WIDE;

void hb_init_up(Halfband *h, const HalfbandDesign &d);
void hb_init_down(Halfband *h, const HalfbandDesign &d);
void hb_reset(Halfband *h);

// n frames (left-right pairs) in, 2n out; `out` must not overlap `in`.
void hb_upsample(Halfband *h, const float *in, float *out, int n);

// 2n frames in, n out; `out` may be `in`.
void hb_downsample(Halfband *h, const float *in, float *out, int n);

// Two stages in one pass, `lo` next to the lower rate and `hi` above it, with the results of the
// two calls above: n frames in, 4n out (`out` must not overlap `in`), and 4n in, n out.
void hb_upsample_twice(Halfband *lo, Halfband *hi, const float *in, float *out, int n);
void hb_downsample_twice(Halfband *lo, Halfband *hi, const float *in, float *out, int n);

// The half-band filter's group delay at low frequencies, in samples of the higher rate. An up
// stage delays by that much; a down stage takes the odd phase, one sample less.
float hb_delay(const HalfbandDesign &d);
