"""What a batch task does on a Dask worker: hand its images to this
thread's helper process (_batch_helper), survive the helper's crash with a
row naming the signal, and move files to and from fsspec URLs."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

from . import _batch_paths
from ._batch_helper import row

_local = threading.local()
_all_lock = threading.Lock()
_all = []  # every helper of this process, for close_helpers()


def _package_path():
    # The directory holding this package, for the helper's import path.
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Helper:
    """One helper process, started on first use and again after it died."""

    def __init__(self):
        self._process = None

    def _start(self):
        environment = dict(os.environ)
        environment["PYTHONPATH"] = os.pathsep.join(
            [_package_path()] + [p for p in environment.get("PYTHONPATH", "").split(os.pathsep) if p])
        self._process = subprocess.Popen([sys.executable, "-m", "image_filter._batch_helper"],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         env=environment, close_fds=True)
        with _all_lock:
            if self not in _all:
                _all.append(self)

    def send(self, request):
        """Sends a request; answers() then reads what comes back."""
        if self._process is None or self._process.poll() is not None:
            self._start()
        try:
            self._process.stdin.write(json.dumps(request).encode() + b"\n")
            self._process.stdin.flush()
        except BrokenPipeError:
            pass  # it died: answers() says how

    def close(self):
        """Ends the process (it stops at the end of its input)."""
        process, self._process = self._process, None
        if process is not None:
            process.stdin.close()
            process.stdout.close()
            process.wait()

    def answer(self):
        """The next answer, or None when the process has died (see death())."""
        line = self._process.stdout.readline()
        return json.loads(line) if line else None

    def death(self):
        """How the process ended, in words, after answer() gave None."""
        process, self._process = self._process, None
        process.stdin.close()
        process.stdout.close()
        status = process.wait()
        if status < 0:
            try:
                name = signal.Signals(-status).name
            except ValueError:
                name = "an unknown signal"
            return f"was killed by signal {-status} ({name})"
        return f"exited with status {status}"


def _helper():
    helper = getattr(_local, "helper", None)
    if helper is None:
        helper = _local.helper = Helper()
    return helper


def close_helpers():
    """Ends every helper process this process started (a local cluster of
    its own threads is done with them)."""
    with _all_lock:
        helpers = list(_all)
        _all.clear()
    for helper in helpers:
        helper.close()


def probe(module, settings):
    """Opens the module in a helper and builds the record the settings make:
    {"probe": {"module": path, "id": ..., "record": ...}}, or {"error": ...,
    "kind": ...} for the caller to raise, once, before any image is given out."""
    helper = _helper()
    helper.send({"probe": settings, "module": module})
    answer = helper.answer()
    if answer is None:
        return {"error": f"{module or 'the default module'}: the filter process "
                         f"{helper.death()} while loading it", "kind": "ModuleLoadError"}
    return answer


def _run_local(items, options):
    # The items in order through the helper; after a crash, the item it was
    # on fails with the signal and a new helper takes the rest.
    helper = _helper()
    rows = []
    while len(rows) < len(items):
        pending = items[len(rows):]
        helper.send({"items": pending, "options": options})
        for input_path, output in pending:
            answer = helper.answer()
            if answer is None:
                rows.append(row(input_path, output, "failed",
                                f"{input_path}: the filter process {helper.death()}"))
                break
            rows.append(answer["row"])
    return rows


def process_chunk(items, options):
    """Rows for a list of (input, output) pairs, in order. Local paths go to
    the helper as they are; URLs are fetched into a temporary directory and
    their outputs put back."""
    local = [(i, item) for i, item in enumerate(items)
             if not (_batch_paths.is_url(item[0]) or _batch_paths.is_url(item[1]))]
    rows = [None] * len(items)
    for (i, _), result in zip(local, _run_local([item for _, item in local], options)):
        rows[i] = result
    for i, (input_path, output) in enumerate(items):
        if rows[i] is None:
            rows[i] = _process_url(input_path, output, options)
    return rows


def _process_url(input_path, output, options):
    scratch = tempfile.mkdtemp(prefix="image-filter-batch-")
    try:
        name = os.path.basename(_batch_paths.strip(input_path)) or "image"
        local_in = os.path.join(scratch, "in", name)
        local_out = os.path.join(scratch, "out", os.path.basename(_batch_paths.strip(output)))
        os.makedirs(os.path.dirname(local_in))
        os.makedirs(os.path.dirname(local_out))
        try:
            _batch_paths.fetch(input_path, local_in)
        except Exception as error:
            return row(input_path, output, "failed", f"{input_path}: cannot read: {error}")
        result = _run_local([(local_in, local_out)], options)[0]
        if result["status"] == "written":
            try:
                _batch_paths.put(local_out, output)
            except Exception as error:
                return row(input_path, output, "failed", f"{output}: cannot write: {error}")
        error = result["error"]
        if error:
            error = error.replace(local_in, input_path).replace(local_out, output)
        return dict(result, input=input_path, output=output, error=error)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
