/*
 * Routes SIGINT, SIGTERM and SIGHUP to one handler and lets loops read its flag as a bool or as a
 * thrown Interrupted.
 */
#include "signals.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t stop_flag = 0;

extern "C" void on_stop(int) { stop_flag = 1; }

} // namespace

void install_stop_handlers()
{
    struct sigaction sa{};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

bool stop_requested() { return stop_flag != 0; }

void check_stop()
{
    if (stop_flag) throw Interrupted{};
}
