// Cost of the amp unit alone at 48 kHz in 256-frame blocks, exact against studio path: real-time
// factor (seconds of audio per CPU second), the best of several passes over a plucked riff, and
// over a quiet sustained tone that keeps every shaper input where the studio path costs most.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dsp/denormal.h"
#include "effects/amp.h"
#include "riff.h"
#include "vemo.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;

double realtime_factor(int type, int cab, bool studio, const std::vector<float> &riff)
{
    static Amp a;
    amp_init(&a, kRate);
    const AmpControls k{0.6f, 0.5f, 0.5f, 0.5f, 1.0f};
    const int frames = static_cast<int>(riff.size() / 2) / kBlock * kBlock;
    std::vector<float> L(static_cast<size_t>(frames)), R(static_cast<size_t>(frames));
    double best = 1e30;
    for (int pass = 0; pass < 7; pass++) {
        for (int i = 0; i < frames; i++) {
            L[i] = riff[2 * static_cast<size_t>(i)];
            R[i] = riff[2 * static_cast<size_t>(i) + 1];
        }
        const auto t0 = std::chrono::steady_clock::now();
        for (int at = 0; at < frames; at += kBlock) amp_process(&a, type, cab, studio, k, &L[at], &R[at], kBlock);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (pass > 0 && s < best) best = s;  // the first pass warms the caches
    }
    return frames / static_cast<double>(kRate) / best;
}

}  // namespace

// An optional argument picks one type (1..5) for profiling.
int main(int argc, char **argv)
{
    const int only = argc > 1 ? atoi(argv[1]) : 0;
    denormals_off();
    const std::vector<float> riff = pluck_riff(kRate, 8.0f);
    std::vector<float> tone(riff.size());
    for (size_t i = 0; i < tone.size(); i++) tone[i] = 0.02f * sinf(6.2831853f * 220.0f * static_cast<float>(i / 2) / kRate);
    const char *names[] = {"", "clean", "crunch", "lead", "fuzz", "lofi"};
    printf("%-8s %4s %14s %14s %14s %14s\n", "amp", "cab", "exact x rt", "studio x rt", "exact (tone)", "studio (tone)");
    for (int type = AMP_CLEAN; type <= AMP_LOFI; type++)
        if (only == 0 || only == type)
        for (int cab : {0, 1})
            printf("%-8s %4d %14.0f %14.0f %14.0f %14.0f\n", names[type], cab, realtime_factor(type, cab, false, riff),
                   realtime_factor(type, cab, true, riff), realtime_factor(type, cab, false, tone),
                   realtime_factor(type, cab, true, tone));
    return 0;
}
