/*
 * Prints the parameter table as aligned text, JSON or markdown, and the presets as a list or as
 * one preset's JSON. The text and markdown forms both walk param_table() and share the small
 * formatters for range, default and selector values, so the two agree on these. The preset
 * commands collect warnings while loading and print them before their own output.
 */
#include "listing.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "bank.h"
#include "params.h"
#include "presets.h"

namespace fs = std::filesystem;

namespace {

std::string range(const Param &p) { return value_text(p.lo) + ".." + value_text(p.hi); }

// Numbers the names by their position, the number a selector also takes: values "off" and "on"
// give "0 off, 1 on". Without values the result is empty.
std::string value_list(const Param &p)
{
    std::string s;
    for (size_t v = 0; v < p.values.size(); v++) {
        if (!s.empty()) s += ", ";
        s += std::to_string(v) + " " + p.values[v];
    }
    return s;
}

// Prefers the selector's name for the default; when selector_name gives null, the plain number is
// shown.
std::string default_text(const Param &p)
{
    const char *name = selector_name(p, p.def);
    return name ? name : value_text(p.def);
}

} // namespace

std::string params_markdown()
{
    std::string s = "| # | name | default | range | unit | read as | meaning |\n|---|---|---|---|---|---|---|\n";
    for (const Param &p : param_table()) {
        std::string meaning = p.meaning;
        if (!p.values.empty()) meaning += " (" + value_list(p) + ")";
        s += "| " + std::to_string(p.index) + " | `" + p.name + "` | " + default_text(p) + " | " + range(p) +
             " | " + p.unit + " | " + read_as_name(p.read_as) + " | " + meaning + " |\n";
    }
    return s;
}

int cmd_params(ParamsFormat f)
{
    if (f == ParamsFormat::Markdown) {
        std::fputs(params_markdown().c_str(), stdout);
        return 0;
    }
    if (f == ParamsFormat::Json) {
        // The ordered type keeps keys in the order they were inserted instead of sorting them.
        const nlohmann::ordered_json all = params_json();
        std::printf("%s\n", all.dump(2).c_str());
        return 0;
    }
    // These column widths must match those of the row format below, or the headings shift.
    std::printf("%3s  %-13s %-8s %-14s %-4s %-11s %s\n", "#", "name", "default", "range", "unit", "read as",
                "meaning");
    for (const Param &p : param_table()) {
        std::printf("%3d  %-13s %-8s %-14s %-4s %-11s %s\n", p.index, p.name, default_text(p).c_str(),
                    range(p).c_str(), p.unit, read_as_name(p.read_as), p.meaning);
        // The empty string padded to 44 characters only indents the values line beneath its
        // parameter.
        if (!p.values.empty()) std::printf("%44s values: %s\n", "", value_list(p).c_str());
    }
    std::printf("\nSwitches are on above 0.5. Selectors take a name or a number. Values outside a range are\n"
                "accepted with a warning; the engine clamps what it reads as clamped.\n");
    return 0;
}

int cmd_presets_list()
{
    Warnings warnings;
    const std::string dir = user_preset_dir();
    const std::vector<BankEntry> bank = preset_bank(dir, warnings);
    print_warnings(warnings);
    // The number is the preset's Program Change in vemo live.
    for (size_t i = 0; i < bank.size(); i++) {
        const BankEntry &e = bank[i];
        // An entry without a file gets no tag; otherwise only the last path component is shown, so
        // a path ending in "x.json" gives "[user x.json] ".
        const std::string user = e.file.empty() ? "" : "[user " + fs::path(e.file).filename().string() + "] ";
        std::printf("%-16s %3zu  %s%s\n", e.preset.name.c_str(), i, user.c_str(), e.preset.description.c_str());
    }
    return 0;
}

int cmd_presets_show(const std::string &name_or_file)
{
    Warnings warnings;
    // Resolving comes first, so the JSON shows the preset as loaded rather than the file's own
    // text.
    const Preset p = resolve_preset(name_or_file, warnings);
    print_warnings(warnings);
    std::printf("%s\n", preset_to_json(p).dump(2).c_str());
    return 0;
}
