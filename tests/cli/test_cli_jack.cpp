// vemo jack end to end on a real JACK server of the test's own (the dummy driver, a private server
// name): a probe client of the test plays a tone into vemo's inputs, records its outputs and sends it
// MIDI; the ports' latency, the xrun count and a server that goes away are checked from outside.
#include "cli_kit.h"

#include <sys/file.h>

#include <jack/jack.h>
#include <jack/midiport.h>

using namespace clikit;

namespace {

constexpr int RATE = 48000;
constexpr double TONE_HZ = 220.0;
constexpr float TONE_LEVEL = 0.3f;

std::string find_jackd()
{
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/usr/sbin");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && access((d + "/jackd").c_str(), X_OK) == 0) return d + "/jackd";
    return "";
}

// Starts jackd with its output into files.
pid_t spawn_jackd(const std::vector<std::string> &args, const fs::path &out, const fs::path &err)
{
    std::vector<std::string> all{find_jackd()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, all[0].c_str(), &fa, nullptr, argv.data(), environ), 0) << "cannot start " << all[0];
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The test's own client: a tone out, two recording inputs, a MIDI output, and on request one cycle
// that sleeps past its deadline.
class Probe {
public:
    static constexpr size_t MAX_FRAMES = 20 * RATE;

    explicit Probe(jack_client_t *c) : client_(c), rec_(2 * MAX_FRAMES)
    {
        tone_ = jack_port_register(c, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        rec_ports_[0] = jack_port_register(c, "rec_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        rec_ports_[1] = jack_port_register(c, "rec_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        midi_ = jack_port_register(c, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(
            c, [](jack_nframes_t n, void *self) { return static_cast<Probe *>(self)->process(n); }, this);
        active_ = jack_activate(c) == 0;
    }
    ~Probe() { jack_client_close(client_); }

    bool active() const { return active_; }
    jack_client_t *client() const { return client_; }
    std::atomic<bool> playing{false}, recording{false}, send_midi{false}, stall{false};

    size_t recorded_frames() const { return recorded_.load(); }

    // Messages for the next cycle, all at its first frame.
    void send(const std::vector<std::vector<unsigned char>> &messages)
    {
        std::lock_guard<std::mutex> hold(queue_lock_);
        queue_.insert(queue_.end(), messages.begin(), messages.end());
    }

    // The recording so far (left, right interleaved).
    std::vector<float> recorded() const
    {
        const size_t n = recorded_.load();
        return std::vector<float>(rec_.begin(), rec_.begin() + static_cast<long>(2 * n));
    }

private:
    int process(jack_nframes_t n)
    {
        auto *tone = static_cast<float *>(jack_port_get_buffer(tone_, n));
        for (jack_nframes_t i = 0; i < n; i++, phase_++)
            tone[i] = playing ? TONE_LEVEL * static_cast<float>(std::sin(2.0 * M_PI * TONE_HZ * phase_ / RATE)) : 0.0f;
        if (recording) {
            const float *l = static_cast<const float *>(jack_port_get_buffer(rec_ports_[0], n));
            const float *r = static_cast<const float *>(jack_port_get_buffer(rec_ports_[1], n));
            size_t at = recorded_.load();
            for (jack_nframes_t i = 0; i < n && at < MAX_FRAMES; i++, at++) {
                rec_[2 * at] = l[i];
                rec_[2 * at + 1] = r[i];
            }
            recorded_.store(at);
        }
        void *midi = jack_port_get_buffer(midi_, n);
        jack_midi_clear_buffer(midi);
        if (send_midi.exchange(false)) {
            // None changes the sound: a note, an unmapped control, a program past the bank's end.
            const unsigned char note_on[] = {0x90, 60, 100}, control[] = {0xB0, 7, 64}, program[] = {0xC0, 127};
            jack_midi_event_write(midi, 0, note_on, 3);
            jack_midi_event_write(midi, n / 2, control, 3);
            jack_midi_event_write(midi, n - 1, program, 2);
        }
        if (queue_lock_.try_lock()) { // the test's thread holds it only to append
            for (const auto &m : queue_) jack_midi_event_write(midi, 0, m.data(), m.size());
            queue_.clear();
            queue_lock_.unlock();
        }
        if (stall.exchange(false)) usleep(static_cast<useconds_t>(4e6 * n / RATE)); // four periods late
        return 0;
    }

    jack_client_t *client_;
    jack_port_t *tone_, *rec_ports_[2], *midi_;
    std::vector<float> rec_;
    std::atomic<size_t> recorded_{0};
    long phase_ = 0;
    bool active_ = false;
    std::mutex queue_lock_;
    std::vector<std::vector<unsigned char>> queue_;
};

class JackTest : public ::testing::Test {
protected:
    Scratch dir;
    static constexpr int SERVER_NAMES = 4;  // tests that run at once, at most
    std::string server;
    int name_lock = -1;  // held while the test runs its server under `server`
    pid_t jackd = -1;
    std::unique_ptr<Probe> probe;

    void SetUp() override
    {
        if (under_emulator()) GTEST_SKIP() << "vemo runs under an emulator here, too slow for a real-time JACK server";
        if (find_jackd().empty())
            GTEST_SKIP() << "no jackd binary on the PATH (Debian package jackd2): JACK tests skipped";
        // JACK keeps a machine-wide table of 8 servers and frees a dead server's entry only when a
        // server of the same name starts again: the tests take their names from a small pool, one
        // name per running test (a lock file), so that an entry a test left behind is taken back.
        for (int slot = 0; slot < SERVER_NAMES && name_lock < 0; slot++) {
            const std::string lock = "/tmp/vemo-test-jack-" + std::to_string(slot) + ".lock";
            const int fd = open(lock.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
            if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
                name_lock = fd;
                server = "vemo-test-" + std::to_string(slot);
            } else if (fd >= 0) {
                close(fd);
            }
        }
        ASSERT_GE(name_lock, 0) << "all " << SERVER_NAMES << " JACK test server names are in use";
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
    }

    void TearDown() override
    {
        probe.reset();
        stop_server();
        if (name_lock >= 0) close(name_lock);
    }

    // `jackd -d dummy` at 48 kHz with the given period; true once the probe client is connected to it.
    bool start_server(int period)
    {
        jackd = spawn_jackd({"-n", server, "-d", "dummy", "-r", std::to_string(RATE), "-p", std::to_string(period)},
                            dir / "jackd.out", dir / "jackd.err");
        jack_set_error_function([](const char *) {});
        jack_set_info_function([](const char *) {});
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (jack_client_t *c = jack_client_open("probe", JackNoStartServer, nullptr)) {
                probe = std::make_unique<Probe>(c);
                return probe->active();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "jackd did not start: " << slurp(dir / "jackd.err");
        return false;
    }

    void stop_server()
    {
        if (jackd <= 0) return;
        kill(jackd, SIGTERM);
        wait_exit(jackd, 10.0); // its exit code after SIGTERM varies with the clients it had
        jackd = -1;
    }

    // vemo jack under the client name "fx"; true once its ports exist.
    pid_t start_vemo(std::vector<std::string> args, std::vector<std::string> env = {})
    {
        args.insert(args.begin(), {"jack", "--name", "fx"});
        env.push_back("COLUMNS=300");
        const pid_t pid = spawn_with({"/dev/null", dir / ".stdout", dir / ".stderr", env, false}, args);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!jack_port_by_name(probe->client(), "fx:midi_in") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_NE(jack_port_by_name(probe->client(), "fx:midi_in"), nullptr) << slurp(dir / ".stderr");
        return pid;
    }

    // vemo's ports show before its client is active, and JACK refuses to connect an inactive
    // client's ports: the connection is asked again for a few seconds.
    void link(const std::string &from, const std::string &to)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int result = jack_connect(probe->client(), from.c_str(), to.c_str());
        while (result != 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            result = jack_connect(probe->client(), from.c_str(), to.c_str());
        }
        EXPECT_EQ(result, 0) << from << " -> " << to;
    }

    void link_probe()
    {
        link("probe:tone", "fx:in_l");
        link("probe:tone", "fx:in_r");
        link("fx:out_l", "probe:rec_l");
        link("fx:out_r", "probe:rec_r");
        link("probe:midi", "fx:midi_in");
    }

    Result stop_vemo(pid_t pid)
    {
        kill(pid, SIGINT);
        return wait_vemo(dir, pid, 10.0);
    }
};

struct Stopped {
    int xruns = -1;
    long midi = -1;
};

// The numbers of vemo's last line: "stopped after 2.1 s: 0 xruns, 3 MIDI messages".
Stopped stopped_line(const std::string &out)
{
    Stopped s;
    const size_t at = out.rfind("stopped after");
    if (at != std::string::npos)
        std::sscanf(out.c_str() + at, "stopped after %*f s: %d xruns, %ld MIDI", &s.xruns, &s.midi);
    return s;
}

// A steady tone's level and crest factor (peak over RMS) in 0.1 s pieces of one channel; the median
// piece, so that a cycle the loaded machine drops cannot decide the result.
struct Steady {
    double rms = 0.0, crest = 0.0;
};

Steady steady(const std::vector<float> &interleaved, size_t first_frame, size_t end_frame = SIZE_MAX)
{
    constexpr size_t piece = RATE / 10;
    std::vector<double> rms, crest;
    end_frame = std::min(end_frame, interleaved.size() / 2);
    for (size_t start = first_frame; start + piece <= end_frame; start += piece) {
        double sum = 0.0, peak = 0.0;
        for (size_t i = start; i < start + piece; i++) {
            const double v = interleaved[2 * i];
            sum += v * v;
            peak = std::max(peak, std::fabs(v));
        }
        rms.push_back(std::sqrt(sum / piece));
        crest.push_back(rms.back() > 0.0 ? peak / rms.back() : 0.0);
    }
    if (rms.empty()) return {};
    std::sort(rms.begin(), rms.end());
    std::sort(crest.begin(), crest.end());
    return {rms[rms.size() / 2], crest[crest.size() / 2]};
}

const char *const DRIVE = R"({"name": "drive", "params": {"amp_type": "fuzz", "amp_gain": 1,
                              "dly_type": "off", "rev_type": "off"}})";

} // namespace

// A tone through a driven amp sounds as `vemo render` makes it, with periods of 2048 frames (two
// engine calls a cycle) and after a switch to 256; JACK MIDI sent meanwhile reaches the console.
TEST_F(JackTest, PlaysThePresetAndReadsMidi)
{
    spit(dir / "drive.json", DRIVE);
    Audio tone{RATE, 2, {}};
    for (int i = 0; i < 2 * RATE; i++) {
        const float v = TONE_LEVEL * static_cast<float>(std::sin(2.0 * M_PI * TONE_HZ * i / RATE));
        tone.samples.insert(tone.samples.end(), {v, v});
    }
    write_audio(dir / "tone.wav", tone);
    const Result rendered =
        vemo(dir, {"render", dir / "tone.wav", dir / "rendered.wav", "--preset", dir / "drive.json"});
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const Steady want = steady(read_audio(dir / "rendered.wav").samples, RATE / 2);
    ASSERT_GT(std::fabs(want.crest - std::sqrt(2.0)), 0.15) << "the preset should change the tone's shape clearly";

    ASSERT_TRUE(start_server(2048));
    const pid_t pid = start_vemo({"--no-connect", "--preset", dir / "drive.json"});
    EXPECT_EQ(jack_port_connected(jack_port_by_name(probe->client(), "fx:in_l")), 0) << "--no-connect";
    link_probe();
    probe->playing = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    probe->recording = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    probe->send_midi = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const size_t switched = probe->recorded_frames();
    EXPECT_EQ(jack_set_buffer_size(probe->client(), 256), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    probe->recording = false;
    const Result r = stop_vemo(pid);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("JACK period now 256 frames"), std::string::npos) << r.out;

    const std::vector<float> rec = probe->recorded();
    ASSERT_GE(switched, static_cast<size_t>(RATE)) << "a second of the output recorded at 2048 frames";
    ASSERT_GE(rec.size() / 2, switched + RATE) << "and a second at 256";
    for (const Steady &got : {steady(rec, 0, switched), steady(rec, switched + RATE / 5)}) {
        EXPECT_NEAR(20.0 * std::log10(got.rms / want.rms), 0.0, 0.5) << got.rms << " against " << want.rms;
        EXPECT_NEAR(got.crest, want.crest, 0.03 * want.crest);
    }
    for (size_t i = 0; i < rec.size(); i += 2) ASSERT_EQ(rec[i], rec[i + 1]) << "frame " << i / 2;
    const Stopped s = stopped_line(r.out);
    EXPECT_EQ(s.midi, 3) << r.out;
    EXPECT_NE(r.out.find("| midi 3 |"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MIDI: program 127: the bank has "), std::string::npos) << "the session read it: " << r.out;
    EXPECT_NE(r.out.find("| DSP "), std::string::npos) << r.out;
}

// A foot controller on the MIDI port: Program Change picks a preset of the user's bank, a mapped
// control turns the output down, a tap footswitch sets the delay's tempo; the sound and the status
// line follow each.
TEST_F(JackTest, AFootControllerPicksPresetsMovesControlsAndTaps)
{
    fs::create_directories(dir / "presets");
    spit(dir / "presets" / "01-clean.json",
         R"({"name": "bare", "params": {"amp_type": "off", "dly_type": "off", "rev_type": "off"}})");
    spit(dir / "presets" / "02-drive.json", DRIVE);
    spit(dir / "midi.json", R"({"outgain": {"cc": 20, "min": 0.25, "max": 1.0}, "tap": {"cc": 80}})");
    Audio tone{RATE, 2, {}};
    for (int i = 0; i < RATE; i++) {
        const float v = TONE_LEVEL * static_cast<float>(std::sin(2.0 * M_PI * TONE_HZ * i / RATE));
        tone.samples.insert(tone.samples.end(), {v, v});
    }
    write_audio(dir / "tone.wav", tone);
    Steady want[2];
    for (int k = 0; k < 2; k++) {
        const fs::path preset = dir / "presets" / (k == 0 ? "01-clean.json" : "02-drive.json");
        const Result r = vemo(dir, {"render", dir / "tone.wav", dir / "rendered.wav", "--preset", preset});
        ASSERT_EQ(r.status, 0) << r.err;
        want[k] = steady(read_audio(dir / "rendered.wav").samples, RATE / 2, RATE);
    }

    ASSERT_TRUE(start_server(256));
    const pid_t pid = start_vemo({"--no-connect", "--preset", "bare", "--midi-map", dir / "midi.json"},
                                 {"VEMO_PRESET_DIR=" + (dir / "presets").string()});
    link_probe();
    probe->playing = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    probe->recording = true;
    const auto wait_and_mark = [&](int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return probe->recorded_frames();
    };
    const size_t clean_end = wait_and_mark(800);
    probe->send({{0xC0, 1}}); // program 1: the bank's second preset
    const size_t drive_end = wait_and_mark(1200);
    probe->send({{0xB0, 20, 0}}); // the output down to a quarter
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int press = 0; press < 4; press++) { // 120 BPM
        probe->send({{0xB0, 80, 127}, {0xB0, 80, 0}});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const size_t quiet_end = wait_and_mark(1200);
    probe->recording = false;
    const Result r = stop_vemo(pid);
    EXPECT_EQ(r.status, 0) << r.err;

    // A change is heard within a fifth of a second (a cycle, the stage's crossfade, the gain's glide).
    const std::vector<float> rec = probe->recorded();
    ASSERT_GE(quiet_end, drive_end + RATE) << r.out;
    const Steady clean = steady(rec, 0, clean_end), drive = steady(rec, clean_end + RATE / 5, drive_end),
                 quiet = steady(rec, drive_end + RATE / 5, quiet_end);
    EXPECT_NEAR(clean.crest, want[0].crest, 0.03 * want[0].crest);
    EXPECT_NEAR(20.0 * std::log10(clean.rms / want[0].rms), 0.0, 0.5);
    EXPECT_NEAR(drive.crest, want[1].crest, 0.03 * want[1].crest) << "program 1 picked the drive";
    EXPECT_NEAR(20.0 * std::log10(drive.rms / want[1].rms), 0.0, 0.5);
    EXPECT_NEAR(20.0 * std::log10(quiet.rms / drive.rms), 20.0 * std::log10(0.25), 0.5) << "CC 20 at 0";

    EXPECT_NE(r.out.find("ON bare |"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ON drive |"), std::string::npos) << r.out;
    int bpm = 0, delay_ms = 0;
    const size_t tap_at = r.out.rfind("| tap ");
    ASSERT_NE(tap_at, std::string::npos) << r.out;
    EXPECT_EQ(std::sscanf(r.out.c_str() + tap_at, "| tap %d BPM | delay %d ms quarter", &bpm, &delay_ms), 2) << r.out;
    EXPECT_NEAR(bpm, 120, 10) << r.out;
    EXPECT_NEAR(delay_ms, 60000 / bpm, 60000 / bpm / 100 + 1);
    EXPECT_EQ(stopped_line(r.out).midi, 10) << r.out;
}

// Connected to the physical ports, vemo reports on them JACK's own latency (the dummy driver's
// capture period, its two playback periods) and adds only what the chain delays: nothing in exact
// quality, the studio amp's few frames.
TEST_F(JackTest, PortsReportJacksOwnLatency)
{
    constexpr int PERIOD = 1024;
    ASSERT_TRUE(start_server(PERIOD));
    const struct {
        std::vector<std::string> args;
        int min_added, max_added;
    } cases[] = {{{}, 0, 0}, {{"--set", "quality=studio", "--set", "amp_type=crunch"}, 1, 8}};
    for (const auto &c : cases) {
        const pid_t pid = start_vemo(c.args);
        jack_port_t *out = jack_port_by_name(probe->client(), "fx:out_l");
        jack_port_t *in = jack_port_by_name(probe->client(), "fx:in_r");
        jack_latency_range_t capture{}, playback{};
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            jack_port_get_latency_range(out, JackCaptureLatency, &capture);
            jack_port_get_latency_range(in, JackPlaybackLatency, &playback);
        } while (capture.min < static_cast<jack_nframes_t>(PERIOD) && std::chrono::steady_clock::now() < end);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a chain latency found after the start
        jack_port_get_latency_range(out, JackCaptureLatency, &capture);
        jack_port_get_latency_range(in, JackPlaybackLatency, &playback);
        const Result r = stop_vemo(pid);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("connected system:capture_1 -> fx:in_l"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("connected fx:out_r -> system:playback_2"), std::string::npos) << r.out;
        EXPECT_EQ(capture.min, capture.max);
        EXPECT_EQ(playback.min, playback.max);
        const int added = static_cast<int>(capture.min) - PERIOD;
        EXPECT_GE(added, c.min_added) << c.args.size();
        EXPECT_LE(added, c.max_added) << c.args.size();
        EXPECT_EQ(static_cast<int>(playback.min), 2 * PERIOD + added);
        if (added > 0) {
            EXPECT_NE(r.out.find("the chain adds " + std::to_string(added) + " frames"), std::string::npos) << r.out;
        }
    }
}

// A client late in its cycle is an xrun for every client: vemo counts it on the status line and at the end.
TEST_F(JackTest, CountsXruns)
{
    ASSERT_TRUE(start_server(1024));
    const pid_t pid = start_vemo({"--no-connect"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    probe->stall = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Result r = stop_vemo(pid);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(stopped_line(r.out).xruns, 1) << r.out;
    EXPECT_EQ(r.out.find("| xruns 0 |", r.out.rfind("| xruns ")), std::string::npos) << r.out;
}

// A server that goes away ends vemo with the reason and a non-zero exit, not a hang or a crash.
TEST_F(JackTest, EndsWhenTheServerGoesAway)
{
    ASSERT_TRUE(start_server(1024));
    const pid_t pid = start_vemo({"--no-connect"});
    probe.reset();
    stop_server();
    const Result r = wait_vemo(dir, pid, 10.0);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("vemo: the JACK server went away"), std::string::npos) << r.err;
}

// Without a server, or with a name JACK cannot take, vemo says what is wrong and starts no server; a bad
// preset or setting is named before the server is asked for. Needs no server: runs under an emulator too.
TEST(JackCommand, SaysWhatIsWrongBeforeTheStart)
{
    Scratch dir;
    setenv("JACK_DEFAULT_SERVER", ("vemo-test-" + std::to_string(getpid()) + "-none").c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const struct {
        std::vector<std::string> args;
        const char *expected;
    } cases[] = {
        {{"jack"}, "cannot connect to the JACK server 'vemo-test-"},
        {{"jack", "--name", std::string(100, 'x')}, "--name 'xxx"},
        {{"jack", "--name", ""}, "a client name has 1 to"},
        {{"jack", "--preset", "nosuch"}, "unknown preset 'nosuch'"},
        {{"jack", "--set", "dly_tme=1"}, "did you mean dly_time?"},
    };
    for (const auto &c : cases) {
        const Result r = vemo(dir, c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.expected << " in:\n" << r.err;
    }
}
