#!/usr/bin/env python3
"""The Python module's cost over eng_process in a C loop (60 s of stereo), and batch rendering on one
process against two (64 short files).

    bench_python.py BUILD_DIR    (PYTHONPATH=BUILD_DIR/python)
"""
import os
import resource
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np
import vemo

RATE = 48000
PRESET = "lead-delay"
REPEATS = 3
ROUNDS = 3


def riff(seconds, seed=1):
    """Decaying notes with noise: the chain's cost does not depend on the tune."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * RATE)) / RATE
    x = 0.3 * np.sin(2 * np.pi * 110 * t) * np.exp(-3 * (t % 0.5)) + 0.01 * rng.standard_normal(len(t))
    return np.stack([x, np.roll(x, 41)], axis=1).astype(np.float32)


def module_seconds(x):
    best = float("inf")
    for _ in range(REPEATS):
        engine = vemo.Engine(RATE, block=256)
        engine.load_preset(PRESET)
        start = time.thread_time()  # the engine runs in this thread, the interpreter lock released
        engine.process(x)
        best = min(best, time.thread_time() - start)
    return best


def batch_seconds(vemo_bin, files, out_dir, jobs):
    """The best wall time of two runs, and the processor time of that run (all processes)."""
    best = (float("inf"), 0.0)
    for _ in range(2):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run([vemo_bin, "render", *files, "--out-dir", out_dir, "--preset", PRESET, "--jobs", str(jobs)],
                       check=True, stdout=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
        best = min(best, (wall, cpu))
    return best


def main(build):
    with tempfile.TemporaryDirectory() as tmp:
        x = riff(60.0)
        raw = os.path.join(tmp, "riff.f32")
        x.tofile(raw)
        # Alternated, best of all: a machine busy with something else slows one kind less than the other.
        c_loop = module = float("inf")
        for _ in range(ROUNDS):
            c_loop = min(c_loop, float(subprocess.run(
                [os.path.join(build, "bench", "vemo_bench_loop"), raw, PRESET, str(REPEATS)],
                check=True, capture_output=True, text=True).stdout))
            module = min(module, module_seconds(x))
        print(f"60 s stereo through {PRESET}, blocks of 256, processor time, best of {ROUNDS * REPEATS}: "
              f"eng_process in a C loop "
              f"{c_loop:.3f} s, vemo.Engine.process {module:.3f} s: {100 * (module / c_loop - 1):+.1f} %")

        inputs = os.path.join(tmp, "in")
        os.mkdir(inputs)
        files = [write_take(inputs, i) for i in range(64)]
        vemo_bin = os.path.join(build, "cli", "vemo")
        times = {}
        for jobs in (1, 2):
            out = os.path.join(tmp, f"out{jobs}")
            os.mkdir(out)
            times[jobs] = batch_seconds(vemo_bin, files, out, jobs)
        (wall1, cpu1), (wall2, cpu2) = times[1], times[2]
        # The processor time shows what a machine busy with other work leaves of its cores.
        print(f"64 files of 2 s through {PRESET}, best of 2: --jobs 1 {wall1:.2f} s ({cpu1:.2f} s of processor), "
              f"--jobs 2 {wall2:.2f} s ({cpu2:.2f} s of processor, {cpu2 / wall2:.2f} cores busy): "
              f"{wall2 / wall1:.2f} of the time on {os.cpu_count()} cores")


def write_take(folder, i):
    """A 2 s 16-bit stereo WAV."""
    path = os.path.join(folder, f"take{i:02}.wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes((riff(2.0, seed=i) * 32767).astype("<i2").tobytes())
    return path


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build-release")
