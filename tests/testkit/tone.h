// Sine test signals and their measurement: the amplitude of one frequency in a
// block of samples (Hann-windowed single-bin transform), and decibels.
#pragma once

#include <cmath>
#include <vector>

inline std::vector<float> sine_wave(double freq, double sr, int n, double amp)
{
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) x[i] = static_cast<float>(amp * std::sin(2.0 * M_PI * freq * i / sr));
    return x;
}

// Amplitude of the component at `freq` in x[0..n-1]. The Hann window keeps DC and
// other tones out once the window spans a few periods of the lowest one.
inline double tone_amp(const float *x, int n, double freq, double sr)
{
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (int i = 0; i < n; i++) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / n);
        const double ph = 2.0 * M_PI * freq * i / sr;
        re += w * x[i] * std::cos(ph);
        im += w * x[i] * std::sin(ph);
        wsum += w;
    }
    return 2.0 * std::sqrt(re * re + im * im) / wsum;
}

inline double to_db(double ratio) { return 20.0 * std::log10(ratio); }
