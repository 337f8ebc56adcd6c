#include "effects/delay.h"

#include "core/engine.h"

// Diffuser delays in ms, left then right.
static const float DIF_MS[2][3] = {{3.1f, 7.7f, 13.3f}, {3.7f, 8.9f, 12.1f}};

bool dly_alloc(Eng *g)
{
    bool ok = true;
    for (int ch = 0; ch < 2; ch++)
        for (int k = 0; k < 3; k++) {
            float len = DIF_MS[ch][k] * 0.001f * static_cast<float>(g->sr);
            ok = line_alloc(&g->dif[ch][k], static_cast<uint32_t>(len)) && ok;
        }
    return ok;
}

void dly_free(Eng *g)
{
    for (auto &row : g->dif)
        for (Line &l : row) line_free(&l);
}

// Pass-through until the delay is built.
void delay_block(Eng *, float *, float *, int, int, int, int) {}
