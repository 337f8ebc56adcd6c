// alsa-lib's own error lines ("ALSA lib pcm.c:...") kept off the terminal.
#pragma once

// Gives alsa-lib an error handler that drops every message, in this process. The engine loads the
// same library (one instance per process), so its devices print nothing of their own; their errors
// still reach vemo as texts of the engine. False when the library cannot be loaded.
bool quiet_alsa_messages();
