"""vemo: the real-time stereo multi-effects engine for guitar, on numpy arrays.

    import numpy as np, vemo
    engine = vemo.Engine(48000)
    engine.load_preset("lead-delay")
    engine["amp_gain"] = 0.7
    wet = engine.process(dry, tail=True)   # dry: (frames,), (frames, 2) or (2, frames)
"""
import numbers
from collections.abc import Mapping

import numpy as np

from ._vemo import Error, ParameterError, TAIL_SECONDS, __version__, interface_version, params, presets, render_file
from ._vemo import Engine as _Engine

__all__ = ["Engine", "Error", "ParameterError", "params", "presets", "render_file", "batch"]

Error.__module__ = ParameterError.__module__ = "vemo"
# KeyError puts its message in quotes; the message is a sentence.
ParameterError.__str__ = lambda self: str(self.args[0]) if self.args else ""


class Params(Mapping):
    """An engine's parameters by name; setting one hands the whole block to the engine."""

    def __init__(self, engine):
        self._engine = engine

    def __getitem__(self, name):
        return self._engine.get(name)

    def __setitem__(self, name, value):
        self._engine.set(name, value)

    def __contains__(self, name):
        return isinstance(name, str) and any(p["name"] == name.lower() for p in _PARAMS)

    def __iter__(self):
        return (p["name"] for p in _PARAMS)

    def __len__(self):
        return len(_PARAMS)

    def update(self, values=(), **more):
        for name, value in dict(values, **more).items():
            self[name] = value

    def __repr__(self):
        return "{" + ", ".join(f"{name!r}: {value!r}" for name, value in self.items()) + "}"


class Engine(_Engine):
    """One engine at `sample_rate` Hz, processing at most `block` frames at a time (1..1024).

    The parameters set before the first process() call take effect at once, from the first sample
    (as `vemo render` starts); later changes glide and crossfade as they do live.
    """

    @property
    def params(self):
        return Params(self)

    def __getitem__(self, name):
        return self.get(name)

    def __setitem__(self, name, value):
        self.set(name, value)

    def process(self, x, tail=False):
        """Runs `x` through the chain and returns float32 in the layout of `x` (a (frames,) mono
        array feeds both sides and comes back as their mean). With tail=True it runs on after `x` until nothing rings any
        more, as `vemo render` does (TAIL_SECONDS at most); a number of seconds sets that limit."""
        if tail is True:
            limit = TAIL_SECONDS
        elif tail is False or tail is None:
            limit = 0.0
        elif isinstance(tail, numbers.Real):
            limit = float(tail)
        else:
            raise TypeError(f"tail: True, False or a number of seconds, got {tail!r}")
        return self._process(np.asarray(x), limit)


_PARAMS = params()

from . import batch  # noqa: E402  (needs the names above)
