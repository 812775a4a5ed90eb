"""What made each output of a batch directory, recorded beside the outputs.

A hidden JSON Lines file in the output directory (.image-filter-batch.jsonl)
holds, for every output the batch wrote, the module, the settings record and
the format that made it; the last line for a name counts. An output counts
as done when it exists and was made with the settings asked for now, or when
nothing is recorded for it (filterhost apply wrote it, or an older batch), as
`filterhost apply --skip-existing` would take it.
"""

import json
import os

from . import _batch_paths

NAME = ".image-filter-batch.jsonl"


def join(directory, name):
    if _batch_paths.is_url(directory):
        return directory.rstrip("/") + "/" + name
    return os.path.join(directory, name)


class DoneRecord:
    """The record of one output directory, kept open while a job runs."""

    def __init__(self, out_dir):
        self.path = join(out_dir, NAME)
        self._entries = {}
        self._file = None
        self._unsaved = False
        for line in (_batch_paths.read_text(self.path) or "").splitlines():
            try:
                entry = json.loads(line)
                self._entries[entry["output"]] = entry["made_with"]
            except (ValueError, KeyError, TypeError):
                continue  # a line cut short by a killed run

    def is_done(self, output, made_with):
        if not _batch_paths.exists(output):
            return False
        recorded = self._entries.get(os.path.basename(_batch_paths.strip(output)))
        return recorded is None or recorded == made_with

    def _lines(self):
        return "".join(json.dumps({"output": name, "made_with": made_with}) + "\n"
                       for name, made_with in self._entries.items())

    def open(self):
        # One line per output from here on: the file is written again whole,
        # then appended to (locally) as outputs arrive.
        _batch_paths.write_text(self.path, self._lines())
        if not _batch_paths.is_url(self.path):
            self._file = open(self.path, "a", encoding="utf-8")

    def add(self, output, made_with):
        name = os.path.basename(_batch_paths.strip(output))
        self._entries[name] = made_with
        if self._file is not None:
            self._file.write(json.dumps({"output": name, "made_with": made_with}) + "\n")
            self._file.flush()
        else:
            self._unsaved = True

    def save(self):
        """Writes what was added since, where the file cannot be appended to."""
        if self._unsaved:
            _batch_paths.write_text(self.path, self._lines())
            self._unsaved = False

    def close(self):
        self.save()
        if self._file is not None:
            self._file.close()
            self._file = None
