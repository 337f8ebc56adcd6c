// The user's preset folder and the bank a player steps through: user presets, then the built-in ones.
#pragma once

#include <string>
#include <vector>

#include "presets.h"

// $VEMO_PRESET_DIR, else $XDG_CONFIG_HOME/vemo/presets, else $HOME/.config/vemo/presets.
std::string user_preset_dir();

struct BankEntry {
    Preset preset;
    std::string file; // the user preset's file; empty for a built-in
};

// Every *.json file of the folder in file-name order (a number prefix, "03-lead.json", sets the
// order). A file that does not load is named with its reason in `warnings` and skipped; a missing
// folder is an empty list.
std::vector<BankEntry> load_user_presets(const std::string &dir, Warnings &warnings);

// The user presets, then the built-in ones: Program Change n selects entry n.
std::vector<BankEntry> preset_bank(const std::string &dir, Warnings &warnings);

// The user preset of that name (its "name", or its file name without the number prefix and
// ".json"), or nullptr.
const BankEntry *find_user_preset(const std::vector<BankEntry> &users, const std::string &name);

// Checks a name for a new preset: letters, digits, space, '-', '_' and '.', not first; at most 64
// characters; not a built-in name and not a user preset's. Throws CliError saying why.
void check_new_preset_name(const std::string &name, const std::vector<BankEntry> &users);

// Writes `p` as a new file of the folder, "NN-name.json" with NN one past the highest number there,
// through a temporary file renamed into place without replacing anything. Returns the file's path.
// Throws CliError (nothing left behind) when the name is taken or the write fails.
std::string save_user_preset(const std::string &dir, const Preset &p);

// Writes `text` to `path` through a temporary file in the same folder and a rename: readers see the
// old file or the new one, never a part. With `replace` false an existing file is refused (CliError).
void write_file_atomic(const std::string &path, const std::string &text, bool replace);
