// A progress bar on standard error, shown only on a terminal and only once a job takes a moment.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// How far the input of a render is, readable from another process when it lives in shared memory:
// a batch's renders run in child processes and the parent draws one bar for all.
struct SharedProgress {
    std::atomic<int64_t> done{0}, total{0}; // frames of input
};

// Every Progress of this process also stores its input part in `slot` (nullptr for none).
void mirror_progress(SharedProgress *slot);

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
