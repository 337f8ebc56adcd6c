// The processor check behind the wide forms.
#include "dsp/avx2.h"

bool avx2_available()
{
#if defined(__x86_64__)
    __builtin_cpu_init();  // may run from a static initialiser, before libgcc has looked
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}
