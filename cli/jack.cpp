#include "jack.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <jack/jack.h>

#include "cli_error.h"
#include "ir_file.h"
#include "jack_mailbox.h"
#include "jack_midi.h"
#include "presets.h"
#include "runner.h"
#include "session.h"

namespace {

using Status = std::array<float, VEMO_STATUS_COUNT>;

const char *const IN_NAMES[2] = {"in_l", "in_r"};
const char *const OUT_NAMES[2] = {"out_l", "out_r"};
const char *const MIDI_NAME = "midi_in";

// What the process callback shares with the console's thread and JACK's notification thread. While
// the client runs, only the process callback calls the engine: the console hands it parameter
// blocks and reads its status through the mailboxes, so the callback never waits on the console.
struct JackShared {
    Eng *g = nullptr;
    jack_client_t *client = nullptr;
    jack_port_t *in[2]{}, *out[2]{}, *midi = nullptr;
    std::unique_ptr<JackMidiInput> midi_in;
    int rate = 0;
    Mailbox<ParamBlock> params;
    Mailbox<Status> status;
    std::atomic<int> added_latency{0}; // frames the chain adds (studio quality), in the ports' latency
    std::atomic<int> xruns{0};
    std::atomic<unsigned> period{0};
    std::atomic<unsigned> new_rate{0}; // a rate JACK switched to that the engine cannot follow
    std::atomic<bool> gone{false};
    char gone_reason[256]{};
};

int on_process(jack_nframes_t nframes, void *arg)
{
    JackShared &j = *static_cast<JackShared *>(arg);
    if (j.params.take()) eng_set_params_ex(j.g, j.params.front().data(), P_COUNT);
    const float *in[2];
    float *out[2];
    for (int c = 0; c < 2; c++) {
        in[c] = static_cast<const float *>(jack_port_get_buffer(j.in[c], nframes));
        out[c] = static_cast<float *>(jack_port_get_buffer(j.out[c], nframes));
    }
    for (jack_nframes_t done = 0; done < nframes;) {
        const jack_nframes_t n = std::min<jack_nframes_t>(nframes - done, VEMO_MAX_BLOCK);
        eng_process_planar(j.g, in[0] + done, in[1] + done, out[0] + done, out[1] + done, static_cast<int>(n));
        done += n;
    }
    eng_status(j.g, j.status.back().data(), VEMO_STATUS_COUNT);
    j.status.publish();
    j.midi_in->read_port(jack_port_get_buffer(j.midi, nframes), jack_last_frame_time(j.client));
    return 0;
}

int on_rate(jack_nframes_t rate, void *arg)
{
    JackShared &j = *static_cast<JackShared *>(arg);
    if (static_cast<int>(rate) != j.rate) j.new_rate.store(rate);
    return 0;
}

int on_period(jack_nframes_t frames, void *arg)
{
    static_cast<JackShared *>(arg)->period.store(frames);
    return 0;
}

int on_xrun(void *arg)
{
    static_cast<JackShared *>(arg)->xruns.fetch_add(1);
    return 0;
}

void on_shutdown(jack_status_t, const char *reason, void *arg)
{
    JackShared &j = *static_cast<JackShared *>(arg);
    std::snprintf(j.gone_reason, sizeof j.gone_reason, "%s", reason ? reason : "");
    j.gone.store(true);
}

// The audio leaves in the cycle it came in: the ports pass on the latency of the ports they are
// connected to, plus what the chain itself delays (the studio amp's oversampling filters).
void on_latency(jack_latency_callback_mode_t mode, void *arg)
{
    JackShared &j = *static_cast<JackShared *>(arg);
    jack_port_t *const *from = mode == JackCaptureLatency ? j.in : j.out;
    jack_port_t *const *to = mode == JackCaptureLatency ? j.out : j.in;
    jack_latency_range_t range{UINT32_MAX, 0};
    for (int c = 0; c < 2; c++) {
        jack_latency_range_t r;
        jack_port_get_latency_range(from[c], mode, &r);
        range.min = std::min(range.min, r.min);
        range.max = std::max(range.max, r.max);
    }
    const auto added = static_cast<jack_nframes_t>(j.added_latency.load());
    range.min += added;
    range.max += added;
    for (int c = 0; c < 2; c++) jack_port_set_latency_range(to[c], mode, &range);
}

void quiet(const char *) {}

// The JACK library's last message on this thread, for the reason of a failed open or registration (the
// main thread's); its own threads keep theirs apart.
thread_local std::string last_jack_error;
void keep_error(const char *text) { last_jack_error = text; }

struct ClientCloser {
    void operator()(jack_client_t *c) const { jack_client_close(c); }
};
using ClientPtr = std::unique_ptr<jack_client_t, ClientCloser>;

ClientPtr open_client(const JackCommandOptions &o)
{
    const int max_name = jack_client_name_size() - 1;
    if (o.name.empty() || static_cast<int>(o.name.size()) > max_name)
        throw CliError("--name '" + o.name + "': a client name has 1 to " + std::to_string(max_name) + " characters");
    jack_status_t status{};
    // Never a server started behind the player's back: one that is not running is an error to fix.
    ClientPtr client(jack_client_open(o.name.c_str(), JackNoStartServer, &status));
    if (client) return client;
    const char *server = std::getenv("JACK_DEFAULT_SERVER");
    const std::string which = server && *server ? std::string(" '") + server + "'" : "";
    if (status & (JackServerFailed | JackServerError))
        throw CliError("cannot connect to the JACK server" + which + ": is it running? vemo does not start one; "
                       "start it first (e.g. `jackd -d alsa`)");
    throw CliError("cannot open a JACK client named '" + o.name + "' (status 0x" +
                   fmt_text("%x", static_cast<unsigned>(status)) + ")" +
                   (last_jack_error.empty() ? "" : ": " + last_jack_error));
}

jack_port_t *add_port(jack_client_t *client, const char *name, const char *type, unsigned long flags)
{
    jack_port_t *p = jack_port_register(client, name, type, flags, 0);
    if (!p)
        throw CliError(std::string("cannot make the JACK port ") + name +
                       (last_jack_error.empty() ? "" : ": " + last_jack_error));
    return p;
}

// The physical ports of a kind, in JACK's order (system:capture_1, _2 ...).
std::vector<std::string> physical_ports(jack_client_t *client, const char *type, unsigned long flags)
{
    std::vector<std::string> names;
    const char **ports = jack_get_ports(client, nullptr, type, JackPortIsPhysical | flags);
    for (const char **p = ports; p && *p; p++) names.push_back(*p);
    jack_free(ports);
    return names;
}

void connect(jack_client_t *client, const std::string &from, const std::string &to)
{
    const int rc = jack_connect(client, from.c_str(), to.c_str());
    if (rc == 0) console_line("connected %s -> %s", from.c_str(), to.c_str());
    else print_warnings({"cannot connect " + from + " to " + to});
}

// The first two capture ports feed the inputs (a single one feeds both), the outputs go to the first
// two playback ports (a single one takes the left output), every MIDI source feeds the MIDI input.
void connect_physical(const JackShared &j)
{
    const std::string self = jack_get_client_name(j.client);
    const auto captures = physical_ports(j.client, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    const auto playbacks = physical_ports(j.client, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    for (int c = 0; c < 2 && !captures.empty(); c++)
        connect(j.client, captures[std::min<size_t>(c, captures.size() - 1)], self + ":" + IN_NAMES[c]);
    for (size_t c = 0; c < 2 && c < playbacks.size(); c++) connect(j.client, self + ":" + OUT_NAMES[c], playbacks[c]);
    for (const auto &m : physical_ports(j.client, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput))
        connect(j.client, m, self + ":" + MIDI_NAME);
    if (captures.empty()) print_warnings({"JACK has no physical capture port: vemo's inputs stay unconnected"});
    if (playbacks.empty()) print_warnings({"JACK has no physical playback port: vemo's outputs stay unconnected"});
}

// What the JACK client adds to the session's console: its events and status fields.
class JackHost : public ConsoleHost {
public:
    JackHost(JackShared &j, const Status &first) : j_(j), status_(first) {}

    void read_status(Eng *, float *s) override
    {
        if (j_.status.take()) status_ = j_.status.front();
        std::copy(status_.begin(), status_.end(), s);
    }

    // A new period, or a change of the chain's own latency (studio quality on or off).
    void report_events(const float *s) override
    {
        const unsigned period = j_.period.load();
        if (period != shown_period_ && period != 0) {
            if (shown_period_ != 0) console_line("JACK period now %u frames", period);
            shown_period_ = period;
        }
        const int added = static_cast<int>(std::lround(s[VEMO_STATUS_LATENCY]));
        if (added != j_.added_latency.load()) {
            j_.added_latency.store(added);
            jack_recompute_total_latencies(j_.client);
            console_line("the chain adds %d frames of latency; the ports now report it", added);
        }
    }

    // JACK's load, the latency from the capture ports to the playback ports through vemo, the xruns.
    std::string rest_fields(const float *) const override
    {
        jack_latency_range_t capture, playback;
        jack_port_get_latency_range(j_.out[0], JackCaptureLatency, &capture);
        jack_port_get_latency_range(j_.out[0], JackPlaybackLatency, &playback);
        return fmt_text(" | DSP %2.0f%% | %.1f ms | xruns %d", static_cast<double>(jack_cpu_load(j_.client)),
                        1000.0 * (capture.max + playback.max) / j_.rate, j_.xruns.load());
    }

    std::vector<std::string> more_fields(const float *) const override
    {
        const int lost = j_.midi_in->lost();
        return {fmt_text("period %u", j_.period.load()),
                fmt_text("midi %ld", j_.midi_in->read_count()) + (lost ? fmt_text(" (%d lost)", lost) : ""),
                std::string("client ") + jack_get_client_name(j_.client)};
    }

    bool ended() const override { return j_.gone.load() || j_.new_rate.load() != 0; }

private:
    JackShared &j_;
    Status status_;
    unsigned shown_period_ = 0;
};

} // namespace

int cmd_jack(const JackCommandOptions &o)
{
    if (!o.verbose) {
        jack_set_error_function(keep_error);
        jack_set_info_function(quiet);
    }
    Warnings unused; // the session prints them; a bad preset or setting is refused before JACK is asked
    compose_preset(o.preset, o.sets, unused);
    // Declared in this order so that the client closes (and its callbacks stop) before what they use goes.
    EngPtr g;
    auto j = std::make_unique<JackShared>();
    ClientPtr client = open_client(o);
    j->client = client.get();
    j->rate = static_cast<int>(jack_get_sample_rate(client.get()));
    g.reset(eng_create(j->rate, VEMO_MAX_BLOCK));
    if (!g) throw CliError("the JACK server runs at " + std::to_string(j->rate) + " Hz; the engine runs at " +
                           std::to_string(VEMO_MIN_RATE) + " to " + std::to_string(VEMO_MAX_RATE) + " Hz");
    j->g = g.get();

    // Before the client runs, blocks go straight to the engine; then through the mailbox.
    bool running = false;
    const SessionOptions so{o.preset, o.sets, o.ir, o.midi_map.empty() ? default_midi_map_path() : o.midi_map};
    Session session(so, g.get(), [&](const float *p, int count) {
        if (!running) return eng_set_params_ex(g.get(), p, count);
        ParamBlock &b = j->params.back();
        std::copy(p, p + std::min<int>(count, P_COUNT), b.begin());
        j->params.publish();
    });
    eng_apply_now(g.get()); // the first block already plays the preset, with no glide from the defaults
    if (!session.ir().empty()) load_ir_file(g.get(), session.ir());
    // A second of silence first: the chain's buffers are touched (their pages faulted in) here rather
    // than in the first cycles, which were late on the audio thread without it.
    std::vector<float> silence(VEMO_MAX_BLOCK, 0.0f), sink(2 * VEMO_MAX_BLOCK);
    for (int done = 0; done < j->rate; done += VEMO_MAX_BLOCK)
        eng_process_planar(g.get(), silence.data(), silence.data(), sink.data(), sink.data() + VEMO_MAX_BLOCK,
                           VEMO_MAX_BLOCK);

    for (int c = 0; c < 2; c++) {
        j->in[c] = add_port(client.get(), IN_NAMES[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        j->out[c] = add_port(client.get(), OUT_NAMES[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    }
    j->midi = add_port(client.get(), MIDI_NAME, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    j->midi_in = std::make_unique<JackMidiInput>(client.get());
    Status first{};
    eng_status(g.get(), first.data(), VEMO_STATUS_COUNT);
    j->added_latency.store(static_cast<int>(std::lround(first[VEMO_STATUS_LATENCY])));
    j->period.store(jack_get_buffer_size(client.get()));

    jack_client_t *c = client.get();
    if (jack_set_process_callback(c, on_process, j.get()) || jack_set_sample_rate_callback(c, on_rate, j.get()) ||
        jack_set_buffer_size_callback(c, on_period, j.get()) || jack_set_xrun_callback(c, on_xrun, j.get()) ||
        jack_set_latency_callback(c, on_latency, j.get()))
        throw CliError("the JACK server refused vemo's callbacks");
    jack_on_info_shutdown(c, on_shutdown, j.get());
    running = true;
    if (jack_activate(c) != 0)
        throw CliError("cannot activate the JACK client" + (last_jack_error.empty() ? "" : ": " + last_jack_error));
    if (o.connect) connect_physical(*j);

    const int added = j->added_latency.load();
    console_line("vemo jack: client %s, %d Hz, period %u frames, preset %s%s", jack_get_client_name(c), j->rate,
                 j->period.load(), o.preset.empty() ? "default" : o.preset.c_str(),
                 added ? fmt_text("; the chain adds %d frames of latency", added).c_str() : "");
    console_line("keys: %s", SESSION_KEYS);
    JackHost host(*j, first);
    const auto start = std::chrono::steady_clock::now();
    float s[VEMO_STATUS_COUNT];
    run_console(session, g.get(), host, s, {j->midi_in.get()});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (j->gone.load()) {
        std::fprintf(stderr, "vemo: the JACK server went away%s%s; stopped after %.1f s\n", *j->gone_reason ? ": " : "",
                     j->gone_reason, seconds);
        return EXIT_FAILURE;
    }
    if (const unsigned rate = j->new_rate.load()) {
        std::fprintf(stderr, "vemo: the JACK server changed its rate from %d to %u Hz; the engine cannot follow a "
                     "rate change: start vemo jack again\n", j->rate, rate);
        return EXIT_FAILURE;
    }
    jack_deactivate(c);
    console_line("stopped after %.1f s: %d xruns, %ld MIDI messages", seconds, j->xruns.load(),
                 j->midi_in->read_count());
    return 0;
}
