"""Many files through one setting, on local processes or on a Dask cluster: one engine per file.

    vemo.batch.render(files, "out/", "lead-delay")                  # every core of this machine
    vemo.batch.render(files, "out/", "lead-delay", client=client)   # a dask.distributed Client

Each file is rendered as `vemo render IN OUT` renders it, written atomically; a file that fails does
not stop the others. The result is one dict per file, in the order given; when some failed, BatchError
carries them all.
"""
import multiprocessing
import os
import warnings
from concurrent.futures import ProcessPoolExecutor

from . import _vemo


class BatchError(_vemo.Error):
    """Some files of a batch failed; `results` holds every file's outcome, `failed` the failures."""

    def __init__(self, results):
        self.results = results
        self.failed = [r for r in results if r["error"]]
        lines = "\n".join(r["error"] for r in self.failed)
        super().__init__(f"{len(self.failed)} of {len(results)} files failed:\n{lines}")


def _render_one(job):
    shown_input, shown_output, input_path, output_path, preset, sets, block, tail, bits, ir = job
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the caller was warned once, before the batch
            result = _vemo.render_file(input_path, output_path, preset, sets, block, tail, bits, ir)
    except _vemo.Error as e:
        # The message names the absolute path a worker was given; the caller knows the path it gave.
        message = str(e).replace(input_path, shown_input).replace(output_path, shown_output)
        return {"input": shown_input, "output": shown_output, "error": message}
    summary = result["summary"].replace(output_path, shown_output, 1)
    result.update(input=shown_input, output=shown_output, summary=summary, error=None)
    return result


def render(files, out_dir, preset="", client=None, *, sets=(), block=256, tail=_vemo.TAIL_SECONDS, bits="",
           ir="", jobs=None):
    """Renders every file of `files` into the folder `out_dir` under its own name.

    preset: a built-in name or a preset file ("" for the defaults); sets: "NAME=VALUE" settings after
    it; block, tail, bits, ir: as `vemo render` takes them. client: a dask.distributed Client to map the
    files over (every worker must import vemo and see the same paths); without one, `jobs` local
    processes (default: one per core), started from a fork server: a script that calls this keeps its
    top level under `if __name__ == "__main__":`, as with any multiprocessing or Dask cluster.
    Mistakes in the setting or the folder raise vemo.Error before any file is rendered.
    """
    files = [os.fspath(f) for f in files]
    out_dir = os.fspath(out_dir)
    sets = [str(s) for s in sets]
    outputs = _vemo.batch_outputs(files, out_dir)
    _vemo.check_setting(preset, sets)
    # A preset file is named for the workers by its absolute path: their folder may be another.
    builtin = {p["name"] for p in _vemo.presets()}
    preset_path = os.path.abspath(preset) if preset not in builtin and os.path.isfile(preset) else preset
    ir_path = os.path.abspath(os.fspath(ir)) if ir else ""
    work = [(f, o, os.path.abspath(f), os.path.abspath(o), preset_path, sets, block, tail, bits, ir_path)
            for f, o in zip(files, outputs)]
    if not work:
        return []
    if client is not None:
        results = client.gather(client.map(_render_one, work, pure=False))
    else:
        workers = min(len(work), jobs or len(os.sched_getaffinity(0)))
        # forkserver: a clean process per worker even when the caller runs threads of its own.
        context = multiprocessing.get_context("forkserver")
        with ProcessPoolExecutor(max_workers=workers, mp_context=context) as pool:
            results = list(pool.map(_render_one, work))
    if any(r["error"] for r in results):
        raise BatchError(results)
    return results
