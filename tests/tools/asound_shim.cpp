// A stand-in "libasound.so.2" for device tests: found first on LD_LIBRARY_PATH, it
// forwards the ten PCM calls the engine uses to the real library (its full path in
// VEMO_REAL_ASOUND) and can inject what no user-space device produces:
//   SHIM_WRITE_FAIL_EVERY=N  every Nth snd_pcm_writei returns -EPIPE (an underrun)
//   SHIM_READ_FAIL_EVERY=N   every Nth snd_pcm_readi returns -EPIPE (an overrun)
//   SHIM_WRITE_ZERO_AFTER=N  every snd_pcm_writei after the Nth accepts 0 frames
// The injected calls do not reach the real library, so no data is lost. Calls are
// counted (shim_count) and may be observed by the test (shim_set_hook) just before
// they are forwarded. Built a second time without snd_pcm_start, it stands for a
// library that lacks one of the engine's symbols.
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define SHIM_API extern "C" __attribute__((visibility("default")))

namespace {

struct Real {
    int (*open)(void **, const char *, int, int);
    int (*setp)(void *, int, int, unsigned, unsigned, int, unsigned);
    int (*getp)(void *, unsigned long *, unsigned long *);
    long (*writei)(void *, const void *, unsigned long);
    long (*readi)(void *, void *, unsigned long);
    int (*recover)(void *, int, int);
    int (*drop)(void *);
    int (*close)(void *);
    int (*start)(void *);
    const char *(*strerror)(int);
};

template <class F>
void bind(void *lib, F &fn, const char *name)
{
    fn = reinterpret_cast<F>(dlsym(lib, name));
    if (!fn) {
        fprintf(stderr, "shim: %s missing in the real library\n", name);
        abort();
    }
}

const Real &real()
{
    static const Real r = [] {
        const char *path = getenv("VEMO_REAL_ASOUND");
        void *lib = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!lib) {
            fprintf(stderr, "shim: cannot open the real library (VEMO_REAL_ASOUND=%s)\n", path ? path : "");
            abort();
        }
        Real x{};
        bind(lib, x.open, "snd_pcm_open");
        bind(lib, x.setp, "snd_pcm_set_params");
        bind(lib, x.getp, "snd_pcm_get_params");
        bind(lib, x.writei, "snd_pcm_writei");
        bind(lib, x.readi, "snd_pcm_readi");
        bind(lib, x.recover, "snd_pcm_recover");
        bind(lib, x.drop, "snd_pcm_drop");
        bind(lib, x.close, "snd_pcm_close");
        bind(lib, x.start, "snd_pcm_start");
        bind(lib, x.strerror, "snd_strerror");
        return x;
    }();
    return r;
}

long env_long(const char *name)
{
    const char *v = getenv(name);
    return v ? atol(v) : 0;
}

enum { C_OPEN_PLAY, C_OPEN_CAP, C_SETP, C_WRITEI, C_READI, C_RECOVER, C_DROP, C_CLOSE, C_START, C_COUNT };
const char *const count_names[C_COUNT] = {"open_play", "open_cap", "setp", "writei", "readi",
                                          "recover",   "drop",     "close", "start"};
std::atomic<long> counts[C_COUNT];

// The stream of each open handle, so that a hook can tell playback from capture.
constexpr int SLOTS = 64;
std::atomic<void *> slot_pcm[SLOTS];
std::atomic<int> slot_stream[SLOTS];

void remember(void *pcm, int stream)
{
    for (int i = 0; i < SLOTS; i++) {
        void *empty = nullptr;
        if (slot_pcm[i].compare_exchange_strong(empty, pcm)) {
            slot_stream[i].store(stream);
            return;
        }
    }
}

int stream_of(void *pcm, bool forget = false)
{
    for (int i = 0; i < SLOTS; i++)
        if (pcm && slot_pcm[i].load() == pcm) {
            const int s = slot_stream[i].load();
            if (forget) slot_pcm[i].store(nullptr);
            return s;
        }
    return -1;
}

using Hook = void (*)(const char *call, int stream);
std::atomic<Hook> hook{nullptr};

long tick(int c, int stream)
{
    if (Hook h = hook.load(std::memory_order_acquire)) h(count_names[c], stream);
    return counts[c].fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// Calls of one kind so far ("open_play", "open_cap", "setp", "writei", ...).
SHIM_API long shim_count(const char *what)
{
    for (int c = 0; c < C_COUNT; c++)
        if (strcmp(what, count_names[c]) == 0) return counts[c].load(std::memory_order_relaxed);
    return -1;
}

// Called on the calling thread before each call, with the call's name and its
// stream (0 playback, 1 capture); null removes it.
SHIM_API void shim_set_hook(Hook h) { hook.store(h, std::memory_order_release); }

SHIM_API int snd_pcm_open(void **pcm, const char *name, int stream, int mode)
{
    tick(stream == 0 ? C_OPEN_PLAY : C_OPEN_CAP, stream);
    const int e = real().open(pcm, name, stream, mode);
    if (e >= 0) remember(*pcm, stream);
    return e;
}

SHIM_API int snd_pcm_set_params(void *pcm, int format, int access, unsigned channels, unsigned rate,
                                int soft_resample, unsigned latency)
{
    tick(C_SETP, stream_of(pcm));
    return real().setp(pcm, format, access, channels, rate, soft_resample, latency);
}

SHIM_API int snd_pcm_get_params(void *pcm, unsigned long *buffer_size, unsigned long *period_size)
{
    return real().getp(pcm, buffer_size, period_size);
}

SHIM_API long snd_pcm_writei(void *pcm, const void *buffer, unsigned long frames)
{
    const long k = tick(C_WRITEI, stream_of(pcm));
    static const long fail_every = env_long("SHIM_WRITE_FAIL_EVERY");
    static const long zero_after = env_long("SHIM_WRITE_ZERO_AFTER");
    if (fail_every > 0 && k % fail_every == 0) return -EPIPE;
    if (zero_after > 0 && k > zero_after) return 0;
    return real().writei(pcm, buffer, frames);
}

SHIM_API long snd_pcm_readi(void *pcm, void *buffer, unsigned long frames)
{
    const long k = tick(C_READI, stream_of(pcm));
    static const long fail_every = env_long("SHIM_READ_FAIL_EVERY");
    if (fail_every > 0 && k % fail_every == 0) return -EPIPE;
    return real().readi(pcm, buffer, frames);
}

SHIM_API int snd_pcm_recover(void *pcm, int err, int silent)
{
    tick(C_RECOVER, stream_of(pcm));
    return real().recover(pcm, err, silent);
}

SHIM_API int snd_pcm_drop(void *pcm)
{
    tick(C_DROP, stream_of(pcm));
    return real().drop(pcm);
}

SHIM_API int snd_pcm_close(void *pcm)
{
    tick(C_CLOSE, stream_of(pcm, true));
    return real().close(pcm);
}

#ifndef SHIM_WITHOUT_START
SHIM_API int snd_pcm_start(void *pcm)
{
    tick(C_START, stream_of(pcm));
    return real().start(pcm);
}
#endif

SHIM_API const char *snd_strerror(int err) { return real().strerror(err); }
