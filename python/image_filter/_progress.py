"""A one-line progress count for a terminal."""

import time


class Progress:
    """Counts rows as they arrive and, when enabled, keeps one line up to
    date on `stream` ("120/2000 images, 1 failed"), at most ten times a
    second. message() prints a line above it."""

    def __init__(self, total, stream, enabled):
        self.total, self.stream, self.enabled = total, stream, enabled
        self.done = self.failed = 0
        self._drawn = 0.0
        self._shown = False

    def _draw(self, force=False):
        now = time.monotonic()
        if not self.enabled or (not force and now - self._drawn < 0.1):
            return
        self._drawn = now
        failed = f", {self.failed} failed" if self.failed else ""
        self.stream.write(f"\r{self.done}/{self.total} images{failed}\x1b[K")
        self.stream.flush()
        self._shown = True

    def update(self, row):
        self.done += 1
        self.failed += row["status"] == "failed"
        self._draw(force=self.done == self.total)

    def message(self, text):
        if self._shown:
            self.stream.write("\r\x1b[K")
        self.stream.write(text + "\n")
        self._draw(force=True)

    def close(self):
        if self._shown:
            self.stream.write("\n")
            self.stream.flush()
            self._shown = False
