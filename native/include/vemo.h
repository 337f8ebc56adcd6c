/* vemo: real-time stereo multi-effects engine for guitar and other line sources.
 *
 * One engine processes interleaved stereo float audio in blocks of at most
 * VEMO_MAX_BLOCK frames. The host controls it with a block of floats (indices P_*),
 * handed over complete with eng_set_params (the first VEMO_PARAM_COUNT) or
 * eng_set_params_ex (as many as the host knows).
 *
 * Parameters added after the first VEMO_PARAM_COUNT take the indices from
 * VEMO_PARAM_COUNT on, in the order they were added; indices never move and
 * entries are never removed. eng_set_params reads exactly VEMO_PARAM_COUNT
 * floats, as it always has, so a host built against an older header keeps
 * working unchanged. A later parameter's default keeps the engine's output what it
 * was before the parameter existed, bit for bit: a host that never sets it hears
 * no difference. P_COUNT is the number of parameters this header knows;
 * vemo_param_count() the number the library knows (never fewer than
 * VEMO_PARAM_COUNT; a host may meet a newer library with more).
 *
 * Reading rules of the parameter block: a switch is on above 0.5 (0.5 is off);
 * a selector is truncated toward zero; continuous values are clamped where the
 * engine reads them, never when they are set. Values are stored raw.
 *
 * Choices this implementation makes where the engine's contract leaves one:
 *  - eng_create returns NULL for a sample rate outside VEMO_MIN_RATE..VEMO_MAX_RATE,
 *    for a block size of 0 or less, and when any allocation fails (everything
 *    already allocated is released first). Block sizes above VEMO_MAX_BLOCK are
 *    limited to VEMO_MAX_BLOCK.
 *  - eng_destroy releases an engine and everything it owns. Passing NULL is a no-op.
 *  - Type selectors outside their family (below 0 or above the last value of
 *    P_CMP_TYPE, P_AMP_TYPE, P_MOD_TYPE, P_DLY_TYPE, P_REV_TYPE) switch that
 *    stage off: they never index a table out of range.
 *  - eng_process with n <= 0 reads and writes nothing but still runs one block
 *    of 0 frames (gains reached, meters decayed, type switches taken) and counts it.
 *  - Every output sample is finite and within -1..1, whatever the parameters and
 *    the input: a non-finite input sample (or one the input gain overflows) enters
 *    as silence; a non-finite P_INGAIN or P_OUTGAIN reads as 0; a NaN in
 *    P_WIDTH_OUT, P_BALANCE, P_SPREAD, P_DLY_MIX or P_REV_MIX reads as the bottom
 *    of its range; a NaN that still reaches the limiter becomes 0.
 *  - The compressor's gain reduction goes no deeper than -200 dB, so an absurd
 *    threshold cannot hold the output silent long after it is corrected.
 *  - eng_process and eng_pull set flush-to-zero and denormals-are-zero while the
 *    chain runs and restore the caller's floating-point mode before returning.
 *  - On aarch64 the semantics are the same: flush-to-zero is FPCR.FZ, set and
 *    restored as above, and the SIMD code runs through a portable layer that keeps
 *    x86's results (NaN handling, conversions, rounding). The engine gives the same
 *    samples on x86-64 and aarch64, bit for bit: where the C libraries of the two
 *    differ (tanhf by up to 3 ulp, tanf by 1), the engine uses its own kernels,
 *    tanh within 2.4e-7 relative of tanhf (the soft limiter, the delay, modulation
 *    and reverb feedback clips, the tremolo shape, the amp's constants) and the
 *    filters' pre-warping tangent within 1 ulp of the correctly rounded tan (the
 *    phaser). The other library functions it calls (sinf, cosf, expf, exp2f, powf,
 *    log10f, sqrtf, roundf) agree on both.
 *  - A NaN in P_MOD_RATE, P_MOD_DEPTH, P_MOD_COLOR or P_MOD_MIX reads as the
 *    bottom of that control's range (rate 0.02 Hz, or 0.5 slices a second for the
 *    glitch; depth, colour and mix 0), so it never lodges in the modulation's
 *    phases or smoothers; every other value is clamped as usual.
 *  - A NaN in P_CMP_MIX reads as 0 (dry), so it never lodges in the compressor's
 *    mix smoother. Where P_CMP_REL and P_AMP_GAIN become sample counts (the swell's
 *    quiet time, the LoFi hold) a NaN counts 0. Other NaN compressor and amp values
 *    make non-finite samples that the block guard silences while the NaN stays;
 *    the stages recover once the control is finite again. The guard's reset keeps
 *    the LoFi amp's held sample unless that sample is not finite: a NaN it held is
 *    never played into the blocks after the fault.
 *  - The guard that silences a block with a non-finite sample also takes a block holding a
 *    sample beyond VEMO_ABSURD_LEVEL (1e5, +100 dBFS) out of the stages as not audio: it resets
 *    the chain (tails, filters, compressor, glitch buffers), counts it in status entry 30 and the
 *    block is silent. The largest documented gains make about +42 dBFS of a full-scale input
 *    (input gain 4, make-up 30 dB; the amp saturates, the delay, modulation and reverb add at most
 *    a few times that), and an input gain of 1000 on a loud note stays well under the level, so
 *    audio never reaches it; it lies far below where the stages' own arithmetic (squares of
 *    levels, sums of a block) could overflow. Without it, a single block of absurd but finite
 *    values (an input gain of 1e6 or more) would ring in the delay and reverb for tens of seconds.
 *    The output gain applies after the guard and is limited as always.
 *  - eng_push_input with n <= 0 stores nothing; the write count never moves back.
 *  - eng_pull with n <= 0 consumes no frame, writes nothing to `out`, leaves the
 *    ring's controller alone and returns 0; like eng_process it still runs one
 *    block of 0 frames (it does not count blocks).
 *  - eng_set_target clamps the target fill to what the ring can serve:
 *    VEMO_RING_TARGET_MIN..VEMO_RING_TARGET_MAX frames (see eng_set_target).
 *    The device set-up's own target follows the same limits, and counts the
 *    engine block in ring frames (block x capture rate / engine rate) when the
 *    capture rate is above the engine rate, so that one block's read fits.
 *  - The ring's samples are stored and loaded as relaxed atomic words, so a
 *    producer that overruns the reader corrupts only audio (repaired at the
 *    next pull by the overflow rule), never memory.
 *  - eng_status with max <= 0 writes nothing and returns 0. Its tail flags (entries
 *    37, 38) count a type selector outside its family as off, as the chain does.
 *  - Device mode: a second eng_start on a running engine returns 0 and changes
 *    nothing. A NULL playback list is the empty list: the threads start, nothing
 *    plays, and the playback thread retries the (empty) list every 0.5 s.
 *  - eng_destroy first stops the device threads (clears the run flag, joins them)
 *    and lets them close their devices; a retry pause ends within 20 ms of it, a
 *    device call in progress (a blocking read or write) is waited for.
 *  - The text getters (eng_device, eng_cap_device, eng_error, eng_cap_error) return
 *    a consistent snapshot, never a text half-rewritten by a device thread: a copy
 *    in a buffer of the calling thread, valid until that thread calls the same
 *    getter again. The device threads never wait for a reader.
 *  - A playback device whose write accepts 0 frames is retried once at once, then
 *    after sleeping the duration of the frames still to write, so the thread never
 *    spins on it.
 *  - Capture reads are held to at most 1.02 times the capture rate beyond one device
 *    buffer plus 50 ms: a device that returns at once without new input (an input
 *    file at its end) is read in real time, not at full speed. Frames a device
 *    reports without writing them read as silence, never as the previous period.
 *  - A playback buffer request of 0 frames or less asks the device for a latency of
 *    0 us (its smallest buffer).
 *  - A capture device that opens (at the start, after a change or after a failure)
 *    primes the input ring on its own input: frames still unread from an earlier
 *    device, or pushed by the host before, are skipped, never played into the fade in.
 *  - While device mode runs, the playback thread owns the chain: do not call
 *    eng_process or eng_pull then (they would share its block buffers).
 *  - The reverb's pre-delay ring is sized from the rate so that the longest
 *    pre-delay (0.3 s, P_REV_PRE) and its interpolation neighbour always fit: 16384
 *    samples up to about 54.4 kHz (44.1 and 48 kHz unchanged), 32768 up to 109 kHz,
 *    65536 up to 192 kHz. P_REV_PRE means the same time at every rate.
 *  - The reverb's two modulated tank lines are sized to hold their deepest
 *    modulated read (P_REV_MOD 1, REV_CLOUD the deepest) at every rate; their
 *    capacities at 44.1 and 48 kHz are those of the unmodulated sizing.
 *  - A NaN in P_REV_DECAY, P_REV_PRE, P_REV_DAMP, P_REV_MOD, P_REV_COLOR or
 *    P_REV_MIX reads as 0, the bottom of its range, so it never settles in the
 *    reverb's pre-delay glide or mix gains; P_REV_LOCUT at NaN leaves the low cut off.
 *  - The delay time (P_DLY_TIME) is limited to 8..261544 samples, and further so
 *    that the longest time plus the largest modulation (3 ms of depth, and for
 *    DLY_TAPE flutter and wow at full colour) stays inside the 262144-sample line:
 *    this shortens only DLY_TAPE above about 98.5 kHz (to about 260977 samples, or
 *    1.359 s, at 192 kHz). Nothing changes up to 96 kHz, 44.1 and 48 kHz included.
 *  - A NaN in P_DLY_TIME, P_DLY_FB, P_DLY_MIX, P_DLY_WIDTH, P_DLY_MODDEPTH,
 *    P_DLY_MODRATE or P_DLY_COLOR reads as the bottom of that control's range
 *    (8 samples, 0.05 Hz, otherwise 0), so it never indexes the dual-time table
 *    out of range nor lodges in the delay's phases or smoothers. P_DLY_HICUT and
 *    P_DLY_LOCUT at NaN switch their filter off.
 *  - Numerics: the compressor's per-sample log10 and power of ten and the amp's
 *    hyperbolic tangents are evaluated four at a time on SSE2, within 3e-7
 *    relative of the single-precision library functions over their whole domains;
 *    oscillator sines and cosines equal sinf and cosf exactly. The phaser's six
 *    allpass sections run in double precision (within 4e-6 of full scale of the
 *    same sections in single precision).
 *  - The chorus's and ensemble's delay targets and the phaser's coefficients are updated
 *    every 16 frames, counted from the start of each block: their output is the
 *    same for every block size that is a multiple of 16 (64, 256, 1024 ...), and
 *    differs slightly otherwise (a phaser at blocks of 7 frames: up to 1.1e-3).
 */
#ifndef VEMO_H
#define VEMO_H

#if defined(__GNUC__)
#define VEMO_API __attribute__((visibility("default")))
#else
#define VEMO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define VEMO_VERSION 1
#define VEMO_PARAM_COUNT 49 /* floats eng_set_params reads: the first parameters, fixed */
#define VEMO_STATUS_COUNT 50 /* floats in the status vector (entries are only appended) */
#define VEMO_MAX_BLOCK 1024 /* frames processed per call at most */
#define VEMO_MIN_RATE 8000 /* Hz */
#define VEMO_MAX_RATE 192000 /* Hz */
#define VEMO_RING_FRAMES 16384 /* stereo frames the input ring holds */
#define VEMO_RING_TARGET_MIN 3 /* the Hermite read needs two frames beyond the read position */
#define VEMO_RING_TARGET_MAX 13312 /* the overflow limit (14336 unread frames) less one block */
/* Largest magnitude the chain's output may reach before the guard treats the block as not audio
 * (see the choices above): 1e5, +100 dB above full scale. */
#define VEMO_ABSURD_LEVEL 1e5f

/* Parameter block indices. */
enum {
    P_ON = 0,        /* switch: chain on, else bypassed to the dry input (12 ms) */
    P_INGAIN,        /* factor: input gain, ramped across a block */
    P_OUTGAIN,       /* factor: output gain, ramped across a block */
    P_ROUTE,         /* selector ROUTE_* */
    P_TRAILS,        /* switch: delay and reverb ring on after the chain is switched off */
    P_FREEZE,        /* switch: hold the delay and reverb (30 ms) */
    P_ROUTING,       /* selector ROUTING_*: only 1 is parallel */
    P_BALANCE,       /* 0..1: delay against reverb in parallel routing, 0.5 both full */
    P_SPREAD,        /* 0..1: parallel routing, delay to the left, reverb to the right */
    P_WIDTH_OUT,     /* 0..2: width of the effect signal, 1 unchanged, 0 mono */
    P_CMP_TYPE,      /* selector CMP_* */
    P_CMP_THR,       /* dB */
    P_CMP_RATIO,     /* 1..30 */
    P_CMP_ATK,       /* s, 0.0001..0.5 */
    P_CMP_REL,       /* s, 0.01..4 */
    P_CMP_MAKEUP,    /* dB, 0..30 */
    P_CMP_MIX,       /* 0..1 */
    P_CMP_SWELL,     /* s, 0.02..6: swell time of CMP_SWELL */
    P_AMP_TYPE,      /* selector AMP_* */
    P_AMP_GAIN,      /* 0..1 drive */
    P_AMP_BASS,      /* 0..1, 0.5 flat, (v - 0.5) * 24 dB */
    P_AMP_MID,       /* 0..1, 0.5 flat */
    P_AMP_TREBLE,    /* 0..1, 0.5 flat */
    P_AMP_CAB,       /* selector CAB_* 0..5 (clamped): speaker cabinet, 0 none, 5 the response of eng_set_ir */
    P_AMP_LEVEL,     /* factor: amp output level */
    P_MOD_TYPE,      /* selector MOD_* */
    P_MOD_RATE,      /* Hz, 0.02..20 */
    P_MOD_DEPTH,     /* 0..1 */
    P_MOD_COLOR,     /* 0..1 */
    P_MOD_MIX,       /* 0..1 */
    P_DLY_TYPE,      /* selector DLY_* */
    P_DLY_TIME,      /* s */
    P_DLY_FB,        /* 0..1 */
    P_DLY_MIX,       /* 0..1 */
    P_DLY_MODE,      /* selector MODE_* (clamped 0..2) */
    P_DLY_WIDTH,     /* 0..1 */
    P_DLY_HICUT,     /* Hz, off at 19000 and above */
    P_DLY_LOCUT,     /* Hz, off at 21 and below */
    P_DLY_MODDEPTH,  /* 0..1 */
    P_DLY_MODRATE,   /* Hz, 0.05..10 */
    P_DLY_COLOR,     /* 0..1 */
    P_REV_TYPE,      /* selector REV_* */
    P_REV_DECAY,     /* 0..1 */
    P_REV_PRE,       /* s, 0..0.3 */
    P_REV_DAMP,      /* 0..1 */
    P_REV_LOCUT,     /* Hz, off at 21 and below */
    P_REV_MOD,       /* 0..1 */
    P_REV_COLOR,     /* 0..1 */
    P_REV_MIX,       /* 0..1 */
    /* Later parameters, set with eng_set_params_ex. */
    P_QUALITY = VEMO_PARAM_COUNT, /* selector QUALITY_*: exact (the default) or studio */
    P_GATE = 50,     /* switch: noise gate on (off by default); see GATE below */
    P_GATE_THR,      /* dB, -90..0: key level at which the gate opens (-50) */
    P_GATE_HYST,     /* dB, 0..20: the gate closes this far below the threshold (6) */
    P_GATE_HOLD,     /* s, 0..2: time under the closing level before the release starts (0.05) */
    P_GATE_ATK,      /* s, 0.0001..0.05: closed to open, linear in gain (0.0005) */
    P_GATE_REL,      /* s, 0.005..4: open to the range, linear in dB (0.15) */
    P_GATE_RANGE,    /* dB, -100..0: gain of the closed gate (-80) */
    P_TUNER,         /* switch: tuner on (off by default); see TUNER below */
    P_TUNER_MUTE,    /* switch: the output is silent while the tuner is on (on by default) */
    P_TUNER_REF,     /* Hz, 400..480: pitch of A4 notes and cents are reckoned from (440) */
    P_COUNT          /* parameters this header knows */
};

enum { ROUTE_STEREO = 0, ROUTE_L = 1, ROUTE_R = 2, ROUTE_SUM = 3 };
/* P_QUALITY. QUALITY_EXACT is the engine's reference behaviour, sample for sample
 * what it has always been. QUALITY_STUDIO refines it where a listener hears the
 * difference; so far:
 *  - the amp's shapers (clean, crunch, lead, fuzz) run four times oversampled
 *    through minimum-phase half-band IIR filters, with first-order antiderivative
 *    anti-aliasing: aliasing of the lead at full gain falls from -19.9 to -70.5 dB
 *    (1 kHz), from -17.2 to -63.5 dB (2.5 kHz) and from -12.7 to -57.7 dB (5 kHz).
 *    This delays the amp by about 5 frames at low frequencies (status entry
 *    VEMO_STATUS_LATENCY; LoFi has no shaper and runs as in exact). A change of
 *    quality crossfades the amp like a change of type (10 ms out, 10 ms in). Its
 *    drive (and with it the level compensation), tone controls and level glide to a
 *    new value (one-pole, 20 ms; the filters and the drive redesigned every 8 frames
 *    while they move, the level ramped per frame);
 *  - the compressor's make-up gain glides to a new value (one-pole, 20 ms) instead
 *    of jumping at the next block's first sample;
 *  - the modulation's colour (the chorus's stereo spread, the flanger's and
 *    phaser's feedback, the tremolo's and pan's shape, the vibrato's drift) glides
 *    to a new value (one-pole, 20 ms, taken every 16 samples while it moves);
 *  - the delay's high cut, low cut, colour, feedback and width glide to a new
 *    value (20 ms, the filters redesigned every 16 frames while they move), and a
 *    change of its mode or of the diffusion's switch crossfades over 30 ms instead
 *    of clicking when the first repeat written after it comes round;
 *  - the reverb's decay, damping, low cut and modulation glide to a new value
 *    (20 ms, sample by sample), its colour too (the diffusers' gains follow every
 *    32 samples while it moves), and a new pre-delay crossfades from the old read
 *    to the new over 30 ms instead of sweeping the read.
 * Outside the amp (whose studio path computes its shapers another way), studio
 * output with no control moving is exact's, sample for sample, until a control has
 * moved; after that it may differ where a glide lands on its value where exact's
 * stops short (the reverb's pre-delay). A fresh engine in studio starts on its
 * controls. Every other continuous control already moves smoothly in exact. The
 * delay time keeps its 70 ms glide in both: turned, it slides the repeats' pitch as
 * a tape delay does.
 * Idle skipping (studio only): once the chain's input (after routing, input gain and the on/off
 * amount) has been digital silence for a block whose stage output stayed below -150 dBFS, the
 * engine checks, at most every 50 ms, that a silent block leaves every unit where it was: each
 * smoother, glide, crossfade and detector unchanged bit for bit or below -150 dBFS, and every
 * sample the delay, reverb and modulation lines hold below -150 dBFS. From then on, while the input
 * stays silent and no parameter changes, the gate and the stages are skipped and cost next to
 * nothing: the oscillators (modulation, delay modulation, flutter and wow, reverb) and the LoFi's
 * and the reverse delay's counters move on exactly as the skipped samples would have moved them,
 * so the first block after the silence sounds as it would have; what was below -150 dBFS stays
 * where it was instead of fading further. The difference from running every block stays below
 * -140 dBFS, except behind the delay's low cut: that filter's float rounding turns any difference
 * of -150 dBFS in its line into up to about -95 dBFS in the repeats (as the same disturbance at
 * the input does without idling). Stages whose state follows their oscillator or a random generator sample by sample
 * never idle: the chorus, ensemble, vibrato and glitch, the shimmer delay and reverb (pitch
 * shifters) and the IR cabinet. Status entry VEMO_STATUS_IDLE shows it. The exact quality never
 * skips. */
enum { QUALITY_EXACT = 0, QUALITY_STUDIO = 1 };
/* GATE: the noise gate runs first in the chain, after the routing and the input gain, on both
 * channels with one gain (stereo-linked). Its key is the chain's input (after the input gain),
 * max(|L|, |R|) through a peak follower that rises at once and falls with a 20 ms time constant.
 * The gate opens when the key reaches P_GATE_THR, then its gain rises linearly from wherever it is
 * to unity in P_GATE_ATK (from fully closed, a note's attack passes at full level after at most the
 * attack time). It stays open while the key is above the closing level, P_GATE_HYST below the
 * threshold; once the key has stayed under that level for P_GATE_HOLD, the gain falls at a
 * constant rate in dB and reaches P_GATE_RANGE after P_GATE_REL. A key that comes back above the
 * closing level during the hold keeps the gate open; one that comes back during the release must
 * reach the threshold again to reopen it, so a note decaying through the band makes the gain turn
 * once, never flutter, as long as the hold spans a half period of the lowest note (the 50 ms
 * default covers a low B, 30.9 Hz, whose peaks come 16 ms apart). Switched on, the gate starts
 * open; switched off while closed, it opens over 10 ms (not the attack time) and then stands
 * still: off, it touches no sample. A bypassed chain (P_ON off) passes its input ungated. Its
 * controls are read once a block; a NaN reads as the bottom of the control's range (threshold
 * -90 dB, hysteresis 0, hold 0, attack 0.1 ms, release 5 ms, range -100 dB), as does a NaN in
 * P_TUNER_REF (400 Hz).
 * Status: VEMO_STATUS_GATE_OPEN (1 open or holding, 0 releasing or closed or off) and
 * VEMO_STATUS_GATE_GR (its gain in dB at the end of the last block, 0 to P_GATE_RANGE).
 *
 * TUNER: while P_TUNER is on, the tuner measures the pitch of the chain's input (after routing and
 * input gain; left and right averaged), whatever the chain does (also with P_ON off). The input is
 * decimated to about 8 kHz (the rate divided by round(rate / 8000), so 8 kHz at 48 kHz, 7350 Hz
 * at 44.1 kHz) through a windowed-sinc filter, and every 20 ms of input the latest 2 x 37 ms
 * (at most) are analysed with McLeod's normalised square difference: the first peak within 0.9
 * of the highest gives the period, 27 Hz to 1.5 kHz, which is then measured again at the largest
 * multiple of it that fits in the 37 ms window. The readings depend only on the input, never on
 * the host's block size. A reading needs a peak of at least 0.9 (a periodic signal; silence and
 * noise read as no note). Status: VEMO_STATUS_TUNER_FREQ (Hz, 0 with no note),
 * VEMO_STATUS_TUNER_NOTE (the nearest MIDI note, 69 for A4, -1 with no note),
 * VEMO_STATUS_TUNER_CENTS (-50..50 from that note, 0 with no note) and
 * VEMO_STATUS_TUNER_CONFIDENCE (the peak, 0..1). P_TUNER_REF sets the pitch of A4. While the tuner
 * is on and P_TUNER_MUTE is on, the output fades to silence in 10 ms (S-curve) and back when
 * either is switched off; the chain keeps running, so tails are where they would be. Off, the
 * tuner costs nothing. */
/* P_AMP_CAB: four filter cabinets, or CAB_IR, the impulse response handed to eng_set_ir (see there);
 * CAB_IR with no response loaded runs the amp with no cabinet. */
enum { CAB_NONE = 0, CAB_OPEN = 1, CAB_COMBO = 2, CAB_STACK = 3, CAB_SMALL = 4, CAB_IR = 5 };
enum { ROUTING_SERIAL = 0, ROUTING_PARALLEL = 1 };
enum { MODE_STEREO = 0, MODE_PINGPONG = 1, MODE_MONO = 2 };
enum { CMP_OFF = 0, CMP_STUDIO = 1, CMP_OPTO = 2, CMP_LIMIT = 3, CMP_SWELL = 4 };
enum { AMP_OFF = 0, AMP_CLEAN = 1, AMP_CRUNCH = 2, AMP_LEAD = 3, AMP_FUZZ = 4, AMP_LOFI = 5 };
enum {
    MOD_OFF = 0, MOD_CHORUS = 1, MOD_ENSEMBLE = 2, MOD_FLANGER = 3, MOD_PHASER = 4,
    MOD_TREMOLO = 5, MOD_PAN = 6, MOD_VIBRATO = 7, MOD_GLITCH = 8
};
enum {
    DLY_OFF = 0, DLY_DIGITAL = 1, DLY_TAPE = 2, DLY_ANALOG = 3, DLY_DUAL = 4,
    DLY_REVERSE = 5, DLY_SHIMMER = 6
};
enum {
    REV_OFF = 0, REV_ROOM = 1, REV_PLATE = 2, REV_HALL = 3, REV_CLOUD = 4,
    REV_SHIMMER = 5, REV_BLOOM = 6
};

typedef struct Eng Eng;

/* The parameter table: one entry per parameter of this library, in index order.
 * Hosts read names, defaults, ranges and selector names from here instead of
 * keeping a copy. Entries are only ever appended (new parameters take indices
 * from VEMO_PARAM_COUNT of the header a host was built with onward). */
enum {
    VEMO_KIND_SWITCH = 0,   /* on above 0.5 */
    VEMO_KIND_SELECTOR = 1, /* truncated toward zero; `values` names the values */
    VEMO_KIND_FACTOR = 2,   /* linear gain, not limited; min..max is the useful range */
    VEMO_KIND_CLAMPED = 3,  /* clamped to min..max where the engine reads it */
    VEMO_KIND_FREE = 4      /* not limited; min..max is the useful range */
};

typedef struct VemoParam {
    const char *name;          /* lower case, without the P_ prefix: "dly_time" */
    int index;                 /* P_* */
    float def;                 /* the value a new engine starts with */
    float min, max;            /* documented range */
    const char *unit;          /* "s", "Hz", "dB", "x" (linear factor) or "" */
    int kind;                  /* VEMO_KIND_* */
    const char *meaning;       /* one line of text */
    int value_count;           /* selector names in `values`; 0 when there are none */
    const char *const *values; /* selector names by value: "off", "digital", ... */
} VemoParam;

/* Interface version, 1. Needs no engine. */
VEMO_API int vemo_version(void);

/* Number of parameters this library knows (VEMO_PARAM_COUNT or more). Needs no engine. */
VEMO_API int vemo_param_count(void);

/* The table entry of parameter `index`, or NULL outside 0..vemo_param_count()-1. */
VEMO_API const VemoParam *vemo_param(int index);

/* Index of the parameter named `name` (case-insensitive), or -1. */
VEMO_API int vemo_param_find(const char *name);

/* Writes the defaults of the first min(n, vemo_param_count()) parameters to p and
 * returns how many it wrote (0 for n <= 0 or p NULL). */
VEMO_API int vemo_param_defaults(float *p, int n);

/* Creates an engine at sr Hz that processes at most `block` frames per device
 * block. Starts with the default parameter block. NULL on bad arguments or
 * failed allocation (see the choices above). */
VEMO_API Eng *eng_create(int sr, int block);

/* Releases the engine and everything it owns. The handle is invalid afterwards;
 * no other call on it may be running or follow. */
VEMO_API void eng_destroy(Eng *g);

/* Copies VEMO_PARAM_COUNT floats; takes effect at the next block boundary. The
 * later parameters keep their values. */
VEMO_API void eng_set_params(Eng *g, const float *p);

/* Copies the first `count` parameters from p (count is limited to
 * vemo_param_count(): a block from a newer header loses only what this library
 * does not know); the rest keep their values. Nothing for count <= 0 or p NULL.
 * Takes effect at the next block boundary, like eng_set_params. */
VEMO_API void eng_set_params_ex(Eng *g, const float *p, int count);

/* Silences every delay and reverb tail (between two blocks). */
VEMO_API void eng_clear(Eng *g);

/* Makes the parameter block last handed to eng_set_params take effect at once,
 * for a host that loads a whole setting before the first sample (a render, the
 * start of a live session, a plugin's activation) or jumps without a fade. Every
 * ramped gain, smoother, stage crossfade, routing crossfade and pending type
 * switch is placed at its target; effects that switch type start their new type
 * at once, fully faded in. Nothing that rings is cleared: delay lines, reverb
 * tanks and filter memories keep their contents, except that a delay or reverb
 * whose type changes here starts its new type from silence (as it would at the
 * end of a crossfade). Takes the engine lock; lands between two blocks; frees no
 * memory, so a plugin may call it on its audio thread. An engine on which it is
 * never called behaves exactly as without it. */
VEMO_API void eng_apply_now(Eng *g);

/* Processes min(n, VEMO_MAX_BLOCK) interleaved stereo frames from `in` into
 * `out` (which may be the same buffer). Frames beyond VEMO_MAX_BLOCK are neither
 * read nor written. */
VEMO_API void eng_process(Eng *g, const float *in, float *out, int n);

/* eng_process on separate left and right buffers, as plugin and JACK hosts hold
 * them: the same samples, without the interleaving. Both inputs are read in full
 * before either output is written, so an output may be any input's buffer. */
VEMO_API void eng_process_planar(Eng *g, const float *in_l, const float *in_r, float *out_l, float *out_r, int n);

/* Input ring (one producer, one consumer, no lock between them). */

/* Producer side: stores n interleaved stereo frames into the input ring and
 * publishes them. Takes no lock and never waits; a producer more than
 * VEMO_RING_FRAMES ahead overwrites unread frames (counted by the next pull as an
 * overflow). Only one thread may push at a time. */
VEMO_API void eng_push_input(Eng *g, const float *x, int n);

/* Consumer side: reads min(n, VEMO_MAX_BLOCK) frames from the ring at the steered
 * step, runs them through the chain and writes them interleaved to `out`.
 * Returns 1 if the block was made from ring input, 0 if the input was silence
 * (the ring is priming or ran dry). Takes the engine lock. */
VEMO_API int eng_pull(Eng *g, float *out, int n);

/* Sets the fill level, in frames, that the ring's controller steers toward; the
 * next pull reads it. Takes no lock. Values below VEMO_RING_TARGET_MIN or above
 * VEMO_RING_TARGET_MAX are clamped to those limits. Pulls of n frames also need
 * a target above (n - 1) * step + 2 frames, the step being at most 1.012 times
 * the nominal one (1 while no capture device runs), else every pull runs dry. */
VEMO_API void eng_set_target(Eng *g, int frames);

/* Status vector. */

/* Writes the first min(max, VEMO_STATUS_COUNT) entries of the status vector to
 * `o` and returns how many it wrote (0 and nothing written for max <= 0). Takes no
 * lock: each entry is one whole read, entries may come from different blocks.
 * 0, 1 input peak L, R; 2, 3 output peak L, R; 4 playback load; 5 playback
 * write failures; 6 capture read failures; 7 ring underflows; 8 smoothed ring
 * fill (frames); 9 resampler correction (ppm); 10 capture open; 11 playback
 * open; 12 playback real-time; 13 capture period; 14 playback buffer; 15 left
 * delay time (s); 16 blocks; 17 capture rate; 18 ring target; 19 ring priming;
 * 20 capture channels; 21 ring overflows; 22 playback period; 23 capture
 * real-time; 24 frames captured; 25 capture reads; 26 raw capture peak;
 * 27 capture buffer; 28 capture opens; 29 frames written to the ring;
 * 30 non-finite resets; 31 compressor gain reduction; 32 glitch event;
 * 33 glitch events; 34 freeze level; 35 reverb tank peak; 36 reverb tank
 * clips; 37 delay tail ringing while the delay is off; 38 the same for the
 * reverb; 39 capture format code; 40, 41 capture peak since open, ch 0, 1;
 * 42 latency the chain adds at low frequencies, in frames (fractional): the amp's
 * oversampling in studio quality, about 5 frames at any rate; 0 otherwise; 43 gate open;
 * 44 gate gain (dB); 45 tuner frequency (Hz); 46 tuner note (MIDI); 47 tuner cents; 48 tuner
 * confidence (see GATE and TUNER); 49 idle: 1 while studio quality skips the stages on a
 * silent input (see QUALITY_STUDIO). A host built when the vector had fewer entries reads those
 * unchanged. */
VEMO_API int eng_status(Eng *g, float *o, int max);

/* The status entries by index, as listed above. */
enum {
    VEMO_STATUS_IN_PEAK_L = 0, VEMO_STATUS_IN_PEAK_R = 1, VEMO_STATUS_OUT_PEAK_L = 2,
    VEMO_STATUS_OUT_PEAK_R = 3, VEMO_STATUS_PLAY_LOAD = 4, VEMO_STATUS_UNDERRUNS = 5,
    VEMO_STATUS_CAP_XRUNS = 6, VEMO_STATUS_RING_UNDERFLOWS = 7, VEMO_STATUS_RING_FILL = 8,
    VEMO_STATUS_RING_PPM = 9, VEMO_STATUS_CAP_OPEN = 10, VEMO_STATUS_PLAY_OPEN = 11,
    VEMO_STATUS_PLAY_REALTIME = 12, VEMO_STATUS_CAP_PERIOD = 13, VEMO_STATUS_PLAY_BUFFER = 14,
    VEMO_STATUS_DLY_TIME = 15, VEMO_STATUS_BLOCKS = 16, VEMO_STATUS_CAP_RATE = 17,
    VEMO_STATUS_RING_TARGET = 18, VEMO_STATUS_RING_PRIMING = 19, VEMO_STATUS_CAP_CHANNELS = 20,
    VEMO_STATUS_RING_OVERFLOWS = 21, VEMO_STATUS_PLAY_PERIOD = 22, VEMO_STATUS_CAP_REALTIME = 23,
    VEMO_STATUS_CAP_FRAMES = 24, VEMO_STATUS_CAP_READS = 25, VEMO_STATUS_CAP_RAW_PEAK = 26,
    VEMO_STATUS_CAP_BUFFER = 27, VEMO_STATUS_CAP_OPENS = 28, VEMO_STATUS_RING_WRITTEN = 29,
    VEMO_STATUS_NAN_RESETS = 30, VEMO_STATUS_CMP_GR = 31, VEMO_STATUS_GLITCH_EVENT = 32,
    VEMO_STATUS_GLITCH_EVENTS = 33, VEMO_STATUS_FREEZE = 34, VEMO_STATUS_TANK_PEAK = 35,
    VEMO_STATUS_TANK_CLIPS = 36, VEMO_STATUS_DLY_TAIL = 37, VEMO_STATUS_REV_TAIL = 38,
    VEMO_STATUS_CAP_FORMAT = 39, VEMO_STATUS_CAP_MAX_0 = 40, VEMO_STATUS_CAP_MAX_1 = 41,
    VEMO_STATUS_LATENCY = 42, VEMO_STATUS_GATE_OPEN = 43, VEMO_STATUS_GATE_GR = 44,
    VEMO_STATUS_TUNER_FREQ = 45, VEMO_STATUS_TUNER_NOTE = 46, VEMO_STATUS_TUNER_CENTS = 47,
    VEMO_STATUS_TUNER_CONFIDENCE = 48, VEMO_STATUS_IDLE = 49
};

/* Impulse-response cabinet. */

/* Results of the calls that return a code: VEMO_OK, or a negative VEMO_IR_* code (vemo_result_text
 * gives its message). */
enum {
    VEMO_OK = 0,
    VEMO_IR_EMPTY = -1,      /* no samples: NULL, or frames <= 0 */
    VEMO_IR_CHANNELS = -2,   /* channels other than 1 (mono) or 2 (stereo) */
    VEMO_IR_RATE = -3,       /* rate outside VEMO_IR_MIN_RATE..VEMO_IR_MAX_RATE */
    VEMO_IR_TOO_LONG = -4,   /* longer than VEMO_IR_MAX_SECONDS (frames > rate) */
    VEMO_IR_NOT_FINITE = -5, /* a sample is NaN or infinite */
    VEMO_IR_SILENT = -6,     /* every sample is 0 (or vanishes at the engine's rate) */
    VEMO_IR_NO_MEMORY = -7   /* memory for the resampling or the convolution ran out */
};
#define VEMO_IR_MIN_RATE 8000   /* Hz */
#define VEMO_IR_MAX_RATE 384000 /* Hz */
#define VEMO_IR_MAX_SECONDS 1

/* A one-line message for a result code ("the impulse response has no samples"); "unknown result
 * code" for a code not listed above. Needs no engine; the text is static. */
VEMO_API const char *vemo_result_text(int code);

/* Hands the engine the impulse response the amp's cabinet runs when P_AMP_CAB is CAB_IR: `frames`
 * frames of `channels` interleaved channels (1: one response for both sides; 2: the left side's
 * response, then the right's, each side convolved with its own, no cross terms) at `rate` Hz. The
 * engine reads no files; the samples are copied, the caller keeps its buffer.
 *
 * On the calling thread, before anything reaches the audio: the response is checked (a bad one is
 * refused with its VEMO_IR_* code and the response playing keeps playing), resampled to the engine's
 * rate when its rate differs (soxr, very high quality, linear phase; cut at one second), scaled so
 * that the louder side's magnitude response peaks at 0 dB (one factor for both sides, so their
 * balance stays; the cabinet never lifts any frequency above its input, whatever level the file was
 * stored at), and its convolution prepared (FFT plans and spectra). Then, under the engine lock,
 * it waits for the amp stage: while the stage runs CAB_IR the new response comes in through the
 * stage's crossfade (10 ms out to the amp's input, 10 ms in), as a change of cabinet does; otherwise
 * it is taken at the next block. A response replaced or let go is freed by the next eng_set_ir or
 * eng_destroy, never on the audio thread (eng_apply_now, which a plugin may call there, frees
 * nothing: it leaves the response it let go for them). Returns VEMO_OK or a VEMO_IR_* code.
 *
 * The convolution adds no latency: the first 64 taps run in direct form, the rest as uniform
 * partitions of 64 taps (up to tap 1024), of 1024 (up to tap 16384, or 32768 when the response is
 * longer) and of 16384 beyond that (FFTW, single precision, plans estimated without wisdom). Each
 * size's share is computed once every 64, 1024 or 16384 samples of the engine's own count, so the
 * output does not depend on the host's block size nor on thread timing. It allocates nothing and
 * takes no lock in the audio path. The 16384-tap partitions start a hop late, which lets their work
 * be spread over that hop in 16 steps, one halfway through each 1024-sample hop: no block carries
 * the long transforms all at once. A 200 ms stereo response at 48 kHz costs about 1.9 ms of CPU per
 * second of audio on average (bench/bench_chain.cpp, case amp_clean_ir: the whole engine about 340x
 * real time at 256-frame blocks). With a one-second stereo response the costliest block takes about
 * 0.1 ms of CPU at 48 kHz and at 192 kHz alike (measured on an x86-64 EPYC; the bench prints it),
 * against 0.33 ms for the time a 64-frame block lasts at 192 kHz.
 * Its samples are not the same on x86-64 and aarch64 to the last bit: FFTW's kernels differ between
 * machines (and so may soxr's); on each they match a direct convolution in double to within 1e-5 of
 * full scale. The bit-exact promises above hold for every setting that does not run CAB_IR. */
VEMO_API int eng_set_ir(Eng *g, const float *samples, int frames, int channels, int rate);

/* Device mode (ALSA, loaded at run time; host mode needs none of it). */

/* Loads "libasound.so.2" (once per process), stores the playback list (cut at 255
 * characters), the capture list (cut at 511, NULL for none) and the wanted playback
 * buffer in frames, then starts the playback and capture threads. A list holds ALSA
 * device names separated by newlines; each thread uses the first that works and
 * retries after failures (playback every 0.5 s, capture every 1 s). Returns 1 when
 * started (before any device is open), 0 when the library cannot be loaded (now and
 * ever after in this process), the playback thread cannot be created, or the
 * engine already runs. Playback is 16-bit stereo at the engine rate. */
VEMO_API int eng_start(Eng *g, const char *play_devs, const char *cap_devs, int frames);

/* Changes the capture list (cut at 511 characters, NULL for none) and applies the
 * last eng_cap_format request. While playback is open the input fades out (15 ms),
 * the capture device changes, and the input fades back in (20 ms) once the new
 * device delivers; otherwise the change is immediate. Takes the engine lock. */
VEMO_API void eng_set_capture(Eng *g, const char *cap_devs);

/* Sets the wanted playback buffer in frames; the playback thread reopens its device
 * with the new latency before its next block when the value differs from the one
 * the open device was configured with. */
VEMO_API void eng_set_buffer(Eng *g, int frames);

/* Requests a capture format (2 S16_LE, 6 S24_LE, 10 S32_LE, 32 S24_3LE; any other
 * code becomes 2) and rate in Hz (outside VEMO_MIN_RATE..VEMO_MAX_RATE it becomes
 * the engine rate). Before eng_start it sets the first open; afterwards it waits for
 * the next eng_set_capture. A device that refuses the format is tried with 2;
 * stereo is tried before mono. */
VEMO_API void eng_cap_format(Eng *g, int fmt, int rate);

/* Name of the playback device last opened ("" before any). At most 95 characters.
 * Snapshot semantics as described in the choices above. */
VEMO_API const char *eng_device(Eng *g);

/* Name of the capture device last opened ("" before any). At most 95 characters. */
VEMO_API const char *eng_cap_device(Eng *g);

/* Last playback error ("" after a successful open), at most 159 characters:
 * "<device>: <reason>", "<device> set_params: <reason>" or "write failed: <reason>". */
VEMO_API const char *eng_error(Eng *g);

/* Last capture error ("" after a successful open), at most 159 characters:
 * "<device>: <reason>", "<device> fmt <code> <n>ch <rate> Hz: <reason>" or
 * "read failed: <reason>". */
VEMO_API const char *eng_cap_error(Eng *g);

#ifdef __cplusplus
}
#endif

#endif /* VEMO_H */
