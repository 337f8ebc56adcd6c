// The session's controls beyond single keys: MIDI messages, tap tempo, the save and learn prompts.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "bank.h"
#include "session.h"
#include "suggest.h"

namespace {

constexpr char ESCAPE = 0x1b;
constexpr size_t MAX_ENTRY = 64;            // characters typed at a prompt
constexpr double MALFORMED_REPEAT_S = 1.0;  // the same malformed message is shown at most once a second
constexpr int PRESS = 64;                   // a footswitch's value at and above which it is down
constexpr size_t COMPLETIONS_SHOWN = 12;

std::string trimmed(const std::string &s)
{
    const auto b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

std::vector<std::string> learn_targets()
{
    std::vector<std::string> names{TAP_TARGET};
    for (const Param &p : param_table()) names.push_back(p.name);
    return names;
}

// What is wrong with a message, or "" when it is well formed.
std::string malformed(const MidiMessage &m)
{
    if (m.size < 1 || m.size > 3) return "a message of " + std::to_string(m.size) + " bytes";
    const int status = m.bytes[0];
    if (status < 0x80) return fmt_text("data byte %02x without a status byte", status);
    if (status >= 0xF0) return ""; // system messages: none controls anything here
    const int kind = status & 0xF0;
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
    // messages two.
    const int needed = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
    static const char *const NAMES[] = {"note off", "note on", "key pressure", "control change",
                                        "program change", "channel pressure", "pitch bend"};
    // The name's index is the high nibble less 8: 0x90 gives 9 - 8 = 1, "note on".
    if (m.size - 1 < needed)
        return fmt_text("a %s takes %d data byte%s, got %d", NAMES[(kind >> 4) - 8], needed, needed > 1 ? "s" : "",
                        m.size - 1);
    for (int i = 1; i <= needed; i++)
        if (m.bytes[i] >= 0x80) return fmt_text("data byte %02x above 7f", m.bytes[i]);
    return "";
}

std::string hex_bytes(const MidiMessage &m)
{
    std::string s;
    for (int i = 0; i < std::clamp(m.size, 0, 3); i++) s += fmt_text(i ? " %02x" : "%02x", m.bytes[i]);
    return s;
}

} // namespace

void Session::midi(const MidiMessage &m)
{
    if (m.size >= 1 && m.bytes[0] >= 0xF8) return; // clock and active sensing: real-time bytes, no control
    // Past this check the data bytes used below are 0..127, which control_change relies on when it
    // indexes cc_last_.
    if (const std::string bad = malformed(m); !bad.empty()) {
        report_malformed("MIDI: malformed message [" + hex_bytes(m) + "]: " + bad + "; ignored", m.time_s);
        return;
    }
    // 0xB2 splits into kind 0xB0 and channel 3. Channels count from 1 because 0 in a mapping
    // matches whatever channel arrives.
    const int kind = m.bytes[0] & 0xF0, channel = (m.bytes[0] & 0x0F) + 1;
    if (kind == 0xC0) program_change(m.bytes[1]);
    else if (kind == 0xB0) control_change(channel, m.bytes[1], m.bytes[2], m.time_s);
}

void Session::report_malformed(const std::string &what, double time_s)
{
    // A controller that sends garbage in a stream gets one line a second, not a flood.
    if (what == malformed_last_ && time_s - malformed_time_s_ < MALFORMED_REPEAT_S) return;
    // The time moves on only when a line is shown; were it set for repeats too, a steady stream
    // would stay silent after its first line.
    malformed_last_ = what;
    malformed_time_s_ = time_s;
    console_line("%s", what.c_str());
}

void Session::program_change(int program)
{
    if (program >= static_cast<int>(bank_.size())) {
        console_line("MIDI: program %d: the bank has %zu presets (programs 0..%zu)", program, bank_.size(),
                     bank_.size() - 1);
        return;
    }
    // The program number is the position in the bank, from 0. select_preset changes just the
    // session's copy, so send must follow.
    select_preset(program);
    send();
}

// The caller passes an index inside the bank and sends afterwards. The options' settings are
// applied again because the fresh copy has replaced the block that held them; warnings they raise
// here are not printed.
void Session::select_preset(int index)
{
    index_ = index;
    preset_ = bank_[static_cast<size_t>(index)].preset;
    Warnings warnings;
    for (const auto &s : o_.sets) apply_setting(preset_.params, s, warnings);
    tap_ = TapTempo{}; // a new preset: its own delay time until tapped again
    tap_bpm_ = 0.0;
}

void Session::control_change(int channel, int cc, int value, double time_s)
{
    // While learning waits for a control, the first Control Change names it and moves nothing.
    if (prompt_ == Prompt::LearnControl) {
        learn_cc_ = cc;
        learn_channel_ = channel;
        prompt_ = Prompt::LearnTarget;
        prompt_text_.clear();
        return;
    }
    unsigned char &last = cc_last_[channel - 1][cc];
    // A press is the step from below 64 to 64 or above: the values 0, 127, 127, 0 make one press.
    // The last value is kept per channel, so the same CC on two channels does not mix.
    const bool pressed = value >= PRESS && last < PRESS;
    last = static_cast<unsigned char>(value);
    bool changed = false;
    // One control may move several targets, so the loop goes on after a match and a single send
    // follows it.
    for (const CcMapping &m : map_) {
        if (m.cc != cc || (m.channel != 0 && m.channel != channel)) continue;
        if (m.param < 0) {
            if (pressed) tap(time_s);
            continue;
        }
        if (!m.is_switch) {
            preset_.params[m.param] = cc_value(m, value);
            changed = true;
            continue;
        }
        // These three live in members of their own because send() writes them over the block; a
        // value stored in preset_ would be lost there.
        bool *state = m.param == P_ON ? &on_ : m.param == P_FREEZE ? &freeze_ : m.param == P_TUNER ? &tuner_ : nullptr;
        const bool now_on = state ? *state : preset_.params[m.param] > 0.5f;
        // Momentary follows the pedal and is on while the value is 64 or more. Toggle flips at the
        // press and keeps its state through the release.
        const bool next = m.mode == SwitchMode::Momentary ? value >= PRESS : pressed ? !now_on : now_on;
        if (state) *state = next;
        else preset_.params[m.param] = next ? 1.0f : 0.0f;
        changed = true;
    }
    if (changed) send();
}

void Session::tap(double time_s)
{
    // Works on the preset's own parameters, so a tapped delay time is also there for save_as.
    // Until the taps give a tempo, nothing is sent.
    const TapResult r = tap_tempo(tap_, time_s, preset_.tap_division, preset_.params.data());
    if (!r.tempo) return;
    tap_bpm_ = r.bpm;
    tap_delay_s_ = r.delay_s;
    if (r.limited)
        console_line("tap: %.0f BPM gives a %s beyond dly_time's range; set to %.3f s", r.bpm,
                     tap_division_name(preset_.tap_division), static_cast<double>(r.delay_s));
    send();
}

// Learning has two stages: control_change() notes the control and moves the prompt on to
// LearnTarget, then Enter there leads to learned().
void Session::start_learn()
{
    if (o_.midi_map.empty()) {
        console_line("learn: no MIDI mapping file to write");
        return;
    }
    prompt_ = Prompt::LearnControl;
}

std::string Session::prompt_line() const
{
    switch (prompt_) {
    case Prompt::SaveName: return "save as (Enter saves, Escape cancels): " + prompt_text_ + "_";
    case Prompt::LearnControl: return "learn: move a control on the MIDI controller (Escape cancels)";
    case Prompt::LearnTarget:
        return fmt_text("learn CC %d ch %d for (a parameter or tap; Tab completes, Escape cancels): ", learn_cc_,
                        learn_channel_) + prompt_text_ + "_";
    default: return "";
    }
}

void Session::prompt_key(char c)
{
    if (c == ESCAPE) {
        console_line(prompt_ == Prompt::SaveName ? "save cancelled" : "learn cancelled");
        prompt_ = Prompt::None;
    } else if (c == '\r' || c == '\n') {
        // Closing the prompt is left to save_as and learned, which keep it open after a refused
        // entry. In LearnControl, Enter does nothing.
        prompt_done();
    } else if (c == 0x7f || c == '\b') {
        if (!prompt_text_.empty()) prompt_text_.pop_back();
    } else if (c == '\t' && prompt_ == Prompt::LearnTarget) {
        std::vector<std::string> matches;
        for (const auto &name : learn_targets())
            if (name.starts_with(prompt_text_)) matches.push_back(name);
        if (matches.empty()) return;
        // The longest beginning every match shares; the matches on a line when that adds nothing.
        std::string common = matches[0];
        // Each match shortens the common beginning to what it shares: rev_type and rev_mix leave
        // "rev_".
        for (const auto &name : matches)
            common.resize(std::mismatch(common.begin(), common.end(), name.begin(), name.end()).first - common.begin());
        if (common.size() > prompt_text_.size()) {
            prompt_text_ = common;
        } else {
            // Names are joined with a blank before each, and c_str() + 1 drops the first blank;
            // the return above for no matches keeps this from being empty.
            std::string shown;
            for (size_t i = 0; i < matches.size() && i < COMPLETIONS_SHOWN; i++) shown += " " + matches[i];
            console_line("%s%s", shown.c_str() + 1, matches.size() > COMPLETIONS_SHOWN ? " ..." : "");
        }
    } else if (prompt_ != Prompt::LearnControl && c >= 0x20 && c < 0x7f && prompt_text_.size() < MAX_ENTRY) {
        prompt_text_ += c;
    }
}

void Session::prompt_done()
{
    const std::string entry = trimmed(prompt_text_);
    if (prompt_ == Prompt::SaveName) save_as(entry);
    else if (prompt_ == Prompt::LearnTarget) learned(entry);
}

void Session::save_as(const std::string &name)
{
    // The copy carries the changes made by MIDI and taps, but not the on, freeze and tuner states
    // of the moment. The response in use goes in too, even if it came from the options.
    Preset p = preset_;
    p.name = name;
    p.description = "saved in vemo live from " + preset_.name;
    p.ir = ir_;
    try {
        const std::string dir = user_preset_dir();
        const std::string path = save_user_preset(dir, p);
        Warnings ignored;
        // A new file can shift positions in the bank, so the bank is read again and the index
        // looked up by name.
        bank_ = preset_bank(dir, ignored);
        const BankEntry *e = find_user_preset(bank_, name);
        index_ = e ? static_cast<int>(e - bank_.data()) : -1;
        preset_.name = name;
        console_line("saved %s (program %d)", path.c_str(), index_);
        prompt_ = Prompt::None;
    } catch (const CliError &e) {
        console_line("save: %s; type another name or Escape", e.what()); // the prompt stays
    }
}

void Session::learned(const std::string &entry)
{
    std::istringstream words(entry);
    std::string target, mode_word, extra;
    words >> target >> mode_word >> extra;
    // Refusals are thrown to the catch below, which prints them; prompt_ is still LearnTarget
    // then, so the player can correct the entry.
    try {
        if (target.empty()) throw CliError("type a parameter name or tap");
        if (!extra.empty() || (!mode_word.empty() && mode_word != "toggle" && mode_word != "momentary"))
            throw CliError("after the name only toggle or momentary (for a switch)");
        CcMapping m = full_range_mapping(target, learn_cc_, learn_channel_,
                                         mode_word == "momentary" ? SwitchMode::Momentary : SwitchMode::Toggle);
        if (!mode_word.empty() && (!m.is_switch || m.param < 0))
            throw CliError(m.target + " is not a switch; toggle and momentary are for switches");
        // The control now moves this alone, and the target follows this control alone.
        std::erase_if(map_, [&m](const CcMapping &old) {
            // If CC 20 moved rev_mix and now learns dly_mix, its old mapping goes, and so does
            // another control's mapping to dly_mix.
            return old.target == m.target || (old.cc == m.cc && old.channel == m.channel);
        });
        map_.push_back(m);
        // The mapping is in force from here: if writing the file fails, the error is printed with
        // the prompt closed and the mapping stays for this session.
        prompt_ = Prompt::None;
        // With an error code create_directories does not throw. A bare file name has an empty
        // parent path, and a filesystem_error from that would pass the catch below.
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(o_.midi_map).parent_path(), ec);
        write_file_atomic(o_.midi_map, midi_map_text(map_), true);
        console_line("learned: CC %d on channel %d moves %s; saved in %s", m.cc, m.channel, m.target.c_str(),
                     o_.midi_map.c_str());
    } catch (const CliError &e) {
        console_line("learn: %s", e.what());
    }
}
