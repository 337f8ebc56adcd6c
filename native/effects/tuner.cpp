// Tuner: decimation by a windowed-sinc filter, then every 20 ms McLeod and Wyvill's normalised
// square difference (2 r / m, "A smarter way to find pitch", 2005) over the latest analysed samples:
// the first peak within 0.9 of the highest gives the period, which is then measured again at the
// largest multiple of it that fits in the window, so that the interpolation's error is shared among
// many periods.
#include "effects/tuner.h"

#include <cmath>

#include "dsp/relaxed.h"

namespace {

// One analysis's result; note -1 and frequency 0 when there is none.
struct TunerReading {
    float freq_hz, note, cents, confidence;
};

constexpr float ANALYSED_RATE = 8000.0f;  // Hz, the decimation's aim: a 1.5 kHz top with room
constexpr float ANALYSES_PER_S = 50.0f;   // a reading every 20 ms
constexpr float PEAK_SHARE = 0.9f;        // McLeod's k: the first peak this close to the highest

// Sum of a[i] * b[i], four running sums in a fixed order (the same on every target).
float dot(const float *a, const float *b, int n)
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; i++) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

// Normalised square difference at lag `lag` of the w newest samples of x (x[end - 1] the newest),
// in double precision for the refinement.
double nsdf_at(const float *x, int end, int w, int lag)
{
    const float *now = x + end - w;
    const float *then = now - lag;
    double r = 0.0, m = 0.0;
    for (int j = 0; j < w; j++) {
        r += static_cast<double>(now[j]) * then[j];
        m += static_cast<double>(now[j]) * now[j] + static_cast<double>(then[j]) * then[j];
    }
    return m > 0.0 ? 2.0 * r / m : 0.0;
}

// Vertex offset (-0.5..0.5 for a peak) of the parabola through (-1, a), (0, b), (1, c).
inline double vertex(double a, double b, double c)
{
    const double den = a - 2.0 * b + c;
    return den < 0.0 ? 0.5 * (a - c) / den : 0.0;
}

// Height of that parabola's vertex: a peak between two lags compared at its true height (a period
// of six samples half a sample off an integer lag reads 0.87 there, 1 at its vertex).
inline float vertex_height(const float *v, int at)
{
    const double a = v[at - 1], b = v[at], c = v[at + 1];
    return static_cast<float>(b - 0.25 * (a - c) * vertex(a, b, c));
}

// The peak of the normalised square difference nearest `guess` (climbing from it, within lo..hi),
// at the vertex through its neighbours; -1 when none lies within 16 lags.
double peak_near(const float *x, int end, int w, double guess, int lo, int hi)
{
    int at = static_cast<int>(guess + 0.5);
    at = at < lo ? lo : (at > hi ? hi : at);
    double here = nsdf_at(x, end, w, at);
    for (int step = 0; step < 16; step++) {
        const double up = at < hi ? nsdf_at(x, end, w, at + 1) : -2.0;
        const double down = at > lo ? nsdf_at(x, end, w, at - 1) : -2.0;
        if (up > here && up >= down) {
            at++;
            here = up;
        } else if (down > here) {
            at--;
            here = down;
        } else {
            return at + vertex(down, here, up);
        }
    }
    return -1.0;
}

TunerReading no_note(float confidence) { return {0.0f, -1.0f, 0.0f, confidence}; }

void publish(Tuner *t, const TunerReading &r)
{
    st(t->freq_hz, r.freq_hz);
    st(t->note, r.note);
    st(t->cents, r.cents);
    st(t->confidence, r.confidence);
}

// One analysis of the 2 * lag_max + 4 latest analysed samples at x (the newest last): the period
// search and its refinement.
TunerReading analyse(const Tuner *t, const float *x, float *nsdf, float ref_hz)
{
    const int lag_max = t->lag_max, w = lag_max;
    // The coarse search: the w newest samples against each lag up to lag_max.
    const float *now = x + lag_max + 4;
    const double e_now = static_cast<double>(dot(now, now, w));
    if (!(e_now > 1e-10 * w)) return no_note(0.0f);  // under -100 dB RMS: nothing to measure
    double e_then = e_now;  // the lagged window at lag 0
    for (int lag = 1; lag <= lag_max + 1; lag++) {
        // The lagged window moves one sample back: gains the older sample, loses the newest.
        const double in = now[-lag], out = now[w - lag];
        e_then += in * in - out * out;
        const double m = e_now + (e_then > 0.0 ? e_then : 0.0);
        nsdf[lag] = static_cast<float>(2.0 * dot(now, now - lag, w) / m);
    }
    // Peaks of the positive lobes after the first fall below zero; the highest, then the first
    // within PEAK_SHARE of it.
    int lag = 1;
    while (lag <= lag_max && nsdf[lag] > 0.0f) lag++;
    int peaks[64], count = 0;
    float heights[64], highest = 0.0f;
    while (lag <= lag_max && count < 64) {
        while (lag <= lag_max && !(nsdf[lag] > 0.0f)) lag++;  // a NaN of an overflowed sum too
        int best = -1;
        for (; lag <= lag_max && nsdf[lag] > 0.0f; lag++)
            if (best < 0 || nsdf[lag] > nsdf[best]) best = lag;
        // A peak at the end of the range is no peak: its lobe may rise further.
        if (best < 0 || best >= lag_max || best < t->lag_min) continue;
        heights[count] = vertex_height(nsdf, best);
        if (heights[count] > highest) highest = heights[count];
        peaks[count++] = best;
    }
    int chosen = -1;
    float confidence = 0.0f;
    for (int i = 0; i < count && chosen < 0; i++)
        if (heights[i] >= PEAK_SHARE * highest) {
            chosen = peaks[i];
            confidence = fminf(1.0f, heights[i]);
        }
    if (chosen < 0) return no_note(0.0f);
    if (confidence < TUNER_MIN_CONFIDENCE) return no_note(confidence);
    const double coarse = chosen + vertex(nsdf[chosen - 1], nsdf[chosen], nsdf[chosen + 1]);

    // The refinement: the period measured again at a multiple of it, four times the last one up to
    // the largest that fits in the window, each time from the previous estimate (the error of a
    // measurement, shared among its periods, stays well under half a period at the next multiple).
    const int most = static_cast<int>(lag_max / coarse) > 1 ? static_cast<int>(lag_max / coarse) : 1;
    double period = coarse;
    for (int periods = 0; periods < most;) {
        periods = periods == 0 ? 1 : (periods * 4 < most ? periods * 4 : most);
        // A window of whole periods: the sums' ripple with the window's phase then cancels, which
        // a window of 1.1 periods of a low B (0.4 cent off) does not.
        const int whole = static_cast<int>(static_cast<int>(w / period) * period + 0.5);
        const double lag = peak_near(x, 2 * lag_max + 4, whole, periods * period, 2, lag_max + 1);
        if (lag < 0.0) return no_note(confidence);  // no peak near the multiple: not a period
        period = lag / periods;
    }
    const float freq = static_cast<float>(t->rate / period);
    const float semis = 12.0f * log10f(freq / ref_hz) / 0.301029996f;  // from A4
    const float note = roundf(semis);
    return {freq, note + 69.0f, 100.0f * (semis - note), confidence};
}

}  // namespace

void tuner_init(Tuner *t, int sr)
{
    const float rate = static_cast<float>(sr);
    t->running = 0;
    t->factor = static_cast<int>(rate / ANALYSED_RATE + 0.5f);
    if (t->factor < 1) t->factor = 1;
    if (t->factor > 24) t->factor = 24;
    t->rate = rate / static_cast<float>(t->factor);
    // Blackman-windowed sinc, cut at 0.3 of the analysed rate: 14 taps per input sample of each
    // analysed one put the stop band (-74 dB) below the first alias of the analysed band.
    t->taps = 14 * t->factor + 1;
    const int mid = t->taps / 2;
    const float cut = 0.22f / static_cast<float>(t->factor);  // cycles per input sample
    float sum = 0.0f;
    for (int i = 0; i < t->taps; i++) {
        const float x = static_cast<float>(i - mid);
        const float sinc = i == mid ? 2.0f * cut : sinf(6.28318531f * cut * x) / (3.14159265f * x);
        const float ph = 6.28318531f * static_cast<float>(i) / static_cast<float>(t->taps - 1);
        const float window = 0.42f - 0.5f * cosf(ph) + 0.08f * cosf(2.0f * ph);
        t->taps_coef[i] = sinc * window;
        sum += t->taps_coef[i];
    }
    for (int i = 0; i < t->taps; i++) t->taps_coef[i] /= sum;
    t->lag_min = static_cast<int>(t->rate / TUNER_HIGH_HZ);
    t->lag_max = static_cast<int>(ceilf(t->rate / TUNER_LOW_HZ));
    t->hop = static_cast<int>(t->rate / ANALYSES_PER_S + 0.5f);
    tuner_reset(t);
    publish(t, no_note(0.0f));
}

void tuner_reset(Tuner *t)
{
    t->phase = 0;
    t->history_pos = 0;
    t->ring_pos = 0;
    t->since_analysis = 0;
    t->filled = 0;
    for (float &v : t->history) v = 0.0f;
    for (float &v : t->ring) v = 0.0f;
}

void tuner_process(Tuner *t, bool on, float ref_hz, const float *L, const float *R, int n)
{
    if (!on) {
        if (t->running) {
            t->running = 0;
            publish(t, no_note(0.0f));
        }
        return;
    }
    if (!t->running) {
        tuner_reset(t);
        t->running = 1;
    }
    const int span = 2 * t->lag_max + 4;
    const int factor = t->factor, taps = t->taps, hop = t->hop;
    int phase = t->phase, hpos = t->history_pos;
    for (int i = 0; i < n; i++) {
        const float mono = 0.5f * (L[i] + R[i]);
        t->history[hpos] = mono;
        t->history[hpos + TUNER_HISTORY] = mono;
        hpos = (hpos + 1) & (TUNER_HISTORY - 1);
        if (++phase < factor) continue;
        phase = 0;
        // The taps newest samples end just before hpos; the second copy keeps them contiguous.
        const int from = (hpos - taps + TUNER_HISTORY) & (TUNER_HISTORY - 1);
        const float y = dot(t->taps_coef, t->history + from, taps);
        t->ring[t->ring_pos] = y;
        t->ring[t->ring_pos + TUNER_RING] = y;
        t->ring_pos = (t->ring_pos + 1) & (TUNER_RING - 1);
        if (t->filled < TUNER_RING) t->filled++;
        if (++t->since_analysis < hop || t->filled < span) continue;
        t->since_analysis = 0;
        const int start = (t->ring_pos - span + TUNER_RING) & (TUNER_RING - 1);
        publish(t, analyse(t, t->ring + start, t->nsdf, ref_hz));
    }
    t->phase = phase;
    t->history_pos = hpos;
}
