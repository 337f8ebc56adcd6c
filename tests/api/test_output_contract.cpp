// Whatever the host sends, every output sample is finite and within -1..1, and once sane values
// return the engine sounds normal again within a second, without a clear.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "testkit/audio.h"
#include "testkit/params.h"
#include "vemo.h"
#include "testkit/sanitized.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;

struct EngDeleter {
    void operator()(Eng *g) const { eng_destroy(g); }
};
using EngPtr = std::unique_ptr<Eng, EngDeleter>;

// A plucked-like tone burst every quarter second.
Stereo tone(int frames, int &t)
{
    Stereo x(frames);
    for (int i = 0; i < frames; i++, t++) {
        const float env = std::exp(-static_cast<float>(t % 12000) / 2000.0f);
        const float v = 0.5f * env * std::sin(6.2831853f * 196.0f * static_cast<float>(t) / kRate);
        x.set(i, v, 0.8f * v);
    }
    return x;
}

// Largest magnitude, or infinity when any sample is not finite.
float worst(const Stereo &y)
{
    float w = 0.0f;
    for (float v : y.s) w = std::isfinite(v) ? std::fmax(w, std::fabs(v)) : INFINITY;
    return w;
}

float status(Eng *g, int index)
{
    float s[VEMO_STATUS_COUNT];
    eng_status(g, s, VEMO_STATUS_COUNT);
    return s[index];
}

constexpr int kNanResets = 30;  // status entry: output resets after a non-finite value

// One test per parameter, so that they run in parallel.
class AnyValue : public ::testing::TestWithParam<int> {};

TEST_P(AnyValue, OfTheParameter)
{
    const int index = GetParam();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> bad = {NAN, inf, -inf, 3e38f, -3e38f};
    if (!kSanitized) bad.insert(bad.end(), {1e-40f, -1.0f, 1e9f, -1e9f});
    for (float value : bad) {
        EngPtr g(eng_create(kRate, kBlock));
        Params p = every_stage_params();
        eng_set_params(g.get(), p.data());
        int t = 0;
        process(g.get(), tone(kRate / 4, t), kBlock);
        p[index] = value;
        eng_set_params(g.get(), p.data());
        ASSERT_LE(worst(process(g.get(), tone(kRate / 4, t), kBlock)), 1.0f)
            << "parameter " << index << " = " << value;
        p = every_stage_params();
        eng_set_params(g.get(), p.data());
        ASSERT_LE(worst(process(g.get(), tone(kRate, t), kBlock)), 1.0f) << "parameter " << index << " = " << value;
        // Back to normal: no more resets, and sound comes out.
        const float resets = status(g.get(), kNanResets);
        Stereo y = process(g.get(), tone(kRate / 2, t), kBlock);
        ASSERT_LE(worst(y), 1.0f);
        EXPECT_EQ(status(g.get(), kNanResets), resets) << "parameter " << index << " = " << value;
        EXPECT_GT(worst(y), 0.05f) << "parameter " << index << " = " << value;
    }
}

INSTANTIATE_TEST_SUITE_P(OutputContract, AnyValue, ::testing::Range(0, static_cast<int>(P_COUNT)));

TEST(OutputContract, AnyInputSample)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[] = {NAN, inf, -inf, 3e38f, -3e38f};
    for (float width : {1.0f, 0.0f, 2.0f})
        for (float value : bad) {
            EngPtr g(eng_create(kRate, kBlock));
            Params p = every_stage_params();
            p[P_WIDTH_OUT] = width;
            p[P_ON] = 1.0f;
            eng_set_params(g.get(), p.data());
            int t = 0;
            process(g.get(), tone(kRate / 4, t), kBlock);
            Stereo x = tone(kRate / 4, t);
            for (int i = 0; i < x.frames(); i += 97) x.set(i, value, i % 2 ? -value : value);
            ASSERT_LE(worst(process(g.get(), x, kBlock)), 1.0f) << "input " << value << " width " << width;
            process(g.get(), tone(kRate, t), kBlock);
            const float resets = status(g.get(), kNanResets);
            Stereo y = process(g.get(), tone(kRate / 2, t), kBlock);
            ASSERT_LE(worst(y), 1.0f);
            EXPECT_EQ(status(g.get(), kNanResets), resets) << "input " << value << " width " << width;
            EXPECT_GT(worst(y), 0.05f) << "input " << value << " width " << width;
        }
}

// Huge finite channels of opposite sign: their sum passes the guard, their difference overflows.
TEST(OutputContract, OverflowingSideSignalWithZeroWidth)
{
    Params p = dry_params();
    p[P_WIDTH_OUT] = 0.0f;
    EngPtr g(eng_create(kRate, kBlock));
    eng_set_params(g.get(), p.data());
    process(g.get(), Stereo(kRate, 0.1f, 0.1f), kBlock);  // width has settled at 0
    Stereo y = process(g.get(), Stereo(kBlock, 3e38f, -3e38f), kBlock);
    EXPECT_LE(worst(y), 1.0f);
}

}  // namespace
