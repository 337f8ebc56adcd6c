"""examples/preset_levels.py runs and writes its PNG."""
import os
import subprocess
import sys


def test_preset_levels_example(tmp_path):
    script = os.path.join(os.environ["VEMO_SOURCE_DIR"], "examples", "preset_levels.py")
    out = tmp_path / "levels.png"
    r = subprocess.run([sys.executable, script, str(out)], capture_output=True, text=True,
                       env=dict(os.environ, MPLBACKEND="Agg", MPLCONFIGDIR=str(tmp_path)))
    assert r.returncode == 0, r.stderr
    assert "12 presets" in r.stdout
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and out.stat().st_size > 20000
