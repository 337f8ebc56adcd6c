// Device mode: the playback thread `writer`, the capture thread `capturer`, their state, and the
// pieces they share. The helpers are in device.cpp, the threads in playback.cpp and capture.cpp;
// the engine starts them and hands them what they need of it (DeviceHost).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "dsp/relaxed.h"
#include "io/text.h"
#include "vemo.h"

struct InputRing;

// What the device threads need of the engine that runs them.
struct DeviceHost {
    void *engine;
    int sr;                  // engine rate
    int block;               // frames per playback block, at most VEMO_MAX_BLOCK
    pthread_mutex_t *lock;   // the engine's one lock
    InputRing *ring;         // the capture thread fills it, the playback thread's blocks read it
    // Under the lock: runs the block in L, R (as the ring delivered it) through the chain.
    void (*run_block)(void *engine, float *L, float *R, int n);
    // Under the lock: true once the input has faded out for a capture change.
    bool (*input_silent)(const void *engine);
};

constexpr int PLAY_PRIO = 50;            // SCHED_FIFO priority of the playback thread
constexpr int CAP_PRIO = 52;             // the capture thread runs above it
constexpr unsigned CAP_LATENCY_US = 6000;
constexpr int PLAY_RETRY_US = 500000;    // no playback device works
constexpr int CAP_IDLE_US = 100000;      // no capture list
constexpr int CAP_RETRY_US = 1000000;    // no capture device works
constexpr int CAP_READ_RETRY_US = 500000;  // a read failed for good

// The two device threads and their devices. The atomics are read by the status and the host
// without the lock; the device lists and the capture change are written under the engine lock.
struct Devices {
    DeviceHost host;

    // Both threads
    std::atomic<int> running;                      // the threads loop while set; dev_stop clears it
    pthread_t play_thread, capture_thread;
    bool play_thread_live, capture_thread_live;    // created by eng_start, not yet joined
    std::atomic<int> buffer_wanted;                // playback buffer the host asks for, frames

    // Playback: the list is set by eng_start, the rest belongs to the playback thread
    void *play_pcm;                                // the open device, or null
    char play_list[256];                           // device names to try in order, one a line
    float play_l[VEMO_MAX_BLOCK], play_r[VEMO_MAX_BLOCK];  // the block as the chain leaves it
    int16_t play_samples[2 * VEMO_MAX_BLOCK];      // the block as written, interleaved
    std::atomic<int> playing;                      // a device is open
    std::atomic<int> play_realtime;                // the thread runs under SCHED_FIFO
    std::atomic<int> buffer_wanted_at_open;        // buffer_wanted when the open device was set up
    std::atomic<int> play_buffer, play_period;     // as the open device reports them, frames
    std::atomic<float> play_load;                  // smoothed CPU time of a block over its duration
    std::atomic<int> play_underruns;               // failed writes
    SeqText<96> play_name;                         // the device opened last
    SeqText<160> play_error;                       // the last failure

    // Capture: the list changes under the engine lock, the rest belongs to the capture thread
    void *capture_pcm;                             // the open device, or null
    char capture_list[512];                        // device names to try in order, one a line
    uint8_t capture_bytes[16384];                  // one period as read
    std::atomic<int> capturing;                    // a device is open
    std::atomic<int> capture_realtime;             // the thread runs under SCHED_FIFO
    std::atomic<int> capture_format, capture_rate, capture_channels;  // of the open device
    std::atomic<int> capture_period, capture_buffer;  // as it reports them, frames
    std::atomic<int> capture_opens;                // devices opened so far
    std::atomic<int> capture_xruns;                // failed reads
    std::atomic<double> capture_frames, capture_reads;
    std::atomic<float> capture_max[2];             // largest sample per channel since the open
    std::atomic<float> capture_peak;               // decaying peak of the raw input
    SeqText<96> capture_name;                      // the device opened last
    SeqText<160> capture_error;                    // the last failure

    // Capture change: the host's request, handed to the capture thread once the input is silent
    char capture_list_pending[512];
    std::atomic<int> capture_format_pending, capture_rate_pending;  // for the next change
    std::atomic<int> capture_format_wanted, capture_rate_wanted;  // what the next open asks for
    std::atomic<int> change_requested;             // the input fades out; the playback thread hands over at silence
    std::atomic<int> capture_reopen;               // the capture thread closes its device and opens from the list
    std::atomic<int> awaiting_new_capture;         // handed over: the fade in waits for the new device to deliver
    std::atomic<int> capture_opens_at_handover;    // capture_opens when the list was handed over
    float capture_fade_target;                     // target of the frame's capture fade
};
static_assert(sizeof(Devices::capture_bytes) >= 2 * 4 * VEMO_MAX_BLOCK, "a period of stereo 32-bit frames");

// Start values: nothing open, the capture fade at 1, capture in S16 at the engine's rate.
void dev_init(Devices *d, const DeviceHost &host);

// Thread bodies; the argument is the Devices.
void *writer(void *arg);
void *capturer(void *arg);

// Clears `running`, joins the threads that eng_start created; they close their devices.
void dev_stop(Devices *d);

// The pending capture list, format and rate become the ones the capture thread opens with next.
// Caller holds the engine lock.
void capture_take_pending(Devices *d);

// Asks for SCHED_FIFO at prio for the calling thread: 1 if granted, else 0.
int set_rt(int prio);

// CPU time of the calling thread in seconds.
double cpu_now();

// Wall time (CLOCK_MONOTONIC) in seconds.
double mono_now();

// Sleeps us microseconds, in short slices, returning early once `running` is clear.
void nap(const Devices *d, int64_t us);

// Drops and closes a PCM handle if one is open, and forgets it.
void pcm_close(void *&h);

// Playback side: play_open opens the first device of the list that takes 16-bit stereo at the
// engine rate sr with the wanted buffer; 1 when one opened, else 0.
int play_open(Devices *d, int sr);
void play_close(Devices *d);

// Converts n frames to interleaved 16-bit PCM; a block under one step becomes the
// alternating +-1 pattern. Returns the block's peak after clamping.
float pcm_block(const float *L, const float *R, int n, int16_t *pcm);

// Capture side. capture_open returns 1 when a device opened, 0 when none of the list
// did, -1 when the list is empty; it sets the input ring's nominal step under the lock.
int capture_open(Devices *d);
void capture_close(Devices *d);

// Bytes per sample of a capture format code.
int cap_bps(int fmt);

// Decodes r frames of format fmt with chn channels from b into out (2 r floats,
// interleaved stereo; mono feeds both sides), raises the running peaks mx[0], mx[1],
// and returns the block's absolute peak.
float cap_decode(int fmt, int chn, const uint8_t *b, int r, float *out, float *mx);
