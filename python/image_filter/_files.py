"""The filterhost tool's image files (libimage_filter_files) through ctypes.

Loading puts a file's pixels in the filter's own rows (blue, green, red,
rows padded to four bytes), with alpha and metadata kept aside in the C
handle; saving writes them with the tool's writers, atomically. A file saved
here is byte for byte what `filterhost apply` writes.
"""

import ctypes
import os
import threading

import numpy as np

from ._library import FilterError, load_library

OK = 0
ERROR_ARGUMENT = 1
ERROR_READ = 2
ERROR_WRITE = 3
ERROR_BUFFER_TOO_SMALL = 4
ERROR_NO_MEMORY = 5

LIBRARY_ENV = "IMAGE_FILTER_FILES_LIBRARY"
_SONAME = "libimage_filter_files.so.1"


class ImageFileError(FilterError):
    """An image file could not be read or written; the message names it."""


class _Image(ctypes.Structure):
    pass


_ImagePointer = ctypes.POINTER(_Image)

_lock = threading.Lock()
_library = None


def _prototypes(lib):
    status = ctypes.c_int32
    size = ctypes.c_size_t
    table = {
        "image_filter_image_load": (status, [ctypes.c_char_p, ctypes.c_uint64, ctypes.c_int32,
                                             ctypes.POINTER(_ImagePointer), ctypes.c_char_p, size]),
        "image_filter_image_free": (None, [_ImagePointer]),
        "image_filter_image_error": (ctypes.c_char_p, [_ImagePointer]),
        "image_filter_image_width": (ctypes.c_uint32, [_ImagePointer]),
        "image_filter_image_height": (ctypes.c_uint32, [_ImagePointer]),
        "image_filter_image_stride": (size, [_ImagePointer]),
        "image_filter_image_rows": (ctypes.POINTER(ctypes.c_uint8), [_ImagePointer]),
        "image_filter_image_notice_count": (size, [_ImagePointer]),
        "image_filter_image_notice": (ctypes.c_char_p, [_ImagePointer, size]),
        "image_filter_image_save": (status, [_ImagePointer, ctypes.c_char_p, ctypes.c_char_p,
                                             ctypes.c_void_p]),
        "image_filter_output_path": (status, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                              ctypes.c_char_p, size, ctypes.POINTER(size)]),
    }
    for name, (restype, argtypes) in table.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes


def library():
    """The loaded image-files library (loaded on first use): IMAGE_FILTER_FILES_LIBRARY,
    else the one installed with this package, else what the loader finds."""
    global _library
    with _lock:
        if _library is None:
            _library = load_library(_SONAME, LIBRARY_ENV, "image_filter_files", "image-files library",
                                    _prototypes)
        return _library


def _text(message):
    return os.fsdecode(message) if message else ""


def output_path(input_path, out_dir, format_name=None):
    """The output `filterhost apply --out-dir OUT_DIR [--format FORMAT]` writes for input_path.

    A ValueError for a format filterhost does not know.
    """
    lib = library()
    arguments = (os.fsencode(input_path), os.fsencode(out_dir),
                 None if format_name is None else os.fsencode(format_name))
    length = ctypes.c_size_t()
    status = lib.image_filter_output_path(*arguments, None, 0, ctypes.byref(length))
    if status == ERROR_BUFFER_TOO_SMALL:
        buffer = ctypes.create_string_buffer(length.value + 1)
        status = lib.image_filter_output_path(*arguments, buffer, len(buffer), ctypes.byref(length))
    if status == ERROR_NO_MEMORY:
        raise MemoryError("out of memory naming an output")
    if status != OK:
        raise ValueError(f"format: not one of png, jpeg, bmp, tiff, webp, ppm, pam: {format_name!r}")
    return os.fsdecode(buffer.raw[:length.value])


class ImageFile:
    """One image as the tool holds it between reading and writing. `.rows` is
    a writable (height, width, 3) BGR view of the filter's rows: process it in
    place, then save."""

    def __init__(self, path, max_pixels=0, accept_damaged=False):
        self._lib = library()
        self._handle = None
        handle = _ImagePointer()
        error = ctypes.create_string_buffer(4096)
        status = self._lib.image_filter_image_load(os.fsencode(path), max_pixels, int(accept_damaged),
                                                   ctypes.byref(handle), error, len(error))
        if status == ERROR_ARGUMENT:
            raise ValueError(_text(error.value))
        if status == ERROR_NO_MEMORY:
            raise MemoryError(_text(error.value))
        if status != OK:
            raise ImageFileError(_text(error.value))
        self._handle = handle
        lib = self._lib
        self.width = lib.image_filter_image_width(handle)
        self.height = lib.image_filter_image_height(handle)
        stride = lib.image_filter_image_stride(handle)
        whole = np.ctypeslib.as_array(lib.image_filter_image_rows(handle), shape=(self.height * stride,))
        self.rows = whole.reshape(self.height, stride)[:, :3 * self.width].reshape(self.height, self.width, 3)

    @property
    def notices(self):
        """What reading and the last save converted or dropped, "FILE: notice" each."""
        handle = self._live()
        count = self._lib.image_filter_image_notice_count(handle)
        return [_text(self._lib.image_filter_image_notice(handle, i)) for i in range(count)]

    def save(self, path, format_name=None):
        """Writes the image to path atomically, in format_name's format or the one its
        extension names."""
        handle = self._live()
        status = self._lib.image_filter_image_save(
            handle, os.fsencode(path), None if format_name is None else os.fsencode(format_name), None)
        if status != OK:
            message = _text(self._lib.image_filter_image_error(handle))
            raise ValueError(message) if status == ERROR_ARGUMENT else ImageFileError(message)

    def _live(self):
        if self._handle is None:
            raise ValueError("the image is closed")
        return self._handle

    def close(self):
        if self._handle is not None:
            self.rows = None
            self._lib.image_filter_image_free(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            self._lib.image_filter_image_free(self._handle)
            self._handle = None


def load(path, max_pixels=0, accept_damaged=False):
    """An ImageFile read from path (max_pixels 0: the tool's limit)."""
    return ImageFile(path, max_pixels, accept_damaged)
