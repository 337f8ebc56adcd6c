// Runs an engine over a source and then over silence until its tail has rung out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <vemo.h>

#include "params.h"

struct EngDeleter {
    void operator()(Eng *g) const { eng_destroy(g); }
};
using EngPtr = std::unique_ptr<Eng, EngDeleter>;

// Creates an engine that runs on the given parameter block from its first sample (no glide from the
// engine's defaults); throws CliError when the engine refuses.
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
constexpr double QUIET_SECONDS = 0.5;         // the shortest quiet that ends a tail

// How long the output must stay under QUIET_LEVEL before nothing rings any more: the longest
// silent gap of the tails that run, as the engine's tail logic counts it (a delay's repeats lie
// its time apart: the time plus 0.3 s; a reverb's tail starts after its pre-delay: the pre-delay
// plus 0.4 s), QUIET_SECONDS at least. A frozen tail that holds audio is never quiet that long.
double tail_hold_seconds(const ParamBlock &p, int rate);

// The tail runs until the output has stayed under -90 dBFS for `hold_seconds` (counted across the
// end of the input, so a source that already ends in silence gets no tail) and the engine reports
// no tail spilling out of a switched-off delay or reverb, or for tail_max seconds.
// `total_frames` (0 when unknown) feeds the progress bar, shown when `show_progress`. Polls for Ctrl-C
// between blocks.
RunResult run_engine(Eng *g, int rate, int block, const Pull &pull, const Push &push, double tail_max,
                     double hold_seconds, int64_t total_frames, bool show_progress = true);

// Interleaved stereo frames held in memory through the engine (as run_engine), the output appended to
// `out`.
RunResult run_frames(Eng *g, int rate, int block, std::span<const float> stereo, std::vector<float> &out,
                     double tail_max, double hold_seconds, bool show_progress);

double to_dbfs(float amplitude);
