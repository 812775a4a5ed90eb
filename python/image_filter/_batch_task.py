"""What a batch worker does for one image: run `filterhost apply` on it.

Standard library only, and sent to the workers by value, so that a worker
needs the filterhost tool and Dask but not this package.
"""

import os
import socket
import subprocess
import time


def output_name(input_path, out_dir):
    # filterhost apply --out-dir: DIR joined with the input's last path component.
    return os.path.join(out_dir, os.path.basename(input_path))


def is_done(output):
    # filterhost writes each output to a temporary file and renames it into
    # place, so an output that exists is a finished one.
    return os.path.isfile(output)


def row(input_path, output, status, error="", seconds=0.0):
    return {"input": input_path, "output": output, "status": status, "error": error,
            "seconds": round(seconds, 3)}


def process_image(input_path, out_dir, options, filterhost, overwrite, timeout):
    output = output_name(input_path, out_dir)
    start = time.perf_counter()
    # Checked again here: a task rerun after its worker died may find its
    # output already written.
    if not overwrite and is_done(output):
        return row(input_path, output, "skipped")
    command = [filterhost, "apply", *options, "--out-dir", out_dir, "--", input_path]
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=timeout)
    except FileNotFoundError:
        return row(input_path, output, "error",
                   f"{filterhost}: not found on worker {socket.gethostname()}",
                   time.perf_counter() - start)
    except subprocess.TimeoutExpired:
        return row(input_path, output, "error", f"{input_path}: no result within {timeout} s",
                   time.perf_counter() - start)
    except OSError as error:
        return row(input_path, output, "error", f"{filterhost}: {error.strerror}",
                   time.perf_counter() - start)
    seconds = time.perf_counter() - start
    errors = [line[len("error: "):] for line in done.stderr.splitlines() if line.startswith("error: ")]
    if done.returncode != 0:
        message = "; ".join(errors) or (done.stderr.strip().splitlines() or [""])[-1]
        return row(input_path, output, "error",
                   message or f"{input_path}: filterhost exited with status {done.returncode}", seconds)
    wrote = [line[len("wrote "):] for line in done.stdout.splitlines() if line.startswith("wrote ")]
    if wrote != [output]:
        return row(input_path, output, "error",
                   f"{input_path}: filterhost reported {wrote or 'no output'}, expected {output}", seconds)
    return row(input_path, output, "ok", "", seconds)
