// The engine's lifecycle and the frame of every block, through the public API.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "testkit/audio.h"
#include "testkit/params.h"
#include "vemo.h"

namespace {

struct EngDeleter {
    void operator()(Eng *g) const { eng_destroy(g); }
};
using EngPtr = std::unique_ptr<Eng, EngDeleter>;

EngPtr make_engine(const Params &p, int sr = 48000, int block = 256)
{
    EngPtr g(eng_create(sr, block));
    if (g) eng_set_params(g.get(), p.data());
    return g;
}

TEST(Lifecycle, VersionNeedsNoEngine) { EXPECT_EQ(vemo_version(), 1); }

TEST(Lifecycle, CreateAcceptsOnlyUsableRatesAndBlocks)
{
    struct {
        int sr, block;
        bool ok;
    } cases[] = {
        {48000, 256, true}, {8000, 1, true},     {192000, 4096, true}, {44100, 1024, true},
        {7999, 256, false}, {192001, 256, false}, {0, 256, false},     {-48000, 256, false},
        {48000, 0, false},  {48000, -1, false},
    };
    for (const auto &c : cases) {
        Eng *g = eng_create(c.sr, c.block);
        EXPECT_EQ(g != nullptr, c.ok) << c.sr << " Hz, block " << c.block;
        eng_destroy(g);
    }
    eng_destroy(nullptr);  // a no-op
}

// With every stage off, samples below the limiter's knee pass unchanged (up to the rounding of the
// mid/side split) and bit for bit where that split is exact.
TEST(Frame, DryChainPassesInputUnchanged)
{
    EngPtr g = make_engine(dry_params());
    Stereo in(1000);
    for (int i = 0; i < in.frames(); i++) in.set(i, 0.5f * std::sin(0.01f * i), 0.25f * std::cos(0.03f * i));
    Stereo out = process(g.get(), in, 100);
    for (int i = 0; i < in.frames(); i++) {
        ASSERT_NEAR(out.l(i), in.l(i), 1e-7f) << i;
        ASSERT_NEAR(out.r(i), in.r(i), 1e-7f) << i;
    }
}

TEST(Frame, InputRouting)
{
    struct {
        float route;
        float l, r;
    } cases[] = {
        {ROUTE_STEREO, 0.5f, 0.25f}, {ROUTE_L, 0.5f, 0.5f},  {ROUTE_R, 0.25f, 0.25f},
        {ROUTE_SUM, 0.375f, 0.375f}, {2.5f, 0.25f, 0.25f},   {7.0f, 0.5f, 0.25f},
        {-0.7f, 0.5f, 0.25f},        {NAN, 0.5f, 0.25f},
    };
    for (const auto &c : cases) {
        Params p = dry_params();
        p[P_ROUTE] = c.route;
        EngPtr g = make_engine(p);
        Stereo out = process(g.get(), Stereo(64, 0.5f, 0.25f), 64);
        EXPECT_EQ(out.l(63), c.l) << "route " << c.route;
        EXPECT_EQ(out.r(63), c.r) << "route " << c.route;
    }
    Params p = dry_params();
    p[P_ROUTE] = ROUTE_SUM;
    EngPtr g = make_engine(p);
    Stereo out = process(g.get(), Stereo(16, 1.0f, 0.0f), 16);
    EXPECT_EQ(out.l(15), 0.5f);
    EXPECT_EQ(out.r(15), 0.5f);
}

// A gain change ramps linearly across the next block and lands exactly on the last sample.
TEST(Frame, GainRampsReachTheirTargetOnTheLastSample)
{
    for (int which : {P_INGAIN, P_OUTGAIN}) {
        Params p = dry_params();
        EngPtr g = make_engine(p);
        process(g.get(), Stereo(256, 0.5f, 0.5f), 256);
        p[which] = 0.0f;
        eng_set_params(g.get(), p.data());
        Stereo out = process(g.get(), Stereo(256, 0.5f, 0.5f), 256);
        for (int i = 0; i < 256; i++)
            ASSERT_NEAR(out.l(i), 0.5f * (1.0f - (i + 1) / 256.0f), 1e-6f) << "param " << which << " sample " << i;
        EXPECT_EQ(out.l(255), 0.0f);
        EXPECT_EQ(out.r(255), 0.0f);
        EXPECT_EQ(peak(process(g.get(), Stereo(256, 0.5f, 0.5f), 256)), 0.0f);
    }
}

TEST(Frame, LimiterHoldsFullScaleAtOutputGainFour)
{
    Params p = dry_params();
    p[P_OUTGAIN] = 4.0f;
    EngPtr g = make_engine(p);
    Stereo in(4096);
    for (int i = 0; i < in.frames(); i++) in.set(i, std::sin(0.05f * i), i % 2 ? 1.0f : -1.0f);
    Stereo out = process(g.get(), in, 512);
    EXPECT_LE(peak(out), 1.0f);
    EXPECT_GT(peak(out), 0.99f);
    // Below the knee the limiter is transparent: 0.2 * 4 passes as 0.8.
    Stereo quiet = process(g.get(), Stereo(512, 0.2f, -0.2f), 512);
    EXPECT_EQ(quiet.l(511), 0.8f);
    EXPECT_EQ(quiet.r(511), -0.8f);
}

TEST(Frame, WidthZeroMakesTheEffectSignalMono)
{
    Params p = dry_params();
    p[P_WIDTH_OUT] = 0.0f;
    EngPtr g = make_engine(p);
    Stereo out = process(g.get(), Stereo(48000, 0.5f, 0.25f), 1000);
    EXPECT_NEAR(out.l(47999), 0.375f, 1e-6f);
    EXPECT_NEAR(out.r(47999), 0.375f, 1e-6f);
    // Width is smoothed: the first sample has hardly moved.
    EXPECT_NEAR(out.l(0), 0.5f, 1e-3f);
}

// Switching off crossfades the chain into the dry input with a 12 ms time constant.
TEST(Frame, SwitchingOffTurnsOutputIntoDryInput)
{
    for (float trails : {0.0f, 1.0f}) {
        Params p = dry_params();
        p[P_TRAILS] = trails;
        p[P_WIDTH_OUT] = 0.0f;  // makes the effect path distinguishable from the dry path
        EngPtr g = make_engine(p);
        process(g.get(), Stereo(48000, 0.5f, 0.25f), 500);
        p[P_ON] = 0.0f;
        eng_set_params(g.get(), p.data());
        Stereo out = process(g.get(), Stereo(48000, 0.5f, 0.25f), 500);
        EXPECT_NEAR(out.l(0), 0.375f, 1e-3f) << "trails " << trails;
        EXPECT_EQ(out.l(47999), 0.5f) << "trails " << trails;
        EXPECT_EQ(out.r(47999), 0.25f) << "trails " << trails;
    }
}

TEST(Frame, AnyBlockLengthUpToTheLimit)
{
    EngPtr g = make_engine(dry_params());
    for (int n : {0, 1, 1023, 1024, 5000}) {
        Stereo in(std::max(n, 1), 0.5f, 0.25f);
        Stereo out(std::max(n, 1), 9.0f, 9.0f);
        eng_process(g.get(), in.s.data(), out.s.data(), n);
        const int done = std::min(n, VEMO_MAX_BLOCK);
        for (int i = 0; i < done; i++) ASSERT_EQ(out.l(i), 0.5f) << "n " << n << " frame " << i;
        for (int i = done; i < out.frames(); i++) ASSERT_EQ(out.l(i), 9.0f) << "n " << n << " frame " << i;
    }
    eng_process(g.get(), nullptr, nullptr, 0);   // reads and writes nothing
    eng_process(g.get(), nullptr, nullptr, -5);  // a negative length counts as 0
}

// An empty block still takes the new gains: the next block starts from them.
TEST(Frame, EmptyBlockTakesTheNewGains)
{
    Params p = dry_params();
    EngPtr g = make_engine(p);
    p[P_INGAIN] = 0.5f;
    eng_set_params(g.get(), p.data());
    eng_process(g.get(), nullptr, nullptr, 0);
    Stereo out = process(g.get(), Stereo(4, 0.5f, 0.5f), 4);
    EXPECT_EQ(out.l(0), 0.25f);
}

TEST(Frame, InPlaceProcessing)
{
    EngPtr g = make_engine(dry_params());
    Stereo buf(300, 0.5f, -0.25f);
    eng_process(g.get(), buf.s.data(), buf.s.data(), buf.frames());
    EXPECT_EQ(buf.l(299), 0.5f);
    EXPECT_EQ(buf.r(299), -0.25f);
}

// The planar call gives eng_process's samples bit for bit, with separate buffers and in place, at
// block sizes from empty to beyond the limit (frames past it are neither read nor written).
TEST(Frame, PlanarBuffersGiveTheInterleavedSamples)
{
    const Params p = every_stage_params();
    for (bool in_place : {false, true}) {
        EngPtr interleaved = make_engine(p), planar = make_engine(p);
        uint32_t noise = 1;
        for (int n : {0, 1, 7, 64, 256, 1024, 1500}) {
            Stereo in(n);
            std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n)), out_l(l.size(), 9.0f),
                out_r(r.size(), 9.0f);
            for (int i = 0; i < n; i++) {
                noise = noise * 1664525u + 1013904223u;
                in.set(i, static_cast<float>(noise >> 8) / 16777216.0f - 0.5f, static_cast<float>(i % 50) / 100.0f);
                l[static_cast<size_t>(i)] = in.l(i);
                r[static_cast<size_t>(i)] = in.r(i);
            }
            Stereo out(n);
            eng_process(interleaved.get(), in.s.data(), out.s.data(), n);
            if (in_place)
                eng_process_planar(planar.get(), l.data(), r.data(), l.data(), r.data(), n);
            else
                eng_process_planar(planar.get(), l.data(), r.data(), out_l.data(), out_r.data(), n);
            const std::vector<float> &got_l = in_place ? l : out_l, &got_r = in_place ? r : out_r;
            for (int i = 0; i < n; i++) {
                const bool done = i < VEMO_MAX_BLOCK;
                ASSERT_EQ(got_l[static_cast<size_t>(i)], done ? out.l(i) : in_place ? in.l(i) : 9.0f) << n << " " << i;
                ASSERT_EQ(got_r[static_cast<size_t>(i)], done ? out.r(i) : in_place ? in.r(i) : 9.0f) << n << " " << i;
            }
        }
    }
}

// Subnormal numbers are flushed inside the chain, and the caller's floating-point mode is left as it was.
// The caller's floating-point control word: MXCSR (FTZ bit 15, DAZ bit 6) on x86-64, FPCR
// (FZ bit 24) on aarch64.
#if defined(__x86_64__)
unsigned fp_mode() { return _mm_getcsr(); }
void set_fp_mode(unsigned m) { _mm_setcsr(m); }
constexpr unsigned FLUSH_BITS = 0x8040u;
#elif defined(__aarch64__)
unsigned fp_mode()
{
    uint64_t m;
    __asm__ volatile("mrs %0, fpcr" : "=r"(m));
    return static_cast<unsigned>(m);
}
void set_fp_mode(unsigned m) { __asm__ volatile("msr fpcr, %0" : : "r"(static_cast<uint64_t>(m))); }
constexpr unsigned FLUSH_BITS = 1u << 24;
#endif

TEST(Frame, FlushesSubnormalsAndRestoresTheCallersMode)
{
    EngPtr g = make_engine(dry_params());
    const unsigned start = fp_mode();
    for (unsigned mode : {start & ~FLUSH_BITS, start | FLUSH_BITS}) {
        set_fp_mode(mode);
        Stereo out = process(g.get(), Stereo(64, 1e-40f, -1e-40f), 64);
        EXPECT_EQ(fp_mode(), mode);
        EXPECT_EQ(out.l(63), 0.0f);
        EXPECT_EQ(out.r(63), 0.0f);
    }
    set_fp_mode(start & ~FLUSH_BITS);
}

}  // namespace

// Modulation at different block sizes: every multiple of 16 frames gives the same samples; other
// sizes move only the types whose targets or coefficients are updated on a 16-frame grid, and
// only slightly.
TEST(Frame, ModulationIsTheSameAtEveryBlockSizeThatIsAMultipleOf16)
{
    const auto render = [](int type, int block) {
        Params p = dry_params();
        p[P_MOD_TYPE] = static_cast<float>(type);
        p[P_MOD_DEPTH] = 0.7f;
        p[P_MOD_MIX] = 0.5f;
        p[P_MOD_RATE] = 1.3f;
        EngPtr g = make_engine(p, 48000, block);
        eng_apply_now(g.get());
        constexpr int N = 24000;
        Stereo in(N), out(N);
        for (int i = 0; i < N; i++) {
            const float v = 0.3f * std::sin(6.2831853f * 440.0f * static_cast<float>(i) / 48000.0f);
            in.set(i, v, v);
        }
        for (int at = 0; at < N; at += block) {
            const int n = std::min(block, N - at);
            eng_process(g.get(), in.s.data() + 2 * at, out.s.data() + 2 * at, n);
        }
        return out.s;
    };
    for (int type = MOD_CHORUS; type <= MOD_GLITCH; type++) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        const std::vector<float> ref = render(type, 256);
        for (int block : {16, 48, 1024}) EXPECT_EQ(render(type, block), ref) << "blocks of " << block;
        const std::vector<float> odd = render(type, 7);
        float most = 0.0f;
        for (size_t i = 0; i < ref.size(); i++) most = std::max(most, std::fabs(odd[i] - ref[i]));
        const bool on_grid = type == MOD_CHORUS || type == MOD_ENSEMBLE || type == MOD_PHASER;
        if (on_grid)
            EXPECT_LT(most, 2e-3f);
        else
            EXPECT_EQ(most, 0.0f);
    }
}
