/*
 * Turns keys and MIDI messages into parameter blocks for a running engine and keeps a status line
 * on the console. run_console waits for input, passes it to the Session, then has the host read
 * the engine's status and prints what status_line makes of it. The Session holds its own copy of
 * the preset beside three switches; send joins the two and gives the result to the sink, so a
 * change to either is not heard until send runs. An open prompt takes the keys before the commands
 * do.
 */
#include "session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <utility>
#include <unistd.h>

#include "ir_file.h"
#include "runner.h"
#include "signals.h"
#include "silent.h"

const char *const SESSION_KEYS = "space on/off, f freeze, t tuner, n/p next/previous preset, b tap tempo, "
                                 "s save preset, l learn a MIDI control, q quit";

namespace {

constexpr int TICK_MS = 100;          // status refresh, about ten times a second
constexpr int PIPE_STATUS_TICKS = 10; // without a terminal, one status line a second
constexpr int MIDI_LOOK_MS = 5;       // how often sources without a descriptor are looked at
constexpr int MIDI_PER_PASS = 256;    // messages taken from a source between looks at the keys
constexpr int DEFAULT_COLUMNS = 80;

// Keys arrive one at a time: no line buffering, no echo. Ctrl-C still raises SIGINT.
class RawTerminal {
public:
    // With VMIN and VTIME at 0, read returns at once with whatever waits. If standard input is no
    // terminal, nothing is changed and active_ stays false, so the destructor restores nothing.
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

// The terminal's width; else COLUMNS; else 80.
int terminal_width()
{
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    const char *columns = std::getenv("COLUMNS");
    const int n = columns ? std::atoi(columns) : 0;
    return n > 0 ? n : DEFAULT_COLUMNS;
}

std::string db(float amplitude)
{
    // Below -99 the number would need six characters; " -inf" keeps the field at the five that
    // "-12.3" fills.
    char buf[16];
    const double d = to_dbfs(amplitude);
    std::snprintf(buf, sizeof buf, d < -99.0 ? " -inf" : "%5.1f", d);
    return buf;
}

// The tuner's reading: the note's name and octave, the cents, and a needle over -50..+50 cents, 10
// cents a step, "|" at the reading and "+" in the middle: "A2  -12.5c [....|+....]".
std::string tuner_field(const float *s)
{
    static const char *const NAMES[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int note = static_cast<int>(s[VEMO_STATUS_TUNER_NOTE]);
    std::string needle(11, '.');
    needle[5] = '+';
    // No note: the dashes are padded so that the needle's bracket stays in the column it has
    // beside a reading.
    if (note < 0) return "--         [" + needle + "]";
    // Note 45 is A2: 45 % 12 = 9 picks A, and 45 / 12 - 1 = 2. At -12.5 cents, lround(-1.25) + 5 =
    // 4 marks the cell left of the middle. The clamp keeps that index within 0..10.
    const float cents = std::clamp(s[VEMO_STATUS_TUNER_CENTS], -50.0f, 50.0f);
    needle[static_cast<size_t>(std::lround(cents / 10.0f) + 5)] = '|';
    return fmt_text("%-3s %+5.1fc [%s]", (std::string(NAMES[note % 12]) + std::to_string(note / 12 - 1)).c_str(),
                    static_cast<double>(cents), needle.c_str());
}

} // namespace

std::string fmt_text(const char *fmt, ...)
{
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

void console_line(const char *fmt, ...)
{
    // Clears the status line, which run_console leaves without a newline; a pipe gets no escape
    // codes.
    std::printf("%s", isatty(STDOUT_FILENO) ? "\r\033[K" : "");
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

// The options are kept by reference, so they must outlive the session; the default sink likewise
// holds the bare engine pointer. Warnings are gathered across the steps and printed together, so
// that repeats collapse.
Session::Session(const SessionOptions &o, Eng *g, ParamSink sink) : o_(o), sink_(std::move(sink))
{
    if (!sink_) sink_ = [g](const float *p, int count) { eng_set_params_ex(g, p, count); };
    Warnings warnings;
    preset_ = compose_preset(o.preset, o.sets, warnings);
    ir_ = o.ir.empty() ? preset_.ir : o.ir;
    warn_silent_stages(preset_.params, warnings);
    if (!ir_.empty()) warn_ir_unheard(preset_.params, ir_, warnings);
    bank_ = preset_bank(user_preset_dir(), warnings);
    if (!o.midi_map.empty()) map_ = load_midi_map(o.midi_map, warnings);
    // The preset's lookup may already have named an unreadable user preset.
    Warnings unique;
    for (const auto &w : warnings)
        if (std::find(unique.begin(), unique.end(), w) == unique.end()) unique.push_back(w);
    print_warnings(unique);
    // Finds the place in the bank from which n and p step: a built-in by its name or a user preset
    // by its file.
    for (size_t i = 0; i < bank_.size() && index_ < 0 && !o.preset.empty(); i++)
        if ((bank_[i].file.empty() && bank_[i].preset.name == o.preset) || bank_[i].file == o.preset)
            index_ = static_cast<int>(i);
    // A user preset's name counts only when no built-in has it; with nothing found the index stays
    // -1.
    if (index_ < 0 && !o.preset.empty() && !find_builtin(o.preset))
        if (const BankEntry *e = find_user_preset(bank_, o.preset)) index_ = static_cast<int>(e - bank_.data());
    // The preset sets the switches just this once; presets chosen later leave them as the player
    // has them.
    on_ = preset_.params[P_ON] > 0.5f;
    freeze_ = preset_.params[P_FREEZE] > 0.5f;
    tuner_ = preset_.params[P_TUNER] > 0.5f;
    sent_ = preset_.params;
    sink_(preset_.params.data(), P_COUNT);
}

void Session::key(char c)
{
    if (prompt_ != Prompt::None) {
        prompt_key(c);
        return;
    }
    // Cases that break share the send below; those that return skip it, and tap() sends for
    // itself.
    switch (c) {
    case ' ': case 'o': on_ = !on_; break;
    case 'f': freeze_ = !freeze_; break;
    case 't': tuner_ = !tuner_; break;
    case 'n': step_preset(+1); break;
    case 'p': step_preset(-1); break;
    // The same clock as a MidiMessage's time_s, so taps by key and by footswitch can be mixed.
    case 'b': tap(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()); return;
    case 's': prompt_ = Prompt::SaveName; prompt_text_.clear(); return;
    case 'l': start_learn(); return;
    case 'q': quit_ = true; return;
    default: return;
    }
    send();
}

void Session::send()
{
    // The switches go into a copy, so preset_ keeps its own values for them.
    ParamBlock p = preset_.params;
    p[P_ON] = on_ ? 1.0f : 0.0f;
    p[P_FREEZE] = freeze_ ? 1.0f : 0.0f;
    p[P_TUNER] = tuner_ ? 1.0f : 0.0f;
    sent_ = p;
    sink_(p.data(), P_COUNT);
}

void Session::step_preset(int dir)
{
    const int n = static_cast<int>(bank_.size());
    // From no position, n starts at the first preset and p at the last. Otherwise the step wraps:
    // with 5 presets, p at 0 gives (0 - 1 + 5) % 5 = 4; without adding n the remainder would be
    // negative.
    select_preset(index_ < 0 ? (dir > 0 ? 0 : n - 1) : (index_ + dir + n) % n);
}

std::string Session::status_line(const float *s, int width, const std::string &rest,
                                 const std::vector<std::string> &more) const
{
    const size_t budget = static_cast<size_t>(std::max(width - 1, 1)); // the last column would wrap
    if (prompt_ != Prompt::None) {
        const std::string prompt = prompt_line();
        // The end of a long entry stays in sight.
        return prompt.size() > budget ? std::string("~").append(prompt, prompt.size() - budget + 1) : prompt;
    }
    const std::string state = std::string(on_ ? "ON" : "off") + (freeze_ ? " FROZEN " : " ");
    const std::string in = db(std::max(s[VEMO_STATUS_IN_PEAK_L], s[VEMO_STATUS_IN_PEAK_R]));
    const std::string out = db(std::max(s[VEMO_STATUS_OUT_PEAK_L], s[VEMO_STATUS_OUT_PEAK_R]));
    std::string meters = tuner_ ? " | " + tuner_field(s) : " | in " + in + " out " + out + " dB";
    std::string name = preset_.name;
    if (!tuner_ && state.size() + name.size() + meters.size() + rest.size() > budget)
        meters.erase(meters.find(" dB"), 3);
    const size_t fixed = state.size() + meters.size() + rest.size();
    // With a budget of 79 and 70 fixed, 8 characters of the name and "~" fill the line. The cut
    // goes no lower than three characters, so on a very narrow terminal the last statement trims
    // the line's end instead.
    if (fixed + name.size() > budget) name = name.substr(0, budget > fixed + 4 ? budget - fixed - 1 : 3) + "~";
    std::string line = state + name + meters + rest;

    std::vector<std::string> fields;
    if (tap_bpm_ > 0.0) fields.push_back(fmt_text("tap %.0f BPM", tap_bpm_));
    if (preset_.params[P_GATE] > 0.5f)
        fields.push_back(s[VEMO_STATUS_GATE_OPEN] > 0.5f
                             ? std::string("gate open")
                             : fmt_text("gate %.0f dB", static_cast<double>(s[VEMO_STATUS_GATE_GR])));
    if (tap_bpm_ > 0.0)
        fields.push_back(fmt_text("delay %.0f ms %s", 1000.0 * static_cast<double>(tap_delay_s_),
                                  tap_division_name(preset_.tap_division)));
    fields.insert(fields.end(), more.begin(), more.end());
    // Stops at the first field that does not fit, even if a later one would, so the order above is
    // the priority. The 3 is the " | " in front.
    for (const auto &field : fields) {
        if (field.empty()) continue;
        if (line.size() + 3 + field.size() > budget) break;
        line += " | " + field;
    }
    return line.size() > budget ? line.substr(0, budget) : line;
}

void run_console(Session &session, Eng *g, ConsoleHost &host, float s[VEMO_STATUS_COUNT],
                 const std::vector<MidiSource *> &midi)
{
    const bool tty_out = isatty(STDOUT_FILENO);
    bool keys_open = true; // until standard input ends
    RawTerminal raw;
    // Sources without a descriptor are looked at every few ms; the status is redrawn once a tick.
    bool unpollable = false;
    std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
    for (MidiSource *m : midi) {
        if (m->poll_fd() >= 0) fds.push_back({m->poll_fd(), POLLIN, 0});
        else unpollable = true;
    }
    // One source without a descriptor shortens the wait for the whole loop, as poll cannot wake
    // for it.
    const int wait_ms = unpollable ? MIDI_LOOK_MS : TICK_MS;
    auto next_draw = std::chrono::steady_clock::now();
    for (int tick = 0; !session.quit() && !stop_requested() && !host.ended();) {
        // poll skips a negative descriptor; an ended input would otherwise report ready at once
        // and the loop would spin.
        fds[0].fd = keys_open ? STDIN_FILENO : -1;
        bool input = false; // a key or a message is shown at once, not at the next tick
        // A signal makes poll return -1, so a stop request reaches the loop's condition without
        // waiting out the timeout.
        if (poll(fds.data(), fds.size(), wait_ms) > 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
            char keys[16];
            const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
            if (n <= 0) keys_open = false;
            for (ssize_t i = 0; i < n; i++) session.key(keys[i]);
            input = n > 0;
        }
        MidiMessage m;
        // A controller that never stops sending still leaves room for the keys and the status line.
        for (MidiSource *source : midi)
            for (int n = 0; n < MIDI_PER_PASS && source->next(m); n++) {
                session.midi(m);
                input = true;
            }
        const auto now = std::chrono::steady_clock::now();
        if (now < next_draw && !input) continue;
        next_draw = now + std::chrono::milliseconds(TICK_MS);
        host.read_status(g, s);
        // Events come before the status line is drawn, since console_line wipes the line it finds
        // there.
        host.report_events(s);
        const std::string status = session.status_line(s, terminal_width(), host.rest_fields(s), host.more_fields(s));
        if (tty_out) {
            std::printf("\r\033[K%s", status.c_str());
            std::fflush(stdout);
        } else if (tick % PIPE_STATUS_TICKS == 0) {
            console_line("%s", status.c_str());
        }
        tick++;
    }
    // The loop can end between redraws, so the caller's array is filled once more.
    host.read_status(g, s);
}
