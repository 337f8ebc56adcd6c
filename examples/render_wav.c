/* A small C host of libvemo: a WAV file through a crunch amp and a plate reverb, into a float WAV.
 *
 * Build against an installed vemo:
 *   cc -std=c99 -O2 render_wav.c $(pkg-config --cflags --libs vemo) -o render_wav
 * Run:
 *   ./render_wav IN.wav OUT.wav [NAME=VALUE]...
 *
 * IN is a 16-bit PCM or 32-bit float WAV, mono (fed to both sides) or stereo, at 8 to 192 kHz.
 * OUT is a stereo 32-bit float WAV at the same rate: the input, then TAIL_SECONDS of the tails.
 * NAME=VALUE sets a parameter over the example's setting (`vemo params` lists them); a selector
 * takes its value's name or number: amp_type=lead rev_mix=0.5 dly_type=off.
 */
#define _POSIX_C_SOURCE 200809L
#include <vemo.h>

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#define BLOCK 256
#define TAIL_SECONDS 2

typedef struct {
    FILE *f;
    const char *path;
    int rate, channels, is_float; /* is_float: 32-bit float, else 16-bit PCM */
    uint32_t frames;              /* frames left in the data chunk */
} WavIn;

static int fail(const char *path, const char *what)
{
    fprintf(stderr, "render_wav: %s: %s\n", path, what);
    return 0;
}

static uint32_t le32(const unsigned char *b)
{
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

static unsigned le16(const unsigned char *b) { return (unsigned)b[0] | (unsigned)b[1] << 8; }

static void put32(unsigned char *b, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[i] = (unsigned char)(v >> 8 * i);
}

/* Reads the header up to the start of the samples; 1 on success, 0 after a message. */
static int wav_open(WavIn *w, const char *path)
{
    unsigned char b[40];
    int have_fmt = 0;
    w->path = path;
    w->f = fopen(path, "rb");
    if (!w->f) return fail(path, strerror(errno));
    if (fread(b, 1, 12, w->f) != 12 || memcmp(b, "RIFF", 4) || memcmp(b + 8, "WAVE", 4))
        return fail(path, "not a WAV file (no RIFF/WAVE header)");
    for (;;) {
        if (fread(b, 1, 8, w->f) != 8) return fail(path, "no data chunk");
        uint32_t size = le32(b + 4);
        if (!memcmp(b, "fmt ", 4)) {
            if (size < 16 || size > sizeof b || fread(b, 1, size, w->f) != size)
                return fail(path, "malformed fmt chunk");
            unsigned tag = le16(b), bits = le16(b + 14);
            if (tag == 0xFFFE && size >= 26) tag = le16(b + 24); /* WAVE_FORMAT_EXTENSIBLE: the subformat */
            w->channels = (int)le16(b + 2);
            w->rate = (int)le32(b + 4);
            w->is_float = tag == 3;
            if (!((tag == 1 && bits == 16) || (tag == 3 && bits == 32))) {
                char msg[128];
                snprintf(msg, sizeof msg, "%u-bit %s samples: this example reads 16-bit PCM and 32-bit float",
                         bits, tag == 3 ? "float" : tag == 1 ? "PCM" : "non-PCM");
                return fail(path, msg);
            }
            if (w->channels != 1 && w->channels != 2) return fail(path, "mono or stereo only");
            if (w->rate < VEMO_MIN_RATE || w->rate > VEMO_MAX_RATE)
                return fail(path, "sample rate outside 8000..192000 Hz");
            have_fmt = 1;
            if ((size & 1) && fseek(w->f, 1, SEEK_CUR)) return fail(path, "truncated");
        } else if (!memcmp(b, "data", 4)) {
            if (!have_fmt) return fail(path, "data chunk before the fmt chunk");
            w->frames = size / (uint32_t)(w->channels * (w->is_float ? 4 : 2));
            return 1;
        } else if (fseek(w->f, (long)size + (long)(size & 1), SEEK_CUR)) {
            return fail(path, "truncated");
        }
    }
}

/* Up to n frames into interleaved stereo floats; the count read, -1 after a message. */
static int wav_read(WavIn *w, float *out, int n)
{
    unsigned char raw[BLOCK * 2 * 4];
    int bytes = w->is_float ? 4 : 2, width = w->channels * bytes;
    if ((uint32_t)n > w->frames) n = (int)w->frames;
    if (n == 0) return 0;
    if (fread(raw, (size_t)width, (size_t)n, w->f) != (size_t)n) {
        fail(w->path, "data chunk ends early (file truncated)");
        return -1;
    }
    for (int i = 0; i < n * w->channels; i++) {
        const unsigned char *s = raw + i * bytes;
        float v;
        if (w->is_float) {
            uint32_t u = le32(s);
            memcpy(&v, &u, 4);
        } else {
            v = (float)(int16_t)le16(s) / 32768.0f;
        }
        if (w->channels == 2) {
            out[i] = v;
        } else {
            out[2 * i] = out[2 * i + 1] = v;
        }
    }
    w->frames -= (uint32_t)n;
    return n;
}

static void wav_header(unsigned char h[44], int rate, uint32_t frames)
{
    uint32_t data = frames * 8;
    memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    h[20] = 3, h[21] = 0; /* IEEE float */
    h[22] = 2, h[23] = 0; /* stereo */
    put32(h + 24, (uint32_t)rate);
    put32(h + 28, (uint32_t)rate * 8);
    h[32] = 8, h[33] = 0;  /* bytes per frame */
    h[34] = 32, h[35] = 0; /* bits per sample */
    memcpy(h + 36, "data", 4);
    put32(h + 40, data);
}

static int write_block(FILE *f, const float *x, int n)
{
    unsigned char raw[BLOCK * 2 * 4];
    for (int i = 0; i < 2 * n; i++) {
        uint32_t u;
        memcpy(&u, &x[i], 4);
        put32(raw + 4 * i, u);
    }
    return fwrite(raw, 8, (size_t)n, f) == (size_t)n;
}

/* Sets parameter `name` to a number or, for a selector, one of its value names; 0 if unknown. */
static int set_param(float *p, const char *name, const char *value)
{
    int i = vemo_param_find(name);
    if (i < 0 || i >= VEMO_PARAM_COUNT) {
        fprintf(stderr, "render_wav: unknown parameter '%s' (see `vemo params`)\n", name);
        return 0;
    }
    const VemoParam *d = vemo_param(i);
    for (int k = 0; k < d->value_count; k++) {
        if (!strcasecmp(value, d->values[k])) {
            p[i] = (float)k;
            return 1;
        }
    }
    char *end;
    errno = 0;
    float v = strtof(value, &end);
    if (end == value || *end || errno || !isfinite(v)) {
        fprintf(stderr, "render_wav: %s=%s: not a finite number%s\n", name, value,
                d->value_count ? " nor one of its value names" : "");
        return 0;
    }
    p[i] = v;
    return 1;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: render_wav IN.wav OUT.wav [NAME=VALUE]...\n");
        return 2;
    }
    const char *in_path = argv[1], *out_path = argv[2];

    float p[VEMO_PARAM_COUNT];
    vemo_param_defaults(p, VEMO_PARAM_COUNT);
    int ok = set_param(p, "amp_type", "crunch") && set_param(p, "amp_gain", "0.5") &&
             set_param(p, "rev_type", "plate") && set_param(p, "rev_decay", "0.5") &&
             set_param(p, "rev_mix", "0.3");
    for (int a = 3; ok && a < argc; a++) {
        char *eq = strchr(argv[a], '=');
        if (!eq) {
            fprintf(stderr, "render_wav: '%s': expected NAME=VALUE\n", argv[a]);
            return 2;
        }
        *eq = 0;
        ok = set_param(p, argv[a], eq + 1);
    }
    if (!ok) return 2;

    struct stat si, so;
    if (stat(in_path, &si) == 0 && stat(out_path, &so) == 0 && si.st_dev == so.st_dev && si.st_ino == so.st_ino) {
        fprintf(stderr, "render_wav: %s: the output may not be the input\n", out_path);
        return 1;
    }
    WavIn w = {0};
    if (!wav_open(&w, in_path)) {
        if (w.f) fclose(w.f);
        return 1;
    }
    uint32_t tail = (uint32_t)(TAIL_SECONDS * w.rate);
    if (w.frames > (0xFFFFFFFFu - 36) / 8 - tail) {
        fclose(w.f);
        fail(in_path, "too long for a WAV output");
        return 1;
    }
    uint32_t total = w.frames + tail;

    /* Written beside OUT and renamed at the end, so that a failure leaves no half-written OUT. */
    int status = 1;
    size_t len = strlen(out_path) + 5;
    char *tmp_path = malloc(len);
    Eng *g = eng_create(w.rate, BLOCK);
    FILE *out = NULL;
    if (!tmp_path || !g) {
        fprintf(stderr, "render_wav: out of memory\n");
        goto done;
    }
    snprintf(tmp_path, len, "%s.tmp", out_path);
    out = fopen(tmp_path, "wbx"); /* never truncates a file of that name */
    if (!out) {
        fail(tmp_path, strerror(errno));
        goto done;
    }

    eng_set_params(g, p);
    eng_apply_now(g); /* the whole setting from the first sample, no glide from the defaults */

    unsigned char header[44];
    float buf[BLOCK * 2];
    wav_header(header, w.rate, total);
    errno = 0;
    if (fwrite(header, 1, sizeof header, out) != sizeof header) goto write_error;
    for (uint32_t frame = 0; frame < total;) {
        int n;
        if (w.frames > 0) {
            n = wav_read(&w, buf, BLOCK);
            if (n < 0) goto discard;
        } else {
            n = total - frame < BLOCK ? (int)(total - frame) : BLOCK;
            memset(buf, 0, sizeof buf);
        }
        eng_process(g, buf, buf, n);
        if (!write_block(out, buf, n)) goto write_error;
        frame += (uint32_t)n;
    }
    int closed = fclose(out);
    out = NULL;
    if (closed) goto write_error;
    if (rename(tmp_path, out_path)) {
        fail(out_path, strerror(errno));
        goto discard;
    }
    printf("%s: %u frames at %d Hz\n", out_path, (unsigned)total, w.rate);
    status = 0;
    goto done;

write_error:
    fail(tmp_path, errno ? strerror(errno) : "write failed");
discard:
    if (out) fclose(out);
    remove(tmp_path);
done:
    free(tmp_path);
    eng_destroy(g);
    fclose(w.f);
    return status;
}
