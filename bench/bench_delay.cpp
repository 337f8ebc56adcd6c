// Cost of the delay unit alone at 48 kHz in 256-frame blocks, each type at its defaults (the tape
// also in ping-pong): real-time factor (seconds of audio per CPU second), the best of several
// passes over a plucked riff, in exact and studio quality.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dsp/denormal.h"
#include "effects/delay.h"
#include "riff.h"
#include "vemo.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;

double realtime_factor(int type, int mode, bool studio, const std::vector<float> &riff)
{
    const std::unique_ptr<Delay> d(new Delay{});
    if (!dly_alloc(d.get(), kRate)) {
        fprintf(stderr, "bench_delay: out of memory\n");
        exit(1);
    }
    // The parameter table's defaults: 375 ms, feedback 0.4, mix 0.3, full width, cuts at 8 kHz and 80 Hz.
    const DlyControls k{0.375f, 0.4f, 0.3f, 1.0f, 8000.0f, 80.0f, 0.0f, 0.5f, 0.0f};
    const int frames = static_cast<int>(riff.size() / 2) / kBlock * kBlock;
    std::vector<float> L(static_cast<size_t>(frames)), R(L), frz(kBlock, 0.0f);
    double best = 1e30;
    for (int pass = 0; pass < 9; pass++) {
        for (int i = 0; i < frames; i++) {
            L[static_cast<size_t>(i)] = riff[2 * static_cast<size_t>(i)];
            R[static_cast<size_t>(i)] = riff[2 * static_cast<size_t>(i) + 1];
        }
        const auto t0 = std::chrono::steady_clock::now();
        for (int at = 0; at < frames; at += kBlock)
            dly_process(d.get(), type, mode, 0, studio, k, frz.data(), &L[static_cast<size_t>(at)],
                        &R[static_cast<size_t>(at)], kBlock);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (pass > 0 && s < best) best = s;  // the first pass warms the caches
    }
    dly_free(d.get());
    return frames / static_cast<double>(kRate) / best;
}

}  // namespace

// An optional argument picks one type (1..6) for profiling.
int main(int argc, char **argv)
{
    const int only = argc > 1 ? atoi(argv[1]) : 0;
    denormals_off();
    const std::vector<float> riff = pluck_riff(kRate, 8.0f);
    const char *names[] = {"", "digital", "tape", "analog", "dual", "reverse", "shimmer"};
    printf("%-8s %-9s %12s %12s\n", "delay", "mode", "exact x rt", "studio x rt");
    for (int type = DLY_DIGITAL; type <= DLY_SHIMMER; type++)
        for (int mode : {MODE_STEREO, MODE_PINGPONG})
            if ((only == 0 || only == type) && (mode == MODE_STEREO || type == DLY_TAPE))
                printf("%-8s %-9s %12.0f %12.0f\n", names[type], mode == MODE_STEREO ? "stereo" : "pingpong",
                       realtime_factor(type, mode, false, riff), realtime_factor(type, mode, true, riff));
    return 0;
}
