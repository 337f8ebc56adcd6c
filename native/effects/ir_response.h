// A response handed to the engine: checked, brought to the engine's rate and level, prepared for
// convolution. Runs on the caller's thread, never on the audio thread.
#pragma once

#include <vector>

struct IrConv;

// VEMO_OK, or the VEMO_IR_* code of the first fault found: no samples, channels other than 1 or 2,
// a rate outside VEMO_IR_MIN_RATE..VEMO_IR_MAX_RATE, more than one second, a sample that is not
// finite, nothing but zeros.
int ir_check(const float *samples, int frames, int channels, int rate);

// The response's sides at engine_rate (soxr, very high quality, linear phase), one vector per
// side of the response. False when memory ran out.
bool ir_resample(const float *samples, int frames, int channels, int rate, int engine_rate,
                 std::vector<float> taps[2]);

// Scales both sides by one factor so that the louder side's spectrum peaks at 0 dB. VEMO_OK,
// VEMO_IR_SILENT (nothing left to scale) or VEMO_IR_NO_MEMORY.
int ir_normalise(std::vector<float> taps[2], int channels);

// All three, then the convolution: VEMO_OK with *out set, or a VEMO_IR_* code.
int ir_prepare(const float *samples, int frames, int channels, int rate, int engine_rate, IrConv **out);
