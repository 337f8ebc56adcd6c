#include "live.h"

#include <chrono>
#include <csignal>
#include <thread>

#include "alsa_quiet.h"
#include "alsa_seq.h"
#include "cli_error.h"
#include "ir_file.h"
#include "runner.h"
#include "session.h"
#include "signals.h"

namespace {

// Entries of the status vector shown here.
enum {
    ST_LOAD = 4, ST_UNDERRUNS = 5, ST_CAP_XRUNS = 6,
    ST_RING_UNDER = 7, ST_FILL = 8, ST_PPM = 9, ST_CAP_OPEN = 10, ST_PLAY_OPEN = 11, ST_CAP_PERIOD = 13,
    ST_PLAY_BUFFER = 14, ST_CAP_RATE = 17, ST_TARGET = 18, ST_CAP_CHANNELS = 20, ST_RING_OVER = 21,
    ST_PLAY_PERIOD = 22, ST_RESETS = 30, ST_CAP_FORMAT = 39,
};

constexpr size_t PLAY_LIST_MAX = 255, CAPTURE_LIST_MAX = 511; // the engine cuts longer lists
constexpr auto DEVICE_WAIT = std::chrono::seconds(3); // for the first open or failure of each list

std::string join_list(const std::vector<std::string> &names, size_t max, const char *option)
{
    std::string list;
    for (const auto &n : names) {
        if (n.empty()) throw CliError(std::string(option) + ": empty device name");
        if (!list.empty()) list += '\n';
        list += n;
    }
    if (list.size() > max)
        throw CliError(std::string(option) + ": the device list is " + std::to_string(list.size()) +
                       " characters long; the engine takes at most " + std::to_string(max));
    return list;
}

int count(const float *s, int entry) { return static_cast<int>(s[entry]); }

// Device underruns, capture xruns and the ring's under- and overflows: every gap in the sound.
int xruns(const float *s)
{
    return count(s, ST_UNDERRUNS) + count(s, ST_CAP_XRUNS) + count(s, ST_RING_UNDER) + count(s, ST_RING_OVER);
}

// What a note waits from the input jack to the output: the playback buffer at the engine rate, and
// with capture the ring's target fill and one capture period at the capture rate. Negative until
// the devices it needs are open.
double latency_ms(const float *s, int rate, bool capture)
{
    if (s[ST_PLAY_OPEN] < 0.5f || (capture && s[ST_CAP_OPEN] < 0.5f)) return -1.0;
    double seconds = s[ST_PLAY_BUFFER] / rate;
    if (capture) seconds += (s[ST_TARGET] + s[ST_CAP_PERIOD]) / (s[ST_CAP_RATE] > 0.0f ? s[ST_CAP_RATE] : rate);
    return 1000.0 * seconds;
}

const char *format_name(int code)
{
    switch (code) {
    case 2: return "s16";
    case 6: return "s24";
    case 10: return "s32";
    case 32: return "s24_3";
    }
    return "?";
}

// What the ALSA devices add to the session's console: their events and status fields.
class LiveHost : public ConsoleHost {
public:
    LiveHost(const LiveOptions &o, Eng *g, bool capture) : o_(o), g_(g), capture_(capture) {}

    // Device events as lines of their own: a device opened, or a new error text.
    void report_events(const float *s) override
    {
        const bool play_open = s[ST_PLAY_OPEN] > 0.5f, cap_open = s[ST_CAP_OPEN] > 0.5f;
        if (play_open && !play_open_)
            console_line("playback: %s, buffer %d, period %d frames", eng_device(g_), static_cast<int>(s[ST_PLAY_BUFFER]),
                         static_cast<int>(s[ST_PLAY_PERIOD]));
        if (cap_open && !cap_open_)
            console_line("capture: %s, %d Hz, %d ch, %s, period %d frames", eng_cap_device(g_),
                         static_cast<int>(s[ST_CAP_RATE]), static_cast<int>(s[ST_CAP_CHANNELS]),
                         format_name(static_cast<int>(s[ST_CAP_FORMAT])), static_cast<int>(s[ST_CAP_PERIOD]));
        play_open_ = play_open;
        cap_open_ = cap_open;
        report_error("playback", eng_error(g_), play_err_);
        report_error("capture", eng_cap_error(g_), cap_err_);
        const double ms = latency_ms(s, o_.rate, capture_);
        const std::string latency =
            ms < 0.0 ? ""
            : capture_ ? fmt_text("latency %.1f ms: playback buffer %d + ring target %d + capture period %d frames",
                                ms, count(s, ST_PLAY_BUFFER), count(s, ST_TARGET), count(s, ST_CAP_PERIOD))
                       : fmt_text("latency %.1f ms: playback buffer %d frames (no capture)", ms,
                                count(s, ST_PLAY_BUFFER));
        if (!latency.empty() && latency != latency_) console_line("%s", latency.c_str());
        latency_ = latency.empty() ? latency_ : latency;
    }

    // Load, latency and the gaps.
    std::string rest_fields(const float *s) const override
    {
        const double ms = latency_ms(s, o_.rate, capture_);
        return fmt_text(" | load %2.0f%% | %s | xruns %d", 100.0f * s[ST_LOAD],
                        ms < 0.0 ? "- ms" : fmt_text("%.1f ms", ms).c_str(), xruns(s));
    }

    // The gaps' breakdown, the ring and the devices.
    std::vector<std::string> more_fields(const float *s) const override
    {
        return {
            fmt_text("resets %d", count(s, ST_RESETS)),
            fmt_text("underruns %d, cap xruns %d, ring under %d over %d", count(s, ST_UNDERRUNS),
                     count(s, ST_CAP_XRUNS), count(s, ST_RING_UNDER), count(s, ST_RING_OVER)),
            fmt_text("ring %.0f/%.0f %+.0f ppm", s[ST_FILL], s[ST_TARGET], s[ST_PPM]),
            std::string("play ") + (play_open_ ? eng_device(g_) : "-"),
            std::string("cap ") + (cap_open_ ? eng_cap_device(g_) : "-"),
        };
    }

private:
    void report_error(const char *what, const char *text, std::string &last)
    {
        if (last == text) return;
        last = text;
        if (!last.empty()) console_line("%s error: %s", what, last.c_str());
    }

    const LiveOptions &o_;
    Eng *g_;
    bool capture_;
    bool play_open_ = false, cap_open_ = false;
    std::string play_err_, cap_err_;
    std::string latency_; // the last latency line shown
};

std::string shown_list(const std::vector<std::string> &names)
{
    std::string out;
    for (const auto &n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// True when a device error ("name: reason", "name fmt ...: reason") is about the list's last name.
bool about_last(const std::string &error, const std::vector<std::string> &names)
{
    if (names.empty()) return true;
    const std::string &last = names.back();
    return error.size() > last.size() && error.compare(0, last.size(), last) == 0 &&
           (error[last.size()] == ':' || error[last.size()] == ' ');
}

// Waits until each list has opened a device or failed on every name in it. A list that opens
// nothing at the start ends vemo with the device's own reason; later failures are retried by the
// engine and shown on the status line.
void check_devices_open(Eng *g, const LiveOptions &o, bool capture)
{
    const auto end = std::chrono::steady_clock::now() + DEVICE_WAIT;
    float s[VEMO_STATUS_COUNT];
    for (;;) {
        eng_status(g, s, VEMO_STATUS_COUNT);
        const bool play_open = s[ST_PLAY_OPEN] > 0.5f, cap_open = s[ST_CAP_OPEN] > 0.5f;
        const bool late = std::chrono::steady_clock::now() > end;
        // Until the deadline, only an error about the last name ends a pass over the list: an
        // earlier name's error is followed by the next name's try.
        const bool play_failed = !play_open && *eng_error(g) && (late || about_last(eng_error(g), o.play));
        if (play_failed)
            throw CliError("no playback device opened (tried " + shown_list(o.play) + "): " + eng_error(g));
        // The playback list is settled first: a capture list that fails sooner waits for its verdict.
        const bool play_pending = !play_open && !late;
        if (capture && !play_pending && !cap_open && *eng_cap_error(g) &&
            (late || about_last(eng_cap_error(g), o.capture)))
            throw CliError("no capture device opened (tried " + shown_list(o.capture) + "): " + eng_cap_error(g) +
                           "; --capture none plays without one");
        if ((play_open && (cap_open || !capture)) || late || stop_requested()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

int capture_format_code(const std::string &name)
{
    if (name == "s16") return 2;
    if (name == "s24") return 6;
    if (name == "s32") return 10;
    if (name == "s24_3") return 32;
    throw CliError("--format '" + name + "': expected s16, s24, s32 or s24_3");
}

int cmd_live(const LiveOptions &o)
{
    const std::string play = join_list(o.play, PLAY_LIST_MAX, "--play");
    const bool no_capture = o.capture.size() == 1 && o.capture[0] == "none";
    const std::string capture = no_capture ? "" : join_list(o.capture, CAPTURE_LIST_MAX, "--capture");
    const int format = capture_format_code(o.format);

    EngPtr g(eng_create(o.rate, o.block));
    if (!g) throw CliError("the engine cannot run at " + std::to_string(o.rate) + " Hz with blocks of " +
                           std::to_string(o.block) + " frames");
    if (o.block > o.buffer)
        print_warnings({"--block " + std::to_string(o.block) + " is larger than --buffer " + std::to_string(o.buffer) +
                        ": the block should be at most the buffer; each block then waits for room in the "
                        "device and the latency grows"});
    const SessionOptions so{o.preset, o.sets, o.ir, o.midi_map.empty() ? default_midi_map_path() : o.midi_map};
    Session session(so, g.get());

    eng_apply_now(g.get()); // the first block already plays the preset, with no glide from the defaults
    if (!session.ir().empty()) load_ir_file(g.get(), session.ir());
    eng_cap_format(g.get(), format, o.rate);
    // A device behind a pipe may close it; the write then fails and is retried instead of ending vemo.
    std::signal(SIGPIPE, SIG_IGN);
    if (!o.verbose) quiet_alsa_messages();
    // MIDI is a convenience unless a connection was asked for: without a sequencer vemo plays on.
    const bool midi_wanted = o.midi != "none";
    std::string midi_error;
    const std::unique_ptr<MidiSource> midi = midi_wanted ? open_alsa_seq(o.midi, midi_error) : nullptr;
    if (!midi && midi_wanted && !o.midi.empty()) throw CliError("MIDI: " + midi_error);
    if (!midi && midi_wanted) console_line("MIDI: %s; playing on without MIDI", midi_error.c_str());
    if (midi) console_line("MIDI map: %s (%zu controls)", so.midi_map.c_str(), session.midi_map().size());
    if (!eng_start(g.get(), play.c_str(), no_capture ? nullptr : capture.c_str(), o.buffer))
        throw CliError("cannot start device mode: the ALSA library (libasound.so.2) cannot be loaded "
                       "(Debian package libasound2)");
    check_devices_open(g.get(), o, !no_capture);

    console_line("vemo live: %d Hz, block %d, buffer %d frames, preset %s", o.rate, o.block, o.buffer,
                 o.preset.empty() ? "default" : o.preset.c_str());
    console_line("keys: %s", SESSION_KEYS);
    LiveHost host(o, g.get(), !no_capture);
    const auto start = std::chrono::steady_clock::now();
    float s[VEMO_STATUS_COUNT];
    std::vector<MidiSource *> sources;
    if (midi) sources.push_back(midi.get());
    run_console(session, g.get(), host, s, sources);
    // A device stuck in a write could hold up the stop below: a second Ctrl-C then ends vemo at once.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    console_line("stopped after %.1f s: %d xruns (%d playback underruns, %d capture xruns, %d ring underflows, "
                 "%d ring overflows), %d non-finite resets",
                 seconds, xruns(s), count(s, ST_UNDERRUNS), count(s, ST_CAP_XRUNS), count(s, ST_RING_UNDER),
                 count(s, ST_RING_OVER), count(s, ST_RESETS));
    return 0;
}
