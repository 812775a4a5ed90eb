"""Many images on many machines: brightness and contrast over a collection,
on the workers of a Dask cluster (a local one by default).

    from image_filter import batch
    rows = batch.run("photos/*.jpg", "adjusted", brightness=10, contrast=-20)
    batch.write_jsonl(rows, "adjusted.jsonl")

Each image goes through the `filterhost` tool on a worker, so files are read
and written by one implementation of the formats, and each output is
written atomically. Output names follow `filterhost apply --out-dir`: the
output directory joined with the input's file name (its extension replaced
when a format is given). An output that exists counts as done and is
skipped, as with `filterhost apply --skip-existing`, so a rerun resumes an
interrupted job, by this function or by filterhost; the rows have the form
of `filterhost apply --json` lines.
Workers need `filterhost` (and its module) installed and the input and
output directories at the same paths; this package is sent to them.

Also a command: python3 -m image_filter.batch --help
"""

import argparse
import glob
import json
import os
import sys

from . import _batch_task

__all__ = ["run", "write_jsonl", "output_name"]

_INT32 = (-2**31, 2**31 - 1)
output_name = _batch_task.output_name


def _expand(inputs):
    if isinstance(inputs, (str, os.PathLike)):
        inputs = [inputs]
    paths = []
    for item in inputs:
        item = os.fspath(item)
        if glob.has_magic(item):
            matches = sorted(glob.glob(item))
            if not matches:
                raise ValueError(f"inputs: no file matches {item!r}")
            paths.extend(matches)
        else:
            paths.append(item)
    return paths


def _settings_options(brightness, contrast, settings):
    if settings is not None:
        if brightness or contrast:
            raise ValueError("give either brightness and contrast or a settings record, not both")
        if not isinstance(settings, str) or ";" not in settings or "\0" in settings:
            raise ValueError(f"settings: expected a record ending in ';', got {settings!r}")
        return ["--settings", settings]
    for name, value in (("brightness", brightness), ("contrast", contrast)):
        if isinstance(value, bool) or not isinstance(value, int) or not _INT32[0] <= value <= _INT32[1]:
            raise ValueError(f"{name}: expected a signed 32-bit integer, got {value!r}")
    return [f"--brightness={brightness}", f"--contrast={contrast}"]


def _connect(client):
    import cloudpickle
    from distributed import Client, LocalCluster

    # Workers run the task module as sent, without this package installed.
    cloudpickle.register_pickle_by_value(_batch_task)
    if isinstance(client, Client):
        return client, []
    if client is None:
        # Threads in this process: the work happens in filterhost processes,
        # and without worker processes to spawn, scripts need no __main__
        # guard and the REPL works too.
        cluster = LocalCluster(processes=False, n_workers=1, threads_per_worker=os.cpu_count() or 1,
                               dashboard_address=None)
        connected = Client(cluster)
        return connected, [connected, cluster]
    connected = Client(client)
    return connected, [connected]


def run(inputs, out_dir, brightness=0, contrast=0, settings=None, client=None,
        filterhost="filterhost", module=None, format=None, overwrite=False, timeout=None):
    """Processes every input image into `out_dir` on a Dask cluster.

    inputs: a path or glob pattern, or a list of them. Relative paths (here
        and in out_dir) mean the caller's working directory, on every worker.
    settings: a settings record, instead of brightness and contrast.
    client: a distributed.Client, a scheduler address ("tcp://host:8786"),
        or None for a local cluster on this machine, closed when done.
    filterhost: the tool as the workers find it (a name on their PATH or a path).
    module: the filter module passed to filterhost --module (default: its own).
    format: the output format for every image, as filterhost --format takes it
        ("png", "jpeg", ...; the output's extension changes); default: the input's.
    overwrite: process inputs whose output exists instead of skipping them.

    Returns one row per input, in input order, in the form of the lines of
    `filterhost apply --json`: {"input", "output", "status" ("written",
    "skipped" or "failed"), "error" (one line, or None), "seconds" (on the
    worker)}.
    """
    paths = _expand(inputs)
    out_dir = os.fspath(out_dir)
    arguments = _settings_options(brightness, contrast, settings)
    if module is not None:
        arguments += ["--module", os.fspath(module)]
    if format is not None:
        if not isinstance(format, str) or _batch_task.extension_for(format) is None:
            raise ValueError(f"format: not one of png, jpeg, bmp, tiff, webp, ppm: {format!r}")
        arguments += ["--format", format]
    options = {"arguments": arguments, "format": format}
    os.makedirs(out_dir, exist_ok=True)

    rows = [None] * len(paths)
    work = []
    taken = set()
    for i, path in enumerate(paths):
        output = output_name(path, out_dir, format)
        if output in taken:
            rows[i] = _batch_task.row(path, output, "failed",
                                      f"{output}: would overwrite the result of an earlier input "
                                      "with the same name")
        elif not overwrite and _batch_task.is_done(output):
            rows[i] = _batch_task.row(path, output, "skipped")
        else:
            work.append(i)
        taken.add(output)
    if not work:
        return rows

    from distributed import as_completed

    client, to_close = _connect(client)
    try:
        # Workers have working directories of their own: they get absolute
        # paths, and the rows keep the caller's.
        futures = {}
        for i in work:
            future = client.submit(_batch_task.process_image, os.path.abspath(paths[i]),
                                   os.path.abspath(out_dir), options, filterhost, overwrite, timeout,
                                   pure=False)
            futures[future] = i
        for future in as_completed(futures):
            i = futures[future]
            try:
                rows[i] = dict(future.result(), input=paths[i], output=output_name(paths[i], out_dir, format))
            except Exception as error:  # the task's worker died too often, or similar
                message = " ".join(str(error).split()) or type(error).__name__
                rows[i] = _batch_task.row(paths[i], output_name(paths[i], out_dir, format), "failed",
                                          f"{paths[i]}: {type(error).__name__}: {message}")
    finally:
        for resource in to_close:
            resource.close()
    return rows


def write_jsonl(rows, path):
    """Writes the rows as JSON Lines, one object per line."""
    with open(path, "w", encoding="utf-8") as file:
        for entry in rows:
            file.write(json.dumps(entry, ensure_ascii=False) + "\n")


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m image_filter.batch",
        description="Brightness and contrast over many images on a Dask cluster, through "
                    "filterhost on the workers. Outputs that exist are skipped.")
    parser.add_argument("inputs", nargs="+", metavar="INPUT", help="image files or glob patterns")
    parser.add_argument("-d", "--out-dir", required=True, metavar="DIR")
    parser.add_argument("-b", "--brightness", type=int, default=0)
    parser.add_argument("-c", "--contrast", type=int, default=0)
    parser.add_argument("-s", "--settings", metavar="RECORD")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="default: a local cluster")
    parser.add_argument("--filterhost", default="filterhost", metavar="PATH")
    parser.add_argument("-m", "--module", metavar="MODULE")
    parser.add_argument("--format", metavar="FORMAT", help="output format (default: the input's)")
    parser.add_argument("--overwrite", action="store_true")
    parser.add_argument("--jsonl", metavar="FILE", help="write the result rows as JSON Lines")
    args = parser.parse_args(argv)
    try:
        rows = run(args.inputs, args.out_dir, args.brightness, args.contrast, args.settings,
                   args.scheduler, args.filterhost, args.module, args.format, args.overwrite)
    except ValueError as error:
        print(f"error: {error}", file=sys.stderr)
        return 2
    if args.jsonl:
        write_jsonl(rows, args.jsonl)
    for entry in rows:
        if entry["status"] == "failed":
            print(f"error: {entry['error']}", file=sys.stderr)
    written = sum(entry["status"] == "written" for entry in rows)
    skipped = sum(entry["status"] == "skipped" for entry in rows)
    failed = len(rows) - written - skipped
    print(f"{written} of {len(rows)} images written to {args.out_dir}, {skipped} skipped (existing), "
          f"{failed} failed", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
