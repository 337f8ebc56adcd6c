// Checking, resampling and normalising a response before its convolution is built.
#include "effects/ir_response.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "effects/ir_conv.h"
#include "vemo.h"

// Turns raw interleaved samples into a ready convolution. ir_prepare drives the steps in order:
// ir_check rejects bad input, ir_resample splits the sides into taps, ir_normalise scales them and
// ir_conv_create builds the result. The later steps rely on the check, since they index by channel
// and divide by rate without testing either. The first failing step ends the run with its code.
int ir_check(const float *samples, int frames, int channels, int rate)
{
    if (!samples || frames <= 0) return VEMO_IR_EMPTY;
    if (channels != 1 && channels != 2) return VEMO_IR_CHANNELS;
    if (rate < VEMO_IR_MIN_RATE || rate > VEMO_IR_MAX_RATE) return VEMO_IR_RATE;
    if (frames > rate) return VEMO_IR_TOO_LONG;
    const long long count = static_cast<long long>(frames) * channels;
    bool finite = true, silent = true;
    for (long long i = 0; i < count; i++) {
        // Both flags are folded over the whole input without an early exit, so a non-finite sample
        // is reported ahead of silence.
        finite &= std::isfinite(samples[i]);
        silent &= samples[i] == 0.0f;
    }
    if (!finite) return VEMO_IR_NOT_FINITE;
    return silent ? VEMO_IR_SILENT : VEMO_OK;
}

// With one channel taps[1] stays empty; ir_conv_create then reads taps[0] for both sides.
bool ir_resample(const float *samples, int frames, int channels, int rate, int engine_rate,
                 std::vector<float> taps[2])
{
    try {
        if (rate == engine_rate) {
            for (int s = 0; s < channels; s++) {
                taps[s].resize(static_cast<size_t>(frames));
                for (int i = 0; i < frames; i++) taps[s][static_cast<size_t>(i)] = samples[i * channels + s];
            }
            return true;
        }
        // At most one second at the engine's rate, whatever the rounding.
        const double ratio = static_cast<double>(engine_rate) / rate;
        // Rounded up so a fractional last frame has room: 1000 frames from 44100 to 48000 Hz give
        // 1088.4, so 1089.
        size_t out_frames = static_cast<size_t>(std::ceil(frames * ratio));
        if (out_frames > static_cast<size_t>(engine_rate)) out_frames = static_cast<size_t>(engine_rate);
        std::vector<float> out(out_frames * static_cast<size_t>(channels));
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        size_t used = 0, made = 0;
        const soxr_error_t error = soxr_oneshot(rate, engine_rate, static_cast<unsigned>(channels), samples,
                                                static_cast<size_t>(frames), &used, out.data(), out_frames, &made,
                                                &io, &quality, nullptr);
        if (error) return false;
        for (int s = 0; s < channels; s++) {
            // The resampler may make fewer frames than asked; the zero fill covers the rest and
            // keeps both sides equally long, as ir_conv_create takes the length from side 0.
            taps[s].assign(out_frames, 0.0f);
            for (size_t i = 0; i < made; i++) taps[s][i] = out[i * static_cast<size_t>(channels) + static_cast<size_t>(s)];
        }
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

int ir_normalise(std::vector<float> taps[2], int channels)
{
    double peak = 0.0;
    for (int s = 0; s < channels; s++) {
        const double side = ir_peak_gain(taps[s]);
        if (side < 0.0) return VEMO_IR_NO_MEMORY;
        peak = std::max(peak, side);
    }
    // The floor also keeps the reciprocal within float range: at most 1e20.
    if (!(peak > 1e-20)) return VEMO_IR_SILENT;
    // Side peaks of 4 and 2 give a gain of 0.25, leaving 1 and 0.5, so the balance between sides
    // survives.
    const float gain = static_cast<float>(1.0 / peak);
    for (int s = 0; s < channels; s++)
        for (float &v : taps[s]) v *= gain;
    return VEMO_OK;
}

// On failure *out is left untouched; on success the caller owns the convolution and releases it
// with ir_conv_free.
int ir_prepare(const float *samples, int frames, int channels, int rate, int engine_rate, IrConv **out)
{
    const int fault = ir_check(samples, frames, channels, rate);
    if (fault != VEMO_OK) return fault;
    std::vector<float> taps[2];
    if (!ir_resample(samples, frames, channels, rate, engine_rate, taps)) return VEMO_IR_NO_MEMORY;
    // A response of denormal size can vanish in the resampler: silent at the engine's rate.
    const int level = ir_normalise(taps, channels);
    if (level != VEMO_OK) return level;
    IrConv *conv = nullptr;
    try {
        // Failure arrives in two ways: a thrown bad_alloc, or null after ir_conv_create has freed
        // its partial work.
        conv = ir_conv_create(taps, channels);
    } catch (const std::bad_alloc &) {
        conv = nullptr;
    }
    if (!conv) return VEMO_IR_NO_MEMORY;
    *out = conv;
    return VEMO_OK;
}
