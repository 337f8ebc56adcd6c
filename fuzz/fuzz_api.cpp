// Fuzz target over the public API: an input is a script of calls on one engine (parameter
// blocks with any bit patterns, process and pull with any frame count, pushes, clears, ring
// targets, status reads). After every processing call the output contract is checked: every
// sample of the first min(n, 1024) frames finite and within -1..1, nothing beyond them read or
// written. At the end a sane parameter block must bring the engine back within a second.
//
// Script format (fuzz/make_corpus.py writes the committed seeds in it):
//   header: rate code (low 3 bits index kRates), block code (block = 4 * code + 1, at most 1024)
//   then operations until the data ends, each an opcode byte (taken modulo OP_COUNT) and its
//   arguments; an operation cut short by the end of the data is dropped.
//     OP_PRESET      k            parameter block kPresets[k % 3] (defaults, dry, every stage on)
//     OP_SET_RAW     i, f32       p[i % 49] = f (any bit pattern)
//     OP_SET_SPECIAL i, c         p[i % 49] = kSpecial[c % 32]
//     OP_SET_ALL     49 x f32     the whole block, raw
//     OP_PROCESS     i16 n, sig, flags   eng_process with n frames (flags bit 0: in place,
//                                 bit 1: null buffers when n <= 0, bit 2: eng_process_planar)
//     OP_RUN         count, size, sig    count + 1 calls of eng_process with 4 * (size + 1) frames
//     OP_PULL        i16 n, flags eng_pull (bit 1: null buffer when n <= 0)
//     OP_PUSH        i16 n, sig   eng_push_input (n <= 0 with a null buffer)
//     OP_CLEAR                    eng_clear
//     OP_TARGET      i32 frames   eng_set_target
//     OP_STATUS      i8 max       eng_status into a guarded buffer
//   sig: low 3 bits the signal (silence, tone, full-scale square, noise, bit patterns, tone with a
//   special value every 97th sample, special value constant, huge alternating), high 5 bits a
//   kSpecial index for the signals that use one.
// f32 and integers are little-endian.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "testkit/params.h"
#include "vemo.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define FUZZ_POISON(p, n) __asan_poison_memory_region((p), (n))
#define FUZZ_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#endif
#endif
#ifndef FUZZ_POISON
#define FUZZ_POISON(p, n) ((void)(p), (void)(n))
#define FUZZ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

enum {
    OP_PRESET, OP_SET_RAW, OP_SET_SPECIAL, OP_SET_ALL, OP_PROCESS, OP_RUN, OP_PULL, OP_PUSH,
    OP_CLEAR, OP_TARGET, OP_STATUS, OP_COUNT
};

constexpr int kRates[8] = {48000, 44100, 96000, 8000, 192000, 22050, 32000, 88200};
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();

float from_bits(uint32_t b)
{
    float f;
    memcpy(&f, &b, 4);
    return f;
}

const float kSpecial[32] = {
    kNaN, kInf, -kInf, 3e38f, -3e38f, 1e-40f, -1e-40f, -1.0f,
    1e9f, -1e9f, 0.0f, 0.5f, 1.0f, 2.0f, 3.0f, 4.0f,
    5.0f, 6.0f, 7.0f, 8.0f, 9.0f, -0.0f, kMax, -kMax,
    std::numeric_limits<float>::min(), 0.51f, 0.001f, 20000.0f, 30.0f, 100.0f,
    -kNaN, from_bits(0x7f800001u),  // a signalling NaN
};

void defaults(float *p)
{
    const Params d = default_params();
    memcpy(p, d.data(), sizeof d);
}

void busy(float *p)
{
    const Params d = every_stage_params();
    memcpy(p, d.data(), sizeof d);
}

void preset(int k, float *p)
{
    if (k == 0) {
        defaults(p);
    } else if (k == 1) {
        defaults(p);
        p[P_DLY_TYPE] = DLY_OFF;
    } else {
        busy(p);
    }
}

// A sane parameter block made from p: every value outside its meaningful range, NaN included,
// is replaced by its default, so that whatever the script left, a host would call it sane.
void sanitize(float *p)
{
    static const struct {
        float lo, hi;
    } range[] = {
        {0, 1},     {0.25f, 4}, {0.25f, 4}, {0, 3},      {0, 1},      {0, 1},      {0, 1},     {0, 1},
        {0, 1},     {0, 2},     {0, 4},     {-60, 0},    {1, 30},     {0.0001f, 0.5f}, {0.01f, 4}, {0, 30},
        {0, 1},     {0.02f, 6}, {0, 5},     {0, 1},      {0, 1},      {0, 1},      {0, 1},     {0, 4},
        {0.25f, 4}, {0, 8},     {0.02f, 40}, {0, 1},     {0, 1},      {0, 1},      {0, 6},     {0, 5},
        {0, 1},     {0, 1},     {0, 2},     {0, 1},      {20, 20000}, {20, 20000}, {0, 1},     {0.05f, 10},
        {0, 1},     {0, 6},     {0, 1},     {0, 0.3f},   {0, 1},      {20, 20000}, {0, 1},     {0, 1},
        {0, 1},     {0, 1},     {0, 1},     {-90, 0},    {0, 20},     {0, 2},      {0.0001f, 0.05f}, {0.005f, 4},
        {-100, 0},  {0, 1},     {0, 1},     {400, 480},
    };
    static_assert(std::size(range) == P_COUNT, "one range per parameter");
    float d[P_COUNT];
    defaults(d);
    for (int i = 0; i < P_COUNT; i++)
        if (!(p[i] >= range[i].lo && p[i] <= range[i].hi)) p[i] = d[i];
}

struct Reader {
    const uint8_t *d;
    size_t n, at = 0;
    bool take(void *out, size_t k)
    {
        if (n - at < k) return false;
        memcpy(out, d + at, k);
        at += k;
        return true;
    }
};

[[noreturn]] void fail(const char *what, long a = 0, double b = 0)
{
    fprintf(stderr, "output contract broken: %s (%ld, %g)\n", what, a, b);
    abort();
}

struct Script {
    Eng *g;
    int rate;
    int64_t t = 0;                  // running sample clock of the generated signals
    uint32_t rnd = 0x12345678u;     // generator of the noise and bit-pattern signals
    int64_t budget;                 // frames left that processing calls may run
    float p[P_COUNT];

    uint32_t next()
    {
        rnd ^= rnd << 13;
        rnd ^= rnd >> 17;
        rnd ^= rnd << 5;
        return rnd;
    }

    void fill(float *x, int frames, uint8_t sig)
    {
        const int kind = sig & 7;
        const float special = kSpecial[sig >> 3];
        for (int i = 0; i < frames; i++, t++) {
            float l = 0, r = 0;
            const float tone = 0.5f * std::sin(6.2831853f * 196.0f * static_cast<float>(t % rate) / rate);
            switch (kind) {
            case 0: break;
            case 1: l = tone, r = 0.8f * tone; break;
            case 2: l = r = (t / 64) % 2 ? 1.0f : -1.0f; break;
            case 3: l = static_cast<float>(next()) * 4.656613e-10f - 1.0f, r = -l; break;
            case 4: l = from_bits(next()), r = from_bits(next()); break;
            case 5:
                l = tone, r = tone;
                if (t % 97 == 0) l = special, r = -special;
                break;
            case 6: l = r = special; break;
            case 7: l = t % 2 ? 3e38f : -3e38f, r = -l; break;
            }
            x[2 * i] = l;
            x[2 * i + 1] = r;
        }
    }

    // The first m frames finite and within -1..1; the rest of the buffer as it was.
    static void check_out(const float *out, int m, int frames, float sentinel)
    {
        for (int i = 0; i < 2 * m; i++)
            if (!(std::fabs(out[i]) <= 1.0f)) fail("sample not finite or beyond 1", i, out[i]);
        for (int i = 2 * m; i < 2 * frames; i++)
            if (memcmp(&out[i], &sentinel, 4) != 0) fail("sample beyond the processed frames written", i);
    }

    void process(int n, uint8_t sig, uint8_t flags)
    {
        const int m = n <= 0 ? 0 : (n < VEMO_MAX_BLOCK ? n : VEMO_MAX_BLOCK);
        if (m > budget) return;
        budget -= m;
        const bool planar = flags & 4;
        if (n <= 0 && (flags & 2)) {
            if (planar)
                eng_process_planar(g, nullptr, nullptr, nullptr, nullptr, n);
            else
                eng_process(g, nullptr, nullptr, n);
            return;
        }
        const int frames = n > 0 ? n : 1;
        const float sentinel = from_bits(0x7fa5a5a5u);
        std::vector<float> in(2 * static_cast<size_t>(frames)), out(in.size(), sentinel);
        fill(in.data(), frames, sig);
        const bool in_place = flags & 1;
        float *dst = in_place ? in.data() : out.data();
        if (in_place)
            for (int i = 2 * m; i < 2 * frames; i++) in[i] = sentinel;
        if (planar) {
            process_planar(in, out, frames, m, n, in_place, sentinel);
            check_out(dst, m, frames, sentinel);
            return;
        }
        // Frames beyond the processed ones must be neither read nor written.
        const size_t tail = sizeof(float) * 2 * static_cast<size_t>(frames - m);
        FUZZ_POISON(in.data() + 2 * m, tail);
        FUZZ_POISON(out.data() + 2 * m, tail);
        eng_process(g, in.data(), dst, n);
        FUZZ_UNPOISON(in.data() + 2 * m, tail);
        FUZZ_UNPOISON(out.data() + 2 * m, tail);
        check_out(dst, m, frames, sentinel);
    }

    // eng_process_planar on the interleaved buffers split into sides, the result interleaved back
    // into `out` (into `in` when in place); the sides' frames beyond m are poisoned as well.
    void process_planar(std::vector<float> &in, std::vector<float> &out, int frames, int m, int n, bool in_place,
                        float sentinel)
    {
        std::vector<float> side[2], result[2];
        for (int c = 0; c < 2; c++) {
            side[c].resize(static_cast<size_t>(frames));
            result[c].assign(static_cast<size_t>(frames), sentinel);
            for (int i = 0; i < frames; i++) side[c][static_cast<size_t>(i)] = i < m ? in[2 * static_cast<size_t>(i) + c] : sentinel;
        }
        std::vector<float> *dst = in_place ? side : result;
        const size_t tail = sizeof(float) * static_cast<size_t>(frames - m);
        for (int c = 0; c < 2; c++) {
            FUZZ_POISON(side[c].data() + m, tail);
            FUZZ_POISON(result[c].data() + m, tail);
        }
        eng_process_planar(g, side[0].data(), side[1].data(), dst[0].data(), dst[1].data(), n);
        for (int c = 0; c < 2; c++) {
            FUZZ_UNPOISON(side[c].data() + m, tail);
            FUZZ_UNPOISON(result[c].data() + m, tail);
        }
        std::vector<float> &back = in_place ? in : out;
        for (int i = 0; i < frames; i++)
            for (int c = 0; c < 2; c++) back[2 * static_cast<size_t>(i) + c] = dst[c][static_cast<size_t>(i)];
    }

    void pull(int n, uint8_t flags)
    {
        const int m = n <= 0 ? 0 : (n < VEMO_MAX_BLOCK ? n : VEMO_MAX_BLOCK);
        if (m > budget) return;
        budget -= m;
        int got;
        if (n <= 0 && (flags & 2)) {
            got = eng_pull(g, nullptr, n);
        } else {
            const int frames = n > 0 ? n : 1;
            const float sentinel = from_bits(0x7fa5a5a5u);
            std::vector<float> out(2 * static_cast<size_t>(frames), sentinel);
            const size_t tail = sizeof(float) * 2 * static_cast<size_t>(frames - m);
            FUZZ_POISON(out.data() + 2 * m, tail);
            got = eng_pull(g, out.data(), n);
            FUZZ_UNPOISON(out.data() + 2 * m, tail);
            check_out(out.data(), m, frames, sentinel);
        }
        if (got != 0 && got != 1) fail("eng_pull result", got);
        if (n <= 0 && got != 0) fail("eng_pull of no frames returned input", n);
    }

    void push(int n, uint8_t sig)
    {
        if (n <= 0) {
            eng_push_input(g, nullptr, n);
            return;
        }
        std::vector<float> in(2 * static_cast<size_t>(n));
        fill(in.data(), n, sig);
        eng_push_input(g, in.data(), n);
    }

    void status(int max)
    {
        const float sentinel = from_bits(0x7fa5a5a5u);
        float o[64];
        for (float &v : o) v = sentinel;
        const int got = eng_status(g, o, max);
        const int want = max <= 0 ? 0 : (max < VEMO_STATUS_COUNT ? max : VEMO_STATUS_COUNT);
        if (got != want) fail("eng_status count", max, got);
        for (int i = want; i < 64; i++)
            if (memcmp(&o[i], &sentinel, 4) != 0) fail("eng_status wrote beyond max", max, i);
    }

    float nan_resets()
    {
        float s[VEMO_STATUS_COUNT];
        eng_status(g, s, VEMO_STATUS_COUNT);
        return s[30];
    }

    // Runs `seconds` of the tone (or silence) in blocks of 512 frames; returns the output peak.
    float tone_for(double seconds, uint8_t sig = 1)
    {
        const int frames = static_cast<int>(seconds * rate);
        std::vector<float> buf(2 * 512);
        float pk = 0;
        for (int at = 0; at < frames; at += 512) {
            const int n = frames - at < 512 ? frames - at : 512;
            fill(buf.data(), n, sig);
            eng_process(g, buf.data(), buf.data(), n);
            check_out(buf.data(), n, n, 0);
            for (int i = 0; i < 2 * n; i++) pk = std::fmax(pk, std::fabs(buf[i]));
        }
        return pk;
    }

    // Whatever the script did, a sane block brings the engine back within a second: after it,
    // no more resets; with every stage on, the tone comes through.
    void recovery()
    {
        sanitize(p);
        eng_set_params_ex(g, p, P_COUNT);
        tone_for(1.0);
        float before = nan_resets();
        tone_for(0.1);
        if (nan_resets() != before) fail("resets a second after a sane block", 0, nan_resets() - before);
        busy(p);
        eng_set_params_ex(g, p, P_COUNT);
        tone_for(0.25);
        before = nan_resets();
        const float pk = tone_for(0.1);
        if (nan_resets() != before) fail("resets with every stage on after a sane block", 0, nan_resets() - before);
        if (!(pk > 0.05f)) fail("no sound with every stage on after a sane block", 0, pk);
        absurd_block();
    }

    // One block of the tone at an absurd input gain and amp level with the script's settings made
    // sane: the guard takes it out of the chain, so a second after the next sane block nothing of
    // it (nor of anything before it) rings on. Unless a switched-off chain kept it out anyway.
    void absurd_block()
    {
        sanitize(p);
        float bad[P_COUNT];
        memcpy(bad, p, sizeof bad);
        bad[P_INGAIN] = 1e20f;
        bad[P_AMP_LEVEL] = 1e20f;
        eng_set_params_ex(g, bad, P_COUNT);
        const float before = nan_resets();
        tone_for(0.01);
        const bool taken_out = nan_resets() != before;
        if (!taken_out && p[P_ON] > 0.5f) fail("an absurd block was not taken out of the chain", 0, 0);
        eng_set_params_ex(g, p, P_COUNT);
        tone_for(1.0, 0);
        const float pk = tone_for(0.25, 0);
        if (taken_out && !(pk < 1e-3f)) fail("an absurd block still rings a second after a sane one", 0, pk);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size};
    uint8_t rate_code = 0, block_code = 63;
    in.take(&rate_code, 1);
    in.take(&block_code, 1);
    const int rate = kRates[rate_code & 7];
    const int block = 4 * block_code + 1;
    Eng *g = eng_create(rate, block);
    if (!g) fail("eng_create refused a valid rate and block", rate, block);
    Script s{g, rate, 0, 0x12345678u, 4 * static_cast<int64_t>(rate), {}};
    defaults(s.p);

    uint8_t op;
    while (in.take(&op, 1)) {
        switch (op % OP_COUNT) {
        case OP_PRESET: {
            uint8_t k;
            if (!in.take(&k, 1)) break;
            preset(k % 3, s.p);
            eng_set_params_ex(g, s.p, P_COUNT);
            break;
        }
        case OP_SET_RAW: {
            uint8_t i;
            float v;
            if (!in.take(&i, 1) || !in.take(&v, 4)) break;
            s.p[i % P_COUNT] = v;
            eng_set_params_ex(g, s.p, P_COUNT);
            break;
        }
        case OP_SET_SPECIAL: {
            uint8_t i, c;
            if (!in.take(&i, 1) || !in.take(&c, 1)) break;
            s.p[i % P_COUNT] = kSpecial[c % 32];
            eng_set_params_ex(g, s.p, P_COUNT);
            break;
        }
        case OP_SET_ALL: {
            float v[P_COUNT];
            if (!in.take(v, sizeof v)) break;
            memcpy(s.p, v, sizeof v);
            eng_set_params_ex(g, s.p, P_COUNT);
            break;
        }
        case OP_PROCESS: {
            int16_t n;
            uint8_t sig, flags;
            if (!in.take(&n, 2) || !in.take(&sig, 1) || !in.take(&flags, 1)) break;
            s.process(n, sig, flags);
            break;
        }
        case OP_RUN: {
            uint8_t count, size_code, sig;
            if (!in.take(&count, 1) || !in.take(&size_code, 1) || !in.take(&sig, 1)) break;
            for (int k = 0; k <= count; k++) s.process(4 * (size_code + 1), sig, 0);
            break;
        }
        case OP_PULL: {
            int16_t n;
            uint8_t flags;
            if (!in.take(&n, 2) || !in.take(&flags, 1)) break;
            s.pull(n, flags);
            break;
        }
        case OP_PUSH: {
            int16_t n;
            uint8_t sig;
            if (!in.take(&n, 2) || !in.take(&sig, 1)) break;
            s.push(n, sig);
            break;
        }
        case OP_CLEAR: eng_clear(g); break;
        case OP_TARGET: {
            int32_t frames;
            if (!in.take(&frames, 4)) break;
            eng_set_target(g, frames);
            break;
        }
        case OP_STATUS: {
            int8_t max;
            if (!in.take(&max, 1)) break;
            s.status(max);
            break;
        }
        }
    }
    s.recovery();
    eng_destroy(g);
    return 0;
}
