#include "alsa_quiet.h"

#include <dlfcn.h>

namespace {

// snd_lib_error_handler_t
using ErrorHandler = void (*)(const char *file, int line, const char *function, int err, const char *fmt, ...);

extern "C" void drop_message(const char *, int, const char *, int, const char *, ...) {}

} // namespace

bool quiet_alsa_messages()
{
    void *lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) lib = dlopen("libasound.so.2", RTLD_NOW);
    if (!lib) return false;
    // The handle stays open: the library must keep the handler for as long as devices run.
    auto set_handler = reinterpret_cast<int (*)(ErrorHandler)>(dlsym(lib, "snd_lib_error_set_handler"));
    return set_handler && set_handler(drop_message) == 0;
}
