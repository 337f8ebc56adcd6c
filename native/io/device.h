// Device mode: the playback thread `writer`, the capture thread `capturer`, and the
// pieces they share. The host side (eng_start and the request functions) is in
// device.cpp, the threads in playback.cpp and capture.cpp.
#pragma once

#include <cstdint>

struct Eng;

constexpr int PLAY_PRIO = 50;            // SCHED_FIFO priority of the playback thread
constexpr int CAP_PRIO = 52;             // the capture thread runs above it
constexpr unsigned CAP_LATENCY_US = 6000;
constexpr int PLAY_RETRY_US = 500000;    // no playback device works
constexpr int CAP_IDLE_US = 100000;      // no capture list
constexpr int CAP_RETRY_US = 1000000;    // no capture device works
constexpr int CAP_READ_RETRY_US = 500000;  // a read failed for good

// Thread bodies; the argument is the engine.
void *writer(void *arg);
void *capturer(void *arg);

// Clears `run`, joins the threads that eng_start created; they close their devices.
void dev_stop(Eng *g);

// Asks for SCHED_FIFO at prio for the calling thread: 1 if granted, else 0.
int set_rt(int prio);

// CPU time of the calling thread in seconds.
double cpu_now();

// Wall time (CLOCK_MONOTONIC) in seconds.
double mono_now();

// Sleeps us microseconds, in short slices, returning early once `run` is clear.
void nap(Eng *g, int64_t us);

// Drops and closes a PCM handle if one is open, and forgets it.
void pcm_close(void *&h);

// Playback side.
int p_open(Eng *g);
void p_close(Eng *g);

// Converts n frames to interleaved 16-bit PCM; a block under one step becomes the
// alternating +-1 pattern. Returns the block's peak after clamping.
float pcm_block(const float *L, const float *R, int n, int16_t *pcm);

// Capture side. c_open returns 1 when a device opened, 0 when none of the list
// did, -1 when the list is empty.
int c_open(Eng *g);
void c_close(Eng *g);

// Bytes per sample of a capture format code.
int cap_bps(int fmt);

// Decodes r frames of format fmt with chn channels from b into out (2 r floats,
// interleaved stereo; mono feeds both sides), raises the running peaks mx[0], mx[1],
// and returns the block's absolute peak.
float cap_decode(int fmt, int chn, const uint8_t *b, int r, float *out, float *mx);
