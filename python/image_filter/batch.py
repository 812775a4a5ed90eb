"""Many image files through a filter module on the workers of a Dask cluster
(a local one by default).

    from image_filter import batch
    rows = batch.run("photos/*.jpg", "adjusted", brightness=10, contrast=-20,
                     jsonl="adjusted.jsonl")

    job = batch.submit("photos/*.jpg", "adjusted", brightness=10, client=client)
    distributed.progress(job.futures)       # or distributed.as_completed(job.futures)
    for row in job.rows():                  # rows as their images finish
        ...

Images go out in tasks of many each (the size follows the count and the
workers' threads). Every worker thread hands its images to a helper process
of its own, which loads the module once and reads and writes files with the
filterhost tool's own code (libimage_filter_files): an output is byte for
byte what `filterhost apply` writes, written to a temporary file and renamed
into place, and a module that crashes costs one image, whose row names the
signal, never the worker or the caller.

Outputs are named as by `filterhost apply --out-dir` (the same function).
What made each output is recorded beside the outputs
(.image-filter-batch.jsonl): a rerun skips the outputs made with the same
module, settings and format, redoes those made otherwise, and counts an
output with no record (one filterhost wrote) as done, as
`filterhost apply --skip-existing` does; overwrite=True redoes everything.
The rows have the form of `filterhost apply --json` lines.

Paths with a scheme (s3://, memory://, ...) go through fsspec
(python3-fsspec); without it they are refused. Workers need this package,
NumPy, the C libraries and the module, and the inputs and the output
directory at the same paths. A helper killed while writing can leave a
hidden temporary file (.NAME.tmp-XXXXXX) beside the output, never a
partial output under its name.

Also a command: python3 -m image_filter.batch --help
"""

import argparse
import json
import math
import os
import sys
from typing import Any, Dict, Iterator, List, Optional, Sequence, Union

from . import _batch_paths, _batch_record, _batch_worker, _files, _progress
from ._batch_helper import row as _row
from ._library import FilterError, ModuleLoadError

__all__ = ["Job", "submit", "run", "write_jsonl", "output_name", "main"]

_INT32 = (-2**31, 2**31 - 1)
Paths = Union[str, "os.PathLike[str]", Sequence[Union[str, "os.PathLike[str]"]]]


def output_name(input_path: Union[str, "os.PathLike[str]"], out_dir: Union[str, "os.PathLike[str]"],
                format: Optional[str] = None) -> str:
    """The output `filterhost apply --out-dir OUT_DIR [--format FORMAT]` writes for input_path."""
    return _files.output_path(os.fspath(input_path), os.fspath(out_dir), format)


def allowed_cpus() -> int:
    """The CPUs this process may run on (its affinity, not the machine's count)."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _expand(inputs):
    if isinstance(inputs, (str, os.PathLike)):
        inputs = [inputs]
    paths = []
    for item in inputs:
        item = os.fspath(item)
        _batch_paths.check(item)
        matches = _batch_paths.expand(item)
        if not matches:
            raise ValueError(f"inputs: no file matches {item!r}")
        paths.extend(matches)
    return paths


def _settings(brightness, contrast, settings, values):
    # ("record", text) or ("values", {name: value}): what the helper builds
    # the record from.
    if settings is not None:
        if brightness is not None or contrast is not None or values:
            raise ValueError("give either values (brightness, contrast, ...) or a settings record, "
                             "not both")
        if isinstance(settings, str) and "\0" in settings.split(";", 1)[0] and ";" in settings:
            # A zero byte ends the text a module reads: the record would stop there.
            raise ValueError(f"settings: the record holds a zero byte at offset "
                             f"{settings.index(chr(0))}, before its ';'")
        if not isinstance(settings, str) or ";" not in settings or "\0" in settings:
            raise ValueError(f"settings: expected a record ending in ';', got {settings!r}")
        return ("record", settings)
    given = {name: value for name, value in (("brightness", brightness), ("contrast", contrast))
             if value is not None}
    given.update(values)
    for name, value in given.items():
        if isinstance(value, bool) or not isinstance(value, int) or not _INT32[0] <= value <= _INT32[1]:
            raise ValueError(f"{name}: expected a signed 32-bit integer, got {value!r}")
    return ("values", given)


def _connect(client, workers):
    from distributed import Client, LocalCluster

    if isinstance(client, Client):
        return client, []
    if client is None:
        # Dask's threads in this process, each driving a helper process
        # where the files and the filter are: crashes stay in the helpers,
        # scripts need no __main__ guard, and memory:// paths work.
        threads = workers or allowed_cpus()
        # Its HTTP server (always started) on a free loopback port, no dashboard.
        cluster = LocalCluster(processes=False, n_workers=1, threads_per_worker=threads,
                               dashboard_address="127.0.0.1:0",
                               scheduler_kwargs={"dashboard": False})
        connected = Client(cluster)
        return connected, [connected, cluster]
    connected = Client(client)
    return connected, [connected]


class Job:
    """A submitted batch. `futures` holds one Dask future per task (its result
    is the task's list of rows), for distributed.progress or as_completed;
    rows() gives every input's row as it is known; result() all of them in
    input order. Closing (or leaving a `with` block) closes the local cluster
    the job started, if any."""

    futures: List[Any]

    def __init__(self, paths, names, decided, tasks, futures, record, made_with, to_close, jsonl):
        self._paths, self._names = paths, names
        self._decided, self._tasks = decided, tasks
        self.futures = futures
        self._record, self._made_with = record, made_with
        self._to_close = to_close
        self._jsonl = open(jsonl, "w", encoding="utf-8") if jsonl is not None else None
        self._rows: List[Optional[Dict[str, Any]]] = [None] * len(paths)
        self._given = False

    def __len__(self) -> int:
        return len(self._paths)

    def _arrived(self, i, result):
        result = dict(result, input=self._paths[i], output=self._names[i])
        self._rows[i] = result
        if result["status"] == "written" and self._record is not None:
            self._record.add(self._names[i], self._made_with)
        if self._jsonl is not None:
            self._jsonl.write(json.dumps(result, ensure_ascii=False) + "\n")
            self._jsonl.flush()
        return result

    def rows(self) -> Iterator[Dict[str, Any]]:
        """Each input's row once, as it is known: those decided without work
        first, then each task's as it finishes. Written outputs are recorded
        and rows go to the JSON Lines file (if one was given) as they come."""
        if self._given:
            raise ValueError("the rows of a job are given once")
        self._given = True
        for i, decided in self._decided.items():
            yield self._arrived(i, decided)
        if self.futures:
            from distributed import as_completed

            where = {future.key: task for future, task in zip(self.futures, self._tasks)}
            for future in as_completed(self.futures):
                indices = where[future.key]
                try:
                    results = future.result()
                except Exception as error:  # the task's worker died too often, or similar
                    message = " ".join(str(error).split()) or type(error).__name__
                    results = [_row(self._paths[i], self._names[i], "failed",
                                    f"{self._paths[i]}: {type(error).__name__}: {message}")
                               for i in indices]
                for i, result in zip(indices, results):
                    yield self._arrived(i, result)
                if self._record is not None:
                    self._record.save()

    def result(self) -> List[Dict[str, Any]]:
        """Every input's row, in input order (waits for the rest)."""
        if not self._given:
            for _ in self.rows():
                pass
        return list(self._rows)

    def close(self) -> None:
        for future in self.futures:
            future.release()
        if self._record is not None:
            self._record.close()
        if self._jsonl is not None:
            self._jsonl.close()
        for resource in self._to_close:
            resource.close()
        if self._to_close:  # a local cluster of this process's threads
            _batch_worker.close_helpers()
        self._to_close = []

    def __enter__(self) -> "Job":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()


def submit(inputs: Paths, out_dir: Union[str, "os.PathLike[str]"], brightness: Optional[int] = None,
           contrast: Optional[int] = None, *, settings: Optional[str] = None, client: Any = None,
           module: Optional[str] = None, format: Optional[str] = None, overwrite: bool = False,
           retries: int = 0, workers: Optional[int] = None, task_size: Optional[int] = None,
           jsonl: Optional[str] = None, **values: int) -> Job:
    """Submits every input image to a Dask cluster and returns the Job at once.

    inputs: a path or glob pattern, or a list of them; local or fsspec URLs.
        Relative local paths (here and in out_dir) mean the caller's working
        directory, on every worker.
    out_dir: the output directory, made if missing (local or a URL).
    brightness, contrast, **values: the module's values by name (see
        image_filter.Filter for what brightness and contrast do); those not
        given take the module's defaults, and a name the module's manifest
        does not know is a ValueError listing its parameters; or
    settings: a settings record instead, picked as filterhost --settings
        picks it.
    client: a distributed.Client, a scheduler address ("tcp://host:8786"),
        or None for a local cluster of `workers` threads (default: the CPUs
        this process may use), each with its helper process; closed with the job.
    module: the filter module, a name or a path as filterhost --module takes it.
    format: the output format for every image, as filterhost --format takes
        it ("png", "jpeg", ..., "pam"; the output's extension changes).
    overwrite: redo outputs that are done already.
    retries: how often Dask reruns a task whose worker was lost.
    task_size: images per task (default: from the count and the threads).
    jsonl: a file to write the rows to as JSON Lines, each as it arrives.

    Errors that concern every image (an unknown format, an output directory
    that cannot be made, a module that cannot be loaded, values it does not
    take) are raised here, once, before anything is created.
    """
    paths = _expand(inputs)
    out_dir = os.fspath(out_dir)
    _batch_paths.check(out_dir)
    if module is not None:
        module = os.fspath(module)
        # A path (it has a slash) means the caller's directory, as inputs do.
        module = os.path.abspath(module) if "/" in module else module
    wanted = _settings(brightness, contrast, settings, values)
    if format is not None and not isinstance(format, str):
        raise ValueError(f"format: expected a name such as 'png', got {format!r}")
    if isinstance(retries, bool) or not isinstance(retries, int) or retries < 0:
        raise ValueError(f"retries: expected a count, got {retries!r}")
    names = [output_name(path, out_dir, format) for path in paths]  # refuses an unknown format
    _batch_paths.check_directory(out_dir)

    client, to_close = _connect(client, workers)
    try:
        made = client.submit(_batch_worker.probe, module, wanted, pure=False).result()
        if "error" in made:
            raise (ModuleLoadError if made["kind"] in ("ModuleLoadError", "FilterError")
                   else ValueError)(made["error"])
        made = made["probe"]
        _batch_paths.prepare_directory(out_dir)
        record = _batch_record.DoneRecord(out_dir)
        made_with = {"module": os.path.basename(made["module"]), "record": made["record"],
                     "format": format}
        decided, work, taken = {}, [], set()
        for i, (path, output) in enumerate(zip(paths, names)):
            if output in taken:
                decided[i] = _row(path, output, "failed", f"{output}: would overwrite the result "
                                                          "of an earlier input with the same name")
            elif not overwrite and record.is_done(output, made_with):
                decided[i] = _row(path, output, "skipped")
            else:
                work.append(i)
            taken.add(output)
        record.open()

        def absolute(path):
            return path if _batch_paths.is_url(path) else os.path.abspath(path)

        threads = sum(client.nthreads().values()) or 1
        size = task_size or max(1, min(64, math.ceil(len(work) / (4 * threads))))
        tasks = [work[start:start + size] for start in range(0, len(work), size)]
        options = {"module": module, "record": made["record"], "format": format}
        futures = [client.submit(_batch_worker.process_chunk,
                                 [(absolute(paths[i]), absolute(names[i])) for i in task], options,
                                 pure=False, retries=retries)
                   for task in tasks]
    except BaseException:
        for resource in to_close:
            resource.close()
        raise
    return Job(paths, names, decided, tasks, futures, record, made_with, to_close, jsonl)


def run(inputs: Paths, out_dir: Union[str, "os.PathLike[str]"], brightness: Optional[int] = None,
        contrast: Optional[int] = None, *, progress: Optional[bool] = None, **options: Any) -> List[Dict[str, Any]]:
    """submit(), then every row in input order once all are done. The rows have
    the form of `filterhost apply --json` lines: {"input", "output", "status"
    ("written", "skipped" or "failed"), "error" (one line, or None),
    "seconds" (on the worker)}.

    progress: a count on stderr as images finish; default: when stderr is a
    terminal. Other keywords as submit() takes them (jsonl= writes the rows
    as they arrive, so a run cut short keeps what it did).
    """
    with submit(inputs, out_dir, brightness, contrast, **options) as job:
        shown = _progress.Progress(len(job), sys.stderr,
                                   sys.stderr.isatty() if progress is None else progress)
        try:
            for entry in job.rows():
                shown.update(entry)
        finally:
            shown.close()
        return job.result()


def write_jsonl(rows: Sequence[Dict[str, Any]], path: str) -> None:
    """Writes the rows as JSON Lines, one object per line."""
    with open(path, "w", encoding="utf-8") as file:
        for entry in rows:
            file.write(json.dumps(entry, ensure_ascii=False) + "\n")


def _value(text):
    name, equals, number = text.partition("=")
    try:
        return name, int(number) if equals else None
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected NAME=INTEGER, got {text!r}") from None


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command: python3 -m image_filter.batch INPUT... -d DIR [options]."""
    parser = argparse.ArgumentParser(
        prog="python3 -m image_filter.batch",
        description="A filter module over many images on a Dask cluster (by default a local one "
                    "on the CPUs this process may use). Outputs made before with the same "
                    "settings are skipped; a count shows progress on a terminal.")
    parser.add_argument("inputs", nargs="+", metavar="INPUT", help="image files or glob patterns")
    parser.add_argument("-d", "--out-dir", required=True, metavar="DIR")
    parser.add_argument("-b", "--brightness", type=int,
                        help="at contrast 0, every channel moves by about twice this")
    parser.add_argument("-c", "--contrast", type=int,
                        help="percent: +100 doubles the distances from the mean, -100 flattens")
    parser.add_argument("--set", type=_value, action="append", default=[], metavar="NAME=VALUE",
                        help="a value of the module by name (repeatable)")
    parser.add_argument("-s", "--settings", metavar="RECORD")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="default: a local cluster")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="threads of the local cluster (default: the CPUs allowed)")
    parser.add_argument("-m", "--module", metavar="MODULE")
    parser.add_argument("--format", metavar="FORMAT", help="output format (default: the input's)")
    parser.add_argument("--overwrite", action="store_true", help="redo outputs that are done")
    parser.add_argument("--retries", type=int, default=0, metavar="N")
    parser.add_argument("--jsonl", metavar="FILE", help="write the rows as JSON Lines as they arrive")
    parser.add_argument("-q", "--quiet", action="store_true", help="no progress count")
    args = parser.parse_args(argv)
    values = dict(args.set)
    if None in values.values():
        parser.error("--set takes NAME=VALUE")
    for name, value in (("brightness", args.brightness), ("contrast", args.contrast)):
        if value is not None:
            if name in values:
                parser.error(f"--{name} and --set {name}= both given")
            values[name] = value
    shown = None
    try:
        with submit(args.inputs, args.out_dir, settings=args.settings, client=args.scheduler, module=args.module,
                    format=args.format, overwrite=args.overwrite, retries=args.retries,
                    workers=args.workers, jsonl=args.jsonl, **values) as job:
            shown = _progress.Progress(len(job), sys.stderr, not args.quiet and sys.stderr.isatty())
            for entry in job.rows():
                shown.update(entry)
                if entry["status"] == "failed":
                    shown.message(f"error: {entry['error']}")
            shown.close()
            rows = job.result()
    except (ValueError, FilterError) as error:
        if shown is not None:
            shown.close()
        print(f"error: {' '.join(str(error).split())}", file=sys.stderr)
        return 2
    written = sum(entry["status"] == "written" for entry in rows)
    skipped = sum(entry["status"] == "skipped" for entry in rows)
    failed = len(rows) - written - skipped
    print(f"{written} of {len(rows)} images written to {args.out_dir}, {skipped} skipped (done "
          f"before), {failed} failed", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
