// A deterministic plucked-string riff with silent gaps: the benchmarks' input.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Karplus-Strong strings: a noise burst circulating in a damped delay of one period.
inline std::vector<float> pluck_riff(int sr, float seconds)
{
    static const float notes_hz[] = {82.41f, 110.0f, 146.83f, 196.0f, 146.83f, 110.0f, 123.47f, 98.0f};
    const int frames = static_cast<int>(seconds * sr);
    std::vector<float> out(2 * static_cast<size_t>(frames), 0.0f);
    const int note_len = sr / 4;  // an eighth note at 120 bpm
    uint32_t seed = 12345u;
    std::vector<float> line;
    int note = 0;
    for (int start = 0; start < frames; start += note_len, note++) {
        if (note % 8 == 7) continue;  // a rest every bar: silence between phrases
        const int period = static_cast<int>(static_cast<float>(sr) / notes_hz[note % 8]);
        line.assign(static_cast<size_t>(period), 0.0f);
        for (float &v : line) {
            seed = seed * 1664525u + 1013904223u;
            v = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.8f;
        }
        const int len = std::min(note_len * 3 / 4, frames - start);  // notes stop before the next
        for (int i = 0, k = 0; i < len; i++) {
            const int next = (k + 1) % period;
            const float y = line[static_cast<size_t>(k)];
            line[static_cast<size_t>(k)] = 0.996f * 0.5f * (y + line[static_cast<size_t>(next)]);
            k = next;
            const size_t at = 2 * static_cast<size_t>(start + i);
            out[at] += y;
            out[at + 1] += 0.9f * y;
        }
    }
    return out;
}
