// The command line's usage rules: exit codes, value checks and hints for unknown commands and options.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

constexpr int EXIT_USER_ERROR = 1;   // a file, preset, value or device the user can fix
constexpr int EXIT_USAGE = 2;        // the command line itself: unknown command or option, missing argument
constexpr int EXIT_INTERRUPTED = 130; // Ctrl-C, as a shell reports SIGINT

// The text of `vemo --help`'s footer.
extern const char *const EXIT_CODES_HELP;

// A range check that leaves text that is no number of type T to the option's own conversion, so
// that "--block x" is a usage error (2) and "--block 0" a bad value (1).
template <typename T>
CLI::Validator within(T lo, T hi)
{
    const std::string range = CLI::detail::to_string(lo) + ".." + CLI::detail::to_string(hi);
    return CLI::Validator(
        [lo, hi, range](std::string &text) {
            T v{};
            if (!CLI::detail::lexical_cast(text, v)) return std::string();
            if (v >= lo && v <= hi) return std::string();
            return "value " + text + " is outside " + range;
        },
        "in " + range);
}

// The message for the first command or option in argv that the parser does not know, with the
// closest known names; empty when every name is known.
std::string unknown_name_hint(CLI::App &app, int argc, char **argv);

// The exit code of a parse failure: 0 for help and version, 1 for a value a check refused, 2 otherwise.
int parse_exit_code(const CLI::ParseError &e);
