// Decaying tails never hold subnormal numbers: the chain runs with flush-to-zero.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "api/engine.h"
#include "testkit/params.h"

namespace {

int subnormals(const float *x, size_t n)
{
    int count = 0;
    for (size_t i = 0; i < n; i++) count += std::fpclassify(x[i]) == FP_SUBNORMAL;
    return count;
}

TEST(Denormals, DecayingDelayAndReverbStayNormal)
{
    Eng *g = eng_create(48000, 256);
    Params p = default_params();
    p[P_DLY_FB] = 0.6f;
    p[P_DLY_TIME] = 0.1f;
    p[P_REV_TYPE] = REV_HALL;
    eng_set_params(g, p.data());
    std::vector<float> burst(512, 0.8f), silence(512, 0.0f), out(512);
    for (int b = 0; b < 40; b++) eng_process(g, burst.data(), out.data(), 256);  // past the fade-in
    int found = 0;
    // The repeats fall by 0.6 every 0.1 s: through the subnormal range after about 17 s.
    for (int second = 0; second < 40; second++) {
        for (int b = 0; b < 48000 / 256; b++) eng_process(g, silence.data(), out.data(), 256);
        found += subnormals(g->chain.dly.line_l, DLY_SIZE) + subnormals(g->chain.dly.line_r, DLY_SIZE);
        for (const Line &l : g->chain.reverb.tank) found += subnormals(l.buf, l.mask + 1);
    }
    EXPECT_EQ(found, 0);
    eng_destroy(g);
}

}  // namespace
