// Device control: eng_start, the host's requests to the device threads, and the text getters.
// Requests only store values in the device state; the threads act on them.
#include <pthread.h>

#include <cstring>

#include "api/engine.h"
#include "io/alsa.h"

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

// A snapshot of one text in a buffer of the calling thread.
template <int N>
const char *snapshot(const SeqText<N> &t, char (&buf)[N])
{
    text_get(t, buf);
    return buf;
}

}  // namespace

extern "C" VEMO_API int eng_start(Eng *g, const char *play_devs, const char *cap_devs, int frames)
{
    if (!alsa_load()) return 0;
    Devices *d = &g->dev;
    int idle = 0;
    if (!d->running.compare_exchange_strong(idle, 1, std::memory_order_relaxed)) return 0;  // started
    copy_list(d->play_list, play_devs, sizeof d->play_list);
    pthread_mutex_lock(&g->lock);  // eng_set_capture may run on another host thread
    copy_list(d->capture_list, cap_devs, sizeof d->capture_list);
    pthread_mutex_unlock(&g->lock);
    st(d->buffer_wanted, frames);
    ring_update_target(&g->ring, ld(d->capture_period), frames, g->block);
    if (pthread_create(&d->play_thread, nullptr, writer, d) != 0) {
        st(d->running, 0);
        return 0;
    }
    d->play_thread_live = true;
    // Without a capture thread the engine still plays, without input.
    d->capture_thread_live = pthread_create(&d->capture_thread, nullptr, capturer, d) == 0;
    return 1;
}

extern "C" VEMO_API void eng_set_capture(Eng *g, const char *cap_devs)
{
    Devices *d = &g->dev;
    pthread_mutex_lock(&g->lock);
    copy_list(d->capture_list_pending, cap_devs, sizeof d->capture_list_pending);
    st(d->awaiting_new_capture, 0);
    if (!ld(d->playing)) {
        // Nothing plays: apply at once, without a fade.
        capture_take_pending(d);
        st(d->change_requested, 0);
        st(d->capture_reopen, 1);
        g->chain.frame.capture_fade = d->capture_fade_target = 1.0f;
    } else {
        // Fade the input out; the playback thread hands the list over at silence.
        st(d->change_requested, 1);
        d->capture_fade_target = 0.0f;
    }
    pthread_mutex_unlock(&g->lock);
}

extern "C" VEMO_API void eng_set_buffer(Eng *g, int frames) { st(g->dev.buffer_wanted, frames); }

extern "C" VEMO_API void eng_cap_format(Eng *g, int fmt, int rate)
{
    if (!cap_format_known(fmt)) fmt = PCM_FORMAT_S16_LE;
    if (rate < VEMO_MIN_RATE || rate > VEMO_MAX_RATE) rate = g->sr;
    Devices *d = &g->dev;
    pthread_mutex_lock(&g->lock);
    st(d->capture_format_pending, fmt);
    st(d->capture_rate_pending, rate);
    if (!ld(d->running)) {
        st(d->capture_format_wanted, fmt);
        st(d->capture_rate_wanted, rate);
    }
    pthread_mutex_unlock(&g->lock);
}

extern "C" VEMO_API const char *eng_device(Eng *g)
{
    static thread_local char buf[96];
    return snapshot(g->dev.play_name, buf);
}

extern "C" VEMO_API const char *eng_cap_device(Eng *g)
{
    static thread_local char buf[96];
    return snapshot(g->dev.capture_name, buf);
}

extern "C" VEMO_API const char *eng_error(Eng *g)
{
    static thread_local char buf[160];
    return snapshot(g->dev.play_error, buf);
}

extern "C" VEMO_API const char *eng_cap_error(Eng *g)
{
    static thread_local char buf[160];
    return snapshot(g->dev.capture_error, buf);
}
