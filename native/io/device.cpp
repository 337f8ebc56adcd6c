// Device control: eng_start, the host's requests to the device threads, and the
// text getters. Requests only store values in the engine record; the threads act
// on them.
#include "io/device.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "core/engine.h"
#include "io/alsa.h"
#include "io/ring.h"

namespace {

// Copies at most size - 1 characters of a list (null counts as empty), zero-padded.
void copy_list(char *dst, const char *src, size_t size)
{
    strncpy(dst, src ? src : "", size - 1);
    dst[size - 1] = '\0';
}

bool cap_format_known(int fmt)
{
    return fmt == PCM_FORMAT_S16_LE || fmt == PCM_FORMAT_S24_LE || fmt == PCM_FORMAT_S32_LE ||
           fmt == PCM_FORMAT_S24_3LE;
}

double clock_s(clockid_t id)
{
    timespec ts;
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A snapshot of one text in a buffer of the calling thread.
template <int N>
const char *snapshot(const SeqText<N> &t, char (&buf)[N])
{
    text_get(t, buf);
    return buf;
}

}  // namespace

int set_rt(int prio)
{
    sched_param sp{};
    sp.sched_priority = prio;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0 ? 1 : 0;
}

double cpu_now() { return clock_s(CLOCK_THREAD_CPUTIME_ID); }

double mono_now() { return clock_s(CLOCK_MONOTONIC); }

void nap(Eng *g, int64_t us)
{
    constexpr int64_t slice_us = 20000;  // bounds how long a stopping engine waits
    while (us > 0 && ld(g->run)) {
        const int64_t step = us < slice_us ? us : slice_us;
        usleep(static_cast<useconds_t>(step));
        us -= step;
    }
}

void pcm_close(void *&h)
{
    if (!h) return;
    A.drop(h);
    A.close(h);
    h = nullptr;
}

void dev_stop(Eng *g)
{
    st(g->run, 0);
    if (g->pth_live) pthread_join(g->pth, nullptr);
    if (g->cth_live) pthread_join(g->cth, nullptr);
    g->pth_live = g->cth_live = false;
}

extern "C" VEMO_API int eng_start(Eng *g, const char *play_devs, const char *cap_devs, int frames)
{
    if (!alsa_load()) return 0;
    int idle = 0;
    if (!g->run.compare_exchange_strong(idle, 1, std::memory_order_relaxed)) return 0;  // started
    copy_list(g->play_devs, play_devs, sizeof g->play_devs);
    pthread_mutex_lock(&g->lock);  // eng_set_capture may run on another host thread
    copy_list(g->cap_devs, cap_devs, sizeof g->cap_devs);
    pthread_mutex_unlock(&g->lock);
    st(g->want_frames, frames);
    ring_update_target(&g->ring, ld(g->cap_period), frames, g->block);
    if (pthread_create(&g->pth, nullptr, writer, g) != 0) {
        st(g->run, 0);
        return 0;
    }
    g->pth_live = true;
    g->cth_live = pthread_create(&g->cth, nullptr, capturer, g) == 0;  // else: plays without input
    return 1;
}

extern "C" VEMO_API void eng_set_capture(Eng *g, const char *cap_devs)
{
    pthread_mutex_lock(&g->lock);
    copy_list(g->cap_pend, cap_devs, sizeof g->cap_pend);
    st(g->cap_wait, 0);
    if (!ld(g->play_open)) {
        // Nothing plays: apply at once, without a fade.
        memcpy(g->cap_devs, g->cap_pend, sizeof g->cap_devs);
        st(g->cap_fmt_req, ld(g->pend_fmt));
        st(g->cap_rate_req, ld(g->pend_rate));
        st(g->cap_req, 0);
        st(g->cap_change, 1);
        g->frame.capture_fade = g->cfade_t = 1.0f;
    } else {
        // Fade the input out; the playback thread hands the list over at silence.
        st(g->cap_req, 1);
        g->cfade_t = 0.0f;
    }
    pthread_mutex_unlock(&g->lock);
}

extern "C" VEMO_API void eng_set_buffer(Eng *g, int frames) { st(g->want_frames, frames); }

extern "C" VEMO_API void eng_cap_format(Eng *g, int fmt, int rate)
{
    if (!cap_format_known(fmt)) fmt = PCM_FORMAT_S16_LE;
    if (rate < VEMO_MIN_RATE || rate > VEMO_MAX_RATE) rate = g->sr;
    pthread_mutex_lock(&g->lock);
    st(g->pend_fmt, fmt);
    st(g->pend_rate, rate);
    if (!ld(g->run)) {
        st(g->cap_fmt_req, fmt);
        st(g->cap_rate_req, rate);
    }
    pthread_mutex_unlock(&g->lock);
}

extern "C" VEMO_API const char *eng_device(Eng *g)
{
    static thread_local char buf[96];
    return snapshot(g->play_dev, buf);
}

extern "C" VEMO_API const char *eng_cap_device(Eng *g)
{
    static thread_local char buf[96];
    return snapshot(g->cap_dev, buf);
}

extern "C" VEMO_API const char *eng_error(Eng *g)
{
    static thread_local char buf[160];
    return snapshot(g->err, buf);
}

extern "C" VEMO_API const char *eng_cap_error(Eng *g)
{
    static thread_local char buf[160];
    return snapshot(g->cap_err, buf);
}
