// After a fault inside the chain (a value that makes a stage produce NaN or infinity, which the
// block guard silences), the first sane parameter block ends it: from that block on no block is
// reset again, whatever type each stage runs, in either routing, frozen or not. A state that the
// guard's reset leaves non-finite would reset the blocks after the fault, dropping them out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testkit/params.h"
#include "vemo.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr int kNanResets = 30;  // status entry

float nan_resets(Eng *g)
{
    float s[VEMO_STATUS_COUNT];
    eng_status(g, s, VEMO_STATUS_COUNT);
    return s[kNanResets];
}

// A tone with loud and quiet stretches, in blocks of kBlock frames.
void play(Eng *g, int blocks, int &t)
{
    std::vector<float> b(2 * kBlock);
    for (int k = 0; k < blocks; k++) {
        for (int i = 0; i < kBlock; i++, t++) {
            const float v = 0.5f * std::sin(6.2831853f * 196.0f * static_cast<float>(t) / kRate) *
                            (t % 12000 < 6000 ? 1.0f : 0.1f);
            b[2 * i] = v;
            b[2 * i + 1] = 0.8f * v;
        }
        eng_process(g, b.data(), b.data(), kBlock);
    }
}

struct Family {
    int index, last;
};

class AfterAFault : public ::testing::TestWithParam<Family> {};

TEST_P(AfterAFault, NoBlockIsResetOnceTheParametersAreSane)
{
    const Family fam = GetParam();
    const float inf = std::numeric_limits<float>::infinity();
    // Faults: the compressor computes NaN; the amp's level overflows to infinity.
    const struct {
        int index;
        float value;
    } faults[] = {{P_CMP_THR, NAN}, {P_AMP_LEVEL, inf}, {P_AMP_LEVEL, 3e38f}};
    for (const auto &fault : faults)
        for (int type = 0; type <= fam.last; type++)
            for (int routing = 0; routing < 2; routing++)
                for (int freeze = 0; freeze < 2; freeze++) {
                    Params p = every_stage_params();
                    // Holds of 3 samples for the LoFi: a hold runs across every block boundary.
                    p[P_AMP_GAIN] = 0.4f;
                    p[P_ROUTING] = static_cast<float>(routing);
                    p[P_FREEZE] = static_cast<float>(freeze);
                    p[fam.index] = static_cast<float>(type);
                    Params bad = p;
                    bad[fault.index] = fault.value;
                    // The amp must run for its level to matter; the studio compressor turns a NaN
                    // threshold into NaN samples (the swell reads it as never triggering).
                    if (fault.index == P_AMP_LEVEL && p[P_AMP_TYPE] == 0.0f) bad[P_AMP_TYPE] = AMP_CRUNCH;
                    if (fault.index == P_CMP_THR) bad[P_CMP_TYPE] = CMP_STUDIO;

                    Eng *g = eng_create(kRate, kBlock);
                    eng_set_params(g, p.data());
                    int t = 0;
                    play(g, 20, t);
                    eng_set_params(g, bad.data());
                    play(g, 5, t);
                    const float during = nan_resets(g);
                    eng_set_params(g, p.data());
                    play(g, 40, t);
                    const std::string what = "parameter " + std::to_string(fault.index) + " = " +
                                             std::to_string(fault.value) + ", type " + std::to_string(type) +
                                             " of parameter " + std::to_string(fam.index) + ", routing " +
                                             std::to_string(routing) + ", freeze " + std::to_string(freeze);
                    EXPECT_GT(during, 0.0f) << what;  // the fault did reach the guard
                    EXPECT_EQ(nan_resets(g), during) << what;
                    eng_destroy(g);
                }
}

// The LoFi amp holds each sample for a few samples, across block boundaries: a NaN sample held
// when the guard resets the chain must not be played again once the parameters are sane.
TEST(AfterAFault, TheLoFiHoldDoesNotKeepANaN)
{
    Params p = default_params();
    p[P_CMP_TYPE] = CMP_STUDIO;
    p[P_AMP_TYPE] = AMP_LOFI;
    p[P_AMP_GAIN] = 0.4f;  // holds of 3 samples
    Params bad = p;
    bad[P_CMP_THR] = NAN;
    for (int fault_blocks = 5; fault_blocks < 8; fault_blocks++) {  // every phase of the hold
        Eng *g = eng_create(kRate, kBlock);
        eng_set_params(g, p.data());
        int t = 0;
        play(g, 20, t);
        eng_set_params(g, bad.data());
        play(g, fault_blocks, t);
        const float during = nan_resets(g);
        EXPECT_GT(during, 0.0f);
        eng_set_params(g, p.data());
        play(g, 20, t);
        EXPECT_EQ(nan_resets(g), during) << fault_blocks << " blocks of fault";
        eng_destroy(g);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStage, AfterAFault,
                         ::testing::Values(Family{P_CMP_TYPE, CMP_SWELL}, Family{P_AMP_TYPE, AMP_LOFI},
                                           Family{P_MOD_TYPE, MOD_GLITCH}, Family{P_DLY_TYPE, DLY_SHIMMER},
                                           Family{P_REV_TYPE, REV_BLOOM}));

}  // namespace
