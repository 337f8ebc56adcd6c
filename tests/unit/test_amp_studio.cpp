// The amp's studio path: its half-band stages and anti-aliased shapers against plain versions,
// the aliasing it leaves, its tone and level against the exact path, its delay and its state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dsp/adaa.h"
#include "dsp/adaa_avx2.h"
#include "dsp/halfband.h"
#include "effects/amp.h"
#include "testkit/clicks.h"
#include "testkit/hash_table.h"
#include "testkit/mod_stage.h"  // noise()
#include "testkit/residue.h"
#include "testkit/tone.h"
#include "vemo.h"

namespace {

constexpr double SR = 48000.0;
constexpr int FFT_N = 16384;
constexpr int SETTLE = 48000;  // one second: the 8 Hz DC blocker is 50 time constants in

AmpControls controls(float drive) { return {drive, 0.5f, 0.5f, 0.5f, 1.0f}; }

// One amp over x on both channels in blocks; returns the left output (the right must equal it).
std::vector<float> run_amp(::Amp *a, const std::vector<float> &x, int type, int cab, bool studio, float drive,
                           int block = 256)
{
    std::vector<float> L(x), R(x);
    for (size_t at = 0; at < x.size(); at += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), x.size() - at));
        amp_process(a, type, cab, studio, controls(drive), L.data() + at, R.data() + at, n);
    }
    EXPECT_EQ(L, R);
    return L;
}

std::vector<float> run_fresh(const std::vector<float> &x, int type, int cab, bool studio, float drive, int block = 256)
{
    static ::Amp a;  // static: the amp is large for a test's stack
    amp_init(&a, static_cast<int>(SR));
    return run_amp(&a, x, type, cab, studio, drive, block);
}

// Aliasing against harmonics, dB: a sine on an odd bin of FFT_N (its harmonics fold onto bins
// no harmonic below Nyquist occupies), settled, then the energy outside DC and the harmonic bins
// against the energy in the harmonic bins, up to Nyquist and up to 20 kHz.
struct Aliasing {
    double to_nyquist_db, to_20k_db;
};

Aliasing alias_to_harmonics(int type, int cab, bool studio, float drive, double freq, double level)
{
    const int bin = static_cast<int>(std::lround(freq * FFT_N / SR)) | 1;
    const double f = bin * SR / FFT_N;
    const std::vector<float> y = run_fresh(sine_wave(f, SR, SETTLE + FFT_N, level), type, cab, studio, drive);
    std::vector<std::complex<double>> X(FFT_N);
    for (int i = 0; i < FFT_N; i++) X[i] = y[SETTLE + i];
    fft(X);
    const int bin_20k = static_cast<int>(20000.0 * FFT_N / SR);
    double harmonics = 0.0, rest = 0.0, rest_20k = 0.0;
    for (int k = 1; k < FFT_N / 2; k++) {
        const double e = std::norm(X[k]);
        if (k % bin == 0) {
            harmonics += e;
        } else {
            rest += e;
            if (k < bin_20k) rest_20k += e;
        }
    }
    return {10.0 * std::log10(rest / harmonics), 10.0 * std::log10(rest_20k / harmonics)};
}

// Phase of the component at freq in x[0..n-1], radians.
double tone_phase(const float *x, int n, double freq, double rate = SR)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; i++) {
        re += x[i] * std::cos(2.0 * M_PI * freq * i / rate);
        im -= x[i] * std::sin(2.0 * M_PI * freq * i / rate);
    }
    return std::atan2(im, re);
}

// The allpass chain of one branch and channel, written out plainly.
struct PlainBranch {
    std::vector<float> a, x1, y1;
    float run(float v)
    {
        for (size_t s = 0; s < a.size(); s++) {
            const float y = (a[s] * v + x1[s]) - a[s] * y1[s];
            x1[s] = v;
            y1[s] = y;
            v = y;
        }
        return v;
    }
};

PlainBranch plain_branch(const HalfbandDesign &d, int branch)
{
    PlainBranch b;
    for (int s = 0; s < d.sections; s++) b.a.push_back(d.coefs[2 * s + branch]);
    b.x1.assign(b.a.size(), 0.0f);
    b.y1.assign(b.a.size(), 0.0f);
    return b;
}

}  // namespace

TEST(Halfband, MatchesThePlainPolyphaseFilterAcrossCalls)
{
    const std::vector<float> x = noise(2 * 300, 21u, 0.8f);  // 300 frames of pairs
    for (const HalfbandDesign *d : {&HB_STEEP, &HB_WIDE}) {
        // Up: branch A gives the even output frame, B the odd one, per channel.
        Halfband h;
        hb_init_up(&h, *d);
        std::vector<float> up(4 * 300);
        hb_upsample(&h, x.data(), up.data(), 77);  // two calls: the state carries over
        hb_upsample(&h, x.data() + 2 * 77, up.data() + 4 * 77, 300 - 77);
        PlainBranch a[2] = {plain_branch(*d, 0), plain_branch(*d, 0)}, b[2] = {plain_branch(*d, 1), plain_branch(*d, 1)};
        for (int i = 0; i < 300; i++)
            for (int c = 0; c < 2; c++) {
                ASSERT_EQ(up[4 * i + c], a[c].run(x[2 * i + c])) << "frame " << i;
                ASSERT_EQ(up[4 * i + 2 + c], b[c].run(x[2 * i + c])) << "frame " << i;
            }

        // Down: the mean of branch A on the odd frame and branch B on the even one.
        hb_init_down(&h, *d);
        std::vector<float> down(150 * 2);
        hb_downsample(&h, x.data(), down.data(), 40);
        hb_downsample(&h, x.data() + 4 * 40, down.data() + 2 * 40, 150 - 40);
        PlainBranch da[2] = {plain_branch(*d, 0), plain_branch(*d, 0)}, db[2] = {plain_branch(*d, 1), plain_branch(*d, 1)};
        for (int i = 0; i < 150; i++)
            for (int c = 0; c < 2; c++) {
                const float odd = da[c].run(x[4 * i + 2 + c]), even = db[c].run(x[4 * i + c]);
                ASSERT_EQ(down[2 * i + c], (odd + even) * 0.5f) << "frame " << i;
            }
    }
}

TEST(Halfband, TwoStagesInOnePassGiveWhatTheStagesGiveInTurn)
{
    const std::vector<float> x = noise(2 * 4 * 200, 8u, 0.9f);
    Halfband lo, hi, lo2, hi2;
    hb_init_up(&lo, HB_STEEP);
    hb_init_up(&hi, HB_WIDE);
    lo2 = lo;
    hi2 = hi;
    std::vector<float> mid(4 * 200), apart(8 * 200), together(8 * 200);
    for (int at : {0, 90}) {  // two calls each: the states carry over
        const int n = at == 0 ? 90 : 110;
        hb_upsample(&lo, x.data() + 2 * at, mid.data(), n);
        hb_upsample(&hi, mid.data(), apart.data() + 8 * at, 2 * n);
        hb_upsample_twice(&lo2, &hi2, x.data() + 2 * at, together.data() + 8 * at, n);
    }
    EXPECT_EQ(together, apart);

    hb_init_down(&lo, HB_STEEP);
    hb_init_down(&hi, HB_WIDE);
    lo2 = lo;
    hi2 = hi;
    std::vector<float> down_apart(2 * 200), down_together(2 * 200);
    for (int at : {0, 90}) {
        const int n = at == 0 ? 90 : 110;
        hb_downsample(&hi, x.data() + 8 * at, mid.data(), 2 * n);
        hb_downsample(&lo, mid.data(), down_apart.data() + 2 * at, n);
        hb_downsample_twice(&lo2, &hi2, x.data() + 8 * at, down_together.data() + 2 * at, n);
    }
    EXPECT_EQ(down_together, down_apart);
}

TEST(Halfband, PassesTheBandStopsTheImagesAndDelaysAsStated)
{
    struct Case {
        const HalfbandDesign *d;
        double rate;        // the lower rate
        double pass_top;    // Hz: flat to here
        double stop_db;     // images from rate - pass_top up at least this far down
    } cases[] = {{&HB_STEEP, 48000, 21000, 110}, {&HB_WIDE, 96000, 20000, 83}};
    for (const Case &c : cases) {
        const int n = 16384;
        const double low = c.rate * 16 / (n / 2);  // whole periods in the half measured
        for (double f : {low, 1000.0, 5000.0, c.pass_top}) {
            const std::vector<float> mono = sine_wave(f, c.rate, n, 0.5);
            std::vector<float> pairs(2 * n), up(4 * n), back(2 * n);
            for (int i = 0; i < n; i++) pairs[2 * i] = pairs[2 * i + 1] = mono[i];
            Halfband u, d;
            hb_init_up(&u, *c.d);
            hb_init_down(&d, *c.d);
            hb_upsample(&u, pairs.data(), up.data(), n);
            hb_downsample(&d, up.data(), back.data(), n);
            std::vector<float> up_l(2 * n), back_l(n);
            for (int i = 0; i < 2 * n; i++) up_l[i] = up[2 * i];
            for (int i = 0; i < n; i++) back_l[i] = back[2 * i];
            const int h = n / 2;
            const double tone = tone_amp(up_l.data() + n, n, f, 2 * c.rate);
            EXPECT_NEAR(to_db(tone / 0.5), 0.0, 0.001) << c.rate << " Hz rate, tone " << f;
            EXPECT_LT(to_db(tone_amp(up_l.data() + n, n, c.rate - f, 2 * c.rate) / tone), -c.stop_db)
                << c.rate << " Hz rate, image of " << f;
            EXPECT_NEAR(to_db(tone_amp(back_l.data() + h, h, f, c.rate) / 0.5), 0.0, 0.001) << c.rate << " Hz, " << f;
            if (f == low) {
                // Up and down: 2 D - 1 samples of the higher rate.
                const double lag = -(tone_phase(back_l.data() + h, h, f, c.rate) - tone_phase(mono.data() + h, h, f, c.rate)) /
                                   (2.0 * M_PI * f) * c.rate;
                EXPECT_NEAR(lag, (2.0 * hb_delay(*c.d) - 1.0) / 2.0, 0.01) << c.rate;
            }
        }
    }
}

// The shaper's mean over each step, in double: the reference for the anti-aliased shapers.
double logcosh(double u) { return std::fabs(u) + std::log1p(std::exp(-2.0 * std::fabs(u))) - std::log(2.0); }
double fuzz(double x) { return 0.85 * std::clamp(x, -1.0, 1.0) + 0.15 * std::tanh(0.5 * x); }
double fuzz_integral(double x)
{
    const double a = std::fabs(x);
    return 0.85 * (a <= 1.0 ? 0.5 * x * x : a - 0.5) + 0.3 * logcosh(0.5 * x);
}

TEST(Adaa, EachOutputIsTheShapersMeanOverTheStep)
{
    // Steps: wide and narrow, across zero, across the split points (0.5 and 1), far out, and
    // closer than the quotient can resolve, down to none at all.
    const float steps[][2] = {{0.0f, 0.0f},    {0.1f, 0.1f},      {0.3f, 0.3001f}, {0.2f, 0.45f},  {0.45f, 0.55f},
                              {-0.3f, 0.7f},   {0.9f, 1.1f},      {2.0f, 2.0005f}, {1.5f, 4.0f},   {-8.0f, 8.5f},
                              {8.9f, 9.2f},    {30.0f, 30.002f},  {60.0f, -75.0f}, {-3.0f, -3.0f}, {0.49999f, 0.50001f}};
    for (const auto &s : steps) {
        for (int shaper = 0; shaper < 2; shaper++) {
            float x[4] = {s[1], s[1], s[0], s[0]}, y[4];
            float prev[2] = {s[0], s[0]};
            if (shaper == 0)
                adaa_run(AdaaTanh{1.0f, 0.0f, 0.0f}, x, y, 4, prev);
            else
                adaa_run(AdaaFuzz{}, x, y, 4, prev);
            const double d = static_cast<double>(s[1]) - s[0];
            const double mid = 0.5 * (static_cast<double>(s[0]) + s[1]);
            double expect;
            if (std::fabs(d) < 1e-9)
                expect = shaper == 0 ? std::tanh(mid) : fuzz(mid);
            else
                expect = shaper == 0 ? (logcosh(s[1]) - logcosh(s[0])) / d : (fuzz_integral(s[1]) - fuzz_integral(s[0])) / d;
            EXPECT_NEAR(y[0], expect, 2e-6) << "shaper " << shaper << " from " << s[0] << " to " << s[1];
            EXPECT_EQ(y[0], y[1]);
            // The way back, from s[1] to s[0], means the same.
            EXPECT_NEAR(y[2], expect, 2e-6) << "shaper " << shaper << " from " << s[1] << " to " << s[0];
            EXPECT_EQ(prev[0], s[0]);
        }
    }
}

TEST(Adaa, ExponentialKeepsTheEnginesAccuracy)
{
    // Over the range the shapers use it in, against the exact exponential: as fm_exp_ps, 2e-7.
    double worst = 0.0;
    for (float x = -80.0f; x <= 0.0f; x += 0.000731f) {
        const double e = _mm_cvtss_f32(adaa_exp_ps(_mm_set1_ps(x)));
        worst = std::max(worst, std::fabs(e / std::exp(static_cast<double>(x)) - 1.0));
    }
    EXPECT_LT(worst, 2e-7);
}

TEST(Adaa, MatchesThePlainLoopAcrossBatchesAndCalls)
{
    // A signal that rests (close steps, listed for the second pass) and moves, long enough to
    // span several batches, in two calls.
    const int frames = 3 * 4 * ADAA_BATCH / 2 + 10;
    std::vector<float> x = noise(2 * frames, 9u, 6.0f);
    for (int i = 200; i < 330; i++) x[i] = x[i - i % 8];  // runs of equal inputs per channel
    const AdaaTanh sh{3.0f, 0.1f, 0.0997f};
    std::vector<float> y(x.size());
    float prev[2] = {0.25f, -0.5f};
    const int first = 2 * 4 * 37;
    adaa_run(sh, x.data(), y.data(), first, prev);
    adaa_run(sh, x.data() + first, y.data() + first, static_cast<int>(x.size()) - first, prev);
    EXPECT_EQ(prev[0], x[x.size() - 2]);
    EXPECT_EQ(prev[1], x[x.size() - 1]);

    float last[2] = {0.25f, -0.5f};
    for (size_t i = 0; i < x.size(); i++) {
        const int c = static_cast<int>(i % 2);
        const __m128 u0 = sh.arg(_mm_set1_ps(last[c])), u1 = sh.arg(_mm_set1_ps(x[i]));
        __m128 close;
        const float q = _mm_cvtss_f32(sh.out(adaa_quotient(u0, u1, AdaaTanh::split(u0), AdaaTanh::split(u1), &close)));
        const float m = _mm_cvtss_f32(sh.out(AdaaTanh::mid(_mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(u0, u1)))));
        ASSERT_EQ(y[i], _mm_movemask_ps(close) ? m : q) << i;
        last[c] = x[i];
    }
}

// The eight-lane forms give the four-lane results bit for bit: signals that rest and move, at the
// levels where the formulas change (0.5, 1, 9, the exponential's cap), huge, infinite and NaN
// inputs, in calls of several lengths.
TEST(Adaa, EightLanesMatchFourBitForBit)
{
    if (!avx2_available()) GTEST_SKIP() << "this processor has no AVX2";
    const int frames = 5 * 4 * ADAA_BATCH + 12;
    std::vector<float> x;
    for (float level : {0.01f, 0.6f, 3.0f, 40.0f}) {
        std::vector<float> part = noise(2 * frames, 5u, level);
        for (int i = 100; i < 260; i++) part[i] = part[i - i % 6];  // runs of equal inputs
        x.insert(x.end(), part.begin(), part.end());
    }
    for (float edge : {0.5f, 1.0f, 9.0f, 20.0f, 1e6f, 3e38f, INFINITY, NAN})
        for (float v : {edge, -edge, std::nextafter(edge, 0.0f), edge * 1.0001f})
            x.insert(x.end(), {v, 0.1f, v, -v});
    x.resize(x.size() / 8 * 8);
    const int calls[] = {8, 64, 512, 1024, 8 * 4 * ADAA_BATCH};
    const struct {
        bool fuzz;
        AdaaTanh tanh;
    } shapers[] = {{false, {1.0f, 0.0f, 0.0f}}, {false, {1.0f, 0.2f, 0.197375f}}, {false, {1.8f, 0.0f, 0.0f}},
                   {false, {3.0f, 0.1f, 0.0997f}}, {true, {}}};
    for (const auto &sh : shapers) {
        std::vector<float> four(x.size()), eight(x.size());
        float prev4[2] = {0.25f, -0.5f}, prev8[2] = {0.25f, -0.5f};
        for (size_t at = 0, k = 0; at < x.size(); k++) {
            const int n = static_cast<int>(std::min<size_t>(calls[k % 5], x.size() - at));
            if (sh.fuzz) {
                adaa_run(AdaaFuzz{}, x.data() + at, four.data() + at, n, prev4);
                adaa_fuzz_run_avx2(x.data() + at, eight.data() + at, n, prev8);
            } else {
                adaa_run(sh.tanh, x.data() + at, four.data() + at, n, prev4);
                adaa_tanh_run_avx2(sh.tanh.scale, sh.tanh.offset, sh.tanh.out_offset, x.data() + at,
                                   eight.data() + at, n, prev8);
            }
            at += static_cast<size_t>(n);
        }
        for (size_t i = 0; i < x.size(); i++)
            ASSERT_EQ(std::memcmp(&four[i], &eight[i], sizeof(float)), 0)
                << (sh.fuzz ? "fuzz" : "tanh") << " sample " << i << ": " << four[i] << " against " << eight[i];
        EXPECT_EQ(std::memcmp(prev4, prev8, sizeof prev4), 0);
    }
    // In place, as the amp runs it.
    std::vector<float> four(x.begin(), x.begin() + 1024), eight = four;
    float prev4[2] = {}, prev8[2] = {};
    adaa_run(AdaaTanh{3.0f, 0.1f, 0.0997f}, four.data(), four.data(), 1024, prev4);
    adaa_tanh_run_avx2(3.0f, 0.1f, 0.0997f, eight.data(), eight.data(), 1024, prev8);
    EXPECT_EQ(std::memcmp(four.data(), eight.data(), 1024 * sizeof(float)), 0);
}

// Input level 0.5 (a hot pickup into the amp), no cabinet: the hard case, with every product up
// to Nyquist in view. A cabinet's low-pass takes the aliases folded high down with it.
TEST(AmpStudio, AliasingAgainstHarmonics)
{
    struct Case {
        int type;
        const char *name;
        float drive;
        double freq, limit_db;
    } cases[] = {
        {AMP_LEAD, "lead", 1.0f, 1000, -60},   {AMP_LEAD, "lead", 1.0f, 2500, -50},   {AMP_LEAD, "lead", 1.0f, 5000, -40},
        {AMP_FUZZ, "fuzz", 1.0f, 1000, -60},   {AMP_FUZZ, "fuzz", 1.0f, 2500, -50},   {AMP_FUZZ, "fuzz", 1.0f, 5000, -40},
        {AMP_CRUNCH, "crunch", 0.5f, 1000, -80}, {AMP_CRUNCH, "crunch", 0.5f, 2500, 0}, {AMP_CRUNCH, "crunch", 0.5f, 5000, 0},
        {AMP_CLEAN, "clean", 1.0f, 1000, -90},
    };
    printf("aliasing against harmonics, input 0.5; to Nyquist (to 20 kHz)\n");
    for (const Case &c : cases) {
        const Aliasing studio = alias_to_harmonics(c.type, 0, true, c.drive, c.freq, 0.5);
        if (c.limit_db < 0) {
            EXPECT_LE(studio.to_nyquist_db, c.limit_db) << c.name << " at " << c.freq << " Hz";
        }
        const Aliasing exact = alias_to_harmonics(c.type, 0, false, c.drive, c.freq, 0.5);
        const Aliasing studio_cab = alias_to_harmonics(c.type, 1, true, c.drive, c.freq, 0.5);
        const Aliasing exact_cab = alias_to_harmonics(c.type, 1, false, c.drive, c.freq, 0.5);
        printf("%-6s drive %.1f %5.0f Hz  no cabinet: exact %6.1f (%6.1f) studio %6.1f (%6.1f)   cabinet 1: exact %6.1f "
               "studio %6.1f dB\n",
               c.name, c.drive, c.freq, exact.to_nyquist_db, exact.to_20k_db, studio.to_nyquist_db, studio.to_20k_db,
               exact_cab.to_nyquist_db, studio_cab.to_nyquist_db);
    }
}

TEST(AmpStudio, ToneAndLevelStayThoseOfTheExactPath)
{
    // Drive 0 and a small input: every voicing's filters and gain, through the oversampled section,
    // against the exact path from 200 Hz to 4 kHz.
    const int n = 24000;
    for (int type : {AMP_CLEAN, AMP_CRUNCH, AMP_LEAD, AMP_FUZZ}) {
        double widest = 0.0;
        for (double f : {200.0, 300.0, 500.0, 800.0, 1200.0, 2000.0, 3000.0, 4000.0}) {
            const std::vector<float> x = sine_wave(f, SR, n, 0.01);
            const double exact = tone_amp(run_fresh(x, type, 0, false, 0.0f).data() + n / 2, n / 2, f, SR);
            const double studio = tone_amp(run_fresh(x, type, 0, true, 0.0f).data() + n / 2, n / 2, f, SR);
            EXPECT_NEAR(to_db(studio / exact), 0.0, 0.5) << "type " << type << " at " << f << " Hz";
            if (std::fabs(to_db(studio / exact)) > std::fabs(widest)) widest = to_db(studio / exact);
        }
        printf("type %d: studio against exact, 200 Hz - 4 kHz: at most %+.3f dB\n", type, widest);
    }
    // Driven: the fundamental's level.
    for (int type : {AMP_CLEAN, AMP_CRUNCH, AMP_LEAD, AMP_FUZZ})
        for (float drive : {0.5f, 1.0f}) {
            const std::vector<float> x = sine_wave(440.0, SR, n, 0.25);
            const double exact = tone_amp(run_fresh(x, type, 1, false, drive).data() + n / 2, n / 2, 440.0, SR);
            const double studio = tone_amp(run_fresh(x, type, 1, true, drive).data() + n / 2, n / 2, 440.0, SR);
            EXPECT_NEAR(to_db(studio / exact), 0.0, 0.5) << "type " << type << ", drive " << drive;
            printf("type %d, drive %.1f: fundamental %+.3f dB\n", type, drive, to_db(studio / exact));
        }
    // LoFi has no shaper: the studio path leaves it as it is.
    const std::vector<float> x = noise(4096, 4u, 0.5f);
    EXPECT_EQ(run_fresh(x, AMP_LOFI, 1, true, 0.7f), run_fresh(x, AMP_LOFI, 1, false, 0.7f));
}

TEST(AmpStudio, DelayIsTheStatedLatency)
{
    // The exact path's output delayed by amp_latency is the studio path's at low frequencies.
    static ::Amp a;
    amp_init(&a, static_cast<int>(SR));
    const int n = 48000;
    const double f = 100.0;
    const std::vector<float> x = sine_wave(f, SR, n, 0.01);
    for (int type : {AMP_CLEAN, AMP_CRUNCH, AMP_LEAD, AMP_FUZZ}) {
        EXPECT_EQ(amp_latency(&a, type, false), 0.0f);
        const std::vector<float> exact = run_fresh(x, type, 0, false, 0.0f);
        const std::vector<float> studio = run_fresh(x, type, 0, true, 0.0f);
        const double lag = -(tone_phase(studio.data() + n / 2, n / 2, f) - tone_phase(exact.data() + n / 2, n / 2, f)) /
                           (2.0 * M_PI * f) * SR;
        EXPECT_NEAR(lag, amp_latency(&a, type, true), 0.02) << "type " << type;
        printf("type %d: measured %.3f samples, stated %.3f\n", type, lag, amp_latency(&a, type, true));
    }
    EXPECT_EQ(amp_latency(&a, AMP_LOFI, true), 0.0f);
    EXPECT_EQ(amp_latency(&a, AMP_OFF, true), 0.0f);
}

TEST(AmpStudio, StateStartsFromSilenceAndBlocksDoNotMatter)
{
    const std::vector<float> x = noise(6000, 17u, 0.6f);
    for (int type : {AMP_CLEAN, AMP_CRUNCH, AMP_LEAD, AMP_FUZZ}) {
        // Any block size gives the same samples.
        const std::vector<float> whole = run_fresh(x, type, 2, true, 0.7f, 256);
        EXPECT_EQ(run_fresh(x, type, 2, true, 0.7f, 37), whole) << "type " << type;
        EXPECT_EQ(run_fresh(x, type, 2, true, 0.7f, 1), whole) << "type " << type;

        // After a reset, as a fresh amp.
        static ::Amp a;
        amp_init(&a, static_cast<int>(SR));
        run_amp(&a, x, type, 2, true, 0.7f);
        amp_reset(&a);
        EXPECT_EQ(run_amp(&a, x, type, 2, true, 0.7f), whole) << "type " << type;

        // Switched back on after the exact path ran, the studio state is what init left...
        static ::Amp fresh;
        amp_init(&fresh, static_cast<int>(SR));
        run_amp(&a, x, type, 2, false, 0.7f);
        float l = 0.0f, r = 0.0f;
        amp_process(&a, type, 2, true, controls(0.7f), &l, &r, 0);
        EXPECT_EQ(memcmp(&a.studio, &fresh.studio, sizeof a.studio), 0) << "type " << type;
        // And the exact path's filters between the shapers, switched back.
        run_amp(&a, x, type, 2, true, 0.7f);
        amp_process(&a, type, 2, false, controls(0.7f), &l, &r, 0);
        for (int c = 0; c < 2; c++) {
            EXPECT_EQ(a.post_lp[c], 0.0f) << "type " << type;
            EXPECT_EQ(a.post_hp[c], 0.0f) << "type " << type;
        }
    }
}

TEST(AmpStudio, ExtremeAndRestingInputsStayFinite)
{
    // Far beyond full scale, a DC step (the inputs then rest: steps closer than the quotient
    // resolves), and silence.
    std::vector<float> x = sine_wave(3000.0, SR, 4000, 1e5);
    x.insert(x.end(), 4000, 0.8f);
    x.insert(x.end(), 4000, 0.0f);
    for (int type : {AMP_CLEAN, AMP_CRUNCH, AMP_LEAD, AMP_FUZZ}) {
        const std::vector<float> y = run_fresh(x, type, 0, true, 1.0f);
        for (size_t i = 0; i < y.size(); i++) ASSERT_TRUE(std::isfinite(y[i])) << "type " << type << " at " << i;
        // At rest, where the exact path's DC blocker has brought it.
        EXPECT_NEAR(y.back(), run_fresh(x, type, 0, false, 1.0f).back(), 1e-4f) << "type " << type;
    }
    // The clean voicing at rest gives exactly nothing.
    for (float v : run_fresh(std::vector<float>(2000, 0.0f), AMP_CLEAN, 0, true, 0.3f)) ASSERT_EQ(v, 0.0f);
}

// The continuous controls in studio: one jump of each glides instead of clicking, and a control
// swept one value per 1024-frame block leaves no zipper noise; exact's figures from the same runs.
TEST(AmpStudio, ControlsGlideWithoutClicksOrZipperNoise)
{
    constexpr int BLOCK = 256, HALF = 94 * BLOCK;
    // A low note: its own steps are small, so a jump of the waveform stands out.
    const std::vector<float> x = sine_wave(110.0, SR, 2 * HALF, 0.3);
    struct Case {
        const char *what;
        int type;
        AmpControls before, after;
    } cases[] = {
        {"treble 0 -> 1", AMP_CLEAN, {0.3f, 0.5f, 0.5f, 0.0f, 1.0f}, {0.3f, 0.5f, 0.5f, 1.0f, 1.0f}},
        {"bass 1 -> 0", AMP_CLEAN, {0.3f, 1.0f, 0.5f, 0.5f, 1.0f}, {0.3f, 0.0f, 0.5f, 0.5f, 1.0f}},
        {"mid 0 -> 1", AMP_CRUNCH, {0.3f, 0.5f, 0.0f, 0.5f, 1.0f}, {0.3f, 0.5f, 1.0f, 0.5f, 1.0f}},
        {"level 0.25 -> 2", AMP_LEAD, {0.5f, 0.5f, 0.5f, 0.5f, 0.25f}, {0.5f, 0.5f, 0.5f, 0.5f, 2.0f}},
        {"drive 0.1 -> 0.9", AMP_CLEAN, {0.1f, 0.5f, 0.5f, 0.5f, 1.0f}, {0.9f, 0.5f, 0.5f, 0.5f, 1.0f}},
        {"drive 0.9 -> 0.1", AMP_FUZZ, {0.9f, 0.5f, 0.5f, 0.5f, 1.0f}, {0.1f, 0.5f, 0.5f, 0.5f, 1.0f}},
    };
    static ::Amp a;
    for (const Case &c : cases) {
        double excess[2];
        for (bool studio : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (studio ? " studio" : " exact"));
            amp_init(&a, static_cast<int>(SR));
            std::vector<float> L(x), R(x);
            for (int at = 0; at < 2 * HALF; at += BLOCK)
                amp_process(&a, c.type, 1, studio, at < HALF ? c.before : c.after, L.data() + at, R.data() + at,
                            BLOCK);
            // Against the louder of the steady signals before and after the jump.
            excess[studio] = std::min(step_excess_db(L, HALF - 8, HALF + 4800, HALF - 4800, HALF),
                                      step_excess_db(L, HALF - 8, HALF + 4800, 2 * HALF - 4800, 2 * HALF));
        }
        EXPECT_LE(excess[1], 3.0) << c.what;
        std::printf("amp %s: largest step exact %+.1f dB, studio %+.1f dB against the steady signal's\n", c.what,
                    excess[0], excess[1]);
    }

    // Treble swept from 0 to 1 one value per 1024-frame block, a quiet 440 Hz through the clean amp
    // at no drive: what lands above 5 kHz is the sweep's own noise.
    constexpr int SWEEP_BLOCK = 1024, STEPS = 64;
    const std::vector<float> tone = sine_wave(440.0, SR, SWEEP_BLOCK * STEPS, 0.05);
    double residue[2];
    for (bool studio : {false, true}) {
        amp_init(&a, static_cast<int>(SR));
        std::vector<float> L(tone), R(tone);
        for (int b = 0; b < STEPS; b++) {
            const AmpControls k{0.0f, 0.5f, 0.5f, static_cast<float>(b) / (STEPS - 1), 1.0f};
            amp_process(&a, AMP_CLEAN, 0, studio, k, L.data() + b * SWEEP_BLOCK, R.data() + b * SWEEP_BLOCK,
                        SWEEP_BLOCK);
        }
        residue[studio] = residue_above_db(L, tone, 4096, tone.size(), SR, 5000.0);
    }
    EXPECT_LE(residue[1], -60.0);
    std::printf("amp treble swept per 1024-frame block: residue above 5 kHz exact %.1f dB, studio %.1f dB\n",
                residue[0], residue[1]);
}

TEST(AmpStudio, SameSamplesOnEveryArchitecture)
{
    // Hashes of the studio path's output, taken on x86-64; an aarch64 build must give the same.
    struct Case {
        int type;
        unsigned long long hash;
    } cases[] = {{AMP_CLEAN, 16538765897088888709ull},
                 {AMP_CRUNCH, 7336916638498609837ull},
                 {AMP_LEAD, 5521082437438249864ull},
                 {AMP_FUZZ, 18349302136349878919ull}};
    std::vector<float> x = noise(8192, 23u, 0.7f);
    x.insert(x.end(), 2048, 0.0f);  // resting inputs take the midpoints
    for (const Case &c : cases) {
        const std::vector<float> y = run_fresh(x, c.type, 1, true, 0.8f);
        Fnv1a h;
        h.add(y.data(), y.size());
        EXPECT_EQ(h.h, c.hash) << "type " << c.type;
    }
}
