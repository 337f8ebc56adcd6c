// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose runtimes bring their own
// allocator, make system calls of their own and run several times slower.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEMO_SANITIZED 1
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
