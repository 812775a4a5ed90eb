"""Local paths and fsspec URLs for the batch.

A path with a scheme ("s3://...", "memory://...") is a URL: it needs fsspec
(python3-fsspec) and is then read and written through it; without fsspec it
is refused rather than taken for a local path. Everything else is local.
"""

import glob
import os
import re

_SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*://")


def is_url(path):
    return bool(_SCHEME.match(path))


def _fsspec(url):
    try:
        import fsspec
    except ImportError:
        raise ValueError(f"{url}: a URL needs fsspec (Debian: python3-fsspec), which is not "
                         "installed") from None
    return fsspec


def filesystem(url):
    """(file system, path within it) of a URL; ValueError when fsspec has
    none for its scheme."""
    fsspec = _fsspec(url)
    try:
        return fsspec.core.url_to_fs(url)
    except (ImportError, ValueError) as error:
        raise ValueError(f"{url}: fsspec cannot open it: {error}") from None


def strip(path):
    """The path within its file system (the path itself when local)."""
    return filesystem(path)[1] if is_url(path) else path


def check(path):
    """Refuses a URL when fsspec is missing (ValueError)."""
    if is_url(path):
        _fsspec(path)


def expand(item):
    """The files a path or glob pattern names, sorted; [] when a pattern
    matches nothing; a plain path as it is."""
    if not is_url(item):
        return sorted(glob.glob(item)) if glob.has_magic(item) else [item]
    fs, path = filesystem(item)
    if not glob.has_magic(path):
        return [item]
    return [fs.unstrip_protocol(found) for found in sorted(fs.glob(path))]


def exists(path):
    if not is_url(path):
        return os.path.lexists(path)
    fs, inner = filesystem(path)
    return fs.exists(inner)


def fetch(url, local):
    fs, inner = filesystem(url)
    fs.get_file(inner, local)


def put(local, url):
    fs, inner = filesystem(url)
    with open(local, "rb") as source, fs.open(inner, "wb") as target:
        while True:
            block = source.read(1 << 20)
            if not block:
                break
            target.write(block)


def prepare_directory(path):
    """Makes the output directory (and its parents), or raises ValueError
    saying why it cannot be one."""
    if is_url(path):
        fs, inner = filesystem(path)
        if fs.exists(inner) and not fs.isdir(inner):
            raise ValueError(f"{path}: not a directory")
        fs.makedirs(inner, exist_ok=True)
        return
    if os.path.exists(path) and not os.path.isdir(path):
        raise ValueError(f"{path}: not a directory")
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as error:
        raise ValueError(f"{path}: cannot create the output directory: "
                         f"{error.strerror or error}") from None


def check_directory(path):
    """What prepare_directory would refuse, found without creating anything."""
    if is_url(path):
        return
    if os.path.exists(path):
        if not os.path.isdir(path):
            raise ValueError(f"{path}: not a directory")
        return
    parent = os.path.dirname(os.path.abspath(path))
    while not os.path.exists(parent):
        parent = os.path.dirname(parent)
    if not os.path.isdir(parent):
        raise ValueError(f"{path}: cannot create the output directory: {parent} is not a directory")
    if not os.access(parent, os.W_OK | os.X_OK):
        raise ValueError(f"{path}: cannot create the output directory: {parent} is not writable")


def read_text(path):
    """A small text file's contents, or None when there is none."""
    try:
        if is_url(path):
            fs, inner = filesystem(path)
            return fs.cat_file(inner).decode("utf-8") if fs.exists(inner) else None
        with open(path, encoding="utf-8") as file:
            return file.read()
    except FileNotFoundError:
        return None


def write_text(path, text):
    """Replaces a small text file whole (atomically where local)."""
    if is_url(path):
        fs, inner = filesystem(path)
        fs.pipe_file(inner, text.encode("utf-8"))
        return
    temporary = f"{path}.tmp-{os.getpid()}"
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(text)
    os.replace(temporary, path)
