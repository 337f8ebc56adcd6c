// Clicks and zipper noise from control changes: how much a control's jump steepens the waveform.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// The largest sample-to-sample step of y[from, to), against the largest step of the steady signal
// in y[steady_from, steady_to), in dB. A click shows as a large positive figure; a smooth change to
// a louder signal stays at or under 0 dB.
inline double step_excess_db(const std::vector<float> &y, size_t from, size_t to, size_t steady_from,
                             size_t steady_to)
{
    const auto largest_step = [&](size_t a, size_t b) {
        double most = 0.0;
        for (size_t i = std::max<size_t>(a, 1); i < b; i++) most = std::max(most, std::fabs(double(y[i]) - y[i - 1]));
        return most;
    };
    return 20.0 * std::log10(largest_step(from, to) / largest_step(steady_from, steady_to));
}
