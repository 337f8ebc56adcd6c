// fm_sincos_ps with four doubles a vector on processors with AVX2, where SSE2 holds two: each lane
// runs exactly the arithmetic of the SSE2 form, so the results are the same bit for bit.
#pragma once

#include "dsp/avx2.h"

// The sines and cosines of count angles (any count). Call only where avx2_available().
void sincos_avx2(const float *angles, float *sines, float *cosines, int count);

// The sines alone (fm_sin_ps), the same bits.
void sin_avx2(const float *angles, float *sines, int count);
