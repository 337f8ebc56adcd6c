// Two-channel biquad section (transposed direct form II) with a cached designer.
#pragma once

enum { BQ_LP = 0, BQ_HP = 1, BQ_PEAK = 2, BQ_LSHELF = 3, BQ_HSHELF = 4 };

struct Biquad {
    float b0, b1, b2;
    float a1, a2;  // subtracted in bq_run
    float z1[2], z2[2];
    float key[4];  // design arguments of the current coefficients: type, fc, q, db
    int on;        // owner's enable flag; the primitives never touch it
};

// Recomputes the coefficients only when an argument changed; state is kept.
void bq_design(Biquad *b, int type, float fc, float q, float db, float sr);

inline float bq_run(Biquad *b, int c, float x)
{
    float y = b->b0 * x + b->z1[c];
    b->z1[c] = b->b1 * x - b->a1 * y + b->z2[c];
    b->z2[c] = b->b2 * x - b->a2 * y;
    return y;
}

inline void bq_reset(Biquad *b)
{
    b->z1[0] = b->z1[1] = 0.0f;
    b->z2[0] = b->z2[1] = 0.0f;
}
