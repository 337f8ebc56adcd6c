// The ALSA library, loaded at run time: one process-wide table of the ten PCM entry
// points the device threads use. Nothing links against libasound, so the build needs
// no ALSA development files and host mode needs no ALSA at all.
#pragma once

// Values of the library's enums that the engine passes.
enum {
    PCM_STREAM_PLAYBACK = 0,
    PCM_STREAM_CAPTURE = 1,
    PCM_ACCESS_RW_INTERLEAVED = 3,
    PCM_FORMAT_S16_LE = 2,
    PCM_FORMAT_S24_LE = 6,   // 24 bits in the low three bytes of a 4-byte word
    PCM_FORMAT_S32_LE = 10,
    PCM_FORMAT_S24_3LE = 32, // 24 bits packed in three bytes
};

// PCM handles are opaque to the engine.
using f_open = int (*)(void **pcm, const char *name, int stream, int mode);
using f_setp = int (*)(void *pcm, int format, int access, unsigned channels, unsigned rate,
                       int soft_resample, unsigned latency_us);
using f_getp = int (*)(void *pcm, unsigned long *buffer_size, unsigned long *period_size);
using f_writei = long (*)(void *pcm, const void *buffer, unsigned long frames);
using f_readi = long (*)(void *pcm, void *buffer, unsigned long frames);
using f_recover = int (*)(void *pcm, int error, int silent);
using f_pcm = int (*)(void *pcm);
using f_strerror = const char *(*)(int error);

struct Alsa {
    f_open open;
    f_setp setp;
    f_getp getp;
    f_writei writei;
    f_readi readi;
    f_recover recover;
    f_pcm drop;
    f_pcm close;
    f_pcm start;
    f_strerror strerror;
};

// Complete once alsa_load has returned 1; never changes afterwards.
extern Alsa A;

// Loads "libasound.so.2" and resolves the table, once per process (thread-safe).
// Returns 1 when the table is complete. A failure is final: later calls return 0.
int alsa_load();
