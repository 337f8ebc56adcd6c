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
    eng_set_params(g.get(), params.data());
    return g;
}

double to_dbfs(float amplitude) { return amplitude > 0.0f ? 20.0 * std::log10(amplitude) : -INFINITY; }

RunResult run_engine(Eng *g, int rate, int block, const Pull &pull, const Push &push, double tail_max,
                     int64_t total_frames)
{
    std::vector<float> buf(2 * static_cast<size_t>(block));
    const int64_t quiet_needed = std::llround(QUIET_SECONDS * rate);
    const int64_t tail_cap = std::llround(std::max(0.0, tail_max) * rate);
    int64_t quiet = 0;
    RunResult r;
    Progress progress;

    // Counts the quiet run and the peak; returns how many of the n frames to keep (all, unless the
    // quiet run completes inside them during the tail).
    auto scan = [&](int n, bool in_tail) {
        for (int i = 0; i < n; i++) {
            const float a = std::max(std::fabs(buf[2 * i]), std::fabs(buf[2 * i + 1]));
            r.peak = std::max(r.peak, a);
            quiet = a < QUIET_LEVEL ? quiet + 1 : 0;
            if (in_tail && quiet >= quiet_needed) return i + 1;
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
    while (quiet < quiet_needed && tail < tail_cap) {
        check_stop();
        const int n = static_cast<int>(std::min<int64_t>(block, tail_cap - tail));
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
