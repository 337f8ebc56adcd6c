// The status vector's entries by name: the VEMO_STATUS_* names in lower case.
#pragma once

#include <span>

struct StatusName {
    const char *name; // "out_peak_l"
    int index;        // VEMO_STATUS_*
};

std::span<const StatusName> status_names();
