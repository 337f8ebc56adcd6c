// The one error type of the command line: a message for the user, naming the file, key and reason.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct CliError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Warnings gathered while loading, printed by the command that asked.
using Warnings = std::vector<std::string>;

void print_warnings(const Warnings &w);
