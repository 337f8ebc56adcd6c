// A fresh engine for tests that drive one stage function directly, outside the
// frame: parameters written straight into the block, the same signal on both
// channels, processed in blocks of a given size.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "api/engine.h"

class StageTest : public ::testing::Test {
protected:
    Eng *g = nullptr;

    void SetUp() override { g = eng_create(48000, 256); }
    void TearDown() override { eng_destroy(g); }
    void set(int index, float v) { st(g->chain.p[index], v); }
    void fresh()
    {
        eng_destroy(g);
        g = eng_create(48000, 256);
    }

    // stage(L, R, n) over x on both channels; returns the left output. Both
    // channels get the same treatment, so the right output must match.
    template <class Stage>
    std::vector<float> run_stage(const std::vector<float> &x, int block, Stage stage)
    {
        std::vector<float> L(x), R(x);
        for (size_t at = 0; at < x.size(); at += static_cast<size_t>(block)) {
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), x.size() - at));
            stage(L.data() + at, R.data() + at, n);
        }
        EXPECT_EQ(L, R);
        return L;
    }
};
