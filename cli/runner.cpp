/*
 * Drives the engine block by block: first over the input, then over silence until the sound has
 * died away or the tail limit is reached. Callers supply the frames and take the results through
 * pull and push, and run_frames wraps that loop for audio in memory. Buffers are interleaved
 * stereo, so a frame is two floats.
 */
#include "runner.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "cli_error.h"
#include "progress.h"
#include "signals.h"

EngPtr make_engine(int rate, int block, const ParamBlock &params)
{
    EngPtr g(eng_create(rate, block));
    if (!g)
        throw CliError("the engine cannot run at " + std::to_string(rate) + " Hz with blocks of " +
                       std::to_string(block) + " frames");
    eng_set_params_ex(g.get(), params.data(), P_COUNT);
    eng_apply_now(g.get());
    return g;
}

double tail_hold_seconds(const ParamBlock &p, int rate)
{
    // A selector outside its family is off, as in the engine; a NaN time reads as 0.
    const auto runs = [&](int index, int last) {
        // Valid types run from 1 up to but not including last + 1: with last = 3, 3.9 runs and 4
        // is off. NaN fails both comparisons.
        const float v = p[index];
        return v >= 1.0f && v < static_cast<float>(last + 1);
    };
    const auto seconds = [](float v, double hi) { return v > 0.0f ? std::min(static_cast<double>(v), hi) : 0.0; };
    // The hold must outlast the gap before a delayed sound, or that gap would pass for the end. A
    // running delay of 0.5 s asks for at least 0.8 s.
    double hold = QUIET_SECONDS;
    // The longest delay the engine's lines hold: 261544 samples.
    if (runs(P_DLY_TYPE, DLY_SHIMMER)) hold = std::max(hold, seconds(p[P_DLY_TIME], 261544.0 / rate) + 0.3);
    if (runs(P_REV_TYPE, REV_BLOOM)) hold = std::max(hold, seconds(p[P_REV_PRE], 0.3) + 0.4);
    return hold;
}

double to_dbfs(float amplitude) { return amplitude > 0.0f ? 20.0 * std::log10(amplitude) : -INFINITY; }

namespace {

// The engine's flags for a delay or reverb tail that rings on after its stage was switched off.
bool tail_spilling(Eng *g)
{
    float st[VEMO_STATUS_COUNT];
    return eng_status(g, st, VEMO_STATUS_COUNT) == VEMO_STATUS_COUNT &&
           (st[VEMO_STATUS_DLY_TAIL] != 0.0f || st[VEMO_STATUS_REV_TAIL] != 0.0f);
}

} // namespace

RunResult run_engine(Eng *g, int rate, int block, const Pull &pull, const Push &push, double tail_max,
                     double hold_seconds, int64_t total_frames, bool show_progress)
{
    std::vector<float> buf(2 * static_cast<size_t>(block));
    const int64_t quiet_needed = std::max<int64_t>(1, std::llround(hold_seconds * rate));
    const int64_t tail_cap = std::llround(std::max(0.0, tail_max) * rate);
    int64_t quiet = 0;
    RunResult r;
    Progress progress(show_progress);

    // Counts the quiet run and the peak; returns how many of the n frames to keep (all, unless the
    // quiet run completes inside them during the tail).
    auto scan = [&](int n, bool in_tail) {
        // Read once per block, after the engine has processed it; while a tail spills, no quiet
        // run may end the render.
        const bool may_end = in_tail && !tail_spilling(g);
        for (int i = 0; i < n; i++) {
            const float a = std::max(std::fabs(buf[2 * i]), std::fabs(buf[2 * i + 1]));
            r.peak = std::max(r.peak, a);
            // The count carries over between blocks and from input into tail, so silence closing
            // the input already counts. One loud sample in either channel resets it.
            quiet = a < QUIET_LEVEL ? quiet + 1 : 0;
            // With 100 quiet frames needed and 60 counted before the block, 40 more are kept and
            // the rest dropped.
            if (may_end && quiet >= quiet_needed) return i + 1;
        }
        return n;
    };

    for (;;) {
        check_stop();
        const int n = pull(buf.data(), block);
        if (n <= 0) break;
        eng_process(g, buf.data(), buf.data(), n);
        scan(n, false);
        push(buf.data(), n);
        r.input_frames += n;
        progress.input(r.input_frames, total_frames);
    }
    int64_t tail = 0;
    while ((quiet < quiet_needed || tail_spilling(g)) && tail < tail_cap) {
        check_stop();
        const int n = static_cast<int>(std::min<int64_t>(block, tail_cap - tail));
        // The engine works in place, so without this the previous output would be fed back as
        // input.
        std::fill(buf.begin(), buf.begin() + 2 * n, 0.0f);
        eng_process(g, buf.data(), buf.data(), n);
        const int keep = scan(n, true);
        push(buf.data(), keep);
        tail += keep;
        progress.tail(static_cast<double>(tail) / rate);
    }
    r.output_frames = r.input_frames + tail;
    return r;
}

RunResult run_frames(Eng *g, int rate, int block, std::span<const float> stereo, std::vector<float> &out,
                     double tail_max, double hold_seconds, bool show_progress)
{
    const size_t frames = stereo.size() / 2;
    size_t pos = 0;
    out.reserve(out.size() + stereo.size());
    return run_engine(
        g, rate, block,
        [&](float *f, int n) {
            // Once the input is used up this is 0, which ends run_engine's input loop.
            const size_t take = std::min(static_cast<size_t>(n), frames - pos);
            std::copy_n(stereo.begin() + static_cast<std::ptrdiff_t>(2 * pos), 2 * take, f);
            pos += take;
            return static_cast<int>(take);
        },
        [&](const float *f, int n) { out.insert(out.end(), f, f + 2 * n); }, tail_max, hold_seconds,
        static_cast<int64_t>(frames), show_progress);
}
