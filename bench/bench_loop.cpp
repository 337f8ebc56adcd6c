// The floor the Python module is measured against: eng_process over a whole file in one C loop.
// Usage: vemo_bench_loop RAW PRESET REPEATS, RAW being interleaved stereo float32 at 48 kHz; prints
// the best processor time of the loop in seconds (the thread's own: other work on the machine does not
// count).
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "presets.h"
#include "runner.h"

static double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: vemo_bench_loop RAW PRESET REPEATS\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<float> input;
    float sample = 0.0f;
    while (file.read(reinterpret_cast<char *>(&sample), sizeof sample)) input.push_back(sample);
    Warnings warnings;
    const Preset preset = compose_preset(argv[2], {}, warnings);
    constexpr int rate = 48000, block = 256;
    const size_t frames = input.size() / 2;
    double best = 1e30;
    for (int rep = 0; rep < std::atoi(argv[3]); rep++) {
        EngPtr g = make_engine(rate, block, preset.params);
        std::vector<float> buf = input;
        const double start = thread_seconds();
        for (size_t pos = 0; pos < frames; pos += block) {
            const int n = static_cast<int>(std::min<size_t>(block, frames - pos));
            eng_process(g.get(), buf.data() + 2 * pos, buf.data() + 2 * pos, n);
        }
        best = std::min(best, thread_seconds() - start);
    }
    std::printf("%.6f\n", best);
    return 0;
}
