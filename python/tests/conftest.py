"""Shared fixtures of the module's tests: the command line built beside it, float WAV files, a riff."""
import os
import struct
import subprocess

import numpy as np
import pytest

VEMO_BIN = os.environ.get("VEMO_BIN", "vemo")
RATE = 48000


def write_wav(path, x, rate=RATE):
    """32-bit float WAV of x: (frames,) or (frames, channels)."""
    x = np.asarray(x, dtype="<f4")
    channels = 1 if x.ndim == 1 else x.shape[1]
    data = x.tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """A 32-bit float WAV as (frames, channels) float32."""
    raw = open(path, "rb").read()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", path
    pos, channels, data = 12, None, None
    while pos + 8 <= len(raw):
        tag, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            tag_format, channels = struct.unpack("<HH", body[:4])
            bits = struct.unpack("<H", body[14:16])[0]
            assert bits == 32 and tag_format in (3, 0xFFFE), (path, tag_format, bits)
        elif tag == b"data":
            data = body
        pos += 8 + size + (size & 1)
    return np.frombuffer(data, dtype="<f4").reshape(-1, channels)


def riff(seconds=1.0, channels=2, seed=1):
    """Plucked notes with a little noise: enough to drive every stage, short enough to stay fast."""
    t = np.arange(int(seconds * RATE)) / RATE
    notes = [110.0, 146.8, 196.0, 164.8]
    x = np.zeros_like(t)
    for i, f in enumerate(notes):
        start = i * len(t) // len(notes)
        u = t[start:] - t[start]
        x[start:] += 0.4 * np.exp(-4 * u) * np.sin(2 * np.pi * f * u) * (1 + 0.3 * np.sin(2 * np.pi * 3 * f * u))
    x += 0.001 * np.random.default_rng(seed).standard_normal(len(t))
    if channels == 1:
        return x.astype(np.float32)
    return np.stack([x, np.roll(x, 37)], axis=1).astype(np.float32)


def run_vemo(*args, check=True):
    r = subprocess.run([VEMO_BIN, *map(str, args)], capture_output=True, text=True)
    if check and r.returncode != 0:
        raise AssertionError(f"vemo {' '.join(map(str, args))}: exit {r.returncode}\n{r.stderr}")
    return r


@pytest.fixture
def wav_files(tmp_path):
    """Three short inputs (stereo, mono, an odd length) in tmp_path/in."""
    folder = tmp_path / "in"
    folder.mkdir()
    files = []
    for name, x in [("a.wav", riff(0.6)), ("b.wav", riff(0.5, channels=1, seed=2)), ("c.wav", riff(0.3, seed=3)[:9999])]:
        write_wav(folder / name, x)
        files.append(folder / name)
    return files
