// Writes the install test's input WAVs and reads back what the example wrote, through libsndfile.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Generates a sine WAV or measures an existing one, as the first argument selects. main hands the
// arguments to sine or stat and returns their result as the exit status: 0 for success, 1 when a
// file cannot be opened or its frames come up short, 2 for a bad command line.
int usage()
{
    std::fprintf(stderr, "usage: wav_tool sine FILE RATE CHANNELS FRAMES pcm16|pcm24|float\n"
                         "       wav_tool stat FILE   (prints: frames channels rate bits peak)\n");
    return 2;
}

// A 440 Hz sine at half scale on every channel.
int sine(const char *path, int rate, int channels, int frames, const char *type)
{
    int sub = !std::strcmp(type, "pcm16") ? SF_FORMAT_PCM_16
            : !std::strcmp(type, "pcm24") ? SF_FORMAT_PCM_24
            : !std::strcmp(type, "float") ? SF_FORMAT_FLOAT : 0;
    // Checked before sf_open, so an unknown type name leaves the output path untouched.
    if (!sub) return usage();
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | sub;
    SNDFILE *f = sf_open(path, SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "wav_tool: %s: %s\n", path, sf_strerror(nullptr));
        return 1;
    }
    std::vector<float> x(static_cast<size_t>(frames) * channels);
    // Samples are interleaved: with 2 channels, frame 3 fills x[6] and x[7] with the same value.
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            x[static_cast<size_t>(i) * channels + c] = 0.5f * std::sin(2.0 * M_PI * 440.0 * i / rate);
    sf_count_t wrote = sf_writef_float(f, x.data(), frames);
    sf_close(f);
    return wrote == frames ? 0 : 1;
}

int stat(const char *path)
{
    // libsndfile needs format to be zero before opening for reading.
    SF_INFO info{};
    SNDFILE *f = sf_open(path, SFM_READ, &info);
    if (!f) {
        std::fprintf(stderr, "wav_tool: %s: %s\n", path, sf_strerror(nullptr));
        return 1;
    }
    std::vector<float> x(static_cast<size_t>(info.frames) * info.channels);
    sf_count_t got = sf_readf_float(f, x.data(), info.frames);
    sf_close(f);
    float peak = 0;
    // fmax would drop a NaN, so a non-finite sample sets the peak to infinity, which later samples
    // cannot lower: 0.5, NaN, 0.2 gives inf.
    for (float v : x) peak = std::isfinite(v) ? std::fmax(peak, std::fabs(v)) : INFINITY;
    int sub = info.format & SF_FORMAT_SUBMASK;
    int bits = sub == SF_FORMAT_PCM_16 ? 16 : sub == SF_FORMAT_PCM_24 ? 24 : sub == SF_FORMAT_FLOAT ? 32 : 0;
    // Printed even after a short read, with the frames actually read.
    std::printf("%lld %d %d %d %g\n", static_cast<long long>(got), info.channels, info.samplerate, bits, peak);
    return got == info.frames ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 7 && !std::strcmp(argv[1], "sine"))
        return sine(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
    if (argc == 3 && !std::strcmp(argv[1], "stat")) return stat(argv[2]);
    return usage();
}
