// A player's session with a running engine, whatever drives its audio (ALSA devices, a JACK server):
// the preset and its switches, the keys, the console's status line and message lines.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "params.h"
#include "presets.h"

struct SessionOptions {
    std::string preset;             // built-in name or file; empty: the defaults
    std::vector<std::string> sets;  // applied over every preset, also after n and p
    std::string ir;                 // impulse-response file, over the preset's "ir"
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

    // One MIDI message; those the session has no use for are ignored.
    void midi(const MidiMessage &m);

    // The most important fields first, cut to `width` columns: state and preset, meters (the tuner's
    // reading instead while it runs), then the host's `rest` (load, latency, gaps); then, as far as
    // they fit, the gate's state when it is on and the host's `more` fields.
    std::string status_line(const float *s, int width, const std::string &rest,
                            const std::vector<std::string> &more) const;

private:
    void step_preset(int dir);
    void send();

    const SessionOptions &o_;
    ParamSink sink_;
    Preset preset_;
    std::string ir_;  // the response loaded at the start; built-in presets carry none, so n and p keep it
    int index_ = -1;  // position among the built-in presets, -1 for a file or the defaults
    bool on_ = true, freeze_ = false, tuner_ = false, quit_ = false;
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
