#include "live.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "alsa_quiet.h"
#include "cli_error.h"
#include "ir_file.h"
#include "presets.h"
#include "runner.h"
#include "signals.h"
#include "silent.h"

namespace {

// Entries of the status vector shown here.
enum {
    ST_IN_L = 0, ST_IN_R = 1, ST_OUT_L = 2, ST_OUT_R = 3, ST_LOAD = 4, ST_UNDERRUNS = 5, ST_CAP_XRUNS = 6,
    ST_RING_UNDER = 7, ST_FILL = 8, ST_PPM = 9, ST_CAP_OPEN = 10, ST_PLAY_OPEN = 11, ST_CAP_PERIOD = 13,
    ST_PLAY_BUFFER = 14, ST_CAP_RATE = 17, ST_TARGET = 18, ST_CAP_CHANNELS = 20, ST_RING_OVER = 21,
    ST_PLAY_PERIOD = 22, ST_RESETS = 30, ST_CAP_FORMAT = 39, ST_GATE_OPEN = VEMO_STATUS_GATE_OPEN,
    ST_GATE_GR = VEMO_STATUS_GATE_GR, ST_TUNER_NOTE = VEMO_STATUS_TUNER_NOTE, ST_TUNER_CENTS = VEMO_STATUS_TUNER_CENTS,
};

constexpr int TICK_MS = 100;        // status refresh, about ten times a second
constexpr int PIPE_STATUS_TICKS = 10; // without a terminal, one status line a second
constexpr size_t PLAY_LIST_MAX = 255, CAPTURE_LIST_MAX = 511; // the engine cuts longer lists
constexpr auto DEVICE_WAIT = std::chrono::seconds(3); // for the first open or failure of each list
constexpr int DEFAULT_COLUMNS = 80;

// Keys arrive one at a time: no line buffering, no echo. Ctrl-C still raises SIGINT.
class RawTerminal {
public:
    RawTerminal()
    {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawTerminal()
    {
        if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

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

std::string db(float amplitude)
{
    char buf[16];
    const double d = to_dbfs(amplitude);
    std::snprintf(buf, sizeof buf, d < -99.0 ? " -inf" : "%5.1f", d);
    return buf;
}

std::string fmt_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string fmt_text(const char *fmt, ...)
{
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

int count(const float *s, int entry) { return static_cast<int>(s[entry]); }

// The tuner's reading: the note's name and octave, the cents, and a needle over -50..+50 cents, 10
// cents a step, "|" at the reading and "+" in the middle: "A2  -12.5c [....|+....]".
std::string tuner_field(const float *s)
{
    static const char *const NAMES[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int note = count(s, ST_TUNER_NOTE);
    std::string needle(11, '.');
    needle[5] = '+';
    if (note < 0) return "--         [" + needle + "]";
    const float cents = std::clamp(s[ST_TUNER_CENTS], -50.0f, 50.0f);
    needle[static_cast<size_t>(std::lround(cents / 10.0f) + 5)] = '|';
    return fmt_text("%-3s %+5.1fc [%s]", (std::string(NAMES[note % 12]) + std::to_string(note / 12 - 1)).c_str(),
                    static_cast<double>(cents), needle.c_str());
}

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

// The live session: engine, preset cycling, key handling, status and device messages.
class Session {
public:
    Session(const LiveOptions &o, Eng *g, bool capture) : o_(o), g_(g), capture_(capture)
    {
        Warnings warnings;
        preset_ = compose_preset(o.preset, o.sets, warnings);
        ir_ = o.ir.empty() ? preset_.ir : o.ir;
        warn_silent_stages(preset_.params, warnings);
        if (!ir_.empty()) warn_ir_unheard(preset_.params, ir_, warnings);
        print_warnings(warnings);
        const auto builtins = builtin_presets();
        for (size_t i = 0; i < builtins.size(); i++)
            if (!o.preset.empty() && builtins[i].name == o.preset) index_ = static_cast<int>(i);
        on_ = preset_.params[P_ON] > 0.5f;
        freeze_ = preset_.params[P_FREEZE] > 0.5f;
        tuner_ = preset_.params[P_TUNER] > 0.5f;
        eng_set_params_ex(g_, preset_.params.data(), P_COUNT);
    }

    const std::string &ir() const { return ir_; }

    void key(char c)
    {
        switch (c) {
        case ' ': case 'o': on_ = !on_; break;
        case 'f': freeze_ = !freeze_; break;
        case 't': tuner_ = !tuner_; break;
        case 'n': step_preset(+1); break;
        case 'p': step_preset(-1); break;
        case 'q': quit_ = true; return;
        default: return;
        }
        ParamBlock p = preset_.params;
        p[P_ON] = on_ ? 1.0f : 0.0f;
        p[P_FREEZE] = freeze_ ? 1.0f : 0.0f;
        p[P_TUNER] = tuner_ ? 1.0f : 0.0f;
        eng_set_params_ex(g_, p.data(), P_COUNT);
    }

    bool quit() const { return quit_; }

    // Device events as lines of their own: a device opened, or a new error text.
    void report_events(const float *s)
    {
        const bool play_open = s[ST_PLAY_OPEN] > 0.5f, cap_open = s[ST_CAP_OPEN] > 0.5f;
        if (play_open && !play_open_)
            line("playback: %s, buffer %d, period %d frames", eng_device(g_), static_cast<int>(s[ST_PLAY_BUFFER]),
                 static_cast<int>(s[ST_PLAY_PERIOD]));
        if (cap_open && !cap_open_)
            line("capture: %s, %d Hz, %d ch, %s, period %d frames", eng_cap_device(g_),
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
        if (!latency.empty() && latency != latency_) line("%s", latency.c_str());
        latency_ = latency.empty() ? latency_ : latency;
    }

    // The most important fields first, cut to `width` columns: state and preset, meters (the tuner's
    // reading instead while it runs), load, latency and the gaps; then, as far as they fit, the
    // gate's state when it is on, and their breakdown, the ring and the devices.
    std::string status_line(const float *s, int width) const
    {
        const size_t budget = static_cast<size_t>(std::max(width - 1, 1)); // the last column would wrap
        const std::string state = std::string(on_ ? "ON" : "off") + (freeze_ ? " FROZEN " : " ");
        const std::string in = db(std::max(s[ST_IN_L], s[ST_IN_R])), out = db(std::max(s[ST_OUT_L], s[ST_OUT_R]));
        const double ms = latency_ms(s, o_.rate, capture_);
        const std::string rest = fmt_text(" | load %2.0f%% | %s | xruns %d", 100.0f * s[ST_LOAD],
                                          ms < 0.0 ? "- ms" : fmt_text("%.1f ms", ms).c_str(), xruns(s));
        std::string meters = tuner_ ? " | " + tuner_field(s) : " | in " + in + " out " + out + " dB";
        std::string name = preset_.name;
        if (!tuner_ && state.size() + name.size() + meters.size() + rest.size() > budget)
            meters.erase(meters.find(" dB"), 3);
        const size_t fixed = state.size() + meters.size() + rest.size();
        if (fixed + name.size() > budget) name = name.substr(0, budget > fixed + 4 ? budget - fixed - 1 : 3) + "~";
        std::string line = state + name + meters + rest;

        const bool gate = preset_.params[P_GATE] > 0.5f;
        const std::string more[] = {
            !gate                      ? std::string()
            : s[ST_GATE_OPEN] > 0.5f ? std::string("gate open")
                                       : fmt_text("gate %.0f dB", static_cast<double>(s[ST_GATE_GR])),
            fmt_text("resets %d", count(s, ST_RESETS)),
            fmt_text("underruns %d, cap xruns %d, ring under %d over %d", count(s, ST_UNDERRUNS),
                   count(s, ST_CAP_XRUNS), count(s, ST_RING_UNDER), count(s, ST_RING_OVER)),
            fmt_text("ring %.0f/%.0f %+.0f ppm", s[ST_FILL], s[ST_TARGET], s[ST_PPM]),
            std::string("play ") + (play_open_ ? eng_device(g_) : "-"),
            std::string("cap ") + (cap_open_ ? eng_cap_device(g_) : "-"),
        };
        for (const auto &field : more) {
            if (field.empty()) continue;
            if (line.size() + 3 + field.size() > budget) break;
            line += " | " + field;
        }
        return line.size() > budget ? line.substr(0, budget) : line;
    }

    // A message on a line of its own, above the status line when there is a terminal.
    void line(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        std::printf("%s", isatty(STDOUT_FILENO) ? "\r\033[K" : "");
        va_list args;
        va_start(args, fmt);
        std::vprintf(fmt, args);
        va_end(args);
        std::printf("\n");
        std::fflush(stdout);
    }

private:
    void step_preset(int dir)
    {
        const auto builtins = builtin_presets();
        const int n = static_cast<int>(builtins.size());
        index_ = index_ < 0 ? (dir > 0 ? 0 : n - 1) : (index_ + dir + n) % n;
        preset_ = builtins[index_];
        Warnings warnings;
        for (const auto &s : o_.sets) apply_setting(preset_.params, s, warnings);
    }

    void report_error(const char *what, const char *text, std::string &last)
    {
        if (last == text) return;
        last = text;
        if (!last.empty()) line("%s error: %s", what, last.c_str());
    }

    const LiveOptions &o_;
    Eng *g_;
    bool capture_;
    Preset preset_;
    std::string ir_;  // the response loaded at the start; built-in presets carry none, so n and p keep it
    int index_ = -1; // position among the built-in presets, -1 for a file or the defaults
    bool on_ = true, freeze_ = false, tuner_ = false, quit_ = false;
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

// The terminal's width; else COLUMNS; else 80.
int terminal_width()
{
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    const char *columns = std::getenv("COLUMNS");
    const int n = columns ? std::atoi(columns) : 0;
    return n > 0 ? n : DEFAULT_COLUMNS;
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
    Session session(o, g.get(), !no_capture);
    eng_apply_now(g.get()); // the first block already plays the preset, with no glide from the defaults
    if (!session.ir().empty()) load_ir_file(g.get(), session.ir());
    eng_cap_format(g.get(), format, o.rate);
    // A device behind a pipe may close it; the write then fails and is retried instead of ending vemo.
    std::signal(SIGPIPE, SIG_IGN);
    if (!o.verbose) quiet_alsa_messages();
    if (!eng_start(g.get(), play.c_str(), no_capture ? nullptr : capture.c_str(), o.buffer))
        throw CliError("cannot start device mode: the ALSA library (libasound.so.2) cannot be loaded "
                       "(Debian package libasound2)");
    check_devices_open(g.get(), o, !no_capture);

    const bool tty_out = isatty(STDOUT_FILENO);
    bool keys_open = true; // until standard input ends
    session.line("vemo live: %d Hz, block %d, buffer %d frames, preset %s", o.rate, o.block, o.buffer,
                 o.preset.empty() ? "default" : o.preset.c_str());
    session.line("keys: space on/off, f freeze, t tuner, n/p next/previous preset, q quit");
    RawTerminal raw;
    const auto start = std::chrono::steady_clock::now();
    float s[VEMO_STATUS_COUNT];
    for (int tick = 0; !session.quit() && !stop_requested(); tick++) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, keys_open ? 1 : 0, TICK_MS) > 0) {
            char keys[16];
            const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
            if (n <= 0) keys_open = false;
            for (ssize_t i = 0; i < n; i++) session.key(keys[i]);
        }
        eng_status(g.get(), s, VEMO_STATUS_COUNT);
        session.report_events(s);
        const std::string status = session.status_line(s, terminal_width());
        if (tty_out) {
            std::printf("\r\033[K%s", status.c_str());
            std::fflush(stdout);
        } else if (tick % PIPE_STATUS_TICKS == 0) {
            session.line("%s", status.c_str());
        }
    }
    // A device stuck in a write could hold up the stop below: a second Ctrl-C then ends vemo at once.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    eng_status(g.get(), s, VEMO_STATUS_COUNT);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    session.line("stopped after %.1f s: %d xruns (%d playback underruns, %d capture xruns, %d ring underflows, "
                 "%d ring overflows), %d non-finite resets",
                 seconds, xruns(s), count(s, ST_UNDERRUNS), count(s, ST_CAP_XRUNS), count(s, ST_RING_UNDER),
                 count(s, ST_RING_OVER), count(s, ST_RESETS));
    return 0;
}
