"""The C host library (libimage_filter_host_c) through ctypes.

ctypes.CDLL releases the GIL for the length of every call, so processing
on several threads runs in parallel.
"""

import ctypes
import ctypes.util
import os
import threading

try:
    from . import _installed
except ImportError:  # the package used from the source tree
    _installed = None

OK = 0
ERROR_ARGUMENT = 1
ERROR_LOAD = 2
ERROR_NO_MEMORY = 3
ERROR_REJECTED = 4
ERROR_BUFFER_TOO_SMALL = 5

LIBRARY_ENV = "IMAGE_FILTER_HOST_LIBRARY"
MODULE_PATH_ENV = "IMAGE_FILTER_PATH"
DEFAULT_MODULE = "brightness_contrast"
_SONAME = "libimage_filter_host_c.so.1"


class FilterError(Exception):
    """A filter module could not be loaded or did not do what was asked."""


class ModuleLoadError(FilterError, OSError):
    """A module file is missing, not a shared library, or has no entry point."""


class _Module(ctypes.Structure):
    pass


class _Instance(ctypes.Structure):
    pass


ModulePointer = ctypes.POINTER(_Module)
InstancePointer = ctypes.POINTER(_Instance)

_lock = threading.Lock()
_library = None


def _prototypes(lib):
    status = ctypes.c_int32
    u8p = ctypes.POINTER(ctypes.c_uint8)
    size = ctypes.c_size_t
    table = {
        "image_filter_host_version": (status, [ctypes.POINTER(ctypes.c_int32)] * 2),
        "image_filter_module_open": (status, [ctypes.c_char_p, ctypes.POINTER(ModulePointer),
                                              ctypes.c_char_p, size]),
        "image_filter_module_close": (status, [ModulePointer]),
        "image_filter_module_error": (ctypes.c_char_p, [ModulePointer]),
        "image_filter_module_path": (ctypes.c_char_p, [ModulePointer]),
        "image_filter_instance_create": (status, [ModulePointer, ctypes.POINTER(InstancePointer)]),
        "image_filter_instance_destroy": (status, [InstancePointer]),
        "image_filter_instance_error": (ctypes.c_char_p, [InstancePointer]),
        "image_filter_instance_id": (status, [InstancePointer, ctypes.POINTER(ctypes.c_uint32)]),
        "image_filter_instance_get_settings": (status, [InstancePointer, ctypes.c_char_p, size,
                                                        ctypes.POINTER(size)]),
        "image_filter_instance_set_settings": (status, [InstancePointer, ctypes.c_char_p,
                                                        ctypes.POINTER(size)]),
        "image_filter_instance_process_strided": (status, [InstancePointer, ctypes.c_int32,
                                                           ctypes.c_int32, u8p, size, u8p, size]),
    }
    for name, (restype, argtypes) in table.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes


def _installed_path(relative, *more):
    # A path of this package's own installation, if there is one.
    if _installed is None:
        return None
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.normpath(os.path.join(here, relative, *more))
    return path if os.path.exists(path) else None


def _library_name():
    # The caller's choice, else the library installed with this package, else
    # what the loader's cache knows, else the SONAME for the loader's own
    # search (LD_LIBRARY_PATH).
    explicit = os.environ.get(LIBRARY_ENV)
    if explicit:
        return explicit
    installed = _installed_path(_installed.LIBRARY_DIRECTORY, _SONAME) if _installed else None
    return installed or ctypes.util.find_library("image_filter_host_c") or _SONAME


def plugin_directory():
    """The module directory installed with this package, or None from the source tree."""
    return _installed_path(_installed.PLUGIN_DIRECTORY) if _installed else None


def module_to_open(module):
    """What to hand the C library for a module name, path or None (the default).

    The C library looks a name up in IMAGE_FILTER_PATH and then in the module
    directory it was built for. Between the two comes the module directory of
    this package's own installation, so that an installation moved or staged
    elsewhere loads its own modules.
    """
    name = DEFAULT_MODULE if module is None else os.fsdecode(module)
    directory = plugin_directory()
    if "/" in name or directory is None:
        return os.fsencode(name)
    file = name if name.endswith(".so") and len(name) > 3 else name + ".so"
    searched = [d for d in os.environ.get(MODULE_PATH_ENV, "").split(":") if d]
    if any(os.path.isfile(os.path.join(d, file)) for d in searched):
        return os.fsencode(name)
    candidate = os.path.join(directory, file)
    return os.fsencode(candidate if os.path.isfile(candidate) else name)


def library():
    """The loaded C host library (loaded on first use)."""
    global _library
    with _lock:
        if _library is None:
            name = _library_name()
            try:
                lib = ctypes.CDLL(name)
            except OSError as error:
                raise ModuleLoadError(
                    f"cannot load the C host library {name}: {error} "
                    f"(install it, or set {LIBRARY_ENV} to its path)") from None
            _prototypes(lib)
            _library = lib
        return _library
