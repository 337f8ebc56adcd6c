// Device-mode test rig: a private ALSA configuration of user-space devices (no sound
// card needed), pipes the engine plays into or captures from, pacing threads that
// stand in for a sound card's clock, and child processes with another libasound.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <link.h>
#include <linux/capability.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/emulator.h"
#include "testkit/params.h"
#include "vemo.h"

// User-space devices of the test configuration (alsa-lib's file, null, multi, mulaw
// and asym plugins). Integer arguments are file descriptors of the test's own pipes.
inline constexpr const char *kTestAsoundrc = R"(
pcm.tout { @args [ FD ] @args.FD { type integer }
  type file slave.pcm { type null } file $FD format "raw" }
pcm.tin { @args [ FD ] @args.FD { type integer }
  type file slave.pcm { type null } file "/dev/null" infile $FD }
pcm.tcap { @args [ IN ] @args.IN { type string }
  type file slave.pcm { type null } file "/dev/null" infile $IN }
pcm.tcapmono { @args [ IN ] @args.IN { type string }
  type file file "/dev/null" infile $IN
  slave.pcm { type multi slaves.a { pcm { type null } channels 1 } bindings.0 { slave a channel 0 } } }
pcm.tcapfull { @args [ IN ] @args.IN { type string }
  type file slave.pcm { type null } file "/dev/full" infile $IN }
pcm.tfifo { @args [ PATH ] @args.PATH { type string }
  type file slave.pcm { type null } file $PATH format "raw" }
pcm.tfull { type file slave.pcm { type null } file "/dev/full" }
pcm.tmulaw { type mulaw slave { pcm { type null } format S16_LE } }
pcm.tplayonly { type asym playback.pcm { type null } }
)";

// A private directory, removed with its contents at the end.
struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/vemo_devXXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir()
    {
        nftw(
            path.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 8,
            FTW_DEPTH | FTW_PHYS);
    }
    std::string at(const std::string &name) const { return path + "/" + name; }
};

inline void write_file(const std::string &path, const void *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
}

// Points alsa-lib at the test configuration alone (nothing of the system's is read).
// A reader that goes away makes writes fail instead of killing the process.
inline void use_test_devices(const TempDir &dir)
{
    const std::string rc = dir.at("test.asoundrc");
    write_file(rc, kTestAsoundrc, strlen(kTestAsoundrc));
    setenv("ALSA_CONFIG_PATH", rc.c_str(), 1);
    signal(SIGPIPE, SIG_IGN);
}

// Threads created from now on cannot get real-time scheduling (for devices that do
// not block, whose threads would otherwise spin at real-time priority).
inline void no_realtime()
{
    rlimit rl{0, 0};
    setrlimit(RLIMIT_RTPRIO, &rl);
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    syscall(SYS_capget, &hdr, caps);
    caps[0].effective &= ~(1u << CAP_SYS_NICE);
    caps[0].permitted &= ~(1u << CAP_SYS_NICE);
    caps[0].inheritable &= ~(1u << CAP_SYS_NICE);
    syscall(SYS_capset, &hdr, caps);
}

// Whether a new thread of this process may use SCHED_FIFO.
inline bool realtime_allowed()
{
    bool ok = false;
    std::thread probe([&] {
        sched_param sp{};
        sp.sched_priority = 1;
        ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
    });
    probe.join();
    return ok;
}

inline double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Polls pred every millisecond until it holds or timeout_s passes.
template <class Pred>
bool wait_for(Pred pred, double timeout_s)
{
    const double end = now_s() + timeout_s;
    while (!pred()) {
        if (now_s() > end) return pred();
        usleep(1000);
    }
    return true;
}

// A pipe whose engine side stays blocking; the test's side is made non-blocking by
// the Sink or Source that serves it. A pipe frees room for its writer a 4 KiB page at
// a time, so a writer paced through it runs in bursts of 1024 stereo frames; a stream
// socket pair (socket_bytes > 0, the room its writer may fill) frees room as the
// reader takes each write, like a sound card taking periods.
struct Pipe {
    int r = -1, w = -1;
    explicit Pipe(int socket_bytes = 0)
    {
        int fd[2];
        if (socket_bytes > 0) {
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) abort();
            setsockopt(fd[1], SOL_SOCKET, SO_SNDBUF, &socket_bytes, sizeof socket_bytes);
            shutdown(fd[0], SHUT_WR);
        } else if (pipe(fd) != 0) {
            abort();
        }
        r = fd[0];
        w = fd[1];
    }
    ~Pipe()
    {
        if (r >= 0) close(r);
        if (w >= 0) close(w);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
};

// Pacers stand in for a sound card's clock: where the process may, they run at a
// real-time priority above the engine's threads, so that other load on the machine
// does not make the "hardware" late.
inline void pacer_priority()
{
    sched_param sp{};
    sp.sched_priority = 60;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
}

// Sleeps to an absolute deadline; a deadline more than max_lag behind is moved up
// to now, so a stalled pacer catches up at most max_lag.
inline void pace_to(double &deadline, double step, double max_lag)
{
    deadline += step;
    const double now = now_s();
    if (deadline < now - max_lag) deadline = now - max_lag;
    if (deadline > now) {
        timespec ts;
        ts.tv_sec = static_cast<time_t>(deadline);
        ts.tv_nsec = static_cast<long>((deadline - static_cast<double>(ts.tv_sec)) * 1e9);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
}

// Reads what the engine plays into a pipe: keeps the first `keep` bytes, discards the
// rest, until stopped. Paced at bytes_per_s in chunks like a sound card, or as fast
// as the engine writes when bytes_per_s is 0.
class Sink {
public:
    Sink(int fd, size_t keep, double bytes_per_s = 0, size_t chunk = 1024)
        : fd_(fd), keep_(keep), bps_(bytes_per_s), chunk_(chunk)
    {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        th_ = std::thread([this] { loop(); });
    }
    ~Sink() { stop(); }
    // Ends the reader; call after the engine has stopped.
    void stop()
    {
        stop_.store(true);
        if (th_.joinable()) th_.join();
    }
    size_t total() const { return total_.load(); }
    bool wait_kept(double timeout_s)
    {
        return wait_for([&] { return total_.load() >= keep_; }, timeout_s);
    }
    // The kept bytes; valid once the sink has stopped.
    const std::vector<uint8_t> &data() const { return data_; }
    // Kept bytes as 16-bit samples.
    std::vector<int16_t> samples() const
    {
        std::vector<int16_t> s(data_.size() / 2);
        memcpy(s.data(), data_.data(), s.size() * 2);
        return s;
    }

private:
    void loop()
    {
        if (bps_ > 0) pacer_priority();
        std::vector<uint8_t> buf(chunk_);
        double deadline = now_s();
        while (!stop_.load()) {
            size_t got = 0;
            while (got < chunk_ && !stop_.load()) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                const ssize_t r = read(fd_, buf.data() + got, chunk_ - got);
                if (r <= 0) {
                    if (r == 0) usleep(1000);
                    continue;
                }
                got += static_cast<size_t>(r);
                if (bps_ <= 0) break;
            }
            const size_t take = std::min(got, keep_ > data_.size() ? keep_ - data_.size() : 0);
            data_.insert(data_.end(), buf.begin(), buf.begin() + static_cast<long>(take));
            total_.fetch_add(got);
            if (bps_ > 0) pace_to(deadline, static_cast<double>(chunk_) / bps_, 0.1);
        }
    }
    int fd_;
    size_t keep_;
    double bps_;
    size_t chunk_;
    std::vector<uint8_t> data_;
    std::atomic<size_t> total_{0};
    std::atomic<bool> stop_{false};
    std::thread th_;
};

// Feeds the engine's capture pipe with frames made by `frame(i, bytes)`, paced at
// frames_per_s in chunks of chunk_frames, until stopped.
class Source {
public:
    using Gen = std::function<void(int64_t frame, uint8_t *bytes)>;
    Source(int fd, int frame_bytes, double frames_per_s, int chunk_frames, Gen frame)
        : fd_(fd), fb_(frame_bytes), fps_(frames_per_s), chunk_(chunk_frames), gen_(std::move(frame))
    {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        th_ = std::thread([this] { loop(); });
    }
    // Feeds a named fifo from the moment a reader opens it, as a sound card delivers
    // from the moment its stream starts (nothing queued before).
    Source(const std::string &fifo, int frame_bytes, double frames_per_s, int chunk_frames, Gen frame)
        : fd_(-1), fb_(frame_bytes), fps_(frames_per_s), chunk_(chunk_frames), gen_(std::move(frame))
    {
        th_ = std::thread([this, fifo] {
            while (!stop_.load() && (fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0) usleep(200);
            if (fd_ >= 0) loop();
            if (fd_ >= 0) close(fd_);
        });
    }
    ~Source() { stop(); }
    void stop()
    {
        stop_.store(true);
        if (th_.joinable()) th_.join();
    }
    int64_t frames() const { return frames_.load(); }

private:
    void loop()
    {
        pacer_priority();
        std::vector<uint8_t> buf(static_cast<size_t>(chunk_ * fb_));
        double deadline = now_s();
        int64_t next = 0;
        while (!stop_.load()) {
            for (int i = 0; i < chunk_; i++) gen_(next + i, buf.data() + i * fb_);
            size_t put = 0;
            while (put < buf.size() && !stop_.load()) {
                pollfd p{fd_, POLLOUT, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                const ssize_t r = write(fd_, buf.data() + put, buf.size() - put);
                if (r < 0 && errno != EAGAIN) return;  // the reader went away
                if (r > 0) put += static_cast<size_t>(r);
            }
            next += chunk_;
            frames_.store(next);
            pace_to(deadline, chunk_ / fps_, 0.1);
        }
    }
    int fd_, fb_;
    double fps_;
    int chunk_;
    Gen gen_;
    std::atomic<int64_t> frames_{0};
    std::atomic<bool> stop_{false};
    std::thread th_;
};

inline void put_le(uint8_t *b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++) b[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Full path of the system's libasound.so.2 (loaded here to ask the loader).
inline std::string real_asound_path()
{
    void *h = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    link_map *lm = nullptr;
    if (!h || dlinfo(h, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return "";
    return lm->l_name;
}

inline std::string exe_dir()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string p(buf);
    return p.substr(0, p.rfind('/'));
}

// Runs one (disabled) test of this binary in a child process with env additions;
// returns its exit status (0 when the test passed).
inline int run_child(const std::string &test, const std::vector<std::string> &env_add)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) env.emplace_back(*e);
    env.insert(env.end(), env_add.begin(), env_add.end());
    std::vector<std::string> args = test_emulator();
    // An emulator started anew would read its own program through /proc/self/exe.
    args.push_back(args.empty() ? "/proc/self/exe" : std::filesystem::read_symlink("/proc/self/exe").string());
    args.push_back("--gtest_filter=" + test);
    args.push_back("--gtest_also_run_disabled_tests");
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> envp, argv;
        for (auto &s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execve(args[0].c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Status entries the device tests read.
enum {
    ST_LOAD = 4, ST_UNDERRUNS = 5, ST_CAP_XRUNS = 6, ST_RS_UNDER = 7, ST_PPM = 9, ST_CAP_OPEN = 10,
    ST_PLAY_OPEN = 11, ST_RT_PLAY = 12, ST_CAP_PERIOD = 13, ST_PLAY_BUFFER = 14, ST_BLOCKS = 16,
    ST_CAP_RATE = 17, ST_TARGET = 18, ST_PRIMING = 19, ST_CAP_CHANNELS = 20, ST_PLAY_PERIOD = 22,
    ST_RT_CAP = 23, ST_CAP_FRAMES = 24, ST_CAP_READS = 25, ST_CAP_BUFFER = 27, ST_CAP_OPENS = 28,
    ST_WRITTEN = 29, ST_CAP_FMT = 39, ST_CAP_MAX_L = 40, ST_CAP_MAX_R = 41
};

inline float status_of(Eng *g, int entry)
{
    float s[VEMO_STATUS_COUNT];
    eng_status(g, s, VEMO_STATUS_COUNT);
    return s[entry];
}

// An engine at 48 kHz, 256-frame blocks, every stage off: its output is its input
// (below the limiter's knee), so device tests can predict every sample.
struct DevEngine {
    Eng *g;
    explicit DevEngine(int block = 256) : g(eng_create(48000, block))
    {
        const Params p = dry_params();
        eng_set_params(g, p.data());
    }
    ~DevEngine() { eng_destroy(g); }
    DevEngine(const DevEngine &) = delete;
    DevEngine &operator=(const DevEngine &) = delete;
    operator Eng *() const { return g; }
    float status(int entry) const { return status_of(g, entry); }
};
