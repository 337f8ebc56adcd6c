/*
 * Synthesises one riff and writes it to a single file, first dry and then through each listed
 * preset, with silence after every part. The riff is scaled once and reused, so the parts differ
 * only by their preset. Each preset runs on its own engine, and its whole output is held in memory
 * before being written and measured. The target appears only at the commit after the last part; an
 * exception before that leaves the writer's destructor to remove the temporary file.
 */
#include "demo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio_file.h"
#include "pluck.h"
#include "presets.h"
#include "runner.h"

namespace {

constexpr int RATE = 48000;
constexpr int BLOCK = 256;
constexpr float RIFF_PEAK = 0.5f;   // -6 dBFS leaves room for drive and repeats
constexpr double TAIL_MAX_S = 4.0;  // per preset; a longer tail is faded out
constexpr double FADE_S = 1.0;
constexpr double GAP_S = 0.5;       // silence between the parts
constexpr const char *DEMO_PRESETS[] = {"crunch-rhythm", "tape-slapback", "lead-delay",
                                        "ambient-shimmer", "fuzz-wall", "parallel-spread"};

std::vector<float> riff_stereo()
{
    std::vector<float> mono;
    pluck_notes(mono, RATE, demo_riff(), 0x5eed);
    float peak = 0.0f;
    for (float s : mono) peak = std::max(peak, std::fabs(s));
    // A peak of 0.8 gives a gain of 0.625. A silent riff keeps gain 1 instead of dividing by zero.
    const float gain = peak > 0.0f ? RIFF_PEAK / peak : 1.0f;
    std::vector<float> stereo(2 * mono.size());
    for (size_t i = 0; i < mono.size(); i++) stereo[2 * i] = stereo[2 * i + 1] = mono[i] * gain;
    return stereo;
}

float peak_of(const std::vector<float> &v)
{
    float p = 0.0f;
    for (float s : v) p = std::max(p, std::fabs(s));
    return p;
}

// The riff through one preset on a fresh engine, so that no tail leaks into the next part.
std::vector<float> through(const Preset &p, const std::vector<float> &riff)
{
    EngPtr g = make_engine(RATE, BLOCK, p.params);
    std::vector<float> out;
    const RunResult r = run_frames(g.get(), RATE, BLOCK, riff, out, TAIL_MAX_S, tail_hold_seconds(p.params, RATE), true);
    // A tail that reached the limit, 4 s or 192000 frames beyond the input, was cut while it may
    // still have been sounding, so its last second is faded.
    if (r.output_frames - r.input_frames >= std::llround(TAIL_MAX_S * RATE)) {
        const size_t fade = static_cast<size_t>(FADE_S * RATE);
        const size_t frames = out.size() / 2;
        // `i` counts back from the end: the last frame is multiplied by 0, and the one 47999
        // frames earlier by almost 1.
        for (size_t i = 0; i < fade; i++) {
            const float g = static_cast<float>(i) / static_cast<float>(fade);
            out[2 * (frames - 1 - i)] *= g;
            out[2 * (frames - 1 - i) + 1] *= g;
        }
    }
    return out;
}

} // namespace

int cmd_demo(const std::string &path)
{
    // All names are looked up before the writer exists, so a missing preset fails before a
    // temporary file is created.
    std::vector<const Preset *> presets;
    for (const char *name : DEMO_PRESETS) {
        const Preset *p = find_builtin(name);
        if (!p) throw CliError(std::string("built-in preset '") + name + "' is missing");
        presets.push_back(p);
    }
    AtomicAudioWriter out(path, "", RATE, Bits::Pcm24, false);
    const std::vector<float> riff = riff_stereo();
    const std::vector<float> gap(2 * static_cast<size_t>(GAP_S * RATE), 0.0f);
    int64_t frames = 0;
    float peak = 0.0f;
    auto emit = [&](const char *name, const char *what, const std::vector<float> &part) {
        out.write_stereo(part.data(), static_cast<int>(part.size() / 2));
        out.write_stereo(gap.data(), static_cast<int>(gap.size() / 2));
        const float p = peak_of(part);
        // `frames` is still the part's start here. It then grows by part and gap, so after a 6 s
        // part starting at 0 the next line shows 6.50 s.
        std::printf("%7.2f s  %-16s %5.2f s  peak %5.1f dBFS  %s\n", static_cast<double>(frames) / RATE, name,
                    static_cast<double>(part.size() / 2) / RATE, to_dbfs(p), what);
        std::fflush(stdout);
        frames += static_cast<int64_t>((part.size() + gap.size()) / 2);
        peak = std::max(peak, p);
    };

    std::printf("vemo demo: a plucked-string riff at %d Hz, dry and through %zu built-in presets\n", RATE,
                presets.size());
    emit("dry", "the riff as synthesised", riff);
    for (const Preset *p : presets) emit(p->name.c_str(), p->description.c_str(), through(*p, riff));
    // Committing first means that the closing line is printed only once the file is in place.
    out.commit();
    std::printf("%s: %.1f s, %d Hz stereo, %s, peak %.1f dBFS\n", path.c_str(), static_cast<double>(frames) / RATE,
                RATE, out.format_text().c_str(), to_dbfs(peak));
    return 0;
}
