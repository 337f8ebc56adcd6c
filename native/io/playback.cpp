// The playback thread: the engine's clock in device mode. Each block is pulled from
// the input ring, run through the chain under the lock, converted to 16-bit PCM and
// written with blocking writes, which pace the loop.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/curves.h"
#include "dsp/denormal.h"
#include "io/alsa.h"
#include "io/device.h"
#include "io/ring.h"

namespace {

// Requested latency: want_frames at the engine rate, truncated to whole microseconds
// (a negative or oversized request is held to what the unsigned argument can carry).
unsigned latency_us(int want_frames, int sr)
{
    const double us = static_cast<double>(want_frames) * 1000000.0 / sr;
    if (!(us > 0.0)) return 0;
    if (us >= 4294967295.0) return 4294967295u;
    return static_cast<unsigned>(us);
}

// The capture-change steps of one block, under the lock, after the pull.
void cap_handover(Devices *d, int got)
{
    const DeviceHost &host = d->host;
    if (ld(d->change_requested) && host.input_silent(host.engine)) {
        // The input is silent: hand the new list to the capture thread.
        capture_take_pending(d);
        st(d->capture_opens_at_handover, ld(d->capture_opens));
        st(d->change_requested, 0);
        st(d->awaiting_new_capture, 1);
        st(d->capture_reopen, 1);
    }
    if (ld(d->awaiting_new_capture) && got == 1 && !ld(host.ring->priming) && ld(d->capturing) == 1 &&
        ld(d->capture_opens) != ld(d->capture_opens_at_handover)) {
        // The new device delivers and the ring has primed: fade the input back in.
        st(d->awaiting_new_capture, 0);
        d->capture_fade_target = 1.0f;
    }
}

// Writes the block; a failure that recover cannot repair closes the device.
void write_block(Devices *d, int sr, int n)
{
    int done = 0;
    int stalls = 0;
    while (done < n && d->play_pcm) {
        const long r = A.writei(d->play_pcm, d->play_samples + 2 * done, static_cast<unsigned long>(n - done));
        if (r > 0) {
            done += static_cast<int>(r);
            stalls = 0;
        } else if (r == 0) {
            // A device that takes nothing: retry once at once, then at the pace of the
            // frames still to write, so the loop never spins.
            if (!ld(d->running)) return;
            if (++stalls > 1) nap(d, std::max<int64_t>(1000, int64_t(n - done) * 1000000 / sr));
        } else {
            d->play_underruns.fetch_add(1, std::memory_order_relaxed);
            if (A.recover(d->play_pcm, static_cast<int>(r), 1) >= 0) continue;
            text_printf(d->play_error, "write failed: %s", A.strerror(static_cast<int>(r)));
            play_close(d);
        }
    }
}

}  // namespace

float pcm_block(const float *L, const float *R, int n, int16_t *pcm)
{
    float pk = 0.0f;
    for (int i = 0; i < n; i++) {
        const float l = clampf(L[i], -1.0f, 1.0f);
        const float r = clampf(R[i], -1.0f, 1.0f);
        pcm[2 * i] = static_cast<int16_t>(lrintf(l * 32767.0f));  // nearest, ties to even
        pcm[2 * i + 1] = static_cast<int16_t>(lrintf(r * 32767.0f));
        pk = std::max(pk, std::max(std::fabs(l), std::fabs(r)));
    }
    if (pk < 1.0f / 32767.0f && n > 0) {
        // Silence goes out as +-1 LSB at half the sample rate, never as all zeros.
        for (int i = 0; i < n; i++) pcm[2 * i] = pcm[2 * i + 1] = (i & 1) ? -1 : 1;
    }
    return pk;
}

int play_open(Devices *d, int sr)
{
    char list[256];
    memcpy(list, d->play_list, sizeof list - 1);
    list[sizeof list - 1] = '\0';
    const int want = ld(d->buffer_wanted);
    const unsigned us = latency_us(want, sr);
    char *save = nullptr;
    for (char *name = strtok_r(list, "\n", &save); name; name = strtok_r(nullptr, "\n", &save)) {
        void *h = nullptr;
        int e = A.open(&h, name, PCM_STREAM_PLAYBACK, 0);
        if (e < 0) {
            text_printf(d->play_error, "%s: %s", name, A.strerror(e));
            continue;
        }
        e = A.setp(h, PCM_FORMAT_S16_LE, PCM_ACCESS_RW_INTERLEAVED, 2, static_cast<unsigned>(sr), 1, us);
        if (e < 0) {
            text_printf(d->play_error, "%s set_params: %s", name, A.strerror(e));
            A.close(h);
            continue;
        }
        unsigned long buffer = 0, period = 0;
        A.getp(h, &buffer, &period);
        d->play_pcm = h;
        st(d->play_buffer, buffer);
        st(d->play_period, period);
        st(d->buffer_wanted_at_open, want);
        text_set(d->play_name, name);
        text_set(d->play_error, "");
        st(d->playing, 1);
        return 1;
    }
    return 0;
}

void play_close(Devices *d)
{
    pcm_close(d->play_pcm);
    st(d->playing, 0);
}

void *writer(void *arg)
{
    Devices *d = static_cast<Devices *>(arg);
    const DeviceHost &host = d->host;
    denormals_off();
    st(d->play_realtime, set_rt(PLAY_PRIO));
    const int n = host.block;
    const double period = static_cast<double>(host.block) / host.sr;
    while (ld(d->running)) {
        if (d->play_pcm && ld(d->buffer_wanted) != ld(d->buffer_wanted_at_open)) {
            // Buffer change: reopen with the new latency; the ring primes to a new target.
            play_close(d);
            pthread_mutex_lock(host.lock);
            ring_update_target(host.ring, ld(d->capture_period), ld(d->buffer_wanted), host.block);
            ring_reprime(host.ring, false);
            pthread_mutex_unlock(host.lock);
        }
        if (!d->play_pcm && !play_open(d, host.sr)) {
            nap(d, PLAY_RETRY_US);
            continue;
        }
        const double c0 = cpu_now();
        pthread_mutex_lock(host.lock);
        const int got = ring_pull(host.ring, host.sr, d->play_l, d->play_r, n);
        cap_handover(d, got);
        host.run_block(host.engine, d->play_l, d->play_r, n);
        pthread_mutex_unlock(host.lock);

        pcm_block(d->play_l, d->play_r, n, d->play_samples);
        const float x = static_cast<float>((cpu_now() - c0) / period);
        st(d->play_load, x * 0.05f + ld(d->play_load) * 0.95f);
        write_block(d, host.sr, n);
    }
    play_close(d);
    return nullptr;
}
