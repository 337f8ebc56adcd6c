// The noise gate through the public API: hum between notes through the lead amp closed by the set
// range, a note's attack through within its attack time, one turn of the gain per crossing of the
// hysteresis band, no click opening or closing, both channels alike, block-size invariance and a
// gate switched off that opens smoothly and then leaves the samples alone.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "testkit/audio.h"
#include "testkit/clicks.h"
#include "testkit/params.h"
#include "testkit/strings.h"
#include "vemo.h"

namespace {

struct EngDeleter {
    void operator()(Eng *g) const { eng_destroy(g); }
};
using EngPtr = std::unique_ptr<Eng, EngDeleter>;

constexpr int SR = 48000;

Params gate_params(float range_db = -80.0f)
{
    Params p = dry_params();
    p[P_GATE] = 1;
    p[P_GATE_THR] = -50;
    p[P_GATE_RANGE] = range_db;
    return p;
}

Stereo run(const Params &p, const Stereo &in, int block = 256)
{
    EngPtr g(eng_create(SR, block));
    eng_set_params_ex(g.get(), p.data(), P_COUNT);
    return process(g.get(), in, block);
}

// Hum of a mains supply at -60 dBFS peak: 50 Hz and its third harmonic.
float hum(int i)
{
    const double t = static_cast<double>(i) / SR;
    return static_cast<float>(0.001 * (0.8 * std::sin(2.0 * M_PI * 50.0 * t) + 0.2 * std::sin(2.0 * M_PI * 150.0 * t)));
}

// A string plucked at `onset_s` and damped by the hand at `damp_s` (a 30 ms fade), over the hum.
Stereo note_over_hum(double seconds, double onset_s, double damp_s)
{
    const std::vector<float> note = plucked_string(110.0, SR, seconds, onset_s);
    Stereo in(static_cast<int>(note.size()));
    for (int i = 0; i < in.frames(); i++) {
        const double t = static_cast<double>(i) / SR;
        const double hand = t < damp_s ? 1.0 : std::exp(-(t - damp_s) / 0.03);
        const float x = static_cast<float>(note[static_cast<size_t>(i)] * hand) + hum(i);
        in.set(i, x, x);
    }
    return in;
}

double rms(const Stereo &x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; i++) sum += static_cast<double>(x.l(i)) * x.l(i);
    return std::sqrt(sum / (to - from));
}

std::vector<float> left(const Stereo &x)
{
    std::vector<float> l(static_cast<size_t>(x.frames()));
    for (int i = 0; i < x.frames(); i++) l[static_cast<size_t>(i)] = x.l(i);
    return l;
}

TEST(Gate, ClosesOnHumAfterANoteByTheRangeThroughTheLeadAmp)
{
    for (float range : {-20.0f, -40.0f, -60.0f}) {
        const Stereo in = note_over_hum(2.0, 0.1, 0.6);
        Params p = gate_params(range);
        p[P_AMP_TYPE] = AMP_LEAD;
        p[P_AMP_GAIN] = 0.8f;
        Params open = p;
        open[P_GATE] = 0;
        const Stereo gated = run(p, in), plain = run(open, in);
        // Damped at 0.6 s: the note and the key fall under the closing level within 0.2 s, then
        // hold and release.
        const int closed = static_cast<int>((0.6 + 0.2 + p[P_GATE_HOLD] + p[P_GATE_REL]) * SR);
        const double plain_hum = rms(plain, closed, in.frames());
        EXPECT_GT(plain_hum, 1e-3) << "the amp makes the hum loud";
        // The drive's curve flattens the ungated hum by 0.01 dB against the gated one, far quieter.
        EXPECT_LE(20.0 * std::log10(rms(gated, closed, in.frames()) / plain_hum), range + 0.02) << range;
        // The note itself goes through as without the gate.
        const int note_from = static_cast<int>(0.15 * SR), note_to = static_cast<int>(0.6 * SR);
        EXPECT_NEAR(20.0 * std::log10(rms(gated, note_from, note_to) / rms(plain, note_from, note_to)), 0.0, 0.01);
    }
}

// After the first sample above the threshold, a note reaches the output unchanged within the
// attack time; the right channel's quiet hum is opened by the left channel's note alike.
TEST(Gate, ANoteAttackPassesWithinTheAttackTimeOnBothChannels)
{
    const std::vector<float> note = plucked_string(220.0, SR, 0.5, 0.2);
    Stereo in(static_cast<int>(note.size()));
    for (int i = 0; i < in.frames(); i++) in.set(i, note[static_cast<size_t>(i)] + hum(i), hum(i));
    int first = 0;
    while (std::fabs(in.l(first)) < 0.00316f) first++;  // -50 dBFS
    for (float attack : {0.0001f, 0.0005f, 0.001f}) {
        Params p = gate_params();
        p[P_GATE_ATK] = attack;
        const Stereo out = run(p, in);
        Params off = p;
        off[P_GATE] = 0;
        const Stereo plain = run(off, in);
        EXPECT_LT(std::fabs(out.r(first - 1)), 1e-6f) << "closed on the hum before the note";
        const int open_at = first + static_cast<int>(std::ceil(attack * SR - 1e-3));
        EXPECT_LE(open_at - first, SR / 1000);
        for (int i = open_at; i < open_at + SR / 10; i++) {
            ASSERT_EQ(out.l(i), plain.l(i)) << attack << " s, frame " << i - first << " after the threshold";
            ASSERT_EQ(out.r(i), plain.r(i)) << attack << " s, frame " << i - first << " after the threshold";
        }
        EXPECT_NE(out.l(open_at - 2), plain.l(open_at - 2)) << "still opening just before, " << attack;
    }
}

// A note that fades slowly through the band: the gain rises once when it starts and falls once
// when it fades, without the hold (the key's ripple at 41 Hz stays inside the 6 dB band) and with
// it at the lowest string.
TEST(Gate, TurnsOncePerCrossingOfTheBandOnASlowlyDecayingNote)
{
    const struct {
        double freq, hold_s;
    } cases[] = {{30.87, 0.05}, {41.2, 0.0}, {110.0, 0.0}, {329.6, 0.0}, {110.0, 0.05}};
    for (const auto &c : cases) {
        const int block = 16;
        // 0.2 s of silence, then from -20 dBFS down by 20 dB a second, past the band at -50..-56.
        Stereo in(4 * SR);
        for (int i = static_cast<int>(0.2 * SR); i < in.frames(); i++) {
            const double t = static_cast<double>(i) / SR - 0.2;
            const float x = static_cast<float>(0.1 * std::pow(10.0, -t) * std::sin(2.0 * M_PI * c.freq * t));
            in.set(i, x, x);
        }
        Params p = gate_params();
        p[P_GATE_HOLD] = static_cast<float>(c.hold_s);
        EngPtr g(eng_create(SR, block));
        eng_set_params_ex(g.get(), p.data(), P_COUNT);
        std::vector<float> out(2 * block);
        float last = 0.0f;
        int direction = 0, turns = 0;
        for (int at = 0; at < in.frames(); at += block) {
            eng_process(g.get(), in.s.data() + 2 * at, out.data(), block);
            float s[VEMO_STATUS_COUNT];
            eng_status(g.get(), s, VEMO_STATUS_COUNT);
            const float gain = s[VEMO_STATUS_GATE_GR];
            const int now = gain > last ? 1 : gain < last ? -1 : 0;
            if (now != 0 && direction != 0 && now != direction) turns++;
            if (now != 0) direction = now;
            last = gain;
        }
        // Closing on the silence, opening on the note, closing once as it fades: a turn at each
        // crossing, none more.
        EXPECT_EQ(turns, 2) << c.freq << " Hz, hold " << c.hold_s;
        EXPECT_NEAR(last, -80.0f, 0.01f) << c.freq;
    }
}

// Opening on a note and closing on a sustained quiet tone: no sample step beyond the signal's own.
TEST(Gate, OpensAndClosesWithoutAClick)
{
    const int onset = SR / 5;
    const std::vector<float> note = plucked_string(146.8, SR, 1.0, onset / static_cast<double>(SR));
    const struct {
        float attack, release;
    } cases[] = {{0.0001f, 0.005f}, {0.0005f, 0.15f}, {0.005f, 1.0f}};
    for (const auto &c : cases) {
        // The note, then from 0.6 s a 200 Hz tone 40 dB down (-60 dBFS, under the closing level).
        Stereo in(3 * SR);
        for (int i = 0; i < in.frames(); i++) {
            const float quiet = static_cast<float>(0.001 * std::sin(2.0 * M_PI * 200.0 * i / SR));
            const float x = i < 0.6 * SR ? note[static_cast<size_t>(i)] : quiet;
            in.set(i, x, x);
        }
        Params p = gate_params(-30.0f);
        p[P_GATE_ATK] = c.attack;
        p[P_GATE_REL] = c.release;
        p[P_GATE_HOLD] = 0.0f;
        const std::vector<float> gated = left(run(p, in)), plain = left(in);
        const size_t opening_to = onset + SR / 100, steady_to = onset + SR / 5;
        std::vector<float> both(gated);
        both.insert(both.end(), plain.begin(), plain.end());
        const size_t off = plain.size();
        // The opening against the note's own steps; the closing against the quiet tone's own.
        EXPECT_LE(step_excess_db(both, onset, opening_to, off + onset, off + steady_to), 3.0) << c.attack;
        const size_t quiet_from = static_cast<size_t>(0.6 * SR) + 1;
        EXPECT_LE(step_excess_db(both, quiet_from, gated.size(), off + quiet_from, off + gated.size()), 3.0)
            << c.release;
    }
}

TEST(Gate, SameSamplesWhateverTheBlockSize)
{
    const Stereo in = note_over_hum(1.0, 0.1, 0.4);
    const Params p = gate_params(-40.0f);
    const Stereo want = run(p, in, 1024);
    for (int block : {1, 7, 64, 1000}) EXPECT_EQ(run(p, in, block).s, want.s) << block;
}

// Switched off while closed, the gate opens over 10 ms, not in its attack time, and from then on
// the output is its input; switched on again it starts open.
TEST(Gate, SwitchedOffOpensSmoothlyThenStandsStill)
{
    Stereo in(2 * SR);
    for (int i = 0; i < in.frames(); i++) in.set(i, hum(i), hum(i));
    const int block = 256, off_at = SR / block * block;  // about 1 s: closed on the hum by then
    EngPtr g(eng_create(SR, block));
    Params p = gate_params(-40.0f);
    eng_set_params_ex(g.get(), p.data(), P_COUNT);
    Stereo out(in.frames());
    float open_state = -1.0f;
    for (int at = 0; at < in.frames(); at += block) {
        if (at == off_at) {
            float s[VEMO_STATUS_COUNT];
            eng_status(g.get(), s, VEMO_STATUS_COUNT);
            EXPECT_NEAR(s[VEMO_STATUS_GATE_GR], -40.0f, 0.01f);
            open_state = s[VEMO_STATUS_GATE_OPEN];
            p[P_GATE] = 0;
            eng_set_params_ex(g.get(), p.data(), P_COUNT);
        }
        eng_process(g.get(), in.s.data() + 2 * at, out.s.data() + 2 * at, block);
    }
    EXPECT_EQ(open_state, 0.0f);
    const std::vector<float> y = left(out);
    EXPECT_LE(step_excess_db(y, off_at, off_at + SR / 50, off_at + SR / 10, in.frames()), 0.5);
    EXPECT_LT(std::fabs(out.l(off_at + SR / 400)), 0.5f * std::fabs(in.l(off_at + SR / 400)) + 1e-6f)
        << "still opening after 2.5 ms";
    Params plain_p = p;
    const Stereo plain = run(plain_p, in);  // gate off from the start
    for (int i = off_at + SR / 100 + 1; i < in.frames(); i++) ASSERT_EQ(out.l(i), plain.l(i)) << i;
    float s[VEMO_STATUS_COUNT];
    eng_status(g.get(), s, VEMO_STATUS_COUNT);
    EXPECT_EQ(s[VEMO_STATUS_GATE_OPEN], 0.0f);
    EXPECT_EQ(s[VEMO_STATUS_GATE_GR], 0.0f);
}

}  // namespace
