// Test tones for pitch measurement: a plucked string built from its harmonics, with a fundamental
// weaker than the harmonics above it, a noise burst at the attack and upper partials that die first.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Mono samples: `lead_s` of silence, then the string at `freq` Hz for the rest of `seconds`.
inline std::vector<float> plucked_string(double freq, double sr, double seconds, double lead_s, double level = 0.3)
{
    const int n = static_cast<int>(seconds * sr), lead = static_cast<int>(lead_s * sr);
    std::vector<float> x(static_cast<size_t>(n), 0.0f);
    // Harmonic amplitudes: the fundamental 10 dB under the second, the rest falling as 1/k.
    double amp[16];
    for (int k = 1; k <= 15; k++) amp[k] = k == 1 ? 0.32 : k == 2 ? 1.0 : k == 3 ? 0.8 : 1.0 / k;
    uint32_t seed = 2024u;
    for (int i = lead; i < n; i++) {
        const double t = (i - lead) / sr;
        double y = 0.0;
        for (int k = 1; k <= 15 && k * freq < 0.45 * sr; k++)
            y += amp[k] * std::exp(-t * (0.8 + 0.6 * k)) * std::sin(2.0 * M_PI * k * freq * t + 0.7 * k);
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * std::exp(-t / 0.004);
        x[static_cast<size_t>(i)] = static_cast<float>(level * 0.4 * (y + noise));
    }
    return x;
}

// Cents of `measured` from `truth`.
inline double cents_off(double measured, double truth) { return 1200.0 * std::log2(measured / truth); }
