// Zero-latency partitioned convolution of a stereo signal with an impulse response: a direct-form
// head of IR_HEAD taps, then layers of uniform FFT partitions, each layer's partitions IR_GROWTH times
// longer than the one before it. The longest layer starts a hop late and spreads its FFTs over that
// hop, so that no block does all of its work at once.
#pragma once

#include <vector>

constexpr int IR_HEAD = 64;        // taps the direct form computes; the first layer's partition length
constexpr int IR_GROWTH = 16;      // a layer's partitions are this many times longer than the last's
constexpr int IR_MAX_LAYERS = 3;   // 64, 1024, 16384
constexpr int IR_MAX_PARTS = 32;   // a layer's at most: 31 of 1024 before a spread layer; 1 s at 192 kHz takes 10 of 16384
constexpr int IR_SPREAD_SIZE = 16384;  // layers of partitions this long spread their work
constexpr int IR_SPREAD_PRODUCT_STEPS = 6;  // a side's products of a spread layer, in ranges of bins
constexpr int IR_SPREAD_STEPS = 2 + 2 * IR_SPREAD_PRODUCT_STEPS + 2;  // forward FFTs, products, inverse FFTs
static_assert(IR_SPREAD_STEPS <= IR_GROWTH, "a spread layer's steps fit in one of its hops");

// One layer of partitions of `size` taps: the first starts at tap `size`; the layer recomputes its
// share of the output every `size` samples from the input before that point. A spread layer's first
// partition starts at tap 2 * size: its share of the next hop but one is worked out in steps over
// the hop, into `next_share`, which becomes `share` when the hop ends.
struct IrLayer {
    int size;
    int parts;
    bool spread;
    int stride;               // bins per spectrum: size + 1 rounded up to a multiple of 8
    void *forward, *inverse;  // FFTW plans, r2c and c2r of 2 * size points
    // Spectra are split: `stride` real parts, then `stride` imaginary parts (zero beyond size + 1).
    float *spectra[2];        // per side: `parts` partition spectra, scaled by 1 / (2 * size)
    float *input_spectra[2];  // per side: the last `parts` input spectra, newest at `newest`
    float *share[2];          // per side: `size` samples, the layer's share of the current hop
    float *next_share[2];     // spread: per side, the share of the next hop, being worked out
    float *products[2];       // spread: per side, the summed products of the hop's spectra (split)
    int newest;
};

// A prepared response: a side of a mono response serves both sides. Built and freed off the audio
// thread; ir_conv_process allocates nothing and takes no lock.
struct IrConv {
    int channels;   // of the response, 1 or 2
    int taps;       // length at the engine's rate
    float head[2][IR_HEAD];  // the first taps of each side, reversed
    int layer_count;
    IrLayer layers[IR_MAX_LAYERS];
    int history_mask;              // input history length - 1 (a power of two: twice the longest partition, four times a spread one)
    float *history[2];             // per side: the input, written at `written & history_mask`
    float *scratch;                // twice the longest partition: FFT input and output
    float *spectrum;               // the longest layer's stride of interleaved complex values: FFTW's side
    float *accumulator;            // a split spectrum of the longest layer's stride
    alignas(16) float head_input[2][2 * IR_HEAD + 16];  // the last IR_HEAD - 1 inputs, the current piece, padding
    long long written;             // samples since the last reset
};

IrConv *ir_conv_create(const std::vector<float> taps[2], int channels);
void ir_conv_free(IrConv *c);

// The largest magnitude of the response's spectrum (zero-padded to at least 8 times its length, so
// that a narrow peak is not missed by more than a small fraction of a dB); -1 when memory ran out.
// Off the audio thread.
double ir_peak_gain(const std::vector<float> &h);

// Every history and share silent, the partition clock at 0.
void ir_conv_reset(IrConv *c);

// Convolves n frames in place. The output is the same whatever the pieces the signal comes in.
void ir_conv_process(IrConv *c, float *L, float *R, int n);
