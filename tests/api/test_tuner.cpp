// The tuner through the public API: readings of sines and plucked strings from a detuned low B to
// 1.4 kHz, no note from silence and noise, readings that do not depend on the block size, the
// output's mute and its fade, and the cost of nothing while it is off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "testkit/audio.h"
#include "testkit/clicks.h"
#include "testkit/params.h"
#include "testkit/strings.h"
#include "testkit/tone.h"
#include "vemo.h"

namespace {

struct EngDeleter {
    void operator()(Eng *g) const { eng_destroy(g); }
};
using EngPtr = std::unique_ptr<Eng, EngDeleter>;

struct Reading {
    float freq, note, cents, confidence;
};

Reading reading(Eng *g)
{
    float s[VEMO_STATUS_COUNT];
    eng_status(g, s, VEMO_STATUS_COUNT);
    return {s[VEMO_STATUS_TUNER_FREQ], s[VEMO_STATUS_TUNER_NOTE], s[VEMO_STATUS_TUNER_CENTS],
            s[VEMO_STATUS_TUNER_CONFIDENCE]};
}

EngPtr tuner_engine(int sr, int block, bool mute = true)
{
    EngPtr g(eng_create(sr, block));
    Params p = dry_params();
    p[P_TUNER] = 1;
    p[P_TUNER_MUTE] = mute ? 1.0f : 0.0f;
    eng_set_params_ex(g.get(), p.data(), P_COUNT);
    return g;
}

Stereo stereo_of(const std::vector<float> &mono)
{
    Stereo s(static_cast<int>(mono.size()));
    for (int i = 0; i < s.frames(); i++) s.set(i, mono[static_cast<size_t>(i)], mono[static_cast<size_t>(i)]);
    return s;
}

// Runs frames [from, to) of `in` through g in blocks of `block`.
void feed(Eng *g, const Stereo &in, int from, int to, int block)
{
    std::vector<float> out(2 * static_cast<size_t>(block));
    for (int at = from; at < to; at += block) {
        const int n = std::min(block, to - at);
        eng_process(g, in.s.data() + 2 * static_cast<size_t>(at), out.data(), n);
    }
}

// The note and cents of the true pitch against A4 = 440 Hz.
void expect_reading(const Reading &r, double freq, const char *what, double at_s)
{
    const double semis = 12.0 * std::log2(freq / 440.0);
    const double note = std::round(semis) + 69.0;
    ASSERT_EQ(r.note, note) << what << " " << freq << " Hz at " << at_s << " s: " << r.freq << " Hz";
    EXPECT_NEAR(r.cents, 100.0 * (semis - std::round(semis)), 0.5) << what << " " << freq << " Hz at " << at_s << " s";
    EXPECT_NEAR(cents_off(r.freq, freq), 0.0, 0.5) << what << " " << freq << " Hz at " << at_s << " s";
    EXPECT_GE(r.confidence, 0.9f) << what << " " << freq;
}

// From a low B tuned 40 cents flat to 1.4 kHz, on and between the notes of a guitar.
const double FREQS[] = {30.0, 30.87, 41.2, 55.0, 82.41, 110.0, 146.83, 196.0, 246.94, 261.0,
                        329.63, 440.0, 466.0, 659.26, 880.0, 1046.5, 1318.5, 1400.0};

TEST(Tuner, ReadsSinesAndPluckedStringsWithinHalfACentIn150ms)
{
    for (int sr : {48000, 44100}) {
        const int lead = sr / 10;
        for (double f : FREQS)
            for (int kind = 0; kind < 2; kind++) {
                std::vector<float> mono = kind == 0 ? sine_wave(f, sr, sr, 0.3) : plucked_string(f, sr, 1.0, 0.0);
                mono.insert(mono.begin(), static_cast<size_t>(lead), 0.0f);
                const Stereo in = stereo_of(mono);
                EngPtr g = tuner_engine(sr, 256);
                const char *what = kind == 0 ? "sine" : "string";
                feed(g.get(), in, 0, lead + static_cast<int>(0.15 * sr), 256);
                expect_reading(reading(g.get()), f, what, 0.15);
                feed(g.get(), in, lead + static_cast<int>(0.15 * sr), in.frames(), 256);
                expect_reading(reading(g.get()), f, what, 1.0);
            }
    }
}

// Every rate decimates to between 5.3 and 11 kHz: the lowest and highest notes and one between read
// alike at each.
TEST(Tuner, ReadsAtEveryRate)
{
    for (int sr : {8000, 11025, 12000, 16000, 22050, 32000, 88200, 96000, 176400, 192000})
        for (double f : {30.87, 440.0, 1400.0}) {
            std::vector<float> mono = plucked_string(f, sr, 0.3, 0.05);
            EngPtr g = tuner_engine(sr, 512);
            feed(g.get(), stereo_of(mono), 0, static_cast<int>(mono.size()), 512);
            SCOPED_TRACE(sr);
            expect_reading(reading(g.get()), f, "string", 0.25);
        }
}

TEST(Tuner, SilenceAndNoiseShowNoNote)
{
    const int sr = 48000;
    uint32_t seed = 7u;
    const auto white = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    };
    struct {
        const char *what;
        float level;  // peak
        bool pink;    // white noise through a one-pole at 200 Hz: most of its power low
    } cases[] = {{"silence", 0.0f, false}, {"white noise", 0.5f, false}, {"quiet white noise", 0.001f, false},
                 {"dark noise", 0.5f, true}};
    for (const auto &c : cases) {
        std::vector<float> mono(static_cast<size_t>(2 * sr));
        float lp = 0.0f;
        for (float &v : mono) {
            lp += (white() - lp) * 0.026f;
            v = c.level * (c.pink ? 8.0f * lp : white());
        }
        EngPtr g = tuner_engine(sr, 256);
        const Stereo in = stereo_of(mono);
        for (int at = 0; at < in.frames(); at += sr / 10) {
            feed(g.get(), in, at, at + sr / 10, 256);
            const Reading r = reading(g.get());
            EXPECT_EQ(r.note, -1.0f) << c.what << " at " << at << ": " << r.freq << " Hz";
            EXPECT_EQ(r.freq, 0.0f) << c.what;
            EXPECT_LT(r.confidence, 0.9f) << c.what;
        }
    }
}

// Input of absurd size (sums that overflow) or not finite: no reading, nothing stuck, and the next
// note reads as usual.
TEST(Tuner, AbsurdInputShowsNoNoteAndPasses)
{
    const int sr = 48000;
    for (float bad : {1e30f, -3e38f, INFINITY, NAN}) {
        Stereo in(sr / 2);
        for (int i = 0; i < in.frames(); i++) in.set(i, i % 3 == 0 ? bad : 0.5f * bad, bad);
        EngPtr g = tuner_engine(sr, 256);
        feed(g.get(), in, 0, in.frames(), 256);
        const Reading r = reading(g.get());
        EXPECT_EQ(r.note, -1.0f) << bad;
        EXPECT_TRUE(std::isfinite(r.confidence)) << bad;
        const Stereo note = stereo_of(sine_wave(82.41, sr, sr / 2, 0.3));
        feed(g.get(), note, 0, note.frames(), 256);
        expect_reading(reading(g.get()), 82.41, "sine after absurd input", 0.5);
    }
}

// A note, a rest, another note: the status after each stretch is the same whatever the block size.
TEST(Tuner, ReadingsDoNotDependOnTheBlockSize)
{
    const int sr = 44100;
    std::vector<float> mono = plucked_string(110.0, sr, 0.6, 0.05);
    const std::vector<float> high = plucked_string(987.8, sr, 0.6, 0.1);
    mono.insert(mono.end(), high.begin(), high.end());
    const Stereo in = stereo_of(mono);
    std::vector<std::vector<float>> want;
    for (int block : {1024, 1, 64, 100, 441, 1000}) {
        EngPtr g = tuner_engine(sr, block);
        std::vector<float> seen;
        for (int at = 0; at < in.frames(); at += 4410) {
            feed(g.get(), in, at, std::min(at + 4410, in.frames()), block);
            const Reading r = reading(g.get());
            seen.insert(seen.end(), {r.freq, r.note, r.cents, r.confidence});
        }
        if (want.empty()) {
            want.push_back(seen);
            EXPECT_NEAR(seen[seen.size() - 4], 987.8f, 0.3f);
        } else {
            EXPECT_EQ(seen, want[0]) << "block " << block;
        }
    }
}

TEST(Tuner, ReferencePitchMovesTheNotesAndCents)
{
    const int sr = 48000;
    const Stereo in = stereo_of(sine_wave(432.0, sr, sr / 2, 0.3));
    for (float ref : {440.0f, 432.0f, 415.0f}) {
        EngPtr g = tuner_engine(sr, 256);
        Params p = dry_params();
        p[P_TUNER] = 1;
        p[P_TUNER_REF] = ref;
        eng_set_params_ex(g.get(), p.data(), P_COUNT);
        feed(g.get(), in, 0, in.frames(), 256);
        const Reading r = reading(g.get());
        const double semis = 12.0 * std::log2(432.0 / ref);
        EXPECT_EQ(r.note, std::round(semis) + 69.0) << ref;
        EXPECT_NEAR(r.cents, 100.0 * (semis - std::round(semis)), 0.5) << ref;
        EXPECT_NEAR(r.freq, 432.0f, 0.1f) << ref;
    }
}

// The mute: silence while tuning, an S-curve fade of 10 ms each way without a click, the readings
// alike with the output muted or not; switched off, no reading remains.
TEST(Tuner, MutesTheOutputWithAClickFreeFade)
{
    const int sr = 48000, block = 256;
    const Stereo in = stereo_of(sine_wave(220.0, sr, sr, 0.5));
    EngPtr g(eng_create(sr, block));
    Params p = dry_params();
    eng_set_params_ex(g.get(), p.data(), P_COUNT);
    std::vector<float> out_l;
    Reading muted{}, sounding{};
    for (int at = 0, b = 0; at < in.frames(); at += block, b++) {
        const bool tuning = b >= 60 && b < 120;
        p[P_TUNER] = tuning ? 1.0f : 0.0f;
        p[P_TUNER_MUTE] = b < 90 ? 1.0f : 0.0f;
        eng_set_params_ex(g.get(), p.data(), P_COUNT);
        std::vector<float> out(2 * block);
        const int n = std::min(block, in.frames() - at);
        eng_process(g.get(), in.s.data() + 2 * at, out.data(), n);
        for (int i = 0; i < n; i++) out_l.push_back(out[2 * static_cast<size_t>(i)]);
        if (b == 89) muted = reading(g.get());
        if (b == 119) sounding = reading(g.get());
    }
    const size_t fade = static_cast<size_t>(sr / 100);
    const size_t mute_at = 60 * block, unmute_at = 90 * block;
    for (size_t i = mute_at + fade; i < unmute_at; i++) ASSERT_EQ(out_l[i], 0.0f) << i;
    EXPECT_NE(out_l[mute_at + fade - 2], 0.0f);  // it fades, it does not cut
    EXPECT_LE(step_excess_db(out_l, mute_at, mute_at + fade + 1, 0, mute_at), 0.01);
    EXPECT_LE(step_excess_db(out_l, unmute_at, unmute_at + fade + 1, 0, mute_at), 0.01);
    for (size_t i = unmute_at + fade; i < out_l.size(); i += 97) ASSERT_EQ(out_l[i], in.l(static_cast<int>(i))) << i;
    EXPECT_EQ(muted.note, 57.0f);  // A3
    EXPECT_EQ(sounding.note, muted.note);
    EXPECT_NEAR(sounding.freq, 220.0f, 0.05f);
    EXPECT_EQ(reading(g.get()).note, -1.0f);
    EXPECT_EQ(reading(g.get()).freq, 0.0f);
}

}  // namespace
