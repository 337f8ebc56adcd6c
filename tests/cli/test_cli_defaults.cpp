// The command line's parameter table starts where a new engine starts: an engine given the table's
// defaults sounds exactly like one that was never given a parameter block.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "params.h"

namespace {

TEST(Defaults, TableDefaultsSoundLikeAFreshEngine)
{
    constexpr int rate = 48000, block = 256;
    Eng *fresh = eng_create(rate, block);
    Eng *given = eng_create(rate, block);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(given, nullptr);
    const ParamBlock defaults = default_block();
    eng_set_params(given, defaults.data());

    // Two seconds of decaying tone bursts, long enough for the default delay to repeat them.
    std::vector<float> in(2 * block), a(2 * block), b(2 * block);
    for (int k = 0; k < 2 * rate / block; k++) {
        for (int i = 0; i < block; i++) {
            const double t = static_cast<double>(k * block + i) / rate;
            const float v = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 220.0 * t) * std::exp(-8.0 * std::fmod(t, 0.5)));
            in[2 * i] = v;
            in[2 * i + 1] = -0.5f * v;
        }
        eng_process(fresh, in.data(), a.data(), block);
        eng_process(given, in.data(), b.data(), block);
        for (int i = 0; i < 2 * block; i++) ASSERT_EQ(a[i], b[i]) << "block " << k << ", sample " << i;
    }
    eng_destroy(fresh);
    eng_destroy(given);
}

TEST(Defaults, EveryDefaultLiesInItsRangeAndSelectorsHaveNames)
{
    for (const Param &p : param_table()) {
        EXPECT_GE(p.def, p.lo) << p.name;
        EXPECT_LE(p.def, p.hi) << p.name;
        if (p.read_as == ReadAs::Selector) {
            EXPECT_EQ(p.values.size(), static_cast<size_t>(p.hi) + 1) << p.name << ": one name per value";
            EXPECT_NE(selector_name(p, p.def), nullptr) << p.name;
        }
    }
}

} // namespace
