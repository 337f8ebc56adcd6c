/*
 * Fills the process-wide table A with function pointers looked up in libasound at run time, so
 * alsa_load has to return 1 before anything calls through A.
 */
#include "io/alsa.h"

#include <dlfcn.h>

Alsa A;

namespace {

template <class F>
bool resolve(void *lib, F &fn, const char *name)
{
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

// 1 loaded, -1 failed for good.
int load()
{
    void *lib = dlopen("libasound.so.2", RTLD_NOW);  // never closed
    if (!lib) return -1;
    // The non-short-circuit & runs each lookup even after one has failed; a single missing symbol
    // still makes ok false and the result -1.
    const bool ok = resolve(lib, A.open, "snd_pcm_open") & resolve(lib, A.setp, "snd_pcm_set_params") &
                    resolve(lib, A.getp, "snd_pcm_get_params") & resolve(lib, A.writei, "snd_pcm_writei") &
                    resolve(lib, A.readi, "snd_pcm_readi") & resolve(lib, A.recover, "snd_pcm_recover") &
                    resolve(lib, A.drop, "snd_pcm_drop") & resolve(lib, A.close, "snd_pcm_close") &
                    resolve(lib, A.start, "snd_pcm_start") & resolve(lib, A.strerror, "snd_strerror");
    return ok ? 1 : -1;
}

}  // namespace

int alsa_load()
{
    static const int done = load();  // once per process; concurrent first calls wait for it
    return done == 1;
}
