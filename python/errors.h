// The module's exceptions beyond CliError (vemo.Error): an unknown parameter name is also a KeyError.
#pragma once

#include "cli_error.h"

struct UnknownParameter : CliError {
    using CliError::CliError;
};
