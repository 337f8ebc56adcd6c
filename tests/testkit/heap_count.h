// Counts every heap call the process makes while `heap_watching` is set, by interposing malloc,
// calloc, realloc and free. Defines those functions, so include it in one file of a test binary.
// The sanitizers bring their own allocator: there nothing is interposed (skip on kSanitized).
#pragma once

#include <atomic>
#include <cstdlib>

#include "testkit/sanitized.h"

inline std::atomic<bool> heap_watching{false};
inline std::atomic<long> heap_calls{0};
// Set on a thread whose calls are not counted: a test's worker thread beside the audio thread.
inline thread_local bool heap_thread_ignored = false;

#ifndef VEMO_SANITIZED
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

extern "C" void *malloc(size_t n)
{
    if (heap_watching.load(std::memory_order_relaxed) && !heap_thread_ignored) heap_calls++;
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t k, size_t n)
{
    if (heap_watching.load(std::memory_order_relaxed) && !heap_thread_ignored) heap_calls++;
    return __libc_calloc(k, n);
}
extern "C" void *realloc(void *p, size_t n)
{
    if (heap_watching.load(std::memory_order_relaxed) && !heap_thread_ignored) heap_calls++;
    return __libc_realloc(p, n);
}
extern "C" void free(void *p)
{
    if (p && heap_watching.load(std::memory_order_relaxed) && !heap_thread_ignored) heap_calls++;
    __libc_free(p);
}
#endif

// True when the count is live: a deliberate allocation and free are seen, and the count is reset.
inline bool heap_count_is_live()
{
    heap_watching = true;
    void *volatile probe = malloc(16);
    free(probe);
    heap_watching = false;
    return heap_calls.exchange(0) == 2;
}
