// The playback thread: the engine's clock in device mode. Each block is pulled from
// the input ring, run through the chain under the lock, converted to 16-bit PCM and
// written with blocking writes, which pace the loop.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/curves.h"
#include "core/denormal.h"
#include "core/engine.h"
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
void cap_handover(Eng *g, int got)
{
    if (ld(g->cap_req) && g->frame.capture_fade <= 0.0f) {
        // The input is silent: hand the new list to the capture thread.
        memcpy(g->cap_devs, g->cap_pend, sizeof g->cap_devs);
        st(g->cap_fmt_req, ld(g->pend_fmt));
        st(g->cap_rate_req, ld(g->pend_rate));
        st(g->cap_wait_opens, ld(g->cap_opens));
        st(g->cap_req, 0);
        st(g->cap_wait, 1);
        st(g->cap_change, 1);
    }
    if (ld(g->cap_wait) && got == 1 && !ld(g->ring.priming) && ld(g->cap_open) == 1 &&
        ld(g->cap_opens) != ld(g->cap_wait_opens)) {
        // The new device delivers and the ring has primed: fade the input back in.
        st(g->cap_wait, 0);
        g->cfade_t = 1.0f;
    }
}

// Writes the block; a failure that recover cannot repair closes the device.
void write_block(Eng *g, int n)
{
    int done = 0;
    int stalls = 0;
    while (done < n && g->ph) {
        const long r = A.writei(g->ph, g->pcm + 2 * done, static_cast<unsigned long>(n - done));
        if (r > 0) {
            done += static_cast<int>(r);
            stalls = 0;
        } else if (r == 0) {
            // A device that takes nothing: retry once at once, then at the pace of the
            // frames still to write, so the loop never spins.
            if (!ld(g->run)) return;
            if (++stalls > 1) nap(g, std::max<int64_t>(1000, int64_t(n - done) * 1000000 / g->sr));
        } else {
            g->underruns.fetch_add(1, std::memory_order_relaxed);
            if (A.recover(g->ph, static_cast<int>(r), 1) >= 0) continue;
            text_printf(g->err, "write failed: %s", A.strerror(static_cast<int>(r)));
            p_close(g);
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

int p_open(Eng *g)
{
    char list[256];
    memcpy(list, g->play_devs, sizeof list - 1);
    list[sizeof list - 1] = '\0';
    const int want = ld(g->want_frames);
    const unsigned us = latency_us(want, g->sr);
    char *save = nullptr;
    for (char *name = strtok_r(list, "\n", &save); name; name = strtok_r(nullptr, "\n", &save)) {
        void *h = nullptr;
        int e = A.open(&h, name, PCM_STREAM_PLAYBACK, 0);
        if (e < 0) {
            text_printf(g->err, "%s: %s", name, A.strerror(e));
            continue;
        }
        e = A.setp(h, PCM_FORMAT_S16_LE, PCM_ACCESS_RW_INTERLEAVED, 2, static_cast<unsigned>(g->sr), 1, us);
        if (e < 0) {
            text_printf(g->err, "%s set_params: %s", name, A.strerror(e));
            A.close(h);
            continue;
        }
        unsigned long buffer = 0, period = 0;
        A.getp(h, &buffer, &period);
        g->ph = h;
        st(g->play_buffer, buffer);
        st(g->play_period, period);
        st(g->opened_frames, want);  // what this device was configured with
        text_set(g->play_dev, name);
        text_set(g->err, "");
        st(g->play_open, 1);
        return 1;
    }
    return 0;
}

void p_close(Eng *g)
{
    pcm_close(g->ph);
    st(g->play_open, 0);
}

void *writer(void *arg)
{
    Eng *g = static_cast<Eng *>(arg);
    denormals_off();
    st(g->rt_play, set_rt(PLAY_PRIO));
    const int n = g->block;
    const double period = static_cast<double>(g->block) / g->sr;
    while (ld(g->run)) {
        if (g->ph && ld(g->want_frames) != ld(g->opened_frames)) {
            // Buffer change: reopen with the new latency; the ring primes to a new target.
            p_close(g);
            pthread_mutex_lock(&g->lock);
            ring_update_target(&g->ring, ld(g->cap_period), ld(g->want_frames), g->block);
            ring_reprime(&g->ring, false);
            pthread_mutex_unlock(&g->lock);
        }
        if (!g->ph && !p_open(g)) {
            nap(g, PLAY_RETRY_US);
            continue;
        }
        const double c0 = cpu_now();
        pthread_mutex_lock(&g->lock);
        const int got = ring_pull(&g->ring, g->sr, g->L, g->R, n);
        cap_handover(g, got);
        fx_block(g, g->L, g->R, n);
        g->blocks.fetch_add(1, std::memory_order_relaxed);
        pthread_mutex_unlock(&g->lock);

        pcm_block(g->L, g->R, n, g->pcm);
        const float x = static_cast<float>((cpu_now() - c0) / period);
        st(g->load, x * 0.05f + ld(g->load) * 0.95f);
        write_block(g, n);
    }
    p_close(g);
    return nullptr;
}
