// The impulse-response cabinet's convolution and preparation: the partitioned convolution against a
// direct convolution in double, at every host block size; the resampled response's magnitude against
// the original's; the level the normalisation sets.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "effects/ir_conv.h"
#include "effects/ir_response.h"
#include "vemo.h"

namespace {

// Decaying noise: a response with energy in every partition up to its last tap.
std::vector<float> decaying_noise(int taps, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> h(static_cast<size_t>(taps));
    for (int i = 0; i < taps; i++) h[static_cast<size_t>(i)] = u(rng) * std::exp(-3.0f * i / static_cast<float>(taps));
    return h;
}

std::vector<float> noise(int n, unsigned seed, float amplitude)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> x(static_cast<size_t>(n));
    for (float &v : x) v = u(rng);
    return x;
}

// y[n] = sum of h[k] x[n - k], in double.
double direct(const std::vector<float> &h, const std::vector<float> &x, int n)
{
    double sum = 0.0;
    for (int k = 0; k < static_cast<int>(h.size()) && k <= n; k++) sum += double(h[static_cast<size_t>(k)]) * x[static_cast<size_t>(n - k)];
    return sum;
}

// y convolved in place with the stereo response h, handed over in blocks of `block` frames.
bool convolve_in_blocks(const std::vector<float> h[2], std::vector<float> y[2], int block)
{
    IrConv *c = ir_conv_create(h, 2);
    if (!c) return false;
    const int frames = static_cast<int>(y[0].size());
    for (int at = 0; at < frames; at += block)
        ir_conv_process(c, y[0].data() + at, y[1].data() + at, std::min(block, frames - at));
    ir_conv_free(c);
    return true;
}

// Magnitude of h's spectrum at f Hz for a response at `rate`.
double magnitude(const std::vector<float> &h, double f, double rate)
{
    std::complex<double> sum = 0.0;
    const double w = -2.0 * M_PI * f / rate;
    for (size_t n = 0; n < h.size(); n++) sum += double(h[n]) * std::polar(1.0, w * static_cast<double>(n));
    return std::abs(sum);
}

// Every length the layers split differently: one tap, inside the head, the head exactly, into the
// first and second layers, a second at 48 kHz into the third. Left and right sides differ; the
// output of every block size is the block-of-1 output, sample for sample, which matches the direct
// convolution within 1e-5 of full scale.
TEST(IrConv, MatchesDirectConvolutionAtEveryBlockSize)
{
    for (int taps : {1, 63, 64, 1000, 48000}) {
        std::vector<float> h[2] = {decaying_noise(taps, 1), decaying_noise(taps, 2)};
        ASSERT_EQ(ir_normalise(h, 2), VEMO_OK);
        const int frames = taps + 6000;
        const std::vector<float> x[2] = {noise(frames, 3, 0.5f), noise(frames, 4, 0.5f)};
        std::vector<float> first[2];
        for (int block : {1, 64, 256, 1024}) {
            std::vector<float> y[2] = {x[0], x[1]};
            ASSERT_TRUE(convolve_in_blocks(h, y, block));
            if (block == 1) {
                first[0] = y[0];
                first[1] = y[1];
                // Every sample for short responses; a spread of samples for the long one.
                const int step = taps > 10000 ? 97 : 1;
                double worst = 0.0;
                for (int s = 0; s < 2; s++)
                    for (int n = 0; n < frames; n += step) worst = std::max(worst, std::fabs(y[s][static_cast<size_t>(n)] - direct(h[s], x[s], n)));
                EXPECT_LT(worst, 1e-5) << taps << " taps";
            } else {
                EXPECT_EQ(y[0], first[0]) << taps << " taps, blocks of " << block;
                EXPECT_EQ(y[1], first[1]) << taps << " taps, blocks of " << block;
            }
        }
    }
}

// The longest response there is, 1 s at 192 kHz, as single taps on each side of every layer's
// edges (the spread layer's first partition starts at 32768): every output sample within 1e-5 of
// the direct sum, the same at every block size.
TEST(IrConv, LongestResponseAcrossEveryLayerEdge)
{
    const int taps = 192000;
    const int edges[] = {0, 63, 64, 1023, 1024, 16383, 16384, 32767, 32768, 49151, 49152, 100000, 191999};
    std::vector<float> h[2] = {std::vector<float>(taps, 0.0f), std::vector<float>(taps, 0.0f)};
    for (size_t i = 0; i < std::size(edges); i++) {
        h[0][static_cast<size_t>(edges[i])] = (i % 2 ? -0.3f : 0.3f) / static_cast<float>(i + 1);
        h[1][static_cast<size_t>(taps - 1 - edges[i])] = 0.25f;
    }
    const int frames = taps + 40000;
    const std::vector<float> x[2] = {noise(frames, 7, 0.5f), noise(frames, 8, 0.5f)};
    std::vector<float> first[2];
    for (int block : {1, 64, 1000}) {
        std::vector<float> y[2] = {x[0], x[1]};
        ASSERT_TRUE(convolve_in_blocks(h, y, block));
        if (block > 1) {
            EXPECT_EQ(y[0], first[0]) << "blocks of " << block;
            EXPECT_EQ(y[1], first[1]) << "blocks of " << block;
            continue;
        }
        first[0] = y[0];
        first[1] = y[1];
        for (int s = 0; s < 2; s++) {
            double worst = 0.0;
            int worst_at = 0;
            for (int n = 0; n < frames; n++) {
                double sum = 0.0;
                for (int e : edges) {
                    const int k = s == 0 ? e : taps - 1 - e;
                    if (k <= n) sum += double(h[s][static_cast<size_t>(k)]) * x[s][static_cast<size_t>(n - k)];
                }
                const double error = std::fabs(y[s][static_cast<size_t>(n)] - sum);
                if (error > worst) worst = error, worst_at = n;
            }
            EXPECT_LT(worst, 1e-5) << "side " << s << ", worst at " << worst_at;
        }
    }
}

// A mono response serves both sides; a reset returns to a fresh convolution's output.
TEST(IrConv, MonoServesBothSidesAndResetStartsAfresh)
{
    std::vector<float> h[2] = {decaying_noise(3000, 5), {}};
    ASSERT_EQ(ir_normalise(h, 1), VEMO_OK);
    IrConv *c = ir_conv_create(h, 1);
    ASSERT_NE(c, nullptr);
    const std::vector<float> x = noise(9000, 6, 0.5f);
    std::vector<float> l = x, r = x;
    ir_conv_process(c, l.data(), r.data(), 700);  // mid-hop in every layer
    ir_conv_reset(c);
    l = x;
    r = x;
    for (int at = 0; at < 9000; at += 1000) ir_conv_process(c, l.data() + at, r.data() + at, 1000);
    EXPECT_EQ(l, r);
    for (int n = 0; n < 9000; n += 13) EXPECT_NEAR(l[static_cast<size_t>(n)], direct(h[0], x, n), 1e-5) << n;
    ir_conv_free(c);
}

// A cabinet-like response at `rate`: four damped resonances from a 1 ms onset, 200 ms long.
std::vector<float> resonances(int rate)
{
    const double f[] = {110.0, 650.0, 2400.0, 4800.0}, decay_s[] = {0.04, 0.015, 0.006, 0.003};
    std::vector<float> h(static_cast<size_t>(rate / 5));
    for (size_t n = 0; n < h.size(); n++) {
        const double t = static_cast<double>(n) / rate;
        double v = 0.0;
        for (int k = 0; k < 4; k++) v += std::sin(2.0 * M_PI * f[k] * t) * std::exp(-t / decay_s[k]);
        h[n] = static_cast<float>(v * std::min(1.0, t / 0.001));
    }
    return h;
}

// The engine's rate from another: the resampled response's magnitude (scaled by the rates' ratio, as
// a resampled response has that many more or fewer samples per second) within 0.1 dB of the
// original's up to 0.9 of the lower Nyquist frequency, where the original is within 50 dB of its
// peak; the length is the same time; the normalised spectrum peaks at 0 dB.
TEST(IrResponse, ResampledResponseKeepsItsMagnitude)
{
    struct {
        int from, to;
    } cases[] = {{48000, 44100}, {44100, 48000}, {96000, 48000}, {22050, 96000}, {48000, 96000}, {192000, 44100}};
    for (const auto &c : cases) {
        const std::vector<float> original = resonances(c.from);
        std::vector<float> taps[2];
        ASSERT_TRUE(ir_resample(original.data(), static_cast<int>(original.size()), 1, c.from, c.to, taps));
        EXPECT_NEAR(static_cast<double>(taps[0].size()), c.to / 5.0, 1.0) << c.from << " to " << c.to;
        const double top = 0.9 * 0.5 * std::min(c.from, c.to), scale = double(c.from) / c.to;
        const double peak = ir_peak_gain(original);
        double worst_db = 0.0;
        for (double f = 20.0; f < top; f *= 1.03) {
            const double a = magnitude(original, f, c.from), b = scale * magnitude(taps[0], f, c.to);
            if (a > peak * 0.003) worst_db = std::max(worst_db, std::fabs(20.0 * std::log10(b / a)));
        }
        EXPECT_LT(worst_db, 0.1) << c.from << " to " << c.to;
        ASSERT_EQ(ir_normalise(taps, 1), VEMO_OK);
        EXPECT_NEAR(ir_peak_gain(taps[0]), 1.0, 1e-5);
    }
}

// The checks, in the order they are made: the first fault found is the one reported.
TEST(IrResponse, CheckRefusesWhatIsNotAResponse)
{
    const std::vector<float> good(480, 0.1f);
    std::vector<float> bad = good;
    bad[100] = NAN;
    std::vector<float> zeros(480, 0.0f);
    std::vector<float> long_one(48001, 0.1f);
    struct {
        const float *samples;
        int frames, channels, rate, result;
    } cases[] = {
        {good.data(), 480, 1, 48000, VEMO_OK},
        {good.data(), 240, 2, 48000, VEMO_OK},
        {nullptr, 480, 1, 48000, VEMO_IR_EMPTY},
        {good.data(), 0, 1, 48000, VEMO_IR_EMPTY},
        {good.data(), 480, 0, 48000, VEMO_IR_CHANNELS},
        {good.data(), 160, 3, 48000, VEMO_IR_CHANNELS},
        {good.data(), 480, 1, 7999, VEMO_IR_RATE},
        {good.data(), 480, 1, 384001, VEMO_IR_RATE},
        {long_one.data(), 48001, 1, 48000, VEMO_IR_TOO_LONG},
        {long_one.data(), 48000, 1, 48000, VEMO_OK},
        {bad.data(), 480, 1, 48000, VEMO_IR_NOT_FINITE},
        {zeros.data(), 480, 1, 48000, VEMO_IR_SILENT},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ir_check(c.samples, c.frames, c.channels, c.rate), c.result) << c.frames << "x" << c.channels << " at " << c.rate;
}

}  // namespace
