"""Many images on many machines: brightness and contrast over a collection,
on the workers of a Dask cluster (a local one by default).

    from image_filter import batch
    rows = batch.run("photos/*.jpg", "adjusted", brightness=10, contrast=-20)
    batch.write_jsonl(rows, "adjusted.jsonl")

Each worker process loads the filter module once and reuses its filter for
every image it is given. Files are read and written by the filterhost
tool's own code (libimage_filter_files), so there is one implementation of
the formats and an output is byte for byte what `filterhost apply` writes;
each output is written to a temporary file beside it and renamed into
place. Output names follow `filterhost apply --out-dir` (the same
function): the output directory joined with the input's file name, its
extension replaced when a format is given. An output that exists counts as
done and is skipped, as with `filterhost apply --skip-existing`, so a rerun
resumes an interrupted job, by this function or by filterhost; the rows
have the form of `filterhost apply --json` lines.

Workers need this package, NumPy, the C host library, the image-files
library and the filter module installed, and the input and output
directories at the same paths. A worker killed while writing can leave a
hidden temporary file (.NAME.tmp-XXXXXX) beside the output, never a partial
output under its name.

Also a command: python3 -m image_filter.batch --help
"""

import argparse
import glob
import json
import os
import sys

from . import _batch_worker, _files

__all__ = ["run", "write_jsonl", "output_name"]

_INT32 = (-2**31, 2**31 - 1)


def output_name(input_path, out_dir, format=None):
    """The output `filterhost apply --out-dir OUT_DIR [--format FORMAT]` writes for input_path."""
    return _files.output_path(os.fspath(input_path), os.fspath(out_dir), format)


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


def _settings_key(brightness, contrast, settings):
    if settings is not None:
        if brightness or contrast:
            raise ValueError("give either brightness and contrast or a settings record, not both")
        if not isinstance(settings, str) or ";" not in settings or "\0" in settings:
            raise ValueError(f"settings: expected a record ending in ';', got {settings!r}")
        return ("record", settings)
    for name, value in (("brightness", brightness), ("contrast", contrast)):
        if isinstance(value, bool) or not isinstance(value, int) or not _INT32[0] <= value <= _INT32[1]:
            raise ValueError(f"{name}: expected a signed 32-bit integer, got {value!r}")
    return ("values", brightness, contrast)


def _connect(client):
    from distributed import Client, LocalCluster

    if isinstance(client, Client):
        return client, []
    if client is None:
        # Threads in this process: the C libraries release the GIL while
        # they decode, filter and encode, so threads run in parallel; and
        # without worker processes to spawn, scripts need no __main__ guard
        # and the REPL works too.
        cluster = LocalCluster(processes=False, n_workers=1, threads_per_worker=os.cpu_count() or 1,
                               dashboard_address=None)
        connected = Client(cluster)
        return connected, [connected, cluster]
    connected = Client(client)
    return connected, [connected]


def run(inputs, out_dir, brightness=0, contrast=0, settings=None, client=None, module=None,
        format=None, overwrite=False):
    """Processes every input image into `out_dir` on a Dask cluster.

    inputs: a path or glob pattern, or a list of them. Relative paths (here
        and in out_dir) mean the caller's working directory, on every worker.
    settings: a settings record, instead of brightness and contrast.
    client: a distributed.Client, a scheduler address ("tcp://host:8786"),
        or None for a local cluster on this machine, closed when done.
    module: the filter module, a name or a path as filterhost --module takes it
        (default: brightness_contrast).
    format: the output format for every image, as filterhost --format takes it
        ("png", "jpeg", ..., "pam"; the output's extension changes); default: the input's.
    overwrite: process inputs whose output exists instead of skipping them.

    Returns one row per input, in input order, in the form of the lines of
    `filterhost apply --json`: {"input", "output", "status" ("written",
    "skipped" or "failed"), "error" (one line, or None), "seconds" (on the
    worker)}.
    """
    paths = _expand(inputs)
    out_dir = os.fspath(out_dir)
    if module is not None:
        module = os.fspath(module)
        # A path (it has a slash) means the caller's directory, as inputs do.
        module = os.path.abspath(module) if "/" in module else module
    options = {"settings": _settings_key(brightness, contrast, settings), "module": module, "format": format}
    if format is not None and not isinstance(format, str):
        raise ValueError(f"format: expected a name such as 'png', got {format!r}")
    names = [output_name(path, out_dir, format) for path in paths]  # refuses an unknown format
    os.makedirs(out_dir, exist_ok=True)

    rows = [None] * len(paths)
    work = []
    taken = set()
    for i, path in enumerate(paths):
        output = names[i]
        if output in taken:
            rows[i] = _batch_worker.row(path, output, "failed",
                                      f"{output}: would overwrite the result of an earlier input "
                                      "with the same name")
        elif not overwrite and _batch_worker.is_done(output):
            rows[i] = _batch_worker.row(path, output, "skipped")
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
            future = client.submit(_batch_worker.process_image, os.path.abspath(paths[i]),
                                   os.path.abspath(out_dir), options, overwrite, pure=False)
            futures[future] = i
        for future in as_completed(futures):
            i = futures[future]
            try:
                rows[i] = dict(future.result(), input=paths[i], output=names[i])
            except Exception as error:  # the task's worker died too often, or similar
                message = " ".join(str(error).split()) or type(error).__name__
                rows[i] = _batch_worker.row(paths[i], names[i], "failed",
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
        description="Brightness and contrast over many images on a Dask cluster, each worker "
                    "loading the filter module once. Outputs that exist are skipped.")
    parser.add_argument("inputs", nargs="+", metavar="INPUT", help="image files or glob patterns")
    parser.add_argument("-d", "--out-dir", required=True, metavar="DIR")
    parser.add_argument("-b", "--brightness", type=int, default=0)
    parser.add_argument("-c", "--contrast", type=int, default=0)
    parser.add_argument("-s", "--settings", metavar="RECORD")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="default: a local cluster")
    parser.add_argument("-m", "--module", metavar="MODULE")
    parser.add_argument("--format", metavar="FORMAT", help="output format (default: the input's)")
    parser.add_argument("--overwrite", action="store_true")
    parser.add_argument("--jsonl", metavar="FILE", help="write the result rows as JSON Lines")
    args = parser.parse_args(argv)
    try:
        rows = run(args.inputs, args.out_dir, args.brightness, args.contrast, args.settings,
                   args.scheduler, args.module, args.format, args.overwrite)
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
