// Helpers for end-to-end tests of the `vemo` binary: run it, make and read audio files, a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../testkit/emulator.h"

extern char **environ;

namespace clikit {

namespace fs = std::filesystem;

struct Result {
    int status = -1; // exit code, or 128 + signal
    std::string out, err;
};

inline std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const fs::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// A scratch folder per test, removed afterwards.
class Scratch {
public:
    Scratch()
    {
        std::string tmpl = (fs::temp_directory_path() / "vemo-cli-XXXXXX").string();
        dir_ = mkdtemp(tmpl.data());
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path operator/(const std::string &name) const { return dir_ / name; }
    const fs::path &dir() const { return dir_; }
    // Every entry of the folder, for checking that nothing was left behind.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path dir_;
};

// How to start the binary: its standard streams (paths), extra environment, a session of its own.
struct Launch {
    std::string in = "/dev/null", out, err;
    std::vector<std::string> env; // NAME=VALUE added to this process's environment
    bool new_session = false;     // setsid(), so that a terminal opened as stdin becomes its own
};

inline pid_t spawn_with(const Launch &how, const std::vector<std::string> &args)
{
    std::vector<std::string> all = test_emulator();
    all.push_back(VEMO_BIN);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text(how.env);
    // The user's own preset bank and MIDI mapping stay out of every test that does not name its own.
    // Each name once: an emulator may keep the last of two.
    for (const char *fallback : {"XDG_CONFIG_HOME=/nonexistent/vemo-test-config",
                                 "VEMO_PRESET_DIR=/nonexistent/vemo-test-presets"}) {
        const std::string name = std::string(fallback).substr(0, std::string(fallback).find('=') + 1);
        bool named = false;
        for (const auto &e : how.env) named = named || e.starts_with(name);
        if (!named) env_text.push_back(fallback);
    }
    for (char **e = environ; *e; e++) env_text.push_back(*e);
    std::vector<char *> envp;
    for (auto &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, how.in.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_addopen(&fa, 1, how.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, how.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (how.new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, all[0].c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << "cannot start " << all[0];
    return pid;
}

// Starts the binary with the arguments, stdout and stderr into files of `scratch`.
inline pid_t spawn_vemo(const Scratch &scratch, const std::vector<std::string> &args,
                        std::vector<std::string> env = {})
{
    return spawn_with({"/dev/null", scratch / ".stdout", scratch / ".stderr", std::move(env), false}, args);
}

// Waits for the process at most `seconds`, then kills it; the exit code, or 128 + signal.
inline int wait_exit(pid_t pid, double seconds = 600.0)
{
    int st = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "vemo did not end within " << seconds << " s";
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            break;
        }
        usleep(10000);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

inline Result wait_vemo(const Scratch &scratch, pid_t pid, double seconds = 600.0)
{
    Result r;
    r.status = wait_exit(pid, seconds);
    r.out = slurp(scratch / ".stdout");
    r.err = slurp(scratch / ".stderr");
    fs::remove(scratch / ".stdout");
    fs::remove(scratch / ".stderr");
    return r;
}

inline Result vemo(const Scratch &scratch, const std::vector<std::string> &args)
{
    return wait_vemo(scratch, spawn_vemo(scratch, args));
}

struct Audio {
    int rate = 0, channels = 0;
    std::vector<float> samples; // interleaved
    size_t frames() const { return channels ? samples.size() / channels : 0; }
    float at(size_t frame, int ch) const { return samples[frame * channels + ch]; }
};

inline void write_audio(const fs::path &p, const Audio &a, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
{
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = a.channels;
    info.format = format;
    SNDFILE *f = sf_open(p.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_float(f, a.samples.data(), static_cast<sf_count_t>(a.frames())),
              static_cast<sf_count_t>(a.frames()));
    sf_close(f);
}

inline Audio read_audio(const fs::path &p)
{
    Audio a;
    SF_INFO info{};
    SNDFILE *f = sf_open(p.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << p << ": " << sf_strerror(nullptr);
    if (!f) return a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    a.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

// Silence of the given length with a single-sample click of `level` at `click_s` (every channel).
inline Audio click(int rate, int channels, double seconds, double click_s, float level)
{
    Audio a{rate, channels, {}};
    a.samples.assign(static_cast<size_t>(std::llround(seconds * rate)) * channels, 0.0f);
    const size_t at = static_cast<size_t>(std::llround(click_s * rate));
    for (int c = 0; c < channels; c++) a.samples[at * channels + c] = level;
    return a;
}

// A decaying chord of sines with a little noise: something every effect has to work on.
inline Audio music(int rate, int channels, double seconds)
{
    Audio a{rate, channels, {}};
    const size_t n = static_cast<size_t>(std::llround(seconds * rate));
    a.samples.resize(n * channels);
    uint32_t seed = 1;
    const double freqs[] = {82.41, 123.47, 164.81, 196.0, 246.94, 329.63};
    for (size_t i = 0; i < n; i++) {
        const double t = static_cast<double>(i) / rate;
        const double beat = std::fmod(t, 0.5);
        double v = 0.0;
        for (double f : freqs) v += std::sin(2.0 * M_PI * f * t) * std::exp(-4.0 * beat);
        seed = seed * 1664525u + 1013904223u;
        v = 0.08 * v + 0.02 * ((seed >> 8) / 8388608.0 - 1.0) * std::exp(-30.0 * beat);
        for (int c = 0; c < channels; c++) a.samples[i * channels + c] = static_cast<float>(v);
    }
    return a;
}

inline float peak(const Audio &a)
{
    float p = 0.0f;
    for (float s : a.samples) p = std::max(p, std::fabs(s));
    return p;
}

inline bool all_finite(const Audio &a)
{
    return std::all_of(a.samples.begin(), a.samples.end(), [](float s) { return std::isfinite(s); });
}

// The frame after which the output stays under `level` for good (0 when it never reaches it).
inline size_t end_of_sound(const Audio &a, float level)
{
    for (size_t i = a.frames(); i-- > 0;)
        for (int c = 0; c < a.channels; c++)
            if (std::fabs(a.at(i, c)) >= level) return i + 1;
    return 0;
}

// Collects everything a process writes to a terminal.
class TerminalReader {
public:
    explicit TerminalReader(int master) : fd_(master), thread_([this] { run(); }) {}
    ~TerminalReader()
    {
        stop_ = true;
        thread_.join();
    }
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    bool wait_for(const std::string &piece, double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (text().find(piece) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    void run()
    {
        char buf[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(buf, static_cast<size_t>(n));
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string text_;
    std::thread thread_;
};

} // namespace clikit
