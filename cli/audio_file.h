// Audio files through libsndfile: a mono or stereo reader, and a stereo writer that writes a
// temporary file beside the target and renames it into place only when everything is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sndfile.h>

// Frames moved per call into libsndfile, which reads and writes WAV without a buffer of its own:
// one-frame blocks would otherwise cost two system calls per frame.
constexpr int FILE_CHUNK_FRAMES = 8192;

enum class Bits { Pcm16, Pcm24, Float32 };

// "16", "24" or "32f".
Bits parse_bits(const std::string &text);
const char *bits_name(Bits b);

class AudioReader {
public:
    // Opens a mono or stereo file at a rate the engine runs at; throws CliError otherwise.
    explicit AudioReader(const std::string &path);
    ~AudioReader();
    AudioReader(const AudioReader &) = delete;
    AudioReader &operator=(const AudioReader &) = delete;

    // Reads up to `frames` frames as interleaved stereo (mono feeds both channels); 0 at the end.
    int read_stereo(float *out, int frames);

    int rate() const { return info_.samplerate; }
    int channels() const { return info_.channels; }
    int64_t frames() const { return info_.frames; }
    const std::string &path() const { return path_; }

private:
    int refill();

    std::string path_;
    SF_INFO info_{};
    SNDFILE *file_ = nullptr;
    std::vector<float> chunk_; // interleaved stereo read ahead
    int chunk_frames_ = 0, chunk_pos_ = 0;
};

class AtomicAudioWriter {
public:
    // Checks the target (a known type, not the file `input` when given, a writable folder) and
    // creates the temporary file. `bits_given` says whether the user chose the sample format.
    AtomicAudioWriter(const std::string &target, const std::string &input, int rate, Bits bits, bool bits_given);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicAudioWriter();
    AtomicAudioWriter(const AtomicAudioWriter &) = delete;
    AtomicAudioWriter &operator=(const AtomicAudioWriter &) = delete;

    void write_stereo(const float *frames, int n);
    // Finishes the file and renames it over the target.
    void commit();

    const std::string &target() const { return target_; }
    // "WAV 24-bit" and the like.
    std::string format_text() const;

private:
    std::string target_;   // the path renamed onto (a symbolic link's destination)
    std::string shown_;    // the path as the user wrote it
    std::string tmp_;
    void flush();

    int format_ = 0;
    SNDFILE *file_ = nullptr;
    bool committed_ = false;
    std::vector<float> pending_; // interleaved stereo not yet handed to libsndfile
};
