// Ctrl-C and termination requests: the handler only sets a flag that the work loops poll.
#pragma once

struct Interrupted {};

void install_stop_handlers();
bool stop_requested();
// Throws Interrupted when a stop was requested.
void check_stop();
