#include "effects/reverb.h"

#include <cstring>

#include "core/engine.h"

static void rv_lines(Reverb *r, void (*fn)(Line *))
{
    fn(&r->pre);
    for (Line &l : r->in) fn(&l);
    for (Line &l : r->bloom) fn(&l);
    for (Line &l : r->tank) fn(&l);
}

bool rv_alloc(Reverb *r, int sr)
{
    // Placeholder sizes until the tank is built: enough for any line at 192 kHz.
    (void)sr;
    bool ok = line_alloc(&r->pre, 16320);
    for (Line &l : r->in) ok = line_alloc(&l, 64) && ok;
    for (Line &l : r->bloom) ok = line_alloc(&l, 64) && ok;
    for (Line &l : r->tank) ok = line_alloc(&l, 64) && ok;
    r->type = -1;
    return ok;
}

void rv_free(Reverb *r) { rv_lines(r, line_free); }

void rv_clear(Reverb *r)
{
    rv_lines(r, line_clear);
    r->bw = 0.0f;
    r->lp[0] = r->lp[1] = 0.0f;
    r->hp[0] = r->hp[1] = 0.0f;
    r->lastL = r->lastR = 0.0f;
    r->shim_hp = r->shim_lp = 0.0f;
    memset(r->ps.buf, 0, sizeof(r->ps.buf));
}

void reverb_block(Eng *, float *, float *, int, int, int) {}
