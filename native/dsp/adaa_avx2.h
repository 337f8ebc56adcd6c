// The anti-aliased shapers of adaa.h eight lanes at a time on processors with AVX2: each lane runs
// exactly the arithmetic of the four-lane forms, so the results are the same bit for bit.
#pragma once

#include "dsp/avx2.h"

// adaa_run with AdaaTanh{scale, offset, out_offset} and with AdaaFuzz; `count` a multiple of 8.
// Call only where avx2_available().
void adaa_tanh_run_avx2(float scale, float offset, float out_offset, const float *x, float *y, int count,
                        float prev[2]);
void adaa_fuzz_run_avx2(const float *x, float *y, int count, float prev[2]);
