#include "io/alsa.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

Alsa A;

namespace {

std::once_flag load_once;
std::atomic<int> done{0};  // 0 not tried, 1 loaded, -1 failed for good

template <class F>
bool resolve(void *lib, F &fn, const char *name)
{
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

void load()
{
    void *lib = dlopen("libasound.so.2", RTLD_NOW);  // never closed
    bool ok = lib != nullptr;
    if (ok) {
        ok = resolve(lib, A.open, "snd_pcm_open") & resolve(lib, A.setp, "snd_pcm_set_params") &
             resolve(lib, A.getp, "snd_pcm_get_params") & resolve(lib, A.writei, "snd_pcm_writei") &
             resolve(lib, A.readi, "snd_pcm_readi") & resolve(lib, A.recover, "snd_pcm_recover") &
             resolve(lib, A.drop, "snd_pcm_drop") & resolve(lib, A.close, "snd_pcm_close") &
             resolve(lib, A.start, "snd_pcm_start") & resolve(lib, A.strerror, "snd_strerror");
    }
    done.store(ok ? 1 : -1, std::memory_order_release);
}

}  // namespace

int alsa_load()
{
    std::call_once(load_once, load);
    return done.load(std::memory_order_acquire) == 1;
}
