// Runs an engine over a source and then over silence until its tail has rung out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <vemo.h>

#include "params.h"

struct EngDeleter {
    void operator()(Eng *g) const { eng_destroy(g); }
};
using EngPtr = std::unique_ptr<Eng, EngDeleter>;

// Creates an engine with the given parameter block; throws CliError when the engine refuses.
EngPtr make_engine(int rate, int block, const ParamBlock &params);

// Fills interleaved stereo frames, returns how many (0 at the end of the source).
using Pull = std::function<int(float *frames, int max)>;
// Takes interleaved stereo output frames.
using Push = std::function<void(const float *frames, int n)>;

struct RunResult {
    int64_t input_frames = 0;
    int64_t output_frames = 0;
    float peak = 0.0f; // largest absolute output sample
};

constexpr float QUIET_LEVEL = 3.16227766e-5f; // -90 dBFS
constexpr double QUIET_SECONDS = 0.5;         // the tail ends after this long under QUIET_LEVEL

// The tail runs until the output has stayed under -90 dBFS for half a second (counted across the
// end of the input, so a source that already ends in silence gets no tail) or for tail_max seconds.
// `total_frames` (0 when unknown) feeds the progress bar. Polls for Ctrl-C between blocks.
RunResult run_engine(Eng *g, int rate, int block, const Pull &pull, const Push &push, double tail_max,
                     int64_t total_frames);

double to_dbfs(float amplitude);
