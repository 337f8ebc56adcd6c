// Counters moved on by many samples at once against the same counters stepped sample by sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "dsp/phase.h"

namespace {

TEST(PhaseAdvance, MatchesThePerSampleStepsBitForBit)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Steps of the oscillators at 8 to 192 kHz, and extremes: tiny, a third, just under a half.
    const double fixed_steps[] = {0.05 / 192000.0, 5.7 / 48000.0, 0.63 / 44100.0, 20.0f / 8000.0f, 1e-12, 1.0 / 3.0, 0.4999999};
    for (int t = 0; t < 6000; t++) {
        double phase = unit(rng);
        if (t % 9 == 0) phase = 0.0;
        if (t % 9 == 1) phase = 1.0 - 0x1p-53;
        if (t % 9 == 2) phase = 0x1p-45;
        const double step = t % 3 == 0 ? fixed_steps[t / 3 % 7] : static_cast<double>(static_cast<float>(unit(rng) * 20.0) / 48000.0f);
        const int64_t n = t % 5 == 0 ? static_cast<int64_t>(rng() % 4) : static_cast<int64_t>(1 + rng() % 20000);
        double plain = phase;
        for (int64_t i = 0; i < n; i++) plain = phase_step(plain, step);
        const double fast = phase_advance(phase, step, n);
        ASSERT_EQ(fast, plain) << "phase " << phase << " step " << step << " n " << n;
    }
}

TEST(WrapAdvance, MatchesThePerSampleStepsBitForBit)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int t = 0; t < 6000; t++) {
        // Periods from the shortest delay (8 samples) to the longest reverse window, fractional too.
        const float period = t % 4 == 0 ? 8.0f : 8.0f + unit(rng) * 129864.0f;
        float pos = unit(rng) * period;
        if (t % 7 == 0) pos = 0.0f;
        if (t % 7 == 1) pos = period - 0.5f;
        const int64_t n = static_cast<int64_t>(rng() % 30000);
        float plain = pos;
        for (int64_t i = 0; i < n; i++) plain = wrap_step(plain, period);
        const float fast = wrap_advance(pos, period, n);
        ASSERT_EQ(fast, plain) << "pos " << pos << " period " << period << " n " << n;
    }
}

}  // namespace
