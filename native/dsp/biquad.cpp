// Audio EQ Cookbook designs; shelves take their bandwidth from q like the other kinds.
#include "dsp/biquad.h"

#include <cmath>

#include "dsp/curves.h"

// Turns a filter kind, frequency, q and gain into the normalised coefficients that bq_run and
// bq2_load read. The arguments are remembered in key, so a repeated call returns before any
// trigonometry, and z1 and z2 are left alone so that a running filter keeps its memory across a
// change.
void bq_design(Biquad *b, int type, float fc, float q, float db, float sr)
{
    float ftype = static_cast<float>(type);
    if (b->key[0] == ftype && b->key[1] == fc && b->key[2] == q && b->key[3] == db) return;
    b->key[0] = ftype;
    b->key[1] = fc;
    b->key[2] = q;
    b->key[3] = db;

    // Keeps w0 above 0 and below pi, at 48 kHz a top of 21600 Hz; key holds the unclamped fc, so
    // repeats still match.
    float fcc = clampf(fc, 10.0f, 0.449999988f * sr);
    float w0 = 6.28318548f * fcc / sr;
    float s, c;
    sincosf(w0, &s, &c);
    float al = s / (2.0f * q);
    // A is the square root of the linear gain, hence 40: the peak's centre gain is A * A, so 6 dB
    // gives A = 1.413 and a gain of 1.995.
    float A = powf(10.0f, db / 40.0f);

    float b0, b1, b2, a0, a1, a2;
    switch (type) {
    case BQ_HP:
        b0 = (1.0f + c) / 2.0f;
        b1 = -(1.0f + c);
        b2 = (1.0f + c) / 2.0f;
        a0 = 1.0f + al;
        a1 = -2.0f * c;
        a2 = 1.0f - al;
        break;
    case BQ_PEAK:
        b0 = 1.0f + al * A;
        b1 = -2.0f * c;
        b2 = 1.0f - al * A;
        a0 = 1.0f + al / A;
        a1 = -2.0f * c;
        a2 = 1.0f - al / A;
        break;
    case BQ_LSHELF: {
        float sa = 2.0f * sqrtf(A) * al;
        b0 = A * ((A + 1.0f) - (A - 1.0f) * c + sa);
        b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c);
        b2 = A * ((A + 1.0f) - (A - 1.0f) * c - sa);
        a0 = (A + 1.0f) + (A - 1.0f) * c + sa;
        a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c);
        a2 = (A + 1.0f) + (A - 1.0f) * c - sa;
        break;
    }
    case BQ_HSHELF: {
        float sa = 2.0f * sqrtf(A) * al;
        b0 = A * ((A + 1.0f) + (A - 1.0f) * c + sa);
        b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c);
        b2 = A * ((A + 1.0f) + (A - 1.0f) * c - sa);
        a0 = (A + 1.0f) - (A - 1.0f) * c + sa;
        a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c);
        a2 = (A + 1.0f) - (A - 1.0f) * c - sa;
        break;
    }
    default:  // BQ_LP and any unknown kind
        b0 = (1.0f - c) / 2.0f;
        b1 = 1.0f - c;
        b2 = (1.0f - c) / 2.0f;
        a0 = 1.0f + al;
        a1 = -2.0f * c;
        a2 = 1.0f - al;
        break;
    }
    // Dividing by a0 makes the leading feedback coefficient 1, which is why bq_run needs no
    // division.
    b->b0 = b0 / a0;
    b->b1 = b1 / a0;
    b->b2 = b2 / a0;
    b->a1 = a1 / a0;
    b->a2 = a2 / a0;
}
