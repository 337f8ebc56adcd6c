/*
 * Allocates, clears and frees the mask-indexed sample buffers behind delay lines.
 */
#include "dsp/line.h"

#include <cstdlib>
#include <cstring>

bool line_alloc(Line *l, uint32_t maxlen)
{
    uint32_t cap = 64;
    while (cap < maxlen + 64u) cap *= 2;
    l->buf = static_cast<float *>(calloc(cap, sizeof(float)));
    l->mask = cap - 1;
    l->len = static_cast<int32_t>(maxlen);
    return l->buf != nullptr;
}

void line_free(Line *l)
{
    free(l->buf);
    l->buf = nullptr;
}

void line_clear(Line *l)
{
    // mask keeps its value after line_free, so buf is tested.
    if (l->buf) memset(l->buf, 0, (static_cast<size_t>(l->mask) + 1) * sizeof(float));
}
