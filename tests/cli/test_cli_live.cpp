// vemo live end to end on user-space ALSA devices of the test's own configuration: audio from a
// capture file through the chain into a paced playback pipe, device failures named with their
// reason, and the keys on a pseudo-terminal, which is left as it was found.
#include "cli_kit.h"

#include <atomic>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>

using namespace clikit;

namespace {

constexpr int RATE = 48000;

// Reads a pipe at the pace of 48 kHz 16-bit stereo, so that the playback device blocks like a sound
// card (in bursts, though: a writer blocked on a full pipe wakes only once a whole page is free).
class PacedReader {
public:
    explicit PacedReader(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~PacedReader()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::vector<int16_t> samples()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }

private:
    void run()
    {
        constexpr int chunk = RATE / 100 * 4; // 10 ms of frames
        auto next = std::chrono::steady_clock::now();
        std::vector<char> buf(chunk);
        bool started = false;
        while (!stop_) {
            const ssize_t n = read(fd_, buf.data(), buf.size());
            if (n <= 0) {
                if (started) return; // the writer closed
                std::this_thread::sleep_for(std::chrono::milliseconds(10)); // no writer yet
                next = std::chrono::steady_clock::now();
                continue;
            }
            started = true;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto *s = reinterpret_cast<const int16_t *>(buf.data());
                data_.insert(data_.end(), s, s + n / 2);
            }
            next += std::chrono::microseconds(n * 1000000 / (RATE * 4));
            std::this_thread::sleep_until(next);
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<int16_t> data_;
    std::thread thread_;
};

class LiveTest : public ::testing::Test {
protected:
    Scratch dir;
    std::string alsa_env() const { return "ALSA_CONFIG_PATH=" + (dir / "asoundrc").string(); }
    void SetUp() override { spit(dir / "asoundrc", ""); } // nothing but the test's own devices
};

TEST_F(LiveTest, PlaysTheCaptureThroughTheChainIntoThePlaybackDevice)
{
    // Ten seconds of a 1 kHz sine at -12 dBFS as raw S16 stereo, the capture device's input.
    std::vector<int16_t> in(2 * 10 * RATE);
    for (size_t i = 0; i < in.size() / 2; i++)
        in[2 * i] = in[2 * i + 1] = static_cast<int16_t>(std::lround(8192.0 * std::sin(2.0 * M_PI * 1000.0 * i / RATE)));
    spit(dir / "in.raw", std::string(reinterpret_cast<const char *>(in.data()), in.size() * 2));
    ASSERT_EQ(mkfifo((dir / "out.fifo").c_str(), 0600), 0);
    spit(dir / "asoundrc", "pcm.tplay { type file slave.pcm { type null } file \"" + (dir / "out.fifo").string() +
                               "\" format \"raw\" }\n"
                               "pcm.tcap { type file slave.pcm { type null } file \"/dev/null\" infile \"" +
                               (dir / "in.raw").string() + "\" }\n");
    spit(dir / "dry.json", R"({"name": "dry", "params": {"dly_type": "off", "rev_type": "off"}})");

    const int fifo = open((dir / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    fcntl(fifo, F_SETFL, 0);
    PacedReader reader(fifo);
    const pid_t pid = spawn_vemo(dir, {"live", "--play", "tplay", "--capture", "tcap", "--preset", dir / "dry.json",
                                       "--block", "1024", "--buffer", "1024"},
                                 {alsa_env()});
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    kill(pid, SIGINT);
    const Result r = wait_vemo(dir, pid, 20.0);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *piece : {"playback: tplay", "capture: tcap, 48000 Hz, 2 ch, s16", "in ", "stopped after"})
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << " in:\n" << r.out;

    // The dry chain plays the sine back at its level and pitch. The test's pipe takes the output in
    // bursts of a page (1024 frames), so the engine runs 1024-frame blocks to take one block per burst.
    const std::vector<int16_t> out = reader.samples();
    const size_t frames = out.size() / 2;
    int peak = 0;
    size_t run_start = 0, best_start = 0, best_len = 0;
    for (size_t i = 0; i < frames; i++) {
        peak = std::max(peak, std::abs(static_cast<int>(out[2 * i])));
        ASSERT_EQ(out[2 * i], out[2 * i + 1]) << "frame " << i;
        // The sine moves at most 8192 * 2 pi / 48 = 1072 per sample: a larger step is a seam.
        const bool seam = i > 0 && std::abs(out[2 * i] - out[2 * i - 2]) > 1500;
        if (seam || i + 1 == frames) {
            if (i - run_start > best_len) best_start = run_start, best_len = i - run_start;
            run_start = i;
        }
    }
    EXPECT_NEAR(peak, 8192, 200);
    ASSERT_GE(best_len, static_cast<size_t>(RATE / 2)) << "half a second of the sine without a seam";
    int crossings = 0;
    for (size_t i = best_start + 1; i < best_start + best_len; i++) crossings += (out[2 * i] < 0) != (out[2 * i - 2] < 0);
    // The capture file is read at up to 1.02 times real time; the resampler follows within 1.2 %.
    EXPECT_NEAR(crossings / 2.0 / (static_cast<double>(best_len) / RATE), 1000.0, 15.0);
}

// A device list that opens nothing at the start ends vemo with the devices tried and the reason;
// the playback list is checked first, and a missing capture device fails even when playback opens.
TEST_F(LiveTest, SaysWhichDeviceFailedAndWhy)
{
    spit(dir / "asoundrc", "pcm.tnull { type null }\n");
    const struct {
        std::vector<std::string> args;
        std::vector<const char *> expected;
    } cases[] = {
        {{"live", "--play", "nosuch", "--play", "another", "--capture", "nocap"},
         {"no playback device opened (tried nosuch, another): another: No such file or directory"}},
        {{"live", "--play", "tnull", "--capture", "nocap"},
         {"no capture device opened (tried nocap): nocap: No such file or directory", "--capture none"}},
    };
    for (const auto &c : cases) {
        const auto before = dir.entries();
        const pid_t pid = spawn_vemo(dir, c.args, {alsa_env()});
        const Result r = wait_vemo(dir, pid, 20.0);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const char *piece : c.expected) EXPECT_NE(r.err.find(piece), std::string::npos) << piece << " in:\n" << r.err;
        EXPECT_EQ(dir.entries(), before);
    }
}

TEST_F(LiveTest, RefusesWhatTheEngineCannotTake)
{
    const struct {
        std::vector<std::string> args;
        const char *expected;
    } cases[] = {
        {{"live", "--play", std::string(300, 'x')}, "255"},
        {{"live", "--rate", "4000"}, "--rate"},
        {{"live", "--format", "u8"}, "--format"},
        {{"live", "--preset", "nosuch"}, "nosuch"},
        {{"live", "--set", "dly_type=tap"}, "tap"},
    };
    for (const auto &c : cases) {
        const Result r = vemo(dir, c.args);
        EXPECT_NE(r.status, 0) << c.expected;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
}

// alsa-lib's own lines ("ALSA lib pcm.c:...: Unknown PCM nosuch") only with --verbose; the engine's
// reason for the failure either way.
TEST_F(LiveTest, AlsaLibraryMessagesOnlyWhenVerbose)
{
    for (const bool verbose : {false, true}) {
        std::vector<std::string> args{"live", "--play", "nosuch", "--capture", "none"};
        if (verbose) args.push_back("--verbose");
        const Result r = wait_vemo(dir, spawn_vemo(dir, args, {alsa_env()}), 20.0);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("vemo: no playback device opened (tried nosuch): nosuch: No such file or directory"),
                  std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ALSA lib ") != std::string::npos, verbose) << r.err;
    }
}

TEST_F(LiveTest, WarnsWhenTheBlockIsLargerThanTheBuffer)
{
    const Result r = wait_vemo(dir, spawn_vemo(dir, {"live", "--play", "nosuch", "--capture", "none", "--block", "256",
                                                     "--buffer", "128"}, {alsa_env()}), 20.0);
    EXPECT_NE(r.err.find("vemo: warning: --block 256 is larger than --buffer 128: the block should be at most the "
                         "buffer"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("latency grows"), std::string::npos) << r.err;
}

TEST_F(LiveTest, WarnsWhenAStageIsOnWithNothingToHear)
{
    const Result r = wait_vemo(dir, spawn_vemo(dir, {"live", "--play", "nosuch", "--capture", "none", "--set",
                                                     "rev_type=plate"}, {alsa_env()}), 20.0);
    EXPECT_NE(r.err.find("vemo: warning: rev_type is plate but rev_mix is 0: the reverb is silent"), std::string::npos)
        << r.err;
}

// The low-latency setting on the test's devices: the latency is said at the start and on every
// status line, computed from what the devices granted; the status line keeps to the width (80
// columns without a terminal, or COLUMNS), cutting the preset name before anything else, and a
// wider one adds the breakdown, the ring and the devices; the summary names the same counters.
TEST_F(LiveTest, LatencyStatusWidthAndSummary)
{
    std::vector<int16_t> in(2 * 10 * RATE, 0);
    spit(dir / "in.raw", std::string(reinterpret_cast<const char *>(in.data()), in.size() * 2));
    spit(dir / "long.json", R"({"name": "a-preset-with-a-rather-long-name", "params": {"on": 0, "freeze": 1}})");
    for (const int columns : {0, 240}) {
        const std::string fifo = (dir / ("out-" + std::to_string(columns) + ".fifo")).string();
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        spit(dir / "asoundrc", "pcm.tplay { type file slave.pcm { type null } file \"" + fifo + "\" format \"raw\" }\n"
                               "pcm.tcap { type file slave.pcm { type null } file \"/dev/null\" infile \"" +
                                   (dir / "in.raw").string() + "\" }\n");
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        fcntl(fd, F_SETFL, 0);
        PacedReader reader(fd);
        std::vector<std::string> env{alsa_env()};
        if (columns) env.push_back("COLUMNS=" + std::to_string(columns));
        const pid_t pid = spawn_vemo(dir, {"live", "--play", "tplay", "--capture", "tcap", "--preset", dir / "long.json",
                                           "--buffer", "128", "--block", "64"}, env);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        kill(pid, SIGINT);
        const Result r = wait_vemo(dir, pid, 20.0);
        ASSERT_EQ(r.status, 0) << r.err;

        // 128 + 200 + 72 frames at 48 kHz, 8.3 ms: the buffer as asked, the ring's target (capture
        // period + 64 + block) and one capture period of 1.5 ms (what the engine asks for).
        std::string latency, summary;
        std::istringstream said(r.out);
        for (std::string line; std::getline(said, line);) {
            double ms = 0.0;
            int buffer = 0, target = 0, period = 0;
            if (std::sscanf(line.c_str(), "latency %lf ms: playback buffer %d + ring target %d + capture period %d frames",
                            &ms, &buffer, &target, &period) == 4) {
                latency = line.substr(8, line.find(" ms") - 8);
                EXPECT_EQ(buffer, 128);
                EXPECT_NEAR(ms, (buffer + target + period) / 48.0, 0.051);
            }
            if (line.starts_with("stopped after ")) summary = line;
        }
        ASSERT_FALSE(latency.empty()) << r.out;

        int status_lines = 0;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("off FROZEN ")) continue;
            status_lines++;
            EXPECT_NE(line.find(" | " + latency + " ms | xruns "), std::string::npos) << line;
            if (columns == 0) {
                EXPECT_LE(line.size(), 79u) << line;
                EXPECT_TRUE(line.starts_with("off FROZEN a-preset-with")) << line;
                EXPECT_NE(line.find("~ | in "), std::string::npos) << "the name cut, not the fields: " << line;
            } else {
                EXPECT_NE(line.find("off FROZEN a-preset-with-a-rather-long-name | in "), std::string::npos) << line;
                for (const char *field : {"| resets ", "| underruns ", ", cap xruns ", ", ring under ", "| ring ",
                                          " ppm", "| play tplay", "| cap tcap"})
                    EXPECT_NE(line.find(field), std::string::npos) << field << " in: " << line;
                EXPECT_LE(line.size(), 239u);
            }
        }
        EXPECT_GE(status_lines, 2) << r.out;
        double seconds = 0.0;
        int all = 0, under = 0, cap = 0, ring_under = 0, ring_over = 0, resets = 0;
        ASSERT_EQ(std::sscanf(summary.c_str(), "stopped after %lf s: %d xruns (%d playback underruns, %d capture xruns, "
                              "%d ring underflows, %d ring overflows), %d non-finite resets",
                              &seconds, &all, &under, &cap, &ring_under, &ring_over, &resets), 7) << summary;
        EXPECT_EQ(all, under + cap + ring_under + ring_over);
    }
}

// Runs live on a pseudo-terminal: the keys change the status line (the tuner's t among them), the
// gate's state shows while it is on, and the terminal settings are restored whether q or Ctrl-C ends
// it. The status line keeps to the terminal's 80 columns.
TEST_F(LiveTest, KeysOnATerminalAndTheTerminalRestored)
{
    for (const char *stop_key : {"q", "\x03"}) {
        int master = -1, slave = -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        termios before{};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        ASSERT_TRUE(before.c_lflag & ICANON);
        const std::string tty = ttyname(slave);
        TerminalReader term(master);
        const std::string fifo = (dir / ("out-" + std::string(stop_key[0] == 'q' ? "q" : "c") + ".fifo")).string();
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        spit(dir / "asoundrc", "pcm.tplay { type file slave.pcm { type null } file \"" + fifo + "\" format \"raw\" }\n");
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        fcntl(fd, F_SETFL, 0);
        PacedReader reader(fd);
        const pid_t pid = spawn_with({tty, tty, tty, {alsa_env()}, true},
                                     {"live", "--play", "tplay", "--capture", "none", "--preset", "clean",
                                      "--set", "gate=on"});
        ASSERT_TRUE(term.wait_for("ON clean |", 10)) << term.text();
        // The gate closes on the silent input: its gain, then with t the tuner's empty needle instead
        // of the meters, and t again the meters back.
        EXPECT_TRUE(term.wait_for(" | xruns 0 | gate -80 dB", 5)) << term.text();
        ASSERT_EQ(write(master, "t", 1), 1);
        EXPECT_TRUE(term.wait_for("ON clean | --         [.....+.....] | load ", 5)) << term.text();
        ASSERT_EQ(write(master, "t", 1), 1);
        const auto meters_back = [&term] {
            const std::string text = term.text();
            return text.rfind("ON clean | in ") > text.find("ON clean | --  ");
        };
        for (int wait = 0; wait < 250 && !meters_back(); wait++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(meters_back()) << "t again: the meters instead of the tuner";
        termios raw{};
        tcgetattr(slave, &raw);
        EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO)) << "keys without Enter and without echo";

        ASSERT_EQ(write(master, "n", 1), 1);
        EXPECT_TRUE(term.wait_for("ON crunch-rhythm |", 5)) << "n: the built-in after clean";
        ASSERT_EQ(write(master, "f", 1), 1);
        EXPECT_TRUE(term.wait_for("ON FROZEN crunch-rhythm |", 5));
        ASSERT_EQ(write(master, " ", 1), 1);
        EXPECT_TRUE(term.wait_for("off FROZEN crunch-rhythm |", 5));
        ASSERT_EQ(write(master, "pp", 2), 2);
        EXPECT_TRUE(term.wait_for("off FROZEN ambient-shimmer |", 5)) << "p twice: back past clean";

        ASSERT_EQ(write(master, stop_key, 1), 1);
        EXPECT_EQ(wait_exit(pid, 20.0), 0) << "stopped with " << (stop_key[0] == 'q' ? "q" : "Ctrl-C");
        EXPECT_TRUE(term.wait_for("stopped after", 5));
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
        EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
        // Every redraw of the status line: from "\r\033[K" to the next return or newline.
        const std::string text = term.text();
        int redraws = 0;
        for (size_t at = text.find("\r\033[K"); at != std::string::npos; at = text.find("\r\033[K", at + 1)) {
            const std::string shown = text.substr(at + 4, text.find_first_of("\r\n", at + 4) - at - 4);
            if (!shown.starts_with("ON ") && !shown.starts_with("off ")) continue;
            redraws++;
            EXPECT_LE(shown.size(), 79u) << shown;
        }
        // Seven states were waited for above after the first line (which may already show the gate
        // closed), each its own redraw: a key is drawn at once (a slow machine may draw no more).
        EXPECT_GE(redraws, 7) << text;
        close(slave);
        close(master);
    }
}

} // namespace
