#!/usr/bin/env python3
"""Writes the fuzz target's seed corpus (fuzz/corpus/): the cases of the output-contract test as
scripts in the target's format (see fuzz_api.cpp). Deterministic; run it again after changing the
format or the cases, and commit the result.

Seeds: every parameter at NaN, +-infinity, +-huge, a subnormal, negative and +-1e9 while every stage
runs; NaN, infinite and huge input samples at three output widths; a type sweep; calls at the API's
edges (negative, zero and oversized frame counts, null buffers, ring targets, status lengths)."""
import os
import shutil
import struct
import sys

OP_PRESET, OP_SET_RAW, OP_SET_SPECIAL, OP_SET_ALL, OP_PROCESS, OP_RUN, OP_PULL, OP_PUSH, \
    OP_CLEAR, OP_TARGET, OP_STATUS = range(11)

# Indices into the target's kSpecial table.
NAN, INF, NINF, HUGE, NHUGE, SUBNORMAL, NEG_SUBNORMAL, MINUS_ONE, BIG, NBIG = range(10)
ZERO, HALF, ONE, TWO = 10, 11, 12, 13
PRESET_DEFAULTS, PRESET_DRY, PRESET_BUSY = 0, 1, 2
SIG_SILENCE, SIG_TONE, SIG_SQUARE, SIG_NOISE, SIG_BITS, SIG_TONE_SPECIAL, SIG_SPECIAL, SIG_HUGE = range(8)
P_WIDTH_OUT, P_CMP_TYPE, P_AMP_TYPE, P_MOD_TYPE, P_DLY_TYPE, P_REV_TYPE = 9, 10, 18, 25, 30, 41
P_ROUTING, P_FREEZE, P_TRAILS, P_ON = 6, 5, 4, 0
P_COUNT = 60
RATE_48K, RATE_44K, RATE_96K, RATE_8K, RATE_192K = range(5)


def header(rate=RATE_48K, block=256):
    return bytes([rate, (block - 1) // 4])


def sig(kind, special=0):
    return (special << 3) | kind


def preset(k):
    return bytes([OP_PRESET, k])


def special(index, code):
    return bytes([OP_SET_SPECIAL, index, code])


def raw(index, value):
    return bytes([OP_SET_RAW, index]) + struct.pack('<f', value)


def run(frames, block=256, signal=SIG_TONE):
    """Calls of eng_process with `block` frames covering about `frames` frames."""
    out = b''
    calls = max(1, frames // block)
    while calls > 0:
        k = min(calls, 256)
        out += bytes([OP_RUN, k - 1, block // 4 - 1, signal])
        calls -= k
    return out


def process(n, signal=SIG_TONE, flags=0):
    return bytes([OP_PROCESS]) + struct.pack('<h', n) + bytes([signal, flags])


def pull(n, flags=0):
    return bytes([OP_PULL]) + struct.pack('<h', n) + bytes([flags])


def push(n, signal=SIG_TONE):
    return bytes([OP_PUSH]) + struct.pack('<h', n) + bytes([signal])


def target(frames):
    return bytes([OP_TARGET]) + struct.pack('<i', frames)


def status(mx):
    return bytes([OP_STATUS]) + struct.pack('<b', mx)


def seeds():
    short = 2560
    # Every parameter at every bad value in turn, every stage running in parallel routing; sane
    # values return between them, and the target's recovery check follows the last.
    for index in range(P_COUNT):
        script = header() + preset(PRESET_BUSY) + run(short)
        for code in (NAN, INF, NINF, HUGE, NHUGE, SUBNORMAL, MINUS_ONE, BIG, NBIG):
            script += special(index, code) + run(short) + preset(PRESET_BUSY) + run(short)
        yield f'param{index:02d}', script
    # Bad input samples at three output widths.
    for width, width_name in ((ONE, 1), (ZERO, 0), (TWO, 2)):
        for code in (NAN, INF, NINF, HUGE, NHUGE):
            yield f'input_width{width_name}_value{code}', (
                header() + preset(PRESET_BUSY) + special(P_WIDTH_OUT, width) + run(short) +
                run(2 * short, signal=sig(SIG_TONE_SPECIAL, code)))
    yield 'input_bits', header() + preset(PRESET_BUSY) + run(short, signal=SIG_BITS)
    yield 'input_huge_opposite', header() + preset(PRESET_DRY) + special(P_WIDTH_OUT, ZERO) + run(
        short) + run(1024, signal=SIG_HUGE)
    # Every type of every stage, serial and parallel, with freeze and trails switched.
    families = ((P_CMP_TYPE, 4), (P_AMP_TYPE, 5), (P_MOD_TYPE, 8), (P_DLY_TYPE, 6), (P_REV_TYPE, 6))
    for index, last in families:
        for routing in (0, 1):
            script = header() + preset(PRESET_BUSY) + raw(P_ROUTING, float(routing))
            for t in range(last + 1):
                script += raw(index, float(t)) + run(short)
            script += special(P_FREEZE, ONE) + run(short) + special(P_TRAILS, ZERO) + special(P_ON, ZERO) + run(
                4 * short) + special(P_ON, ONE) + run(short)
            yield f'types{index:02d}_routing{routing}', script
    # The API's edges.
    yield 'process_counts', header() + preset(PRESET_BUSY) + b''.join(
        process(n, SIG_TONE, flags) for n in (-5, 0, 1, 1023, 1024, 1025, 2000, 32767, -32768)
        for flags in (0, 1, 2, 4, 5, 6))
    yield 'pull_counts', header() + target(600) + push(4000) + b''.join(
        pull(n, flags) + push(max(n, 0)) for n in (-5, 0, 1, 512, 1024, 1025, 3000) for flags in (0, 2))
    yield 'ring_overflow', header() + push(20000) + pull(256) + push(-3) + push(0) + pull(256)
    yield 'ring_targets', header() + b''.join(
        target(t) + push(2048) + pull(512) for t in (-2**31, -1, 0, 2, 3, 600, 13312, 14000, 2**31 - 1))
    yield 'status_lengths', header() + b''.join(status(m) for m in (-128, -1, 0, 1, 10, 41, 42, 43, 64, 127))
    yield 'clears', header() + preset(PRESET_BUSY) + run(short) + bytes([OP_CLEAR]) + run(1024) + bytes(
        [OP_CLEAR, OP_CLEAR]) + run(1024)
    for rate in (RATE_44K, RATE_96K, RATE_8K, RATE_192K):
        yield f'rate{rate}', header(rate, 1024) + preset(PRESET_BUSY) + run(4 * short, 1024)
    yield 'all_raw_nan', header() + bytes([OP_SET_ALL]) + struct.pack('<I', 0x7fc00000) * P_COUNT + run(short)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, 'corpus')
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    count = 0
    for name, data in seeds():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
        count += 1
    print(f'{count} seeds in {out}', file=sys.stderr)


if __name__ == '__main__':
    main()
