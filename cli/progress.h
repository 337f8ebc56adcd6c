// A progress bar on standard error, shown only on a terminal and only once a job takes a moment.
#pragma once

#include <chrono>
#include <cstdint>

class Progress {
public:
    // `wanted` false keeps it hidden even on a terminal.
    explicit Progress(bool wanted = true);
    ~Progress();
    // Input part: done of total frames (total 0 when unknown).
    void input(int64_t done, int64_t total);
    // Tail part: seconds rendered after the input.
    void tail(double seconds);
    // Removes the bar.
    void clear();

private:
    bool due();
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_, last_;
};
