// The floor the Python module is measured against: eng_process over a whole file in one C loop.
// Usage: vemo_bench_loop RAW PRESET REPEATS, RAW being interleaved stereo float32 at 48 kHz; prints
// the best time of the loop in seconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "presets.h"
#include "runner.h"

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
        const auto start = std::chrono::steady_clock::now();
        for (size_t pos = 0; pos < frames; pos += block) {
            const int n = static_cast<int>(std::min<size_t>(block, frames - pos));
            eng_process(g.get(), buf.data() + 2 * pos, buf.data() + 2 * pos, n);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%.6f\n", best);
    return 0;
}
