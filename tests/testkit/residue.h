// Zipper noise as a spectrum: the energy a signal carries above a frequency, against another's.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

// In-place radix-2 transform of x (its size a power of two).
inline void fft(std::vector<std::complex<double>> &x)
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
            for (size_t k = 0; k < len / 2; k++, wk *= w) {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * wk;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
}

// Energy of y[from, to) in the bins at and above `above_hz` (Hann-windowed 4096-point frames, half
// overlapping), or in every bin with above_hz 0.
inline double band_energy(const std::vector<float> &y, size_t from, size_t to, double sr, double above_hz)
{
    constexpr size_t N = 4096;
    double e = 0.0;
    std::vector<std::complex<double>> f(N);
    for (size_t at = from; at + N <= to; at += N / 2) {
        for (size_t i = 0; i < N; i++)
            f[i] = y[at + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / N));
        fft(f);
        for (size_t k = static_cast<size_t>(std::ceil(above_hz * N / sr)); k <= N / 2; k++) e += std::norm(f[k]);
    }
    return e;
}

// Energy of y[from, to) above `above_hz` against all the energy of x over the same frames, in dB.
inline double residue_above_db(const std::vector<float> &y, const std::vector<float> &x, size_t from, size_t to,
                               double sr, double above_hz)
{
    return 10.0 * std::log10(band_energy(y, from, to, sr, above_hz) / band_energy(x, from, to, sr, 0.0));
}
