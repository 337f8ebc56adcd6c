"""vemo.Engine against the command line, its array layouts, parameters, errors and threads."""
import _thread
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
import vemo
from conftest import RATE, read_wav, riff, run_vemo, write_wav


@pytest.mark.parametrize("preset, sets, channels, block", [
    ("lead-delay", [], 2, 256),
    ("ambient-shimmer", [], 1, 64),
    ("tape-slapback", ["dly_time=0.2", "amp_type=fuzz", "freeze=off"], 2, 1000),
    ("", ["rev_type=hall", "rev_mix=0.3", "rev_decay=0.6", "dly_type=off"], 2, 1024),
])
def test_same_samples_as_the_command_line(tmp_path, preset, sets, channels, block):
    x = riff(0.7, channels)[:33333]  # no whole number of blocks
    write_wav(tmp_path / "in.wav", x)
    args = ["render", tmp_path / "in.wav", tmp_path / "out.wav", "--bits", "32f", "--block", block]
    args += ["--preset", preset] if preset else []
    for s in sets:
        args += ["--set", s]
    run_vemo(*args)
    expected = read_wav(tmp_path / "out.wav")

    engine = vemo.Engine(RATE, block=block)
    if preset:
        engine.load_preset(preset)
    for s in sets:
        name, value = s.split("=")
        engine[name] = value
    # The command line writes a mono file's output as stereo; the module gives a mono array the mean.
    got = engine.process(x if channels == 2 else np.stack([x, x], axis=1), tail=True)
    assert got.shape == expected.shape
    np.testing.assert_array_equal(got, expected)


def test_impulse_response_as_the_command_line(tmp_path):
    rng = np.random.default_rng(5)
    response = (rng.standard_normal(4800) * np.exp(-np.arange(4800) / 600)).astype(np.float32)
    write_wav(tmp_path / "cab.wav", response, rate=44100)
    x = riff(0.4)
    write_wav(tmp_path / "in.wav", x)
    run_vemo("render", tmp_path / "in.wav", tmp_path / "out.wav", "--bits", "32f", "--set", "amp_type=crunch",
             "--set", "amp_cab=ir", "--ir", tmp_path / "cab.wav")
    engine = vemo.Engine(RATE)
    engine.params.update(amp_type="crunch", amp_cab="ir")
    engine.load_ir(str(tmp_path / "cab.wav"))
    np.testing.assert_array_equal(engine.process(x, tail=True), read_wav(tmp_path / "out.wav"))
    with pytest.raises(vemo.Error, match="none.wav: impulse response: no such file"):
        engine.load_ir(str(tmp_path / "none.wav"))


def test_layouts_and_dtypes_give_the_same_samples():
    x = riff(0.3)
    def through(a):
        engine = vemo.Engine(RATE)
        engine.load_preset("parallel-spread")
        return engine.process(a)
    reference = through(x)
    assert reference.dtype == np.float32 and reference.shape == x.shape
    cases = {
        "(2, frames)": (x.T.copy(), lambda y: y.T),
        "(2, frames) view": (x.T, lambda y: y.T),
        "float64": (x.astype(np.float64), lambda y: y),
        "Fortran order": (np.asfortranarray(x), lambda y: y),
        "a list of frames": (x.tolist(), lambda y: y),
    }
    for name, (a, back) in cases.items():
        y = through(a)
        assert y.dtype == np.float32, name
        np.testing.assert_array_equal(back(y), reference, err_msg=name)
    # Every other frame of a longer array: strides that are not the array's packing.
    wide = np.repeat(x, 2, axis=0)
    np.testing.assert_array_equal(through(wide[::2]), reference)
    # Mono feeds both channels and comes back mono, the mean of the two sides, with or without a tail.
    mono = riff(0.3, channels=1)
    for tail in (False, True):
        stereo = vemo.Engine(RATE)
        stereo.load_preset("lead-delay")
        mono_engine = vemo.Engine(RATE)
        mono_engine.load_preset("lead-delay")
        both = stereo.process(np.stack([mono, mono], axis=1), tail=tail)
        y = mono_engine.process(mono, tail=tail)
        assert y.shape == (both.shape[0],)
        np.testing.assert_array_equal(y, (both[:, 0] + both[:, 1]) * np.float32(0.5))


def test_lengths_and_successive_calls():
    engine = vemo.Engine(RATE)
    assert engine.process(np.zeros((0, 2), np.float32)).shape == (0, 2)
    assert engine.process(np.zeros(1, np.float32)).shape == (1,)
    # A tail on no input rings out what the earlier calls left.
    engine.load_preset("lead-delay")
    engine.start_at_once()
    engine.process(riff(0.2))
    rest = engine.process(np.zeros((0, 2), np.float32), tail=True)
    assert rest.shape[0] > RATE // 2 and np.abs(rest).max() > 1e-3
    assert engine.process(np.zeros((0, 2), np.float32), tail=2.0).shape[0] <= 2 * RATE


def test_parameters_by_name():
    engine = vemo.Engine(RATE)
    engine["amp_type"] = "lead"
    engine.params["amp_gain"] = 0.25
    engine.params.update(freeze=True, dly_type=2)
    engine["rev_type"] = "HALL"
    assert engine["amp_type"] == "lead" and engine.params["amp_gain"] == 0.25
    assert engine["freeze"] is True and engine["dly_type"] == "tape" and engine["rev_type"] == "hall"
    engine["freeze"] = "off"
    assert engine["freeze"] is False
    assert "dly_time" in engine.params and "nope" not in engine.params
    assert len(engine.params) == len(vemo.params()) and list(engine.params)[0] == "on"
    assert engine.load_preset("tape-slapback") == "tape-slapback" and engine["amp_cab"] == "open"


def test_errors_carry_the_command_line_messages(tmp_path):
    engine = vemo.Engine(RATE)
    bad_json = tmp_path / "bad.json"
    bad_json.write_text('{"params": {"amp_type": "lead",}}')
    cases = [
        (lambda: engine.__setitem__("dly_tme", 1), vemo.ParameterError, "no parameter dly_tme; did you mean dly_time?"),
        (lambda: engine["nothing_like_it"], KeyError, "no parameter nothing_like_it"),
        (lambda: engine.__setitem__("amp_type", "leed"), vemo.Error,
         "amp_type: unknown value 'leed' (one of: off, clean, crunch, lead, fuzz, lofi); did you mean lead?"),
        (lambda: engine.__setitem__("amp_gain", True), vemo.Error, "amp_gain: expected a number, got a boolean"),
        (lambda: engine.__setitem__("amp_gain", float("nan")), vemo.Error, "amp_gain: value is not a finite number"),
        (lambda: engine.__setitem__("amp_gain", [1]), TypeError, "amp_gain: expected a number"),
        (lambda: engine.load_preset("cleen"), vemo.Error, "unknown preset 'cleen'"),
        (lambda: engine.load_preset(str(bad_json)), vemo.Error, f"{bad_json}: invalid JSON"),
        (lambda: engine.load_preset(str(tmp_path / "none.json")), vemo.Error, "none.json: cannot open preset: no such file"),
        (lambda: vemo.Engine(1000), vemo.Error, "the engine cannot run at 1000 Hz"),
        (lambda: vemo.Engine(RATE, block=0), vemo.Error, "block: value 0 is outside 1..1024"),
        (lambda: engine.process(np.zeros((3, 10), np.float32)), vemo.Error,
         "samples must have shape (frames,), (frames, 2) or (2, frames), got (3, 10)"),
        (lambda: engine.process(np.zeros((10, 2), np.int16)), TypeError, "samples must be float32 or float64, got int16"),
        (lambda: engine.process(np.zeros(10, np.float32), tail=-1), vemo.Error, "tail: value -1 is outside 0..3600 seconds"),
        (lambda: engine.process(np.zeros(10, np.float32), tail="long"), TypeError, "tail: True, False or a number"),
        (lambda: engine.process("loud"), TypeError, "samples must be float32 or float64, got <U4"),
    ]
    for call, kind, message in cases:
        with pytest.raises(kind) as caught:
            call()
        assert message in str(caught.value)
    # A refused value leaves the parameter as it was.
    assert engine["amp_type"] == "off"
    with pytest.warns(UserWarning, match="amp_gain: value 7 is outside 0..1"):
        engine["amp_gain"] = 7


def test_status_reset_and_start_at_once():
    engine = vemo.Engine(RATE)
    engine.load_preset("lead-delay")
    status = engine.status()
    assert set(status) >= {"out_peak_l", "blocks", "dly_tail", "latency", "tuner_freq"}
    hit = np.zeros((RATE // 10, 2), np.float32)
    hit[0] = 0.5
    engine.process(hit)
    assert engine.status()["blocks"] > 0 and engine.status()["out_peak_l"] > 0
    quiet = np.zeros((RATE, 2), np.float32)
    assert np.abs(engine.process(quiet)).max() > 1e-3  # the repeats ring on
    engine.process(hit)
    engine.reset()
    assert np.abs(engine.process(quiet)).max() < 1e-5  # what is left are filter memories settling

    # Output gain to 0 at once: the very first sample is silent; without, it fades down.
    for at_once in (False, True):
        engine = vemo.Engine(RATE)
        engine["dly_type"] = "off"
        engine.process(riff(0.1))
        engine["outgain"] = 0
        if at_once:
            engine.start_at_once()
        first = np.abs(engine.process(riff(0.1))[:32]).max()
        assert (first == 0.0) == at_once


def test_tables_match_the_command_line():
    import json
    assert vemo.params() == json.loads(run_vemo("params", "--json").stdout)
    assert run_vemo("--version").stdout.startswith(f"vemo {vemo.__version__} (interface {vemo.interface_version})")
    listed = run_vemo("presets").stdout
    names = [p["name"] for p in vemo.presets()]
    assert len(names) == 12 and all(n in listed for n in names)
    shown = json.loads(run_vemo("presets", "show", "lead-delay").stdout)
    assert shown in vemo.presets()


def test_engines_on_threads_run_in_parallel():
    x = riff(1.0)
    presets = ["lead-delay", "clean", "glitch", "swell-pad"]
    def render(preset):
        engine = vemo.Engine(RATE)
        engine.load_preset(preset)
        return engine.process(x, tail=1.0)
    alone = [render(p) for p in presets]
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(render, presets))
    for a, b in zip(alone, together):
        np.testing.assert_array_equal(a, b)

    # Python keeps running while an engine works: the interpreter lock is not held.
    long_input = riff(20.0)
    done = threading.Event()
    worker = threading.Thread(target=lambda: (vemo.Engine(RATE).process(long_input), done.set()))
    worker.start()
    spins = 0
    while not done.is_set():
        spins += 1
        time.sleep(0)
    worker.join()
    assert spins > 100


def test_ctrl_c_stops_a_long_process():
    engine = vemo.Engine(RATE)
    # Repeats at full feedback through open filters never fade: the tail runs to its limit, an hour.
    engine.params.update(dly_fb=1, dly_hicut=20000, dly_locut=20, dly_color=0)
    threading.Timer(0.3, _thread.interrupt_main).start()
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        engine.process(riff(0.2), tail=3600)
    assert time.monotonic() - start < 10
    assert engine.process(riff(0.1)).shape == (RATE // 10, 2)  # the engine still works
