// Reading and atomically writing audio files with libsndfile.
#include "audio_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <vemo.h>

#include "cli_error.h"

namespace fs = std::filesystem;

namespace {

// The unsigned char parameter matters: tolower is undefined for negative values, which plain char
// can give for non-ASCII bytes.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The container from the target's extension.
int container_of(const std::string &shown)
{
    // The extension is read from the path as the user typed it, before any symbolic link is
    // followed. Case doesn't matter: "Song.WAV" gives WAV.
    const std::string ext = lower(fs::path(shown).extension().string());
    if (ext == ".wav") return SF_FORMAT_WAV;
    if (ext == ".flac") return SF_FORMAT_FLAC;
    if (ext == ".aif" || ext == ".aiff") return SF_FORMAT_AIFF;
    if (ext == ".ogg") return SF_FORMAT_OGG;
    throw CliError(shown + ": unknown output type '" + ext + "'; use .wav, .flac, .aiff or .ogg");
}

// Picks the sample format within the container. bits_given separates an explicit --bits from a
// default, so OGG rejects the option only when the user really gave it; FLAC rejects 32-bit float
// in either case.
int subtype_of(int container, Bits bits, bool bits_given, const std::string &shown)
{
    if (container == SF_FORMAT_OGG) {
        if (bits_given) throw CliError(shown + ": --bits does not apply to OGG (Vorbis is compressed)");
        return SF_FORMAT_VORBIS;
    }
    if (container == SF_FORMAT_FLAC && bits == Bits::Float32)
        throw CliError(shown + ": FLAC holds 16 or 24 bits, not 32-bit float; use --bits 16 or 24");
    switch (bits) {
    case Bits::Pcm16: return SF_FORMAT_PCM_16;
    case Bits::Pcm24: return SF_FORMAT_PCM_24;
    case Bits::Float32: return SF_FORMAT_FLOAT;
    }
    return SF_FORMAT_PCM_24;
}

// Compares device and inode instead of path text, so "a.wav", "./a.wav" and a hard link to it all
// count as one file. If either path can't be examined, the answer is false.
bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa{}, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The file the rename must replace: the target itself, or the destination of a symbolic link.
std::string resolve_target(const std::string &shown)
{
    std::error_code ec;
    const auto link = fs::symlink_status(shown, ec);
    if (fs::is_symlink(link)) {
        // Renaming onto a link would replace the link itself and leave the file behind it
        // unchanged, so the real path becomes the target.
        const auto real = fs::canonical(shown, ec);
        if (ec) throw CliError(shown + ": symbolic link to a missing file");
        return real.string();
    }
    return shown;
}

// Throws unless the target may be replaced or created. Messages use the path as typed, while the
// checks use the resolved one. An empty input skips the comparison with the input file.
void check_target(const std::string &target, const std::string &shown, const std::string &input)
{
    struct stat st{};
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw CliError(shown + ": is a folder; name an output file");
        if (!input.empty() && same_file(target, input))
            throw CliError(shown + ": is the input file; the output must be another file");
        // Keeps the rename from putting an ordinary file in place of a device or pipe such as
        // /dev/null.
        if (!S_ISREG(st.st_mode)) throw CliError(shown + ": not a regular file; refusing to replace it");
        // A rename needs write permission on the folder only, so without this check a read-only
        // file would be replaced.
        if (access(target.c_str(), W_OK) != 0)
            throw CliError(shown + ": exists and is not writable; refusing to replace it");
        return;
    }
    // A bare name such as "song.wav" has an empty parent path, which stands for the current
    // folder.
    const fs::path dir = fs::path(target).parent_path().empty() ? fs::path(".") : fs::path(target).parent_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw CliError(shown + ": folder '" + dir.string() + "' does not exist");
}

// The mode that an ordinarily created file would get: with a umask of 022, 0666 becomes 0644. The
// mask can be read only by setting it, so it is put back at once.
mode_t new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

Bits parse_bits(const std::string &text)
{
    if (text == "16") return Bits::Pcm16;
    if (text == "24") return Bits::Pcm24;
    if (text == "32f") return Bits::Float32;
    throw CliError("--bits '" + text + "': expected 16, 24 or 32f");
}

const char *bits_name(Bits b)
{
    switch (b) {
    case Bits::Pcm16: return "16";
    case Bits::Pcm24: return "24";
    case Bits::Float32: return "32f";
    }
    return "";
}

AudioReader::AudioReader(const std::string &path) : path_(path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw CliError(path + ": is a folder, not an audio file");
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (!file_) {
        // access() is called after the failed sf_open to get a fresh errno, which tells a missing
        // path from a file that libsndfile can't decode.
        if (access(path.c_str(), F_OK) != 0) throw CliError(path + ": cannot open: " + std::strerror(errno));
        throw CliError(path + ": cannot read as audio: " + sf_strerror(nullptr));
    }
    if (info_.channels > 2) {
        // A destructor doesn't run when its constructor throws, so the file is closed by hand
        // before each throw from here on.
        sf_close(file_);
        file_ = nullptr;
        throw CliError(path + ": has " + std::to_string(info_.channels) +
                       " channels; vemo takes mono or stereo files");
    }
    if (info_.samplerate < VEMO_MIN_RATE || info_.samplerate > VEMO_MAX_RATE) {
        sf_close(file_);
        file_ = nullptr;
        throw CliError(path + ": sample rate " + std::to_string(info_.samplerate) + " Hz is outside " +
                       std::to_string(VEMO_MIN_RATE) + ".." + std::to_string(VEMO_MAX_RATE) + " Hz");
    }
}

AudioReader::~AudioReader()
{
    if (file_) sf_close(file_);
}

// Loads the next chunk as interleaved stereo and returns its frame count, 0 at the end of the
// file. The old chunk is overwritten, so read_stereo calls this only when that chunk is used up.
int AudioReader::refill()
{
    // Sized for stereo even when the file is mono, which leaves room to widen the samples in
    // place.
    chunk_.resize(2 * static_cast<size_t>(FILE_CHUNK_FRAMES));
    const sf_count_t got = sf_readf_float(file_, chunk_.data(), FILE_CHUNK_FRAMES);
    // A short read is normal at the end of the file; only an error code from the library makes it
    // a failure.
    if (got < FILE_CHUNK_FRAMES && sf_error(file_) != SF_ERR_NO_ERROR)
        throw CliError(path_ + ": read failed: " + sf_strerror(file_));
    // Mono is doubled from the last frame backwards, so no sample is overwritten before it has
    // been copied. With 3 frames, sample 2 goes to slots 4 and 5, sample 1 to 2 and 3, and sample
    // 0 to 0 and 1.
    if (info_.channels == 1)
        for (sf_count_t i = got - 1; i >= 0; i--) chunk_[2 * i] = chunk_[2 * i + 1] = chunk_[i];
    chunk_frames_ = static_cast<int>(got);
    chunk_pos_ = 0;
    return chunk_frames_;
}

// Fills out across chunk borders: asked for 100 frames with 30 left in the chunk, it copies 30,
// refills and goes on with the other 70. A result below frames means that the file has ended.
int AudioReader::read_stereo(float *out, int frames)
{
    int done = 0;
    while (done < frames) {
        if (chunk_pos_ == chunk_frames_ && refill() == 0) break;
        const int n = std::min(frames - done, chunk_frames_ - chunk_pos_);
        std::copy_n(chunk_.data() + 2 * chunk_pos_, 2 * n, out + 2 * done);
        chunk_pos_ += n;
        done += n;
    }
    return done;
}

// Every check on the name, format and target comes before the temporary file is created, so a
// rejected request leaves nothing on disk.
AtomicAudioWriter::AtomicAudioWriter(const std::string &target, const std::string &input, int rate, Bits bits,
                                     bool bits_given)
    : shown_(target)
{
    const int container = container_of(shown_);
    format_ = container | subtype_of(container, bits, bits_given, shown_);
    target_ = resolve_target(shown_);
    check_target(target_, shown_, input);

    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format_;
    if (!sf_format_check(&info)) throw CliError(shown_ + ": this file type cannot hold " + format_text());

    // The temporary file lives beside the target, so that the final rename stays in one file system.
    const fs::path t(target_);
    // For "out/song.wav" the template is "out/.song.wav.vemo-XXXXXX". mkstemp replaces the X's in
    // the string itself, so tmpl holds the real name afterwards.
    std::string tmpl = (t.parent_path() / std::string(".").append(t.filename().string()).append(".vemo-XXXXXX")).string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) throw CliError(shown_ + ": cannot create a file in its folder: " + std::strerror(errno));
    tmp_ = tmpl;
    struct stat st{};
    // mkstemp makes the file private to its owner. The rename would carry that mode over to the
    // target, so the mode of the replaced file, or the usual one for a new file, is applied first.
    fchmod(fd, stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : new_file_mode());
    close(fd);

    file_ = sf_open(tmp_.c_str(), SFM_WRITE, &info);
    if (!file_) {
        const std::string why = sf_strerror(nullptr);
        unlink(tmp_.c_str());
        throw CliError(shown_ + ": cannot write: " + why);
    }
    // Values beyond full scale are clipped instead of wrapping around in integer formats.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

// Without a completed commit() the temporary file is removed and the target stays as it was.
// Frames still in pending_ are dropped.
AtomicAudioWriter::~AtomicAudioWriter()
{
    if (file_) sf_close(file_);
    if (!committed_ && !tmp_.empty()) unlink(tmp_.c_str());
}

// Collects frames and writes them once at least a full chunk is waiting, so small calls don't each
// reach libsndfile. A smaller remainder stays in pending_ until commit().
void AtomicAudioWriter::write_stereo(const float *frames, int n)
{
    if (n <= 0) return;
    pending_.insert(pending_.end(), frames, frames + 2 * static_cast<size_t>(n));
    if (pending_.size() >= 2 * static_cast<size_t>(FILE_CHUNK_FRAMES)) flush();
}

void AtomicAudioWriter::flush()
{
    const sf_count_t n = static_cast<sf_count_t>(pending_.size() / 2);
    if (n > 0 && sf_writef_float(file_, pending_.data(), n) != n)
        throw CliError(shown_ + ": write failed: " + sf_strerror(file_));
    pending_.clear();
}

// Must be the last call on the writer, since file_ is closed here. The target changes only at the
// rename; an exception before that leaves the removal of the temporary file to the destructor.
void AtomicAudioWriter::commit()
{
    flush();
    const int err = sf_close(file_);
    // Cleared before the error check, so that the destructor doesn't close the handle a second
    // time when this throws.
    file_ = nullptr;
    if (err != 0) throw CliError(shown_ + ": write failed: " + sf_error_number(err));
    // The data is forced to disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file. libsndfile has closed its own descriptor, so the file is opened
    // again for fsync.
    const int fd = open(tmp_.c_str(), O_RDONLY);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    // Saved now because close() may change errno.
    const int sync_errno = errno;
    if (fd >= 0) close(fd);
    if (!synced) throw CliError(shown_ + ": write failed: " + std::strerror(sync_errno));
    if (rename(tmp_.c_str(), target_.c_str()) != 0)
        throw CliError(shown_ + ": cannot move the finished file into place: " + std::strerror(errno));
    committed_ = true;
}

// Needs only format_, so the constructor can already use it in its error message. OGG returns
// early, as it has no bit depth to add.
std::string AtomicAudioWriter::format_text() const
{
    std::string kind;
    switch (format_ & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: kind = "WAV"; break;
    case SF_FORMAT_FLAC: kind = "FLAC"; break;
    case SF_FORMAT_AIFF: kind = "AIFF"; break;
    case SF_FORMAT_OGG: return "OGG Vorbis";
    }
    switch (format_ & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: return kind + " 16-bit";
    case SF_FORMAT_PCM_24: return kind + " 24-bit";
    case SF_FORMAT_FLOAT: return kind + " 32-bit float";
    }
    return kind;
}
