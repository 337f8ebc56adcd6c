// A player's session with a running engine, whatever drives its audio (ALSA devices, a JACK server):
// the preset and its switches, the keys, the console's status line and message lines.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bank.h"
#include "midi_map.h"
#include "params.h"
#include "presets.h"
#include "tap.h"

struct SessionOptions {
    std::string preset;             // built-in name or file; empty: the defaults
    std::vector<std::string> sets;  // applied over every preset, also after n and p
    std::string ir;                 // impulse-response file, over the preset's "ir"
    std::string midi_map;           // the MIDI mapping file, read at the start and written by learning; empty: none
};

// One MIDI message as it arrived: status and data bytes, and when (steady clock, seconds).
struct MidiMessage {
    unsigned char bytes[3];
    int size;
    double time_s;
};

// Where MIDI messages come from (the ALSA sequencer, a JACK MIDI port): read on the console's thread.
class MidiSource {
public:
    virtual ~MidiSource() = default;
    // A descriptor that turns readable when messages wait; -1: the console looks every few ms.
    virtual int poll_fd() const { return -1; }
    // The next waiting message; false when none waits.
    virtual bool next(MidiMessage &m) = 0;
};

// Where the session's parameter blocks go: by default straight to the engine (eng_set_params_ex); a
// host whose audio thread must not wait on the engine's lock hands them over its own way.
using ParamSink = std::function<void(const float *params, int count)>;

class Session {
public:
    // Composes the preset (warnings printed) and hands it to the engine, through `sink` if given.
    Session(const SessionOptions &o, Eng *g, ParamSink sink = {});

    const std::string &ir() const { return ir_; }
    const Preset &preset() const { return preset_; }
    bool quit() const { return quit_; }

    // One key of the console; unknown keys are ignored.
    void key(char c);

    // One MIDI message: Program Change selects a preset of the bank, Control Change moves what the
    // mapping file maps it to (or is learned); malformed messages are named on a line; others are ignored.
    void midi(const MidiMessage &m);

    // A tap of the tap tempo at `time_s` (steady clock, seconds): sets dly_time from the second tap on.
    void tap(double time_s);

    const MidiMap &midi_map() const { return map_; }
    const ParamBlock &sent() const { return sent_; } // the block last handed to the engine
    const std::vector<BankEntry> &bank() const { return bank_; }

    // The most important fields first, cut to `width` columns: state and preset, meters (the tuner's
    // reading instead while it runs), then the host's `rest` (load, latency, gaps); then, as far as
    // they fit, the gate's state when it is on and the host's `more` fields.
    std::string status_line(const float *s, int width, const std::string &rest,
                            const std::vector<std::string> &more) const;

private:
    enum class Prompt { None, SaveName, LearnControl, LearnTarget };

    void step_preset(int dir);
    void select_preset(int index);
    void send();
    void prompt_key(char c);
    void prompt_done();
    void start_learn();
    void learned(const std::string &words);
    void save_as(const std::string &name);
    void program_change(int program);
    void control_change(int channel, int cc, int value, double time_s);
    void report_malformed(const std::string &what, double time_s);
    std::string prompt_line() const;

    const SessionOptions &o_;
    ParamSink sink_;
    Preset preset_;
    std::string ir_;  // the response loaded at the start; built-in presets carry none, so n and p keep it
    int index_ = -1;  // position in the bank, -1 for a file or the defaults
    bool on_ = true, freeze_ = false, tuner_ = false, quit_ = false;
    ParamBlock sent_{};
    std::vector<BankEntry> bank_; // user presets, then the built-in ones
    MidiMap map_;
    TapTempo tap_;
    double tap_bpm_ = 0.0; // 0: no tempo tapped for this preset
    float tap_delay_s_ = 0.0f;
    unsigned char cc_last_[16][128] = {}; // each channel's last CC values, for a footswitch's press
    Prompt prompt_ = Prompt::None;
    std::string prompt_text_;
    int learn_cc_ = 0, learn_channel_ = 0;
    std::string malformed_last_; // the last malformed message shown, and when
    double malformed_time_s_ = -1e9;
};

// What a host of the console adds to the session: its events and its status fields.
class ConsoleHost {
public:
    virtual ~ConsoleHost() = default;
    virtual void report_events(const float *s) = 0;                   // as message lines
    virtual std::string rest_fields(const float *s) const = 0;        // " | load 3% | 5.3 ms | xruns 0"
    virtual std::vector<std::string> more_fields(const float *s) const = 0;
    virtual bool ended() const { return false; }                      // the audio has stopped for good
    // The engine's status vector as the console sees it; by default read from the engine itself.
    virtual void read_status(Eng *g, float *s) { eng_status(g, s, VEMO_STATUS_COUNT); }
};

// The keys the console takes, for the start message.
extern const char *const SESSION_KEYS;

// Reads keys and MIDI messages and redraws the status line about ten times a second (a line a
// second without a terminal) until q, SIGINT/SIGTERM or the host's end; leaves the last status read.
void run_console(Session &session, Eng *g, ConsoleHost &host, float status[VEMO_STATUS_COUNT],
                 const std::vector<MidiSource *> &midi = {});

// A message on a line of its own, above the status line when there is a terminal.
void console_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// printf into a string.
std::string fmt_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
