// The two-channel biquad runner: each lane gives exactly what bq_run gives for its channel.
#include <gtest/gtest.h>

#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/noise.h"

namespace {

TEST(BiquadPair, LanesMatchTheScalarSectionBitForBit)
{
    struct Design {
        int type;
        float fc, q, db;
    };
    const Design designs[] = {{BQ_LP, 5200, 0.9f, 0},   {BQ_HP, 70, 0.7f, 0},    {BQ_PEAK, 400, 1.0f, -3},
                              {BQ_LSHELF, 150, 0.7f, 12}, {BQ_HSHELF, 3200, 0.7f, -12}};
    uint32_t rnd = 2654435769u;
    for (const Design &d : designs) {
        Biquad scalar{};
        scalar.key[0] = -1.0f;
        bq_design(&scalar, d.type, d.fc, d.q, d.db, 48000.0f);
        scalar.z1[0] = 0.25f;  // start from a state that is not zero
        scalar.z2[1] = -0.125f;
        Biquad paired = scalar;
        // Two blocks, so that the stored state carries into the next load.
        for (int block = 0; block < 2; block++) {
            Bq2 q = bq2_load(&paired);
            for (int i = 0; i < 500; i++) {
                const float l = rnd01(&rnd) - 0.5f, r = 4.0f * (rnd01(&rnd) - 0.5f);
                const float want_l = bq_run(&scalar, 0, l), want_r = bq_run(&scalar, 1, r);
                float got[4];
                _mm_storeu_ps(got, bq2_run(q, _mm_setr_ps(l, r, 0.0f, 0.0f)));
                ASSERT_EQ(got[0], want_l) << "type " << d.type << " at " << i;
                ASSERT_EQ(got[1], want_r) << "type " << d.type << " at " << i;
            }
            bq2_store(q, &paired);
            for (int c = 0; c < 2; c++) {
                EXPECT_EQ(paired.z1[c], scalar.z1[c]);
                EXPECT_EQ(paired.z2[c], scalar.z2[c]);
            }
        }
    }
}

}  // namespace
