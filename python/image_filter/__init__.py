"""Image-filter modules from Python.

    import image_filter
    out = image_filter.apply(pixels, brightness=10, contrast=-20)            # BGR
    out = image_filter.apply(rgb_pixels, brightness=10, order="rgb")         # RGB

    f = image_filter.Filter()               # the default module, or by name or path
    f.values = {"brightness": 10, "contrast": -20}
    f.process(pixels, out=pixels)           # in place

Arrays are NumPy uint8 of shape (height, width, 3). The filter's own order
is blue, green, red; its luminance weights depend on it, so RGB data needs
order="rgb" (or swap_red_blue). A filter works on the whole image (this one
through its mean luminance): never hand it tiles of a picture.
"""

import ctypes
import os
import re
import threading

import numpy as np

from . import _library
from ._library import FilterError, ModuleLoadError

__all__ = ["Filter", "apply", "swap_red_blue", "FilterError", "ModuleLoadError"]

_INT32 = (-2**31, 2**31 - 1)
_VALUE = re.compile(r" ([A-Z]+)([-+]?[0-9]+)")


def _raise_for(status, message):
    message = message.decode("utf-8", "replace") if isinstance(message, bytes) else message
    if status == _library.ERROR_ARGUMENT:
        raise ValueError(message)
    if status == _library.ERROR_NO_MEMORY:
        raise MemoryError(message)
    if status == _library.ERROR_LOAD:
        raise ModuleLoadError(message)
    raise FilterError(message)


def _check_image(array, name):
    if not isinstance(array, np.ndarray):
        raise ValueError(f"{name}: expected a numpy array, got {type(array).__name__}")
    if array.dtype != np.uint8:
        raise ValueError(f"{name}: expected dtype uint8, got {array.dtype}")
    if array.ndim != 3 or array.shape[2] != 3:
        raise ValueError(f"{name}: expected shape (height, width, 3), got {array.shape}")
    if array.shape[0] > _INT32[1] or array.shape[1] > _INT32[1]:
        raise ValueError(f"{name}: image too large, shape {array.shape}")


def _rows_usable(array):
    # What the strided call takes: packed pixels, rows at a positive stride.
    return (array.strides[2] == 1 and array.strides[1] == 3
            and (array.shape[0] <= 1 or array.strides[0] >= 3 * array.shape[1]))


def _row_stride(array):
    return array.strides[0] if array.shape[0] > 1 else 3 * array.shape[1]


def _pointer(array):
    return ctypes.cast(array.ctypes.data, ctypes.POINTER(ctypes.c_uint8))


def swap_red_blue(array):
    """A new C-contiguous copy with the first and last channel exchanged (RGB <-> BGR)."""
    _check_image(array, "array")
    return np.ascontiguousarray(array[..., ::-1])


class Filter:
    """One filter object of a module, given by name, by path, or the default.

    A name is looked up in the directories of IMAGE_FILTER_PATH, then in the
    installed plug-in directory; anything with a slash is a path. `.path` is
    the file that was loaded.

    One instance is used by one thread at a time (a lock makes sure); create
    one per thread to process in parallel.
    """

    def __init__(self, module=None):
        self._lib = _library.library()
        self._lock = threading.Lock()
        self._instance = None
        name = None if module is None else os.fsencode(module)
        if name is not None and (not name or b"\0" in name):
            raise ValueError(f"module: expected a name or a path, got {module!r}")
        handle = _library.ModulePointer()
        error = ctypes.create_string_buffer(4096)
        status = self._lib.image_filter_module_open(
            _library.module_to_open(name), ctypes.byref(handle), error, len(error))
        if status != _library.OK:
            _raise_for(status, error.value)
        try:
            self.path = os.fsdecode(self._lib.image_filter_module_path(handle))
            instance = _library.InstancePointer()
            status = self._lib.image_filter_instance_create(handle, ctypes.byref(instance))
            if status != _library.OK:
                _raise_for(status, self._lib.image_filter_module_error(handle))
        finally:
            # The instance keeps the module loaded by itself.
            self._lib.image_filter_module_close(handle)
        self._instance = instance

    def close(self):
        with self._lock:
            if self._instance is not None:
                self._lib.image_filter_instance_destroy(self._instance)
                self._instance = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_instance", None) is not None:
            self._lib.image_filter_instance_destroy(self._instance)
            self._instance = None

    def _handle(self):
        if self._instance is None:
            raise ValueError("the filter is closed")
        return self._instance

    def _check(self, status):
        if status != _library.OK:
            _raise_for(status, self._lib.image_filter_instance_error(self._instance))

    @property
    def id(self):
        """The four identifier characters that begin the filter's records, e.g. "KOVR"."""
        with self._lock:
            value = ctypes.c_uint32()
            self._check(self._lib.image_filter_instance_id(self._handle(), ctypes.byref(value)))
            return value.value.to_bytes(4, "little").decode("latin-1")

    @property
    def settings(self):
        """The filter's settings record, e.g. "KOVR BRIGHTNESS10 CONTRAST-20;"."""
        with self._lock:
            handle = self._handle()
            length = ctypes.c_size_t()
            status = self._lib.image_filter_instance_get_settings(handle, None, 0, ctypes.byref(length))
            if status != _library.ERROR_BUFFER_TOO_SMALL:
                self._check(status)
            buffer = ctypes.create_string_buffer(length.value + 1)
            self._check(self._lib.image_filter_instance_get_settings(
                handle, buffer, len(buffer), ctypes.byref(length)))
            return buffer.raw[:length.value].decode("latin-1")

    @settings.setter
    def settings(self, record):
        if isinstance(record, str):
            record = record.encode("latin-1")
        if not isinstance(record, bytes):
            raise ValueError(f"settings: expected a record as str or bytes, got {type(record).__name__}")
        if b"\0" in record:
            raise ValueError("settings: a record holds no zero byte")
        with self._lock:
            self._check(self._lib.image_filter_instance_set_settings(self._handle(), record, None))

    @property
    def values(self):
        """The record's values by keyword, lower case: {"brightness": 10, "contrast": -20}."""
        text = self.settings[4:].split(";", 1)[0]
        return {key.lower(): int(number) for key, number in _VALUE.findall(text)}

    @values.setter
    def values(self, values):
        text = []
        for key, value in dict(values).items():
            if not isinstance(key, str) or not key.isalpha():
                raise ValueError(f"values: a keyword is a word, got {key!r}")
            if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
                raise ValueError(f"values: {key} must be an integer, got {value!r}")
            if not _INT32[0] <= int(value) <= _INT32[1]:
                raise ValueError(f"values: {key} = {value} is outside the signed 32-bit range")
            text.append(f" {key.upper()}{int(value)}")
        self.settings = self.id + "".join(text) + ";"

    def process(self, array, out=None):
        """Runs the filter over a uint8 (height, width, 3) BGR array.

        Returns `out` (a new array when None). `out=array` works in place on
        a writable array. The input is only read: a read-only or otherwise
        unusable layout is copied first.
        """
        _check_image(array, "array")
        if out is None:
            out = np.empty(array.shape, dtype=np.uint8)
        else:
            _check_image(out, "out")
            if out.shape != array.shape:
                raise ValueError(f"out: expected shape {array.shape}, got {out.shape}")
            if not out.flags.writeable:
                raise ValueError("out: the array is read-only")
        target = out if _rows_usable(out) else np.empty(out.shape, dtype=np.uint8)
        same = array.ctypes.data == target.ctypes.data and array.strides == target.strides
        if not _rows_usable(array) or (not same and np.shares_memory(array, target)):
            array = np.ascontiguousarray(array)
        height, width = array.shape[:2]
        with self._lock:
            self._check(self._lib.image_filter_instance_process_strided(
                self._handle(), width, height, _pointer(array), _row_stride(array),
                _pointer(target), _row_stride(target)))
        if target is not out:
            out[...] = target
        return out


def apply(array, brightness=0, contrast=0, order="bgr", module=None):
    """A new array: `array` (uint8, (height, width, 3)) with brightness and contrast applied.

    order is "bgr" (the filter's own) or "rgb".
    """
    if order not in ("bgr", "rgb"):
        raise ValueError(f"order: expected 'bgr' or 'rgb', got {order!r}")
    _check_image(array, "array")
    with Filter(module) as f:
        f.values = {"brightness": brightness, "contrast": contrast}
        if order == "bgr":
            return f.process(array)
        bgr = swap_red_blue(array)
        f.process(bgr, out=bgr)
        return swap_red_blue(bgr)
