"""What a batch worker does for one image: run `filterhost apply --json` on it.

Standard library only, and sent to the workers by value, so that a worker
needs the filterhost tool and Dask but not this package. A row is the line
filterhost prints for the image, cut to input, output, status ("written",
"skipped" or "failed"), error (None or one line) and seconds.
"""

import json
import os
import socket
import subprocess
import time

# --format names, as filterhost reads them, and the extension it gives outputs.
_EXTENSIONS = {"png": "png", "jpeg": "jpg", "jpg": "jpg", "bmp": "bmp", "tiff": "tif", "tif": "tif",
               "webp": "webp", "ppm": "ppm", "pgm": "ppm", "pam": "ppm", "pnm": "ppm"}


def extension_for(format_name):
    return _EXTENSIONS.get(format_name.lower())


def output_name(input_path, out_dir, format_name=None):
    # filterhost apply --out-dir: DIR joined with the input's file name, whose
    # extension --format replaces.
    name = os.path.basename(input_path)
    if format_name is not None:
        dot = name.rfind(".")
        if dot > 0:
            name = name[:dot]
        name += "." + extension_for(format_name)
    return os.path.join(out_dir, name)


def is_done(output):
    # As filterhost apply --skip-existing decides: anything there is kept.
    # Outputs are renamed into place whole, so one that exists is finished.
    return os.path.lexists(output)


def row(input_path, output, status, error=None, seconds=0.0):
    return {"input": input_path, "output": output, "status": status, "error": error,
            "seconds": round(seconds, 6)}


def process_image(input_path, out_dir, options, filterhost, overwrite, timeout):
    output = output_name(input_path, out_dir, options.get("format"))
    start = time.perf_counter()

    def failed(message):
        return row(input_path, output, "failed", message, time.perf_counter() - start)

    # filterhost decides again: a task rerun after its worker died may find
    # its output already written.
    command = [filterhost, "apply", "--json", *options["arguments"], "--out-dir", out_dir]
    if not overwrite:
        command.append("--skip-existing")
    command += ["--", input_path]
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=timeout)
    except FileNotFoundError:
        return failed(f"{filterhost}: not found on worker {socket.gethostname()}")
    except subprocess.TimeoutExpired:
        return failed(f"{input_path}: no result within {timeout} s")
    except OSError as error:
        return failed(f"{filterhost}: {error.strerror}")
    seconds = time.perf_counter() - start
    lines = done.stdout.splitlines()
    try:
        reported = json.loads(lines[0]) if len(lines) == 1 else None
    except ValueError:
        reported = None
    if not isinstance(reported, dict) or reported.get("output") != output:
        # Before any image: a usage mistake, a module that does not load.
        errors = [line[len("error: "):] for line in done.stderr.splitlines() if line.startswith("error: ")]
        return failed("; ".join(errors) or f"{input_path}: filterhost exited with status "
                      f"{done.returncode} and reported no result for it")
    return row(input_path, output, reported.get("status"), reported.get("error"), seconds)
