#include "pluck.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double T60_S = 2.5;          // decay of a freely ringing string
constexpr double DAMP_S = 0.06;        // release when the note is muted
constexpr float PICK_POSITION = 0.13f; // fraction of the string; shapes the excitation's comb

uint32_t next_random(uint32_t &state)
{
    state = state * 1664525u + 1013904223u; // LCG (Numerical Recipes)
    return state;
}

void pluck_one(std::vector<float> &out, int rate, const Note &n, uint32_t &seed)
{
    // The loop is the line plus half a sample of the averaging filter plus the allpass.
    const double period = rate / n.freq_hz - 0.5;
    const int len = std::max(2, static_cast<int>(period - 0.1));
    const double frac = period - len;
    const float ap = static_cast<float>((1.0 - frac) / (1.0 + frac));
    const float loop_gain = static_cast<float>(std::pow(0.001, 1.0 / (n.freq_hz * T60_S)));
    const float mute_gain = static_cast<float>(std::pow(0.001, 1.0 / (rate * DAMP_S)));

    // Excitation: low-passed noise minus a copy shifted by the pick position.
    std::vector<float> line(static_cast<size_t>(len));
    float lp = 0.0f;
    for (auto &s : line) {
        const float white = static_cast<float>(next_random(seed) >> 8) / 8388608.0f - 1.0f;
        lp += (white - lp) * (0.25f + 0.6f * n.velocity);
        s = lp;
    }
    const int shift = std::max(1, static_cast<int>(PICK_POSITION * len));
    std::vector<float> shaped(line.size());
    for (int i = 0; i < len; i++) shaped[i] = line[i] - line[(i + len - shift) % len];
    line.swap(shaped);
    float mean = 0.0f;
    for (float s : line) mean += s;
    mean /= static_cast<float>(len);
    for (auto &s : line) s = (s - mean) * 0.5f * n.velocity;

    const int64_t start = std::llround(n.start_s * rate);
    const int64_t held = std::llround(n.length_s * rate);
    const int64_t total = held + std::llround(DAMP_S * 8 * rate);
    if (static_cast<int64_t>(out.size()) < start + total) out.resize(static_cast<size_t>(start + total), 0.0f);

    float prev = 0.0f, ap_x1 = 0.0f, ap_y1 = 0.0f, env = 1.0f;
    int pos = 0;
    for (int64_t i = 0; i < total; i++) {
        const float x = line[pos];
        const float avg = 0.5f * (x + prev) * loop_gain;
        prev = x;
        const float y = ap * avg + ap_x1 - ap * ap_y1;
        ap_x1 = avg;
        ap_y1 = y;
        line[pos] = y;
        pos = pos + 1 == len ? 0 : pos + 1;
        if (i >= held) env *= mute_gain;
        out[static_cast<size_t>(start + i)] += x * env;
    }
}

} // namespace

void pluck_notes(std::vector<float> &mono, int rate, const std::vector<Note> &notes, uint32_t seed)
{
    for (const Note &n : notes) pluck_one(mono, rate, n, seed);
}

std::vector<Note> demo_riff()
{
    // Equal temperament from A4 = 440 Hz; midi note numbers.
    auto hz = [](int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); };
    constexpr int E2 = 40, G2 = 43, A2 = 45, B2 = 47, D3 = 50, E3 = 52, G3 = 55, B3 = 59, E4 = 64,
                  G4 = 67, A4 = 69, B4 = 71;
    constexpr double EIGHTH = 0.25; // 120 bpm
    std::vector<Note> notes;
    const int bars[2][8] = {{E2, E2, G2, E2, A2, E2, B2, A2}, {E2, E2, G2, E2, D3, B2, A2, G2}};
    double t = 0.0;
    for (const auto &bar : bars)
        for (int i = 0; i < 8; i++, t += EIGHTH)
            notes.push_back({t, hz(bar[i]), EIGHTH * 0.8, i % 2 == 0 ? 0.9f : 0.7f});
    // E minor chord, strummed down over 60 ms and left to ring.
    const int chord[] = {E2, B2, E3, G3, B3, E4};
    for (int i = 0; i < 6; i++) notes.push_back({t + 0.012 * i, hz(chord[i]), 1.9, 0.8f});
    t += 2.0;
    const int lick[] = {E4, G4, A4, B4, A4, G4, E4};
    const double len[] = {0.25, 0.25, 0.25, 0.5, 0.25, 0.25, 1.0};
    for (int i = 0; i < 7; i++) {
        notes.push_back({t, hz(lick[i]), len[i] * 0.95, 0.85f});
        t += len[i];
    }
    return notes;
}
