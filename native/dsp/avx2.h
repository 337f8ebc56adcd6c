// Where the processor has AVX2, and the pragmas that compile a file's wide forms for it alone.
#pragma once

// True where the processor and the system run AVX2 (always false off x86-64).
bool avx2_available();

// Between these, every function is compiled for AVX2 (clang takes the target as an attribute on
// each function; it ignores GCC's target pragma). Such a file must include no header with inline
// code of the engine's own: compiled for AVX2, that code could be picked by the linker for the
// plain paths.
#if defined(__clang__)
#define VEMO_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define VEMO_AVX2_END _Pragma("clang attribute pop")
#else
#define VEMO_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define VEMO_AVX2_END _Pragma("GCC pop_options")
#endif
