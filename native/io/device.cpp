// What both device threads share: start values, stopping, clocks, naps, the pending capture change.
#include "io/device.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "io/alsa.h"

namespace {

double clock_s(clockid_t id)
{
    timespec ts;
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

// A refusal changes nothing else: the thread keeps its old scheduling, and the callers just record
// the 0.
int set_rt(int prio)
{
    sched_param sp{};
    sp.sched_priority = prio;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0 ? 1 : 0;
}

// Time spent blocked does not count, so the playback load measures work and not waiting.
double cpu_now() { return clock_s(CLOCK_THREAD_CPUTIME_ID); }

double mono_now() { return clock_s(CLOCK_MONOTONIC); }

void nap(const Devices *d, int64_t us)
{
    constexpr int64_t slice_us = 20000;  // bounds how long a stopping engine waits
    // A nap of 50000 us sleeps 20000, 20000 and 10000, checking running before each.
    while (us > 0 && ld(d->running)) {
        const int64_t step = us < slice_us ? us : slice_us;
        usleep(static_cast<useconds_t>(step));
        us -= step;
    }
}

// Takes the handle by reference so the caller's copy becomes null, which makes a second close
// harmless.
void pcm_close(void *&h)
{
    if (!h) return;
    A.drop(h);
    A.close(h);
    h = nullptr;
}

void dev_init(Devices *d, const DeviceHost &host)
{
    d->host = host;
    d->capture_fade_target = 1.0f;
    st(d->capture_format_pending, PCM_FORMAT_S16_LE);
    st(d->capture_format_wanted, PCM_FORMAT_S16_LE);
    st(d->capture_rate_pending, host.sr);
    st(d->capture_rate_wanted, host.sr);
}

void dev_stop(Devices *d)
{
    // Must come before the joins, since the threads leave their loops only once this is clear.
    // Resetting the live flags afterwards keeps a second call from joining twice.
    st(d->running, 0);
    if (d->play_thread_live) pthread_join(d->play_thread, nullptr);
    if (d->capture_thread_live) pthread_join(d->capture_thread, nullptr);
    d->play_thread_live = d->capture_thread_live = false;
}

void capture_take_pending(Devices *d)
{
    // capture_open copies this list under the same lock, so it cannot see a half-written one.
    memcpy(d->capture_list, d->capture_list_pending, sizeof d->capture_list);
    st(d->capture_format_wanted, ld(d->capture_format_pending));
    st(d->capture_rate_wanted, ld(d->capture_rate_pending));
}

