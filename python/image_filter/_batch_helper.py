"""The process where a batch worker's images are read, filtered and written.

A worker thread keeps one of these and sends it its images a task at a
time, so a module that crashes takes down this process only: the worker
sees which image it was on and by which signal it died, and starts another
for the rest. It keeps a Filter per module and record for every image after
(the module is loaded once). Files go through the tool's own readers and
writers (libimage_filter_files), so outputs are byte for byte those of
`filterhost apply`, written to a temporary file and renamed into place.

Protocol, one JSON document a line: the worker writes a request, this
process answers with one line per image ({"row": ...}) or one line for a
probe ({"probe": ...} or {"error": ...}); end of input ends it.
"""

import json
import os
import sys
import time


def row(input_path, output, status, error=None, seconds=0.0):
    """A result row, cut like a `filterhost apply --json` line."""
    return {"input": input_path, "output": output, "status": status, "error": error,
            "seconds": round(seconds, 6)}


def pick_record(text, identifier):
    """As filterhost takes --settings: the first of the joined records whose
    identifier is the module's; nothing else reaches the filter."""
    text = text.split("\0", 1)[0]
    records = [piece + ";" for piece in text.split(";")[:-1]]
    if not records:
        raise ValueError("settings: no settings record: no ';' found")
    for record in records:
        if record[:4] == identifier:
            return record
    found = ", ".join(f'"{record[:4]}"' for record in records)
    count = f"{len(records)} record" + ("s" if len(records) > 1 else "")
    raise ValueError(f'settings: no record for filter "{identifier}" among {count} (found {found})')


class Filters:
    """This process's filters by (module, record), made on first use."""

    def __init__(self):
        from . import Filter
        self._make = Filter
        self._kept = {}

    def get(self, module, record):
        key = (module, record)
        kept = self._kept.get(key)
        if kept is None:
            if len(self._kept) >= 8:  # a job uses one; a handful at most
                self._kept.pop(next(iter(self._kept))).close()
            kept = self._make(module)
            kept.settings = record
            self._kept[key] = kept
        return kept

    def probe(self, module, settings):
        """The module's file and the record the settings make for it."""
        made = self._make(module)
        try:
            kind, value = settings
            if kind == "record":
                made.settings = pick_record(value, made.id)
            else:
                made._reset_to(value)
            return {"module": made.path, "id": made.id, "record": made.settings}
        finally:
            made.close()


def process(filters, item, options):
    from . import FilterError, _files

    input_path, output = item
    start = time.perf_counter()

    def failed(message):
        return row(input_path, output, "failed", message, time.perf_counter() - start)

    # The output is replaced by a rename, which its own permissions do not
    # stop; refuse, as filterhost does, a file the caller may not write.
    if os.path.lexists(output) and not os.access(output, os.W_OK):
        return failed(f"{output}: is write-protected, not replaced")
    try:
        kept = filters.get(options["module"], options["record"])
        with _files.load(input_path) as image:
            try:
                kept.process(image.rows, out=image.rows)
            except FilterError as error:
                return failed(f"{input_path}: {error}")
            image.save(output, options["format"])
    except (FilterError, ValueError, MemoryError, OSError) as error:
        return failed(" ".join(str(error).split()) or type(error).__name__)
    return row(input_path, output, "written", None, time.perf_counter() - start)


def main():
    filters = Filters()
    # Answers go to the pipe alone: whatever a module prints lands on stderr.
    answers = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    for line in sys.stdin.buffer:
        request = json.loads(line)
        if "probe" in request:
            try:
                answer = {"probe": filters.probe(request["module"], request["probe"])}
            except Exception as error:
                answer = {"error": " ".join(str(error).split()), "kind": type(error).__name__}
            answers.write(json.dumps(answer).encode() + b"\n")
            answers.flush()
            continue
        for item in request["items"]:
            answers.write(json.dumps({"row": process(filters, item, request["options"])}).encode()
                          + b"\n")
            answers.flush()


if __name__ == "__main__":
    main()
