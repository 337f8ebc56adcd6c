// A short text with one writer (a device thread) and any number of readers (host
// threads), kept consistent by a sequence count: the writer never waits, a reader
// copies again when the writer was busy, so it never sees a half-rewritten text.
#pragma once

#include <sched.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

template <int N>
struct SeqText {
    std::atomic<uint32_t> seq;  // odd while the writer rewrites the text
    std::atomic<char> c[N];     // always terminated within N
};

// Writer side: stores at most N - 1 characters of s, terminated. Wait-free.
template <int N>
void text_set(SeqText<N> &t, const char *s)
{
    // Each character is a release store after the odd count: a reader that sees one
    // of them sees the count odd or later, so it copies again.
    const uint32_t s0 = t.seq.load(std::memory_order_relaxed);
    t.seq.store(s0 + 1, std::memory_order_relaxed);
    int i = 0;
    for (; i < N - 1 && s[i]; i++) t.c[i].store(s[i], std::memory_order_release);
    t.c[i].store('\0', std::memory_order_release);
    t.seq.store(s0 + 2, std::memory_order_release);
}

// Writer side: formats with a bound of N bytes, then stores like text_set.
template <int N>
__attribute__((format(printf, 2, 3))) void text_printf(SeqText<N> &t, const char *fmt, ...)
{
    char buf[N];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, N, fmt, ap);
    va_end(ap);
    text_set(t, buf);
}

// Reader side: copies a consistent snapshot into out (N bytes, terminated).
template <int N>
void text_get(const SeqText<N> &t, char *out)
{
    for (int tries = 0;; tries++) {
        const uint32_t s1 = t.seq.load(std::memory_order_acquire);
        if ((s1 & 1) == 0) {
            for (int i = 0; i < N; i++) out[i] = t.c[i].load(std::memory_order_acquire);
            if (t.seq.load(std::memory_order_relaxed) == s1) break;
        }
        if (tries > 64) sched_yield();  // the writer was preempted mid-text
    }
    out[N - 1] = '\0';
}
