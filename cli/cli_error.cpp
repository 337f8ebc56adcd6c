/*
 * Prints each gathered warning to stderr on its own line, in order.
 */
#include "cli_error.h"

#include <cstdio>

void print_warnings(const Warnings &w)
{
    for (const auto &s : w) std::fprintf(stderr, "vemo: warning: %s\n", s.c_str());
}
