// Soak: one hour of audio at 48 kHz through eng_process, with seeded random parameter blocks every
// few seconds across every type, routing, freeze, trails and bypass, played with plucked notes and
// stretches of silence. Checks, and prints:
//  - every output sample finite and within -1..1;
//  - nan_resets moves only inside the deliberate fault windows (a NaN compressor threshold, or one
//    block at an absurd input gain and amp level, which must be taken out of the chain), never
//    with sane parameters, not even in the first block after a fault;
//  - memory: the heap in use, VmRSS and VmHWM after the first ten minutes and at the end;
//  - cost per block: the last ten minutes replay the first ten (same schedule, same input), and a
//    new engine plays them beside the soaked one, block by block, so that a drift of the cost
//    (state that grows, tails that decay into subnormal numbers) shows whatever else loads the
//    machine.
// Usage: vemo_soak [minutes] (default 60, at least 30). Exit status 0 when every check passed.
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "testkit/params.h"
#include "vemo.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr int kNanResets = 30;  // status entry
constexpr double kSegmentSeconds = 600;

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 11);
    }
    float uni(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(next() % 1000001u) / 1e6f; }
    int pick(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
    bool chance(float p) { return uni(0, 1) < p; }
};

// A random but sane parameter block: every type, routing, freeze, trails and bypass.
Params random_params(Rng &r)
{
    // Selectors: every value of the family.
    static const struct {
        int index, count;
    } selectors[] = {
        {P_ROUTE, 4},    {P_ROUTING, 2},  {P_CMP_TYPE, 5}, {P_AMP_TYPE, 6},  {P_AMP_CAB, 5},
        {P_MOD_TYPE, 9}, {P_DLY_TYPE, 7}, {P_DLY_MODE, 3}, {P_REV_TYPE, 7},
    };
    // Continuous values: anywhere in their range (a little beyond it where the engine clamps).
    static const struct {
        int index;
        float lo, hi;
    } ranges[] = {
        {P_INGAIN, 0.5f, 2},        {P_OUTGAIN, 0.5f, 2},       {P_BALANCE, 0, 1},         {P_SPREAD, 0, 1},
        {P_WIDTH_OUT, 0, 2},        {P_CMP_THR, -50, 0},        {P_CMP_RATIO, 1, 30},      {P_CMP_ATK, 0.0001f, 0.5f},
        {P_CMP_REL, 0.01f, 4},      {P_CMP_MAKEUP, 0, 30},      {P_CMP_MIX, 0, 1},         {P_CMP_SWELL, 0.02f, 6},
        {P_AMP_GAIN, 0, 1},         {P_AMP_BASS, 0, 1},         {P_AMP_MID, 0, 1},         {P_AMP_TREBLE, 0, 1},
        {P_AMP_LEVEL, 0.25f, 2},    {P_MOD_RATE, 0.02f, 20},    {P_MOD_DEPTH, 0, 1},       {P_MOD_COLOR, 0, 1},
        {P_MOD_MIX, 0, 1},          {P_DLY_TIME, 0.001f, 5.5f}, {P_DLY_FB, 0, 1},          {P_DLY_MIX, 0, 1},
        {P_DLY_WIDTH, 0, 1},        {P_DLY_HICUT, 500, 20000},  {P_DLY_LOCUT, 10, 1000},   {P_DLY_MODDEPTH, 0, 1},
        {P_DLY_MODRATE, 0.05f, 10}, {P_DLY_COLOR, 0, 1},        {P_REV_DECAY, 0, 1},       {P_REV_PRE, 0, 0.3f},
        {P_REV_DAMP, 0, 1},         {P_REV_LOCUT, 10, 500},     {P_REV_MOD, 0, 1},         {P_REV_COLOR, 0, 1},
        {P_REV_MIX, 0, 1},
    };
    Params p = default_params();
    p[P_ON] = r.chance(0.85f) ? 1.0f : 0.0f;
    p[P_TRAILS] = r.chance(0.6f) ? 1.0f : 0.0f;
    p[P_FREEZE] = r.chance(0.15f) ? 1.0f : 0.0f;
    for (const auto &s : selectors) p[s.index] = static_cast<float>(r.pick(s.count));
    for (const auto &c : ranges) p[c.index] = r.uni(c.lo, c.hi);
    return p;
}

// Plucked notes (three decaying partials) at random pitches and levels, with stretches of
// silence in which every tail dies away.
struct Player {
    Rng r;
    double f0 = 110, amp = 0, age = 0, ph = 0;
    int64_t next_note = 0, silent_until = 0, t = 0;
    explicit Player(uint64_t seed) : r(seed) {}
    void fill(float *x, int n)
    {
        for (int i = 0; i < n; i++, t++) {
            if (t >= next_note) {
                if (r.chance(0.02f)) {  // a rest of 10 to 40 s
                    silent_until = t + static_cast<int64_t>(r.uni(10, 40) * kRate);
                    amp = 0;
                    next_note = silent_until;
                } else {
                    f0 = 82.41 * std::pow(2.0, r.pick(36) / 12.0);
                    amp = r.uni(0.05f, 0.8f);
                    age = 0;
                    next_note = t + static_cast<int64_t>(r.uni(0.1f, 2.0f) * kRate);
                }
            }
            const double env = amp * std::exp(-age / (0.6 * kRate));
            ph += 2 * M_PI * f0 / kRate;
            if (ph > 2 * M_PI) ph -= 2 * M_PI;
            const double v = env * (0.6 * std::sin(ph) + 0.3 * std::sin(2 * ph) + 0.1 * std::sin(3 * ph));
            age += 1;
            x[2 * i] = static_cast<float>(v);
            x[2 * i + 1] = static_cast<float>(0.9 * v);
        }
    }
};

long status_kb(const char *key)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t len = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, len) == 0 && line[len] == ':') kb = strtol(line + len + 1, nullptr, 10);
    fclose(f);
    return kb;
}

double thread_cpu()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

float nan_resets(Eng *g)
{
    float s[VEMO_STATUS_COUNT];
    eng_status(g, s, VEMO_STATUS_COUNT);
    return s[kNanResets];
}

struct Cost {
    double mean_us, median_us, p99_us;
};

Cost cost_of(std::vector<float> v)
{
    if (v.empty()) return {0, 0, 0};
    double sum = 0;
    for (float x : v) sum += x;
    std::sort(v.begin(), v.end());
    return {sum / static_cast<double>(v.size()), v[v.size() / 2], v[v.size() * 99 / 100]};
}

// Touches every page of an engine's memory, as an hour of running eventually does (the guard's
// reset zeroes the glitch rings, a clear the delay and reverb lines), so that memory read after it
// is the engine's whole footprint. Returns the resets of its deliberate fault.
float warm_up(Eng *g, float *buf)
{
    Params bad = default_params();
    bad[P_CMP_TYPE] = CMP_STUDIO;
    bad[P_CMP_THR] = NAN;
    eng_set_params(g, bad.data());
    for (int i = 0; i < 2 * kBlock; i++) buf[i] = 0.1f;
    for (int k = 0; k < 4; k++) eng_process(g, buf, buf, kBlock);  // the compressor comes in after one block
    eng_clear(g);
    const Params p = default_params();
    eng_set_params(g, p.data());
    return nan_resets(g);
}

size_t heap_in_use()
{
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

}  // namespace

int main(int argc, char **argv)
{
    const int minutes = argc > 1 ? std::max(30, atoi(argv[1])) : 60;
    const int segments = minutes / 10;
    const int64_t seg_blocks = static_cast<int64_t>(kSegmentSeconds * kRate / kBlock);
    const int64_t blocks = seg_blocks * segments;

    // g runs the whole time; fresh is a new engine that plays the last segment beside it, block by
    // block, so that their costs compare under the same load of the machine.
    Eng *g = eng_create(kRate, kBlock), *fresh = eng_create(kRate, kBlock);
    if (!g || !fresh) {
        fprintf(stderr, "eng_create failed\n");
        return 1;
    }
    std::vector<float> buf(2 * kBlock), buf2(2 * kBlock);
    // Costs per block in microseconds, written through now (not zeros, which the allocator may leave
    // untouched), so that their pages count from the start.
    std::vector<float> first_cost(static_cast<size_t>(seg_blocks), -1.0f), last_cost(first_cost), fresh_cost(first_cost);
    int64_t fault_resets = static_cast<int64_t>(warm_up(g, buf.data()));
    const float fresh_resets0 = warm_up(fresh, buf.data());

    int failures = 0;
    int64_t bad_samples = 0, stray_resets = 0, fault_windows = 1, changes = 0, absurd_kept = 0;
    bool absurd_fault = false;
    int64_t absurd_at = -1;
    long rss0 = 0, hwm0 = 0, anon0 = 0;
    size_t heap0 = 0;
    double cpu_total = 0;
    float worst = 0;

    for (int seg = 0; seg < segments; seg++) {
        // The last segment replays the first one's schedule and input.
        const bool last = seg == segments - 1;
        const uint64_t seed = last ? 1 : static_cast<uint64_t>(seg + 1);
        Rng sched(seed * 1000 + 7);
        Player player(seed);
        const bool faults = seg > 0 && !last;
        int64_t next_change = 0, fault_end = -1;
        int64_t next_fault = faults ? static_cast<int64_t>(sched.uni(60, 240) * kRate) : -1;
        Params p = default_params();
        eng_set_params(g, p.data());
        for (int64_t b = 0; b < seg_blocks; b++) {
            const int64_t t = b * kBlock;
            if (t >= next_change && fault_end < 0) {
                p = random_params(sched);
                eng_set_params(g, p.data());
                if (last) eng_set_params(fresh, p.data());
                changes++;
                next_change = t + static_cast<int64_t>(sched.uni(2, 6) * kRate);
            }
            if (faults && fault_end < 0 && t >= next_fault) {
                Params bad = p;
                absurd_fault = fault_windows % 2 == 0;
                if (absurd_fault) {
                    // Deliberate: one block at an absurd input gain and amp level; the guard takes it
                    // out of the chain, so nothing of it rings on. The next block's input gain ramps
                    // down from the absurd value, so the window holds it too.
                    bad[P_INGAIN] = 1e20f;
                    bad[P_AMP_LEVEL] = 1e20f;
                    absurd_at = t;
                    fault_end = t + 2 * kBlock;
                } else {
                    // Deliberate: a NaN threshold with the compressor on; the guard resets each block.
                    bad[P_CMP_TYPE] = CMP_STUDIO;
                    bad[P_CMP_THR] = NAN;
                    fault_end = t + kRate / 2;
                }
                eng_set_params(g, bad.data());
                fault_windows++;
            } else if (absurd_fault && t == absurd_at + kBlock) {
                eng_set_params(g, p.data());  // sane again after one block
            } else if (fault_end >= 0 && t >= fault_end) {
                eng_set_params(g, p.data());  // sane again: this block must already be clean
                fault_end = -1;
                next_fault = t + static_cast<int64_t>(sched.uni(60, 240) * kRate);
            }
            const bool in_fault = fault_end >= 0;

            player.fill(buf.data(), kBlock);
            if (last) buf2 = buf;
            const float resets0 = nan_resets(g);
            double c = 0, cf = 0;
            // In the last segment the two engines take turns to go first.
            if (last && b % 2 == 1) {
                const double f0 = thread_cpu();
                eng_process(fresh, buf2.data(), buf2.data(), kBlock);
                cf = thread_cpu() - f0;
            }
            const double c0 = thread_cpu();
            eng_process(g, buf.data(), buf.data(), kBlock);
            c = thread_cpu() - c0;
            if (last && b % 2 == 0) {
                const double f0 = thread_cpu();
                eng_process(fresh, buf2.data(), buf2.data(), kBlock);
                cf = thread_cpu() - f0;
            }
            cpu_total += c;
            const float resets = nan_resets(g) - resets0;
            if (in_fault) {
                fault_resets += static_cast<int64_t>(resets);
                // A switched-off chain keeps the absurd input out of the stages by itself.
                if (absurd_fault && t == absurd_at && resets == 0 && p[P_ON] > 0.5f) absurd_kept++;
            } else if (resets > 0) {
                if (stray_resets < 5) {
                    printf("reset outside the faults at %.3f s of segment %d, parameters:", static_cast<double>(t) / kRate,
                           seg);
                    for (float v : p) printf(" %.9g", static_cast<double>(v));
                    printf("\n");
                }
                stray_resets += static_cast<int64_t>(resets);
            }
            for (float v : buf) {
                if (!(std::fabs(v) <= 1.0f))
                    bad_samples++;
                else
                    worst = std::max(worst, std::fabs(v));
            }
            if (last)
                for (float v : buf2) bad_samples += !(std::fabs(v) <= 1.0f);
            if (seg == 0) first_cost[static_cast<size_t>(b)] = static_cast<float>(c * 1e6);
            if (last) {
                last_cost[static_cast<size_t>(b)] = static_cast<float>(c * 1e6);
                fresh_cost[static_cast<size_t>(b)] = static_cast<float>(cf * 1e6);
            }
        }
        if (seg == 0) {
            rss0 = status_kb("VmRSS");
            hwm0 = status_kb("VmHWM");
            anon0 = status_kb("RssAnon");
            heap0 = heap_in_use();
        }
        fprintf(stderr, "segment %d of %d done (%.0f s of audio, %.1f s CPU so far)\n", seg + 1, segments,
                static_cast<double>((seg + 1) * kSegmentSeconds), cpu_total);
    }
    const long rss1 = status_kb("VmRSS"), hwm1 = status_kb("VmHWM"), anon1 = status_kb("RssAnon");
    const size_t heap1 = heap_in_use();
    stray_resets += static_cast<int64_t>(nan_resets(fresh) - fresh_resets0);
    eng_destroy(g);
    eng_destroy(fresh);

    const Cost c0 = cost_of(first_cost), c1 = cost_of(last_cost), cf = cost_of(fresh_cost);
    const double audio_s = static_cast<double>(blocks) * kBlock / kRate;
    printf("soak: %.0f s of audio at %d Hz in blocks of %d, %lld parameter blocks, %lld fault windows\n", audio_s,
           kRate, kBlock, static_cast<long long>(changes), static_cast<long long>(fault_windows));
    printf("  CPU %.1f s, %.0fx real time\n", cpu_total, audio_s / cpu_total);
    printf("  output: %lld samples not finite or beyond 1; largest %.6f\n", static_cast<long long>(bad_samples),
           static_cast<double>(worst));
    printf("  nan_resets: %lld inside the fault windows, %lld outside\n", static_cast<long long>(fault_resets),
           static_cast<long long>(stray_resets));
    printf("  memory after 10 min: heap %zu B, RssAnon %ld kB, VmRSS %ld kB, VmHWM %ld kB\n", heap0, anon0, rss0, hwm0);
    printf("  memory at the end:   heap %zu B, RssAnon %ld kB, VmRSS %ld kB, VmHWM %ld kB\n", heap1, anon1, rss1, hwm1);
    printf("  cost per block (us), first 10 min:             mean %.2f median %.2f p99 %.2f\n", c0.mean_us,
           c0.median_us, c0.p99_us);
    printf("  cost per block (us), last 10 min:              mean %.2f median %.2f p99 %.2f (mean %.3fx the first)\n",
           c1.mean_us, c1.median_us, c1.p99_us, c1.mean_us / c0.mean_us);
    printf("  cost per block (us), a new engine beside it:   mean %.2f median %.2f p99 %.2f (soaked mean %.3fx, "
           "median %.3fx)\n",
           cf.mean_us, cf.median_us, cf.p99_us, c1.mean_us / cf.mean_us, c1.median_us / cf.median_us);

    auto check = [&](bool ok, const char *what) {
        if (!ok) {
            printf("FAILED: %s\n", what);
            failures++;
        }
    };
    check(bad_samples == 0, "every output sample finite and within -1..1");
    check(stray_resets == 0, "no reset outside the deliberate faults");
    check(absurd_kept == 0, "every absurd block is taken out of the chain");
    check(fault_resets >= fault_windows && fresh_resets0 > 0, "the deliberate faults are counted");
    // Nothing is allocated after creation: the heap stays the same to the byte. Resident memory may
    // still take a few pages of stack and of code first run late in the hour, nothing more.
    check(heap1 == heap0, "heap in use constant");
    check(anon1 - anon0 <= 128, "RssAnon constant (within 128 kB)");
    check(rss1 - rss0 <= 512, "VmRSS constant (within 512 kB)");
    check(hwm1 - hwm0 <= 512, "VmHWM constant (within 512 kB)");
    // The last ten minutes replay the first ten; beside them a new engine plays the same, so that
    // drift shows against it whatever else loads the machine. The first-ten-minutes figure moves
    // with that load, so it is held only to a loose bound.
    check(c1.median_us <= 1.15 * cf.median_us, "median cost per block within 1.15x a new engine's");
    check(c1.mean_us <= 1.15 * cf.mean_us, "mean cost per block within 1.15x a new engine's");
    check(c1.mean_us <= 1.5 * c0.mean_us, "mean cost per block of the last ten minutes within 1.5x the first");
    printf(failures ? "soak FAILED\n" : "soak passed\n");
    return failures ? 1 : 0;
}
