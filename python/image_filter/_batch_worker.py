"""What a batch worker does for one image, with the filter it keeps.

A worker process loads each module once and keeps one Filter per module and
settings for every image after (instances share nothing; the Filter's lock
lets the worker's threads take turns in Process while they read and write
files in parallel). Files go through the tool's own readers and writers
(libimage_filter_files), so outputs are byte for byte those of `filterhost
apply`. A row is cut like a `filterhost apply --json` line: input, output,
status ("written", "skipped" or "failed"), error (None or one line) and
seconds.
"""

import collections
import os
import threading
import time

from . import Filter, FilterError, _files

# Filters by (module, settings), the most recently used last; a handful,
# since a job uses one.
_KEPT = 8
_filters = collections.OrderedDict()
_filters_lock = threading.Lock()


def _pick_record(text, identifier):
    # As filterhost takes --settings: the first of the joined records whose
    # identifier is the module's; nothing else reaches the filter.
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


def _make_filter(module, settings):
    made = Filter(module)
    try:
        kind, *values = settings
        if kind == "record":
            made.settings = _pick_record(values[0], made.id)
        else:
            made.settings = f"{made.id} BRIGHTNESS{values[0]} CONTRAST{values[1]};"
    except BaseException:
        made.close()
        raise
    return made


def filter_for(module, settings):
    """This process's Filter for module (None: the default) and settings
    (("values", brightness, contrast) or ("record", text)), made on first use."""
    key = (module, settings)
    with _filters_lock:
        kept = _filters.get(key)
        if kept is not None:
            _filters.move_to_end(key)
            return kept
        kept = _make_filter(module, settings)
        _filters[key] = kept
        while len(_filters) > _KEPT:
            _filters.popitem(last=False)[1].close()
        return kept


def row(input_path, output, status, error=None, seconds=0.0):
    return {"input": input_path, "output": output, "status": status, "error": error,
            "seconds": round(seconds, 6)}


def is_done(output):
    # As filterhost apply --skip-existing decides: anything there is kept.
    # Outputs are renamed into place whole, so one that exists is finished.
    return os.path.lexists(output)


def process_image(input_path, out_dir, options, overwrite):
    output = _files.output_path(input_path, out_dir, options["format"])
    start = time.perf_counter()

    def failed(message):
        return row(input_path, output, "failed", message, time.perf_counter() - start)

    # Decided again here: a task rerun after its worker died may find its
    # output already written.
    if not overwrite and is_done(output):
        return row(input_path, output, "skipped", None, time.perf_counter() - start)
    # The output is replaced by a rename, which its own permissions do not
    # stop; refuse, as filterhost does, a file the caller may not write.
    if os.path.lexists(output) and not os.access(output, os.W_OK):
        return failed(f"{output}: is write-protected, not replaced")
    try:
        kept = filter_for(options["module"], options["settings"])
        with _files.load(input_path) as image:
            try:
                kept.process(image.rows, out=image.rows)
            except FilterError as error:
                return failed(f"{input_path}: {error}")
            image.save(output, options["format"])
    except (FilterError, ValueError, MemoryError) as error:
        return failed(" ".join(str(error).split()) or type(error).__name__)
    return row(input_path, output, "written", None, time.perf_counter() - start)
