// vemo: the command-line host of the engine: render files, the demo, parameters, presets, live play.
#include <cmath>
#include <cstdio>

#include <CLI/CLI.hpp>
#include <vemo.h>

#include "batch.h"
#include "cli_error.h"
#include "demo.h"
#ifdef VEMO_HAVE_JACK
#include "jack.h"
#endif
#include "listing.h"
#include "live.h"
#include "render.h"
#include "signals.h"
#include "usage.h"


namespace {

// The options of a player's session that live and jack share: the preset, settings over it, a response.
CLI::Option *add_session_options(CLI::App *cmd, std::string &preset, std::vector<std::string> &sets, std::string &ir)
{
    auto *preset_option =
        cmd->add_option("--preset", preset, "preset name (built-in or user preset) or preset file (JSON)");
    // One value for each --set: CLI11 lets an option bound to a vector take every following word
    // by default, so `--set a=1 IN OUT` would swallow the files.
    cmd->add_option("--set", sets, "NAME=VALUE over every preset; repeatable")->allow_extra_args(false);
    cmd->add_option("--ir", ir, "impulse-response cabinet: a mono or stereo file of at most 1 s, played "
                                "when amp_cab=ir (over a preset's \"ir\")");
    // Handed back so that main can ask count() whether --preset was typed at all; the string alone
    // can't tell `--preset ""` from no option.
    return preset_option;
}

const char *const SESSION_FOOTER =
    "Keys: space on/off, f freeze, t tuner, n/p next/previous preset of the bank, b tap tempo, s save "
    "the settings as a user preset (type a name, Enter; Escape cancels), l learn a MIDI control (move "
    "it, type the parameter or tap, Tab completes, Enter), q quit.\n"
    "Program Change n selects preset n of the bank: the user presets (`vemo presets` numbers them), "
    "then the built-in ones. User presets live in $VEMO_PRESET_DIR, else $XDG_CONFIG_HOME/vemo/presets, "
    "else ~/.config/vemo/presets.";

} // namespace

int main(int argc, char **argv)
{
    install_stop_handlers(); // first thing, so that an early Ctrl-C is never a crash-like death
    CLI::App app{"vemo: real-time stereo multi-effects for guitar.\n"
                 "Try `vemo demo`, then `vemo render IN OUT --preset NAME`."};
    // Exactly one command has to be named; a bare `vemo` ends as a parse error instead of falling
    // through the dispatch below with nothing done.
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "help for every command");
    // The literals around VEMO_PROJECT_VERSION are joined by the preprocessor, so the macro has to
    // be a string literal; the interface number is asked of the linked library at run time.
    app.set_version_flag("--version",
                         "vemo " VEMO_PROJECT_VERSION " (interface " + std::to_string(vemo_version()) + ")",
                         "print the version and exit");
    app.footer(EXIT_CODES_HELP);

    // The parser keeps references to these structs and writes into them during app.parse, so they
    // have to live in main beside app. Whatever the command line leaves out keeps the value it was
    // initialised with.
    RenderOptions ro;
    BatchOptions bo;
    // One list takes both forms of the command, because only --out-dir tells whether the last name
    // is an output or one more input; the dispatch sorts that out after parsing.
    std::vector<std::string> render_files;
    auto *render = app.add_subcommand("render", "process an audio file through the chain into another file, or "
                                                "many files into a folder (--out-dir)");
    render->add_option("FILES", render_files,
                       "IN OUT: the input (WAV, FLAC, AIFF or OGG, mono or stereo) and the output (the extension "
                       "picks the type: .wav .flac .aiff .ogg); IN... with --out-dir: every argument is an input")
        ->required()
        ->type_name("");
    // The pointer is kept because the presence of this option, not its text, picks between the
    // batch and the single render.
    auto *out_dir = render->add_option("--out-dir", bo.out_dir,
                                       "render every input into this folder under its own file name, on several "
                                       "processes; a file that fails is reported and skipped (exit code 1)")
                       ->type_name("DIR");
    // Stored in bo, which only the batch branch passes on, so --jobs without --out-dir is accepted
    // and has no effect.
    render->add_option("--jobs", bo.jobs, "with --out-dir: files rendered at once (default: one per core)")
        ->check(within(1, 1024));
    auto *preset =
        render->add_option("--preset", ro.preset, "preset name (built-in or user preset) or preset file (JSON)");
    render->add_option("--set", ro.sets, "NAME=VALUE after the preset, e.g. dly_type=tape; repeatable")
        ->allow_extra_args(false);
    render->add_option("--block", ro.block, "frames per engine call (default 256)")->check(within(1, 1024));
    render->add_option("--tail", ro.tail, "seconds of tail at most after the input (default 30)")
        ->check(within(0.0, 3600.0));
    render->add_option("--ir", ro.ir, "impulse-response cabinet: a mono or stereo file of at most 1 s, played "
                                      "when amp_cab=ir (over a preset's \"ir\")");
    // The option is kept as well as its value: ro.bits reads 24 both by default and after `--bits
    // 24`, and only count() tells the two apart.
    auto *bits = render->add_option("--bits", ro.bits, "sample format: 16, 24 (default) or 32f")
                     ->check(CLI::IsMember({"16", "24", "32f"}));

    std::string demo_out = "demo.wav";
    auto *demo = app.add_subcommand("demo", "render a built-in riff dry and through several presets");
    demo->add_option("OUT", demo_out, "output file (default demo.wav)");

    bool as_json = false, as_markdown = false;
    auto *params = app.add_subcommand("params", "list every parameter: index, default, range, unit, meaning");
    auto *json_flag = params->add_flag("--json", as_json, "as JSON");
    // Giving both flags is a parse error, so the order in which the dispatch tests them never
    // decides the format.
    params->add_flag("--markdown", as_markdown, "as a markdown table")->excludes(json_flag);

    std::string show_name;
    auto *presets = app.add_subcommand(
        "presets", "list the bank: user presets (marked), then the built-in ones, with their Program Change numbers");
    // A command nested in another: `vemo presets show NAME` marks both show and presets as parsed.
    // The dispatch therefore has to test show before presets, or the list would be printed instead
    // of the preset.
    auto *show = presets->add_subcommand("show", "print a preset with every parameter, as a preset file");
    show->add_option("NAME", show_name, "built-in preset name or preset file")->required();

    // Replaces CLI11's own error text when app.exit reports a failure. Help and version requests
    // also arrive as parse errors but carry exit code 0, and they don't pass through here.
    app.failure_message([](const CLI::App *, const CLI::Error &e) {
        return "vemo: " + std::string(e.what()) + "\n(`vemo --help` lists the commands, `vemo COMMAND --help` their options)\n";
    });
    LiveOptions lo;
    auto *live = app.add_subcommand("live", "play through the chain on ALSA devices, with a status line and keys");
    // A device named on the command line replaces the \"default\" entry of LiveOptions, it isn't
    // added to it; to keep that entry as a fallback it has to be named too, as in `--play hw:1
    // --play default`.
    live->add_option("--play", lo.play, "playback device; repeat to give fallbacks (default: default)")
        ->allow_extra_args(false);
    live->add_option("--capture", lo.capture, "capture device; repeat for fallbacks, none for no input (default: default)")
        ->allow_extra_args(false);
    live->add_option("--buffer", lo.buffer, "playback buffer in frames (default 1024)")->check(within(16, 262144));
    live->add_option("--rate", lo.rate, "engine and capture rate in Hz (default 48000)")
        ->check(within(8000, 192000));
    live->add_option("--block", lo.block, "frames per engine block, at most the buffer (default 256)")
        ->check(within(1, 1024));
    live->add_option("--format", lo.format, "capture sample format: s16 (default), s24, s32, s24_3")
        ->check(CLI::IsMember({"s16", "s24", "s32", "s24_3"}));
    // The same three options as jack, bound to live's own strings; the returned option serves the
    // empty-name check in the dispatch.
    auto *live_preset = add_session_options(live, lo.preset, lo.sets, lo.ir);
    live->add_flag("--verbose", lo.verbose, "let the ALSA library print its own messages");
    live->add_option("--midi", lo.midi,
                     "connect this ALSA sequencer port to vemo's MIDI port at the start (CLIENT:PORT, e.g. 20:0 "
                     "or a client's name; `aconnect -i` lists them); without it any program may connect later; none: "
                     "no MIDI at all")
        ->type_name("CLIENT:PORT");
    live->add_option("--midi-map", lo.midi_map,
                     "MIDI mapping file: Control Change to parameters, read at the start and written by l (learn) "
                     "(default $XDG_CONFIG_HOME/vemo/midi.json, else ~/.config/vemo/midi.json)")
        ->type_name("FILE");
    live->footer(SESSION_FOOTER);
#ifdef VEMO_HAVE_JACK
    // The header, this command and its dispatch branch stand under the same macro and have to stay
    // so: jack, jo and jack_preset don't exist in a build without it.
    JackCommandOptions jo;
    // A flag can only be switched on, so the negative is parsed here and turned into jo.connect
    // just before cmd_jack runs.
    bool no_connect = false;
    auto *jack = app.add_subcommand("jack", "play through the chain as a JACK client, with the status line and keys "
                                            "of live");
    jack->add_option("--name", jo.name, "JACK client name (default vemo)");
    jack->add_flag("--no-connect", no_connect, "leave the ports unconnected (default: to the physical ports)");
    auto *jack_preset = add_session_options(jack, jo.preset, jo.sets, jo.ir);
    jack->add_flag("--verbose", jo.verbose, "let the JACK library print its own messages");
    jack->add_option("--midi-map", jo.midi_map,
                     "MIDI mapping file, as live's (default $XDG_CONFIG_HOME/vemo/midi.json, else "
                     "~/.config/vemo/midi.json); MIDI comes in on the midi_in port")
        ->type_name("FILE");
    jack->footer(SESSION_FOOTER);
#endif

    // Parsing has a try block of its own, since its failures map to other exit codes than those of
    // a running command, and since --help and --version leave app.parse by exception as well.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // An unknown name is the likeliest cause of any failure, and the parser's own message
        // hides it ("IN is required" for `render --frob`).
        const std::string hint = e.get_exit_code() == 0 ? "" : unknown_name_hint(app, argc, argv);
        // The hint is empty for help and version (exit code 0) and when no unknown name was found;
        // those cases go on to the parser's own output.
        if (!hint.empty()) {
            std::fprintf(stderr, "vemo: %s\n", hint.c_str());
            return EXIT_USAGE;
        }
        // Prints the help, the version or the failure message. The code it returns is dropped,
        // because parse_exit_code chooses the status this program ends with.
        app.exit(e);
        return parse_exit_code(e);
    }

    int rc = 0;
    try {
        if (render->parsed()) {
            // Only a typed but empty name is refused, such as an unset shell variable in `--preset
            // "$P"`; leaving the option out is fine.
            if (preset->count() && ro.preset.empty()) throw CliError("--preset: empty name");
            // NaN compares false with both ends of a range, so a check by comparison may let it
            // pass; it is stopped here before any rendering starts.
            if (!std::isfinite(ro.tail)) throw CliError("--tail: not a number of seconds");
            // Has to come before the branch below, as the batch takes over ro in the state it has
            // at that point.
            ro.bits_given = bits->count() > 0;
            if (out_dir->count()) {
                if (bo.out_dir.empty()) throw CliError("--out-dir: empty name");
                bo.inputs = render_files;
                bo.render = ro;
                rc = cmd_render_batch(bo);
            } else {
                // The parser has already ensured at least one name. One name gives the first
                // message, three or more the second.
                if (render_files.size() != 2) {
                    std::fprintf(stderr, "vemo: render: %s\n", render_files.size() < 2
                                     ? "OUT is required (or --out-dir FOLDER for several inputs)"
                                     : "give IN OUT, or several inputs with --out-dir FOLDER");
                    // Returned rather than thrown: a CliError would end in the handler below with
                    // EXIT_USER_ERROR, while a wrong number of names is a usage error.
                    return EXIT_USAGE;
                }
                ro.in = render_files[0];
                ro.out = render_files[1];
                rc = cmd_render(ro);
            }
        }
        else if (demo->parsed()) rc = cmd_demo(demo_out);
        else if (params->parsed())
            rc = cmd_params(as_json ? ParamsFormat::Json : as_markdown ? ParamsFormat::Markdown : ParamsFormat::Text);
        else if (live->parsed()) {
            if (live_preset->count() && lo.preset.empty()) throw CliError("--preset: empty name");
            rc = cmd_live(lo);
        }
#ifdef VEMO_HAVE_JACK
        else if (jack->parsed()) {
            if (jack_preset->count() && jo.preset.empty()) throw CliError("--preset: empty name");
            jo.connect = !no_connect;
            rc = cmd_jack(jo);
        }
#endif
        else if (show->parsed()) rc = cmd_presets_show(show_name);
        else if (presets->parsed()) rc = cmd_presets_list();
    } catch (const CliError &e) {
        std::fprintf(stderr, "vemo: %s\n", e.what());
        // For commands that throw; one that returns a status of its own hands it on through rc
        // instead.
        return EXIT_USER_ERROR;
    } catch (const Interrupted &) {
        std::fprintf(stderr, "vemo: interrupted; no output written\n");
        return EXIT_INTERRUPTED;
    } catch (const std::exception &e) {
        // A failure no check foresaw (a file system error, memory): still a message, never an abort.
        std::fprintf(stderr, "vemo: %s\n", e.what());
        return EXIT_USER_ERROR;
    }
    return rc;
}
