// The capture thread: the producer of the input ring in device mode. It reads one
// period at a time from the first capture device of the list that accepts a format
// and channel count at the requested rate, decodes it to float stereo, meters it and
// pushes it into the ring.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "io/alsa.h"
#include "io/device.h"
#include "io/ring.h"

namespace {

// Sample of format fmt at b as a signed 32-bit word, most significant bit at bit 31.
inline int32_t sample_word(int fmt, const uint8_t *b)
{
    uint32_t x;
    switch (fmt) {
    case PCM_FORMAT_S32_LE:
        x = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        break;
    case PCM_FORMAT_S24_LE:  // the fourth byte is ignored
    case PCM_FORMAT_S24_3LE:
        x = uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 24;
        break;
    default:
        x = (uint32_t(b[0]) | uint32_t(b[1]) << 8) << 16;
        break;
    }
    return static_cast<int32_t>(x);
}

// Caps the read rate at slightly above the nominal one. A working device never
// delivers faster than its clock, beyond one buffer of backlog, so the cap never
// engages there; a device that returns at once without new input (a file at its
// end, a plugin without a clock) is held to real time instead of spinning.
struct Pace {
    double rate;    // frames per second allowed
    double burst;   // frames allowed at once
    double tokens;  // frames that may be read now
    double last;    // time of the last update, s
};

constexpr double PACE_HEADROOM = 1.02;  // beyond any real clock error and the resampler's range
constexpr double PACE_SLACK_S = 0.05;   // scheduling delays on top of one device buffer

void pace_start(Pace &p, int rate, int buffer)
{
    p.rate = rate * PACE_HEADROOM;
    p.burst = buffer + PACE_SLACK_S * rate;
    p.tokens = p.burst;
    p.last = mono_now();
}

void pace(const Devices *d, Pace &p, int frames)
{
    const double now = mono_now();
    p.tokens = std::min(p.burst, p.tokens + (now - p.last) * p.rate) - frames;
    p.last = now;
    if (p.tokens < 0.0) nap(d, static_cast<int64_t>(-p.tokens / p.rate * 1e6));
}

}  // namespace

int cap_bps(int fmt)
{
    if (fmt == PCM_FORMAT_S24_3LE) return 3;
    if (fmt == PCM_FORMAT_S24_LE || fmt == PCM_FORMAT_S32_LE) return 4;
    return 2;
}

float cap_decode(int fmt, int chn, const uint8_t *b, int r, float *out, float *mx)
{
    constexpr float scale = 4.656613e-10f;  // 2^-31
    const int bps = cap_bps(fmt);
    const int stride = chn * bps;
    float pk = 0.0f, m0 = mx[0], m1 = mx[1];
    for (int i = 0; i < r; i++) {
        const uint8_t *f = b + i * stride;
        const float v0 = static_cast<float>(sample_word(fmt, f)) * scale;
        const float v1 = chn == 2 ? static_cast<float>(sample_word(fmt, f + bps)) * scale : v0;
        out[2 * i] = v0;
        out[2 * i + 1] = v1;
        const float a0 = std::fabs(v0), a1 = std::fabs(v1);
        m0 = std::max(m0, a0);
        m1 = std::max(m1, a1);
        pk = std::max(pk, std::max(a0, a1));
    }
    mx[0] = m0;
    mx[1] = m1;
    return pk;
}

int capture_open(Devices *d)
{
    const DeviceHost &host = d->host;
    char list[512];
    pthread_mutex_lock(host.lock);
    memcpy(list, d->capture_list, sizeof list - 1);
    pthread_mutex_unlock(host.lock);
    list[sizeof list - 1] = '\0';
    if (!list[0]) return -1;

    const int format_wanted = ld(d->capture_format_wanted);
    const int fmts[2] = {format_wanted, PCM_FORMAT_S16_LE};
    const int nf = format_wanted == PCM_FORMAT_S16_LE ? 1 : 2;
    const int rate_wanted = ld(d->capture_rate_wanted);
    const int rate = rate_wanted > 0 ? rate_wanted : host.sr;

    char *save = nullptr;
    for (char *name = strtok_r(list, "\n", &save); name; name = strtok_r(nullptr, "\n", &save)) {
        for (int k = 0; k < 2 * nf; k++) {
            const int fmt = fmts[k / 2];
            const int chn = 2 - k % 2;  // stereo first, then mono
            void *h = nullptr;
            int e = A.open(&h, name, PCM_STREAM_CAPTURE, 0);
            if (e < 0) {
                text_printf(d->capture_error, "%s: %s", name, A.strerror(e));
                break;  // no other combination for a device that does not open
            }
            e = A.setp(h, fmt, PCM_ACCESS_RW_INTERLEAVED, static_cast<unsigned>(chn),
                       static_cast<unsigned>(rate), 1, CAP_LATENCY_US);
            if (e < 0) {
                text_printf(d->capture_error, "%s fmt %d %dch %d Hz: %s", name, fmt, chn, rate, A.strerror(e));
                A.close(h);
                continue;
            }
            unsigned long buffer = 0, period = 0;
            A.getp(h, &buffer, &period);
            if (period < 1 || period > VEMO_MAX_BLOCK) period = 128;

            pthread_mutex_lock(host.lock);
            ring_set_base(host.ring, static_cast<double>(rate) / host.sr);
            pthread_mutex_unlock(host.lock);

            d->capture_pcm = h;
            st(d->capture_period, period);
            st(d->capture_channels, chn);
            st(d->capture_rate, rate);
            st(d->capture_buffer, buffer);
            st(d->capture_format, fmt);
            st(d->capture_max[0], 0.0f);
            st(d->capture_max[1], 0.0f);
            text_set(d->capture_name, name);
            text_set(d->capture_error, "");
            A.start(h);
            return 1;
        }
    }
    return 0;
}

void capture_close(Devices *d)
{
    pcm_close(d->capture_pcm);
    st(d->capturing, 0);
}

void *capturer(void *arg)
{
    Devices *d = static_cast<Devices *>(arg);
    const DeviceHost &host = d->host;
    st(d->capture_realtime, set_rt(CAP_PRIO));
    float fbuf[2 * VEMO_MAX_BLOCK];
    Pace pc{};
    while (ld(d->running)) {
        if (ld(d->capture_reopen)) {
            capture_close(d);
            st(d->capture_reopen, 0);
        }
        if (!d->capture_pcm) {
            const int opened = capture_open(d);
            if (opened < 0) {
                nap(d, CAP_IDLE_US);
                continue;
            }
            if (opened == 0) {
                nap(d, CAP_RETRY_US);
                continue;
            }
            // Counted under the lock together with the ring's restart, so the playback
            // thread never sees the new device before the ring primes for it. The ring
            // primes on this device's input alone: unread frames of a previous device
            // are skipped, never played into the fade back in.
            pthread_mutex_lock(host.lock);
            st(d->capturing, 1);
            st(d->capture_opens, ld(d->capture_opens) + 1);
            ring_update_target(host.ring, ld(d->capture_period), ld(d->buffer_wanted), host.block);
            ring_reprime(host.ring, true);
            pthread_mutex_unlock(host.lock);
            pace_start(pc, ld(d->capture_rate), ld(d->capture_buffer));
        }
        const int period = ld(d->capture_period);
        const int chn = ld(d->capture_channels);
        const int fmt = ld(d->capture_format);
        // A device may report frames without writing them (an input at its end):
        // they then read as silence, not as the previous period again.
        memset(d->capture_bytes, 0, static_cast<size_t>(period * chn * cap_bps(fmt)));
        const long r = A.readi(d->capture_pcm, d->capture_bytes, static_cast<unsigned long>(period));
        if (r < 0) {
            d->capture_xruns.fetch_add(1, std::memory_order_relaxed);
            if (A.recover(d->capture_pcm, static_cast<int>(r), 1) >= 0) {
                A.start(d->capture_pcm);
                continue;
            }
            text_printf(d->capture_error, "read failed: %s", A.strerror(static_cast<int>(r)));
            capture_close(d);
            nap(d, CAP_READ_RETRY_US);
            continue;
        }
        st(d->capture_reads, ld(d->capture_reads) + 1.0);
        const int frames = static_cast<int>(std::min<long>(r, period));
        if (frames > 0) {
            float mx[2] = {ld(d->capture_max[0]), ld(d->capture_max[1])};
            const float pk = cap_decode(fmt, chn, d->capture_bytes, frames, fbuf, mx);
            st(d->capture_max[0], mx[0]);
            st(d->capture_max[1], mx[1]);
            st(d->capture_peak, std::max(ld(d->capture_peak) * 0.97f, pk));
            st(d->capture_frames, ld(d->capture_frames) + frames);
            ring_push(host.ring, fbuf, frames);
        }
        pace(d, pc, frames > 0 ? frames : period);
    }
    capture_close(d);
    return nullptr;
}
