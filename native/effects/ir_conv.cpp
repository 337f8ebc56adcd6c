// Partitioned convolution: the direct head, the FFT layers and the clock that runs them.
#include "effects/ir_conv.h"

#include "dsp/simd.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// FFTW's planner keeps global state: plans are made and destroyed one at a time.
std::mutex planner_lock;

int round_stride(int size) { return (size + 1 + 7) & ~7; }  // 8 complex values: 64 bytes

float *alloc_floats(size_t n)
{
    float *p = static_cast<float *>(fftwf_malloc(sizeof(float) * n));
    if (p) memset(p, 0, sizeof(float) * n);
    return p;
}

// n samples of a history ring of mask + 1 from position `from` on, into out (two copies at most).
void history_read(const float *ring, int mask, long long from, int n, float *out)
{
    const int at = static_cast<int>(from & mask), first = n < mask + 1 - at ? n : mask + 1 - at;
    memcpy(out, ring + at, sizeof(float) * static_cast<size_t>(first));
    memcpy(out + first, ring, sizeof(float) * static_cast<size_t>(n - first));
}

void history_write(float *ring, int mask, long long from, const float *in, int n)
{
    const int at = static_cast<int>(from & mask), first = n < mask + 1 - at ? n : mask + 1 - at;
    memcpy(ring + at, in, sizeof(float) * static_cast<size_t>(first));
    memcpy(ring, in + first, sizeof(float) * static_cast<size_t>(n - first));
}

// FFTW's interleaved spectrum of size + 1 bins into a split one of `stride`, four bins at a time.
void split(const float *interleaved, int size, int stride, float *out)
{
    for (int k = 0; k < size; k += 4) {
        const __m128 a = _mm_loadu_ps(interleaved + 2 * k), b = _mm_loadu_ps(interleaved + 2 * k + 4);
        _mm_storeu_ps(out + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(out + stride + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    out[size] = interleaved[2 * size];
    out[stride + size] = interleaved[2 * size + 1];
}

// The reverse of split.
void interleave(const float *in, int size, int stride, float *interleaved)
{
    for (int k = 0; k < size; k += 4) {
        const __m128 re = _mm_loadu_ps(in + k), im = _mm_loadu_ps(in + stride + k);
        _mm_storeu_ps(interleaved + 2 * k, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(interleaved + 2 * k + 4, _mm_unpackhi_ps(re, im));
    }
    interleaved[2 * size] = in[size];
    interleaved[2 * size + 1] = in[stride + size];
}

// The taps [from, from + size) of one side, zero beyond the response, as a partition spectrum.
void partition_spectrum(const IrConv *c, const IrLayer &l, const std::vector<float> &h, int from, float *out)
{
    const float scale = 1.0f / static_cast<float>(2 * l.size);
    for (int i = 0; i < 2 * l.size; i++) {
        const size_t at = static_cast<size_t>(from + i);
        c->scratch[i] = i < l.size && at < h.size() ? h[at] * scale : 0.0f;
    }
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(l.forward), c->scratch, reinterpret_cast<fftwf_complex *>(c->spectrum));
    split(c->spectrum, l.size, l.stride, out);
}

// acc = the sum over partitions p, in order, of x[p] * h[p], over bins [from, to) of split spectra
// of `stride` bins; four bins at a time, the sums kept in registers across the partitions.
void multiply_add(const float *const *x, const float *h, int parts, int stride, int from, int to, float *acc)
{
    const size_t slot = 2 * static_cast<size_t>(stride);
    for (int k = from; k < to; k += 4) {
        __m128 re = _mm_setzero_ps(), im = _mm_setzero_ps();
        const float *hp = h + k;
        for (int p = 0; p < parts; p++, hp += slot) {
            const float *xp = x[p] + k;
            const __m128 a = _mm_load_ps(xp), b = _mm_load_ps(xp + stride), c = _mm_load_ps(hp), d = _mm_load_ps(hp + stride);
            re = _mm_add_ps(re, _mm_sub_ps(_mm_mul_ps(a, c), _mm_mul_ps(b, d)));
            im = _mm_add_ps(im, _mm_add_ps(_mm_mul_ps(a, d), _mm_mul_ps(b, c)));
        }
        _mm_store_ps(acc + k, re);
        _mm_store_ps(acc + stride + k, im);
    }
}

// The last 2 * size inputs of one side before hop_end, as the layer's newest input spectrum.
void layer_forward(IrConv *c, IrLayer *l, int side, long long hop_end)
{
    const int size = l->size;
    history_read(c->history[side], c->history_mask, hop_end - 2 * size, 2 * size, c->scratch);
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(l->forward), c->scratch, reinterpret_cast<fftwf_complex *>(c->spectrum));
    split(c->spectrum, size, l->stride, l->input_spectra[side] + static_cast<size_t>(2 * l->stride) * l->newest);
}

// Partition p meets the input spectrum of p hops ago; their products summed into out, over bins
// [from, to).
void layer_products(const IrLayer *l, int side, int from, int to, float *out)
{
    const float *inputs[IR_MAX_PARTS];
    for (int p = 0; p < l->parts; p++) {
        int slot = l->newest - p;
        if (slot < 0) slot += l->parts;
        inputs[p] = l->input_spectra[side] + static_cast<size_t>(2 * l->stride) * slot;
    }
    multiply_add(inputs, l->spectra[side], l->parts, l->stride, from, to, out);
}

// The time-domain share from summed products: the second half of the inverse transform.
void layer_inverse(IrConv *c, const IrLayer *l, const float *products, float *share)
{
    interleave(products, l->size, l->stride, c->spectrum);
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(l->inverse), reinterpret_cast<fftwf_complex *>(c->spectrum), c->scratch);
    memcpy(share, c->scratch + l->size, sizeof(float) * static_cast<size_t>(l->size));
}

// The layer's share of the next hop from the last 2 * size inputs of one side, all at once.
void layer_run(IrConv *c, IrLayer *l, int side)
{
    layer_forward(c, l, side, c->written);
    layer_products(l, side, 0, l->stride, c->accumulator);
    layer_inverse(c, l, c->accumulator, l->share[side]);
}

// A spread layer takes one step halfway through each hop of the layer before it (so that the two
// never fall on the same sample): both sides' forward transforms, then each side's products in
// IR_SPREAD_PRODUCT_STEPS ranges of bins (the partitions stream from memory), then both sides'
// inverse transforms.
bool spread_step_at(const IrLayer *l, int at, int *step)
{
    const int spacing = l->size / IR_GROWTH;
    if ((at & (spacing - 1)) != spacing / 2) return false;
    *step = at / spacing;
    return *step < IR_SPREAD_STEPS;
}

void spread_step(IrConv *c, IrLayer *l, int step, long long hop_start)
{
    if (step < 2) {
        layer_forward(c, l, step, hop_start);
    } else if (step < 2 + 2 * IR_SPREAD_PRODUCT_STEPS) {
        const int side = (step - 2) / IR_SPREAD_PRODUCT_STEPS, range = (step - 2) % IR_SPREAD_PRODUCT_STEPS;
        const int bins = (l->stride / IR_SPREAD_PRODUCT_STEPS + 7) & ~7;
        const int from = range * bins, to = range + 1 < IR_SPREAD_PRODUCT_STEPS ? from + bins : l->stride;
        layer_products(l, side, from, to, l->products[side]);
    } else {
        const int side = step - 2 - 2 * IR_SPREAD_PRODUCT_STEPS;
        layer_inverse(c, l, l->products[side], l->next_share[side]);
    }
}

// Direct form: out[i] = sum of head[j] * in[i + j], summed in j order for every i; sixteen outputs
// at a time in four independent sums (out holds n rounded up to 16, in that plus IR_HEAD - 1).
void head_run(const float *head, const float *in, float *out, int n)
{
    for (int i = 0; i < n; i += 16) {
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        const float *x = in + i;
        for (int j = 0; j < IR_HEAD; j++) {
            const __m128 h = _mm_set1_ps(head[j]);
            a0 = _mm_add_ps(a0, _mm_mul_ps(h, _mm_loadu_ps(x + j)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(h, _mm_loadu_ps(x + j + 4)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(h, _mm_loadu_ps(x + j + 8)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(h, _mm_loadu_ps(x + j + 12)));
        }
        _mm_storeu_ps(out + i, a0);
        _mm_storeu_ps(out + i + 4, a1);
        _mm_storeu_ps(out + i + 8, a2);
        _mm_storeu_ps(out + i + 12, a3);
    }
}

}  // namespace

IrConv *ir_conv_create(const std::vector<float> taps[2], int channels)
{
    IrConv *c = new IrConv();
    c->channels = channels;
    c->taps = static_cast<int>(taps[0].size());
    for (int s = 0; s < 2; s++) {
        const std::vector<float> &h = taps[channels == 2 ? s : 0];
        for (int j = 0; j < IR_HEAD; j++) {
            const size_t at = static_cast<size_t>(IR_HEAD - 1 - j);
            c->head[s][j] = at < h.size() ? h[at] : 0.0f;
        }
    }
    // Layers until the response is covered, each up to where the next one starts; the last takes as
    // many partitions as it needs.
    int covered = IR_HEAD, size = IR_HEAD;
    while (covered < c->taps && c->layer_count < IR_MAX_LAYERS) {
        IrLayer &l = c->layers[c->layer_count++];
        l.size = size;
        l.spread = size >= IR_SPREAD_SIZE;
        const int next_size = size * IR_GROWTH;
        const int next_start = next_size >= IR_SPREAD_SIZE ? 2 * next_size : next_size;
        const bool last = c->layer_count == IR_MAX_LAYERS;
        const int want = (c->taps - covered + size - 1) / size, room = (next_start - covered) / size;
        l.parts = last || want < room ? want : room;
        l.stride = round_stride(size);
        covered += l.parts * size;
        size = next_size;
    }
    bool ok = true;
    for (int k = 0; k < c->layer_count; k++) ok = ok && c->layers[k].parts <= IR_MAX_PARTS;
    const int longest = c->layer_count > 0 ? c->layers[c->layer_count - 1].size : IR_HEAD;
    // A spread layer reads its hop's inputs up to three quarters of a hop after the hop ended.
    const bool spread = c->layer_count > 0 && c->layers[c->layer_count - 1].spread;
    int history = 1;
    while (history < (spread ? 4 : 2) * longest) history *= 2;
    c->history_mask = history - 1;

    for (int s = 0; s < 2; s++) ok = (c->history[s] = alloc_floats(static_cast<size_t>(history))) && ok;
    c->scratch = alloc_floats(2 * static_cast<size_t>(longest));
    c->spectrum = alloc_floats(2 * static_cast<size_t>(round_stride(longest)));
    c->accumulator = alloc_floats(2 * static_cast<size_t>(round_stride(longest)));
    ok = ok && c->scratch && c->spectrum && c->accumulator;
    for (int k = 0; k < c->layer_count && ok; k++) {
        IrLayer &l = c->layers[k];
        const size_t slots = static_cast<size_t>(2 * l.stride) * static_cast<size_t>(l.parts);
        for (int s = 0; s < 2; s++) {
            if (s == 0 || channels == 2) ok = (l.spectra[s] = alloc_floats(slots)) && ok;
            ok = (l.input_spectra[s] = alloc_floats(slots)) && ok;
            ok = (l.share[s] = alloc_floats(static_cast<size_t>(l.size) + 4)) && ok;  // a piece's last 4 may run over
            if (l.spread) {
                ok = (l.next_share[s] = alloc_floats(static_cast<size_t>(l.size) + 4)) && ok;
                ok = (l.products[s] = alloc_floats(2 * static_cast<size_t>(l.stride))) && ok;
            }
        }
        if (channels == 1) l.spectra[1] = l.spectra[0];
        if (!ok) break;
        {
            std::lock_guard<std::mutex> hold(planner_lock);
            // Estimated plans: the same plan, hence the same samples, on every run of a machine.
            l.forward = fftwf_plan_dft_r2c_1d(2 * l.size, c->scratch, reinterpret_cast<fftwf_complex *>(c->spectrum),
                                              FFTW_ESTIMATE);
            l.inverse = fftwf_plan_dft_c2r_1d(2 * l.size, reinterpret_cast<fftwf_complex *>(c->spectrum), c->scratch,
                                              FFTW_ESTIMATE);
        }
        ok = l.forward && l.inverse;
        if (!ok) break;
        const int first = l.spread ? 2 * l.size : l.size;  // one hop in, two for a spread layer
        for (int s = 0; s < channels; s++)
            for (int p = 0; p < l.parts; p++)
                partition_spectrum(c, l, taps[s], first + p * l.size, l.spectra[s] + static_cast<size_t>(2 * l.stride) * p);
    }
    if (!ok) {
        ir_conv_free(c);
        return nullptr;
    }
    ir_conv_reset(c);
    return c;
}

void ir_conv_free(IrConv *c)
{
    if (!c) return;
    for (int k = 0; k < c->layer_count; k++) {
        IrLayer &l = c->layers[k];
        {
            std::lock_guard<std::mutex> hold(planner_lock);
            if (l.forward) fftwf_destroy_plan(static_cast<fftwf_plan>(l.forward));
            if (l.inverse) fftwf_destroy_plan(static_cast<fftwf_plan>(l.inverse));
        }
        for (int s = 0; s < 2; s++) {
            if (s == 0 || l.spectra[1] != l.spectra[0]) fftwf_free(l.spectra[s]);
            fftwf_free(l.input_spectra[s]);
            fftwf_free(l.share[s]);
            fftwf_free(l.next_share[s]);
            fftwf_free(l.products[s]);
        }
    }
    for (int s = 0; s < 2; s++) fftwf_free(c->history[s]);
    fftwf_free(c->scratch);
    fftwf_free(c->spectrum);
    fftwf_free(c->accumulator);
    delete c;
}

double ir_peak_gain(const std::vector<float> &h)
{
    int size = 4096;
    while (size < 8 * static_cast<int>(h.size())) size *= 2;
    float *time = alloc_floats(static_cast<size_t>(size));
    float *spectrum = alloc_floats(static_cast<size_t>(size) + 2);
    double peak = 0.0;
    if (time && spectrum) {
        std::copy(h.begin(), h.end(), time);
        fftwf_plan plan;
        {
            std::lock_guard<std::mutex> hold(planner_lock);
            plan = fftwf_plan_dft_r2c_1d(size, time, reinterpret_cast<fftwf_complex *>(spectrum), FFTW_ESTIMATE);
        }
        if (plan) {
            fftwf_execute(plan);
            for (int k = 0; k <= size / 2; k++)
                peak = std::max(peak, std::hypot(double(spectrum[2 * k]), double(spectrum[2 * k + 1])));
            std::lock_guard<std::mutex> hold(planner_lock);
            fftwf_destroy_plan(plan);
        } else {
            peak = -1.0;
        }
    } else {
        peak = -1.0;
    }
    fftwf_free(time);
    fftwf_free(spectrum);
    return peak;
}

void ir_conv_reset(IrConv *c)
{
    for (int s = 0; s < 2; s++) {
        memset(c->history[s], 0, sizeof(float) * static_cast<size_t>(c->history_mask + 1));
        memset(c->head_input[s], 0, sizeof(c->head_input[s]));
        for (int k = 0; k < c->layer_count; k++) {
            IrLayer &l = c->layers[k];
            memset(l.input_spectra[s], 0, sizeof(float) * static_cast<size_t>(2 * l.stride) * l.parts);
            memset(l.share[s], 0, sizeof(float) * static_cast<size_t>(l.size));
            if (l.spread) memset(l.next_share[s], 0, sizeof(float) * static_cast<size_t>(l.size));
        }
    }
    for (int k = 0; k < c->layer_count; k++) c->layers[k].newest = 0;
    c->written = 0;
}

void ir_conv_process(IrConv *c, float *L, float *R, int n)
{
    float *sides[2] = {L, R};
    alignas(16) float head_out[IR_HEAD];
    int done = 0;
    while (done < n) {
        // Pieces end where the shortest layer's hop ends: every layer's hop ends on such a point.
        const int phase = static_cast<int>(c->written & (IR_HEAD - 1));
        const int piece = n - done < IR_HEAD - phase ? n - done : IR_HEAD - phase;
        for (int s = 0; s < 2; s++) {
            float *x = sides[s] + done;
            float *line = c->head_input[s];
            memcpy(line + IR_HEAD - 1, x, sizeof(float) * static_cast<size_t>(piece));
            history_write(c->history[s], c->history_mask, c->written, x, piece);
            head_run(c->head[s], line, head_out, piece);
            memmove(line, line + piece, sizeof(float) * (IR_HEAD - 1));
            for (int k = 0; k < c->layer_count; k++) {
                const IrLayer &l = c->layers[k];
                const float *share = l.share[s] + (c->written & (l.size - 1));
                for (int i = 0; i < piece; i += 4)
                    _mm_store_ps(head_out + i, _mm_add_ps(_mm_load_ps(head_out + i), _mm_loadu_ps(share + i)));
            }
            memcpy(x, head_out, sizeof(float) * static_cast<size_t>(piece));
        }
        c->written += piece;
        done += piece;
        for (int k = 0; k < c->layer_count; k++) {
            IrLayer *l = &c->layers[k];
            const int at = static_cast<int>(c->written & (l->size - 1));
            if (l->spread) {
                if (at == 0) {
                    for (int s = 0; s < 2; s++) std::swap(l->share[s], l->next_share[s]);
                    l->newest = l->newest + 1 < l->parts ? l->newest + 1 : 0;
                }
                int step;
                if (spread_step_at(l, at, &step)) spread_step(c, l, step, c->written - at);
                continue;
            }
            if (at != 0) continue;
            for (int s = 0; s < 2; s++) layer_run(c, l, s);
            l->newest = l->newest + 1 < l->parts ? l->newest + 1 : 0;
        }
    }
}
