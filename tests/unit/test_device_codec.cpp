// The device threads' sample codecs: capture decoding of the four formats, mono and
// stereo, and playback conversion to 16-bit with the silence dither.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "io/alsa.h"
#include "io/device.h"

namespace {

struct Format {
    int code, bps;
    int64_t most_negative, most_positive;  // as integers of the format's width
    int bits;
};

const Format formats[] = {
    {PCM_FORMAT_S16_LE, 2, -32768, 32767, 16},
    {PCM_FORMAT_S24_LE, 4, -8388608, 8388607, 24},
    {PCM_FORMAT_S32_LE, 4, INT32_MIN, INT32_MAX, 32},
    {PCM_FORMAT_S24_3LE, 3, -8388608, 8388607, 24},
};

// Stores v in the format's little-endian bytes; S24_LE gets junk in its unused byte.
void put(const Format &f, uint8_t *b, int64_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < f.bps; i++) b[i] = static_cast<uint8_t>(u >> (8 * i));
    if (f.code == PCM_FORMAT_S24_LE) b[3] = 0xA5;
}

// The value as a fraction of full scale, in double.
double frac(const Format &f, int64_t v) { return std::ldexp(static_cast<double>(v), 1 - f.bits); }

}  // namespace

TEST(CapDecode, EveryFormatMonoAndStereoDecodesExactly)
{
    const int64_t picks[] = {0, 1, -1, 12345, -23456};
    for (const Format &f : formats) {
        for (int chn : {1, 2}) {
            SCOPED_TRACE("format " + std::to_string(f.code) + ", " + std::to_string(chn) + " ch");
            // Frame 0: the extremes; then small values scaled to the width.
            std::vector<int64_t> vals = {f.most_negative, f.most_positive};
            for (int64_t p : picks) vals.push_back(p << (f.bits - 16));
            const int r = static_cast<int>(vals.size());
            std::vector<uint8_t> bytes(static_cast<size_t>(r * chn * f.bps));
            for (int i = 0; i < r; i++)
                for (int c = 0; c < chn; c++)
                    put(f, &bytes[static_cast<size_t>((i * chn + c) * f.bps)], c == 0 ? vals[i] : -vals[i] / 2);
            std::vector<float> out(2 * r);
            float mx[2] = {0.0f, 0.0f};
            const float pk = cap_decode(f.code, chn, bytes.data(), r, out.data(), mx);

            float want_mx[2] = {0, 0}, want_pk = 0;
            for (int i = 0; i < r; i++) {
                const float l = static_cast<float>(frac(f, vals[i]));
                const float rr = chn == 2 ? static_cast<float>(frac(f, -vals[i] / 2)) : l;
                EXPECT_EQ(out[2 * i], l) << "frame " << i;
                EXPECT_EQ(out[2 * i + 1], rr) << "frame " << i;
                want_mx[0] = std::max(want_mx[0], std::fabs(l));
                want_mx[1] = std::max(want_mx[1], std::fabs(rr));
            }
            want_pk = std::max(want_mx[0], want_mx[1]);
            EXPECT_EQ(out[0], -1.0f);  // the most negative sample is exactly -1
            EXPECT_EQ(mx[0], want_mx[0]);
            EXPECT_EQ(mx[1], want_mx[1]);
            EXPECT_EQ(pk, want_pk);
        }
    }
    // The largest 16-bit sample is 32767/32768.
    const uint8_t top[2] = {0xFF, 0x7F};
    float out[2], mx[2] = {0, 0};
    cap_decode(PCM_FORMAT_S16_LE, 1, top, 1, out, mx);
    EXPECT_EQ(out[0], 32767.0f / 32768.0f);
}

TEST(CapDecode, PeaksRunOnFromTheCallerAndTheBlockPeakIsItsOwn)
{
    uint8_t b[4];
    put(formats[0], b, 8192);        // 0.25 left
    put(formats[0], b + 2, -16384);  // -0.5 right
    float out[2], mx[2] = {0.75f, 0.1f};
    EXPECT_EQ(cap_decode(PCM_FORMAT_S16_LE, 2, b, 1, out, mx), 0.5f);
    EXPECT_EQ(mx[0], 0.75f);  // kept
    EXPECT_EQ(mx[1], 0.5f);   // raised
    EXPECT_EQ(cap_bps(PCM_FORMAT_S16_LE), 2);
    EXPECT_EQ(cap_bps(PCM_FORMAT_S24_LE), 4);
    EXPECT_EQ(cap_bps(PCM_FORMAT_S32_LE), 4);
    EXPECT_EQ(cap_bps(PCM_FORMAT_S24_3LE), 3);
}

TEST(PcmBlock, ClampsRoundsToEvenAndNeverGivesMinus32768)
{
    const struct {
        float in;
        int16_t out;
    } cases[] = {
        {1.5f, 32767},   {-1.5f, -32767},  {1.0f, 32767},          {-1.0f, -32767},
        {0.5f, 16384},   {-0.5f, -16384},  // 16383.5: ties go to the even integer
        {0.25f, 8192},   {1.0f / 32767.0f, 1},
        {0.4f / 32767.0f, 0}, {-0.4f / 32767.0f, 0},
    };
    std::vector<float> L, R;
    for (const auto &c : cases) {
        L.push_back(c.in);
        R.push_back(-c.in);
    }
    const int n = static_cast<int>(L.size());
    std::vector<int16_t> pcm(2 * n);
    const float pk = pcm_block(L.data(), R.data(), n, pcm.data());
    EXPECT_EQ(pk, 1.0f);
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(pcm[2 * i], cases[i].out) << "in " << cases[i].in;
        EXPECT_EQ(pcm[2 * i + 1], static_cast<int16_t>(-cases[i].out)) << "in " << -cases[i].in;
    }
}

TEST(PcmBlock, SilenceGoesOutAsAlternatingLsb)
{
    const int n = 64;
    std::vector<float> L(n, 0.0f), R(n, 0.0f);
    L[10] = 0.9f / 32767.0f;  // under one step: still silence
    L[11] = -0.4f / 32767.0f;
    std::vector<int16_t> pcm(2 * n, 7);
    pcm_block(L.data(), R.data(), n, pcm.data());
    for (int i = 0; i < n; i++) {
        const int16_t want = (i % 2 == 0) ? 1 : -1;
        EXPECT_EQ(pcm[2 * i], want);
        EXPECT_EQ(pcm[2 * i + 1], want);
    }
    // One step in either channel is signal: converted as is, under half a step is 0.
    R[33] = 1.0f / 32767.0f;
    pcm_block(L.data(), R.data(), n, pcm.data());
    EXPECT_EQ(pcm[2 * 33 + 1], 1);
    EXPECT_EQ(pcm[0], 0);
    EXPECT_EQ(pcm[2 * 10], 1);
    EXPECT_EQ(pcm[2 * 11], 0);
    // An empty block writes nothing.
    int16_t untouched[2] = {5, 5};
    pcm_block(L.data(), R.data(), 0, untouched);
    EXPECT_EQ(untouched[0], 5);
}
