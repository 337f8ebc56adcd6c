/*
 * Walks argv down the CLI11 command tree to word a hint for the first unknown name, and maps parse
 * errors to exit codes. The walk keeps the command reached so far, whose own names are the
 * candidates for did_you_mean. When none is close, the message points to --help or lists the
 * commands.
 */
#include "usage.h"

#include <vector>

#include "suggest.h"

const char *const EXIT_CODES_HELP =
    "Exit codes: 0 success; 1 a mistake to fix in a file, preset, value or device (the message says\n"
    "which); 2 a usage error: unknown command or option, missing argument, malformed value;\n"
    "130 interrupted by Ctrl-C (render and demo; live and jack end with Ctrl-C or q as a success).";

namespace {

// Stops at the root, which has no parent, so the program's name stays out and the root itself
// gives "".
std::string command_path(const CLI::App *app)
{
    std::string path;
    for (const CLI::App *a = app; a && a->get_parent(); a = a->get_parent())
        path = a->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

// CLI11 stores long names without their dashes, so the caller strips "--" from the word and has it
// put back in the hint.
std::vector<std::string> long_names(CLI::App *app)
{
    std::vector<std::string> names;
    for (const CLI::Option *o : app->get_options())
        for (const auto &n : o->get_lnames()) names.push_back(n);
    return names;
}

// The empty filter asks CLI11 for the defined subcommands; without an argument it would return the
// parsed ones.
std::vector<std::string> command_names(CLI::App *app)
{
    std::vector<std::string> names;
    for (const CLI::App *s : app->get_subcommands({})) names.push_back(s->get_name());
    return names;
}

std::string listed(const std::vector<std::string> &names)
{
    std::string s;
    for (const auto &n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

// check_name also honours aliases, which a comparison with get_name would miss.
CLI::App *find_command(CLI::App *app, const std::string &name)
{
    for (CLI::App *s : app->get_subcommands({}))
        if (s->check_name(name)) return s;
    return nullptr;
}

bool has_positionals(CLI::App *app)
{
    for (const CLI::Option *o : app->get_options())
        if (o->get_positional()) return true;
    return false;
}

} // namespace

std::string unknown_name_hint(CLI::App &app, int argc, char **argv)
{
    CLI::App *cur = &app;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--") break; // what follows is positional
        if (arg.size() > 2 && arg.starts_with("--")) {
            const std::string name = arg.substr(0, arg.find('='));
            const CLI::Option *o = cur->get_option_no_throw(name);
            if (!o) {
                const std::string where = cur == &app ? "" : command_path(cur) + " ";
                const std::string hint = did_you_mean(name.substr(2), long_names(cur), "--");
                return (where.empty() ? "" : command_path(cur) + ": ") + "unknown option " + name +
                       (hint.empty() ? " (`vemo " + where + "--help` lists them)" : hint);
            }
            // Equal sizes mean there was no "=value", so a required value is the next argument;
            // unskipped, it could be reported as an unknown command.
            if (name.size() == arg.size() && o->get_items_expected_min() > 0) i++; // its value
            continue;
        }
        if (arg.starts_with("-")) continue; // a short option or a negative number: the parser judges
        if (cur->get_subcommands({}).empty()) continue;
        if (CLI::App *sub = find_command(cur, arg)) {
            cur = sub;
            continue;
        }
        // The word may be a positional argument, so it is not called unknown.
        if (has_positionals(cur)) continue;
        const auto names = command_names(cur);
        const std::string where = cur == &app ? "" : command_path(cur) + " ";
        const std::string hint = did_you_mean(arg, names, where);
        return "unknown command '" + where + arg + "'" +
               (hint.empty() ? "; the commands are " + where + listed(names) : hint);
    }
    return "";
}

int parse_exit_code(const CLI::ParseError &e)
{
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return 0;
    // Text that fails conversion raises a different CLI11 class and so falls through to
    // EXIT_USAGE.
    if (dynamic_cast<const CLI::ValidationError *>(&e)) return EXIT_USER_ERROR;
    return EXIT_USAGE;
}
