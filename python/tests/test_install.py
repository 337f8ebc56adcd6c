"""The package as installed: `cmake --install` into a temporary prefix, then imported from there with
no path into the build, finding the installed libvemo through its run path."""
import os
import subprocess
import sys


def test_installed_package_imports_and_runs(tmp_path):
    build, package_dir = os.environ["VEMO_BUILD_DIR"], os.environ["VEMO_PYTHON_INSTALL_DIR"]
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    site = prefix / package_dir
    assert sorted(os.listdir(site / "vemo")) == sorted(["__init__.py", "batch.py", next(
        f for f in os.listdir(site / "vemo") if f.startswith("_vemo.") and f.endswith(".so"))])
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(site)
    code = ("import numpy, vemo; e = vemo.Engine(48000); e.load_preset('clean'); "
            "print(vemo.__file__, e.process(numpy.zeros((480, 2), numpy.float32)).shape)")
    r = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith(str(site)) and "(480, 2)" in r.stdout
    loaded = subprocess.run([sys.executable, "-c", code.replace("print(", "import os; print(open('/proc/self/maps').read(), ")],
                            env=env, capture_output=True, text=True, cwd=tmp_path).stdout
    libs = {line.split()[-1] for line in loaded.splitlines() if "libvemo.so" in line}
    assert libs and all(lib.startswith(str(prefix)) for lib in libs), libs
