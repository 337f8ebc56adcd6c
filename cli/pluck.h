// A plucked string (Karplus-Strong with an allpass for exact tuning), for the built-in demo riff.
#pragma once

#include <cstdint>
#include <vector>

struct Note {
    double start_s;   // onset
    double freq_hz;
    double length_s;  // until the string is damped
    float velocity;   // 0..1
};

// Adds the notes into a mono buffer at `rate`; the buffer grows to hold every note's release.
void pluck_notes(std::vector<float> &mono, int rate, const std::vector<Note> &notes, uint32_t seed);

// The demo riff: two bars of an E minor figure, a strummed chord and a short lick, at 120 bpm.
std::vector<Note> demo_riff();
