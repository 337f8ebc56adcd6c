// "Did you mean": the names closest to a mistyped one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Damerau-Levenshtein distance (adjacent transpositions count one), ignoring case.
int edit_distance(std::string_view a, std::string_view b);

// The candidates closest to `word` (at most two edits, fewer for short words), or else the ones
// it begins; several only when equally close. Empty when nothing is close.
std::vector<std::string> closest_names(std::string_view word, const std::vector<std::string> &candidates);

// "; did you mean X?" or "; did you mean X or Y?", or "" when nothing is close. `shown_as` goes
// before each name in the message ("--" for options, "presets " for a command's subcommands).
std::string did_you_mean(std::string_view word, const std::vector<std::string> &candidates,
                         const std::string &shown_as = "");
