"""Batch rendering: `vemo render --out-dir`, vemo.batch.render on local processes and on a Dask cluster;
every output is byte for byte the single-file render's."""
import os
import resource
import subprocess

import pytest
import vemo
import vemo.batch
from conftest import VEMO_BIN, run_vemo


def single_renders(files, folder, *options):
    folder.mkdir()
    for f in files:
        run_vemo("render", f, folder / f.name, *options)
    return {f.name: (folder / f.name).read_bytes() for f in files}


def assert_same_files(expected, folder):
    assert sorted(os.listdir(folder)) == sorted(expected)
    for name, data in expected.items():
        assert (folder / name).read_bytes() == data, name


def test_command_line_batch(tmp_path, wav_files):
    expected = single_renders(wav_files, tmp_path / "single", "--preset", "lead-delay", "--set", "dly_time=0.3")
    out = tmp_path / "out"
    out.mkdir()
    r = run_vemo("render", *wav_files, "--out-dir", out, "--preset", "lead-delay", "--set", "dly_time=0.3",
                 "--jobs", 2)
    assert_same_files(expected, out)
    assert f"{out}: 3 of 3 files written" in r.stdout and r.stdout.count("preset lead-delay") == 3

    # A bad file is reported and skipped, the others are written; an existing output it would have
    # replaced is kept.
    bad = tmp_path / "in" / "bad.wav"
    bad.write_text("not audio")
    again = tmp_path / "again"
    again.mkdir()
    (again / "bad.wav").write_text("keep me")
    r = run_vemo("render", bad, *wav_files, "--out-dir", again, "--preset", "lead-delay", "--set", "dly_time=0.3",
                 check=False)
    assert r.returncode == 1
    assert f"vemo: {bad}: cannot read as audio" in r.stderr and "1 of 4 files failed" in r.stderr
    assert (again / "bad.wav").read_text() == "keep me"
    assert_same_files(dict(expected, **{"bad.wav": b"keep me"}), again)


def test_command_line_batch_within_few_descriptors(tmp_path, wav_files):
    # 16 descriptors leave room for a few renders at once, not --jobs 8: the batch runs as many as it can.
    inputs = []
    for i in range(12):
        inputs.append(tmp_path / "in" / f"copy{i}.wav")
        inputs[-1].write_bytes(wav_files[i % 3].read_bytes())
    out = tmp_path / "out"
    out.mkdir()
    r = subprocess.run([VEMO_BIN, "render", *inputs, "--out-dir", out, "--jobs", "8", "--preset", "clean"],
                       capture_output=True, text=True,
                       preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (16, 16)))
    assert r.returncode == 0, r.stderr
    assert "12 of 12 files written" in r.stdout and len(os.listdir(out)) == 12


@pytest.mark.parametrize("args, code, message", [
    (["{a}", "{b}", "{c}"], 2, "give IN OUT, or several inputs with --out-dir FOLDER"),
    (["{a}", "--out-dir", "{tmp}/missing"], 1, "missing: no such folder"),
    (["{a}", "{a}", "--out-dir", "{tmp}/out"], 1, "would both be written to"),
    (["{a}", "--out-dir", "{tmp}/out", "--jobs", "0"], 1, "--jobs: value 0 is outside 1..1024"),
    (["{a}", "--out-dir", "{tmp}/out", "--preset", "cleen"], 1, "unknown preset 'cleen'"),
    (["{a}", "--out-dir", "{tmp}/in"], 1, "is the input file"),
])
def test_command_line_batch_mistakes(tmp_path, wav_files, args, code, message):
    (tmp_path / "out").mkdir()
    names = {"a": wav_files[0], "b": wav_files[1], "c": tmp_path / "c.wav", "tmp": tmp_path}
    r = run_vemo("render", *[a.format(**names) for a in args], check=False)
    assert r.returncode == code and message in r.stderr, r.stderr
    assert os.listdir(tmp_path / "out") == []


def test_python_batch_on_local_processes(tmp_path, wav_files):
    expected = single_renders(wav_files, tmp_path / "single", "--preset", "tape-slapback", "--bits", "16")
    out = tmp_path / "out"
    out.mkdir()
    results = vemo.batch.render(wav_files, out, "tape-slapback", bits="16", jobs=2)
    assert [r["input"] for r in results] == [str(f) for f in wav_files]
    assert all(r["error"] is None and r["format"] == "WAV 16-bit" for r in results)
    assert results[0]["summary"].startswith(f"{out / wav_files[0].name}: ")
    assert_same_files(expected, out)

    bad = tmp_path / "in" / "bad.wav"
    bad.write_text("not audio")
    again = tmp_path / "again"
    again.mkdir()
    with pytest.raises(vemo.batch.BatchError) as caught:
        vemo.batch.render([*wav_files, bad], again, "tape-slapback", bits="16")
    assert [r["input"] for r in caught.value.failed] == [str(bad)]
    assert f"{bad}: cannot read as audio" in str(caught.value)
    assert_same_files(expected, again)

    for call, message in [
        (lambda: vemo.batch.render(wav_files, tmp_path / "nowhere", "clean"), "no such folder"),
        (lambda: vemo.batch.render(wav_files, out, "cleen"), "unknown preset 'cleen'"),
        (lambda: vemo.batch.render(wav_files, out, "clean", sets=["amp_type=leed"]), "did you mean lead?"),
    ]:
        with pytest.raises(vemo.Error, match=message):
            call()


def test_python_batch_on_a_dask_cluster(tmp_path, wav_files):
    distributed = pytest.importorskip("distributed")
    expected = single_renders(wav_files, tmp_path / "single", "--preset", "ambient-shimmer")
    out = tmp_path / "out"
    out.mkdir()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  local_directory=str(tmp_path / "dask")) as cluster, \
            distributed.Client(cluster) as client:
        results = vemo.batch.render(wav_files, out, "ambient-shimmer", client=client)
        workers = client.run(os.getpid)
    assert len(workers) == 2 and os.getpid() not in workers.values()
    assert all(r["error"] is None for r in results)
    assert_same_files(expected, out)
