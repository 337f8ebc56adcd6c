// The oscillator phase advanced in closed form, its angles, and a reverse grain's position moved on
// by many samples, against their per-sample steps, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dsp/lfo.h"
#include "dsp/phase_steps.h"

namespace {

// The per-sample steps, each phase's angle into angles where given.
double plain_steps(double phase, double step, int n, float *angles = nullptr)
{
    for (int i = 0; i < n; i++) {
        phase += step;
        if (phase >= 1.0) phase -= 1.0;
        if (angles) angles[i] = lfo_angle(phase);
    }
    return phase;
}

bool same_bits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

// The delay's oscillator increments at the rates it runs at, increments that round to a tie or
// to nothing within a binade, and starts at 0, just below 1, tiny and random; runs from one sample
// to past several wraps.
TEST(PhaseSteps, MatchesThePerSampleStepsBitForBit)
{
    std::vector<double> steps;
    for (double sr : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0})
        for (double hz : {0.05, 0.3, 0.5, 0.63, 2.0, 5.7, 10.0})
            steps.push_back(static_cast<double>(static_cast<float>(hz)) / sr);
    steps.push_back(1.5 * 0x1p-53);   // a tie on the top binade's grid
    steps.push_back(0.4 * 0x1p-53);   // rounds away within the top binade
    steps.push_back(0x1p-30 + 0x1p-80);
    steps.push_back(0.25);
    steps.push_back(0.999999);
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double starts[] = {0.0, 0x1p-1000, 1e-12, 0.25, 0.5 - 0x1p-54, 0.75, 1.0 - 0x1p-53, unit(rng), unit(rng)};
    for (double step : steps)
        for (double start : starts)
            for (int n : {1, 7, 256, 1024, 100000, 300000}) {
                const double want = plain_steps(start, step, n), got = phase_steps(start, step, n);
                EXPECT_TRUE(same_bits(want, got)) << "start " << start << " step " << step << " n " << n << ": " << got
                                                  << " against " << want;
                if (n > 1024) continue;
                std::vector<float> want_angles(static_cast<size_t>(n)), got_angles(want_angles);
                plain_steps(start, step, n, want_angles.data());
                const double with_angles = phase_angles(start, step, got_angles.data(), n);
                EXPECT_TRUE(same_bits(want, with_angles)) << "start " << start << " step " << step << " n " << n;
                EXPECT_EQ(0, memcmp(want_angles.data(), got_angles.data(), want_angles.size() * sizeof(float)))
                    << "angles from start " << start << ", step " << step << ", n " << n;
            }
    // Chunk by chunk as the delay runs it, over several wraps.
    double chunked = 0.3, angled = 0.3, plain = 0.3;
    std::vector<float> want_angles(257), got_angles(257);
    for (int c = 0; c < 2000; c++) {
        const int n = 1 + c % 257;
        chunked = phase_steps(chunked, 5.7 / 48000.0, n);
        angled = phase_angles(angled, 5.7 / 48000.0, got_angles.data(), n);
        plain = plain_steps(plain, 5.7 / 48000.0, n, want_angles.data());
        ASSERT_EQ(0, memcmp(want_angles.data(), got_angles.data(), static_cast<size_t>(n) * sizeof(float))) << "chunk " << c;
    }
    EXPECT_TRUE(same_bits(chunked, plain));
    EXPECT_TRUE(same_bits(angled, plain));
}

// A reverse grain's position moved on by whole blocks, against its per-sample steps: periods from the
// shortest delay to the longest reverse window, fractional too, from 0, just under the period and
// anywhere between.
TEST(WrapAdvance, MatchesThePerSampleStepsBitForBit)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int t = 0; t < 6000; t++) {
        const float period = t % 4 == 0 ? 8.0f : 8.0f + unit(rng) * 129864.0f;
        float pos = unit(rng) * period;
        if (t % 7 == 0) pos = 0.0f;
        if (t % 7 == 1) pos = period - 0.5f;
        const int n = static_cast<int>(rng() % 30000);
        float plain = pos;
        for (int i = 0; i < n; i++) plain = wrap_step(plain, period);
        ASSERT_EQ(wrap_advance(pos, period, n), plain) << "pos " << pos << " period " << period << " n " << n;
    }
}

}  // namespace
