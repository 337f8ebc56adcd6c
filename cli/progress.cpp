/*
 * Draws a one-line progress report on standard error, overwriting it in place with a carriage
 * return and an erase sequence. Both input() and tail() ask due() whether enough time has passed
 * before printing, and clear(), also run by the destructor, erases a line that was drawn. The
 * shared slot gets the input counts even when nothing is drawn.
 */
#include "progress.h"

#include <cstdio>
#include <unistd.h>

namespace {
constexpr auto FIRST_SHOW = std::chrono::milliseconds(400); // quick jobs print no bar at all
constexpr auto REFRESH = std::chrono::milliseconds(100);
constexpr int BAR_WIDTH = 30;
SharedProgress *mirror = nullptr;
} // namespace

void mirror_progress(SharedProgress *slot) { mirror = slot; }

Progress::Progress(bool wanted) : enabled_(wanted && isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}

Progress::~Progress() { clear(); }

bool Progress::due()
{
    if (!enabled_) return false;
    const auto now = Clock::now();
    if (now - start_ < FIRST_SHOW || (shown_ && now - last_ < REFRESH)) return false;
    last_ = now;
    shown_ = true;
    return true;
}

void Progress::input(int64_t done, int64_t total)
{
    if (mirror) {
        mirror->total.store(total, std::memory_order_relaxed);
        mirror->done.store(done, std::memory_order_relaxed);
    }
    if (!due()) return;
    if (total <= 0) {
        std::fprintf(stderr, "\r\033[Krendering %lld frames", static_cast<long long>(done));
        return;
    }
    // Multiplying first keeps the integer division useful: 50 of 200 frames give 1500 / 200 = 7
    // marks.
    const int filled = static_cast<int>(BAR_WIDTH * done / total);
    char bar[BAR_WIDTH + 1];
    for (int i = 0; i < BAR_WIDTH; i++) bar[i] = i < filled ? '#' : '-';
    bar[BAR_WIDTH] = '\0';
    std::fprintf(stderr, "\r\033[Krendering [%s] %3d%%", bar, static_cast<int>(100 * done / total));
}

void Progress::tail(double seconds)
{
    if (!due()) return;
    std::fprintf(stderr, "\r\033[Kringing out: %.1f s of tail", seconds);
}

void Progress::clear()
{
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
}
