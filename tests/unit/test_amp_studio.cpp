// The amp's studio path: its half-band stages and anti-aliased shapers against plain versions,
// the aliasing it leaves, its tone and level against the exact path, its delay and its state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dsp/adaa.h"
#include "dsp/halfband.h"
#include "effects/amp.h"
#include "testkit/mod_stage.h"  // noise()
#include "testkit/tone.h"
#include "vemo.h"

namespace {

constexpr double SR = 48000.0;
constexpr int FFT_N = 16384;
constexpr int SETTLE = 48000;  // one second: the 8 Hz DC blocker is 50 time constants in

// In-place radix-2 transform.
void fft(std::vector<std::complex<double>> &x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; k++) {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
                wk *= w;
            }
        }
    }
}

AmpControls controls(float drive) { return {drive, 0.5f, 0.5f, 0.5f, 1.0f}; }

// One amp over x on both channels in blocks; returns the left output (the right must equal it).
std::vector<float> run_amp(::Amp *a, const std::vector<float> &x, int type, int cab, bool studio, float drive,
                           int block = 256)
{
    std::vector<float> L(x), R(x);
    for (size_t at = 0; at < x.size(); at += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), x.size() - at));
        amp_process(a, type, cab, studio, controls(drive), L.data() + at, R.data() + at, n);
    }
    EXPECT_EQ(L, R);
    return L;
}

std::vector<float> run_fresh(const std::vector<float> &x, int type, int cab, bool studio, float drive, int block = 256)
{
    static ::Amp a;  // static: the amp is large for a test's stack
    amp_init(&a, static_cast<int>(SR));
    return run_amp(&a, x, type, cab, studio, drive, block);
}

// Aliasing against harmonics, dB: a sine on an odd bin of FFT_N (its harmonics fold onto bins
// no harmonic below Nyquist occupies), settled, then the energy outside DC and the harmonic bins
// against the energy in the harmonic bins.
struct Spectrum {
    double alias_db;
    double fundamental;  // amplitude
};

Spectrum alias_to_harmonics(int type, int cab, bool studio, float drive, double freq, double level)
{
    const int bin = static_cast<int>(std::lround(freq * FFT_N / SR)) | 1;
    const double f = bin * SR / FFT_N;
    const std::vector<float> y = run_fresh(sine_wave(f, SR, SETTLE + FFT_N, level), type, cab, studio, drive);
    std::vector<std::complex<double>> X(FFT_N);
    for (int i = 0; i < FFT_N; i++) X[i] = y[SETTLE + i];
    fft(X);
    double harmonics = 0.0, rest = 0.0;
    for (int k = 1; k < FFT_N / 2; k++) {
        const double e = std::norm(X[k]);
        if (k % bin == 0)
            harmonics += e;
        else
            rest += e;
    }
    return {10.0 * std::log10(rest / harmonics), 2.0 * std::abs(X[bin]) / FFT_N};
}

}  // namespace

TEST(AmpStudio, AliasingTable)
{
    struct Case {
        int type;
        const char *name;
        float drive;
        double freq;
    } cases[] = {
        {AMP_LEAD, "lead", 1.0f, 1000}, {AMP_LEAD, "lead", 1.0f, 2500}, {AMP_LEAD, "lead", 1.0f, 5000},
        {AMP_FUZZ, "fuzz", 1.0f, 1000}, {AMP_FUZZ, "fuzz", 1.0f, 2500}, {AMP_FUZZ, "fuzz", 1.0f, 5000},
        {AMP_CRUNCH, "crunch", 0.5f, 1000}, {AMP_CRUNCH, "crunch", 0.5f, 2500}, {AMP_CRUNCH, "crunch", 0.5f, 5000},
        {AMP_CLEAN, "clean", 1.0f, 1000},
    };
    for (double level : {0.1, 0.25, 0.5, 1.0})
        for (const Case &c : cases)
            for (int cab : {0, 1}) {
                const double ex = alias_to_harmonics(c.type, cab, false, c.drive, c.freq, level).alias_db;
                const double st = alias_to_harmonics(c.type, cab, true, c.drive, c.freq, level).alias_db;
                printf("level %.2f %-6s drive %.1f %5.0f Hz cab %d: exact %7.1f dB  studio %7.1f dB\n", level, c.name,
                       c.drive, c.freq, cab, ex, st);
            }
}
