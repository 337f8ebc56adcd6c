#!/usr/bin/env python3
"""A riff through every built-in preset, each output's level across frequency plotted into one PNG.

    PYTHONPATH=build/python python3 examples/preset_levels.py levels.png
"""
import sys

import matplotlib
import numpy as np
import vemo

RATE = 48000


def pluck(freq, seconds, rng):
    """A plucked string: noise through a delay line of one period that averages itself (Karplus-Strong)."""
    period = int(round(RATE / freq))
    out = np.zeros(int(seconds * RATE))
    line = rng.uniform(-1, 1, period)
    for i in range(len(out)):
        out[i] = line[i % period]
        line[i % period] = 0.996 * 0.5 * (line[i % period] + line[(i + 1) % period])
    return out


def riff():
    """Four bars of E minor at 120 bpm: one note per beat, a chord at the end."""
    rng = np.random.default_rng(7)
    beat = RATE // 2
    notes = [82.4, 98.0, 110.0, 123.5, 146.8, 123.5, 110.0, 98.0]
    x = np.zeros(beat * (len(notes) + 4))
    for i, f in enumerate(notes):
        x[i * beat:(i + 1) * beat] += 0.5 * pluck(f, 0.5, rng)
    for f in (82.4, 123.5, 164.8, 196.0):
        x[len(notes) * beat:] += 0.25 * pluck(f, 2.0, rng)
    return x.astype(np.float32)


def level_db(mono):
    """The average power per frequency bin of a mono signal, in dB against full scale."""
    frames = len(mono) // 4096 * 4096
    windows = mono[:frames].reshape(-1, 4096) * np.hanning(4096)
    power = (np.abs(np.fft.rfft(windows, axis=1)) ** 2).mean(axis=0)
    return 10 * np.log10(power / (4096 / 4) ** 2 + 1e-20)


def main(out_path):
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    dry = riff()
    freqs = np.fft.rfftfreq(4096, 1 / RATE)
    presets = [p["name"] for p in vemo.presets()]
    columns = 3
    rows = -(-len(presets) // columns)
    fig, axes = plt.subplots(rows, columns, figsize=(4 * columns, 2.6 * rows), sharex=True, sharey=True)
    for ax, name in zip(axes.flat, presets):
        engine = vemo.Engine(RATE)
        engine.load_preset(name)
        wet = engine.process(dry, tail=8.0)
        ax.semilogx(freqs[1:], level_db(dry)[1:], color="0.7", lw=0.8, label="dry")
        ax.semilogx(freqs[1:], level_db(wet)[1:], lw=0.9, label=name)
        ax.set_title(name, fontsize=9)
        ax.set_xlim(40, RATE / 2)
        ax.set_ylim(-140, 0)
        ax.grid(True, which="both", lw=0.3)
    for ax in axes.flat[len(presets):]:
        ax.axis("off")
    fig.supxlabel("Hz")
    fig.supylabel("dBFS")
    fig.tight_layout()
    fig.savefig(out_path, dpi=80)
    print(f"{out_path}: {len(presets)} presets")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "levels.png")
