// fm_sincos_ps eight angles at a time on processors with AVX2 (four doubles a vector): each lane
// runs exactly the arithmetic of the SSE2 form, so the results are the same bit for bit.
#pragma once

// True where the processor and the system run AVX2 (always false off x86-64).
bool sincos_avx2_available();

// The sines and cosines of count angles (any count). Call only where sincos_avx2_available().
void sincos_avx2(const float *angles, float *sines, float *cosines, int count);
