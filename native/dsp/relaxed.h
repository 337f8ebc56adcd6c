// Words read by another thread without the engine lock are atomics, accessed relaxed:
// each is read whole, and nothing orders one against another.
#pragma once

#include <atomic>

template <class T>
inline T ld(const std::atomic<T> &a)
{
    return a.load(std::memory_order_relaxed);
}

template <class T, class U>
inline void st(std::atomic<T> &a, U v)
{
    a.store(static_cast<T>(v), std::memory_order_relaxed);
}
