// Whether a unit stands still over a block of silence. Each value a unit keeps is recorded before
// the block and compared after it: it stands still when its bits are unchanged, or when it stays
// below the floor on both sides. A line of samples stands still when every sample is below the
// floor. Counters and phases that move on by themselves are left out: the unit moves them on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/scan.h"

constexpr int REST_VALUES = 1024;

struct RestProbe {
    double before[REST_VALUES];
    int recorded;   // values recorded before the block
    int compared;   // values compared after it
    bool comparing;
    bool still;     // every value compared so far stands still
    float floor;    // magnitude below which a value counts as silent
};

// Starts the record (comparing false) or the comparison of the same values in the same order.
inline void rest_begin(RestProbe *p, bool comparing, float floor)
{
    p->comparing = comparing;
    p->floor = floor;
    p->compared = 0;
    if (!comparing) {
        p->recorded = 0;
        p->still = true;
    }
}

inline void rest_value(RestProbe *p, double v)
{
    if (!p->comparing) {
        if (p->recorded < REST_VALUES)
            p->before[p->recorded++] = v;
        else
            p->still = false;
        return;
    }
    if (p->compared >= p->recorded) {
        p->still = false;
        return;
    }
    const double was = p->before[p->compared++];
    const bool same = memcmp(&was, &v, sizeof v) == 0;
    const bool silent = std::fabs(was) < p->floor && std::fabs(v) < p->floor;
    p->still = p->still && (same || silent);
}

inline void rest_values(RestProbe *p, const float *v, int count)
{
    for (int i = 0; i < count; i++) rest_value(p, v[i]);
}

inline void rest_values(RestProbe *p, const double *v, int count)
{
    for (int i = 0; i < count; i++) rest_value(p, v[i]);
}

// Two lines of count samples each, checked after the block only.
inline void rest_lines(RestProbe *p, const float *a, const float *b, size_t count)
{
    if (!p->comparing || !p->still) return;
    constexpr size_t piece = 4096;  // a loud sample ends the scan early
    for (size_t at = 0; at < count && p->still; at += piece) {
        const size_t m = count - at < piece ? count - at : piece;
        p->still = all_within(a + at, b + at, static_cast<int>(m), p->floor);
    }
}
