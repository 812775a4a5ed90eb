"""The C host library (libimage_filter_host_c) through ctypes, and where
this installation keeps its libraries and modules.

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
ERROR_NO_MANIFEST = 6
ERROR_UNKNOWN_PARAMETER = 7

ORDER_BGR = 0
ORDER_RGB = 1

LIBRARY_ENV = "IMAGE_FILTER_HOST_LIBRARY"
MODULE_PATH_ENV = "IMAGE_FILTER_PATH"
DEFAULT_MODULE = "brightness_contrast"


class FilterError(Exception):
    """A filter module could not be loaded or did not do what was asked."""


class ModuleLoadError(FilterError, OSError):
    """A module file is missing, not a shared library, or has no entry point."""


class _Module(ctypes.Structure):
    pass


class _Instance(ctypes.Structure):
    pass


class PixelLayout(ctypes.Structure):
    """image_filter_pixel_layout: NumPy's strides and the channel order."""

    _fields_ = [("row_step", ctypes.c_ssize_t), ("pixel_step", ctypes.c_ssize_t),
                ("channel_step", ctypes.c_ssize_t), ("channels", ctypes.c_int32),
                ("order", ctypes.c_int32)]


class ParameterInfo(ctypes.Structure):
    """image_filter_parameter_info: one parameter as a manifest describes it."""

    _fields_ = [("name", ctypes.c_char_p), ("keyword", ctypes.c_char_p), ("label", ctypes.c_char_p),
                ("type", ctypes.c_char_p), ("default_value", ctypes.c_int64),
                ("minimum", ctypes.c_int64), ("maximum", ctypes.c_int64),
                ("record_minimum", ctypes.c_int64), ("record_maximum", ctypes.c_int64),
                ("unit", ctypes.c_char_p), ("description", ctypes.c_char_p)]


ModulePointer = ctypes.POINTER(_Module)
InstancePointer = ctypes.POINTER(_Instance)


def _prototypes(lib):
    status = ctypes.c_int32
    u8p = ctypes.c_void_p
    size = ctypes.c_size_t
    layout = ctypes.POINTER(PixelLayout)
    table = {
        "image_filter_host_version": (status, [ctypes.POINTER(ctypes.c_int32)] * 2),
        "image_filter_module_open": (status, [ctypes.c_char_p, ctypes.POINTER(ModulePointer),
                                              ctypes.c_char_p, size]),
        "image_filter_module_close": (status, [ModulePointer]),
        "image_filter_module_error": (ctypes.c_char_p, [ModulePointer]),
        "image_filter_module_path": (ctypes.c_char_p, [ModulePointer]),
        "image_filter_module_has_manifest": (ctypes.c_int32, [ModulePointer]),
        "image_filter_module_name": (ctypes.c_char_p, [ModulePointer]),
        "image_filter_module_description": (ctypes.c_char_p, [ModulePointer]),
        "image_filter_module_version": (ctypes.c_char_p, [ModulePointer]),
        "image_filter_module_parameter_count": (size, [ModulePointer]),
        "image_filter_module_parameter": (status, [ModulePointer, size,
                                                  ctypes.POINTER(ParameterInfo)]),
        "image_filter_instance_create": (status, [ModulePointer, ctypes.POINTER(InstancePointer)]),
        "image_filter_instance_set_values": (status, [InstancePointer,
                                                      ctypes.POINTER(ctypes.c_char_p),
                                                      ctypes.POINTER(ctypes.c_int64), size]),
        "image_filter_instance_get_values": (status, [InstancePointer,
                                                      ctypes.POINTER(ctypes.c_int64), size]),
        "image_filter_instance_destroy": (status, [InstancePointer]),
        "image_filter_instance_error": (ctypes.c_char_p, [InstancePointer]),
        "image_filter_instance_id": (status, [InstancePointer, ctypes.POINTER(ctypes.c_uint32)]),
        "image_filter_instance_get_settings": (status, [InstancePointer, ctypes.c_char_p, size,
                                                        ctypes.POINTER(size)]),
        "image_filter_instance_set_settings": (status, [InstancePointer, ctypes.c_char_p,
                                                        ctypes.POINTER(size)]),
        "image_filter_instance_process_pixels": (status, [InstancePointer, ctypes.c_int32,
                                                          ctypes.c_int32, u8p, layout, u8p,
                                                          layout]),
    }
    for name, (restype, argtypes) in table.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes


def installed_directory(relative):
    """A directory of this package's own installation (None from the source
    tree, or when it is not there): the libraries and modules lie at fixed
    places relative to the package, wherever the installation was put."""
    if _installed is None:
        return None
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.normpath(os.path.join(here, relative))
    return path if os.path.isdir(path) else None


def load_library(soname, variable, link_name, what, prototypes):
    """Loads one of the C libraries: the file the variable names, else the one
    installed with this package, else what the loader finds."""
    explicit = os.environ.get(variable)
    directory = installed_directory(_installed.LIBRARY_DIRECTORY) if _installed else None
    installed = os.path.join(directory, soname) if directory else None
    if explicit:
        name = explicit
    elif installed and os.path.isfile(installed):
        name = installed
    else:
        name = ctypes.util.find_library(link_name) or soname
    try:
        lib = ctypes.CDLL(name)
    except OSError as error:
        raise ModuleLoadError(f"cannot load the {what} {name}: {error} "
                              f"(install it, or set {variable} to its path)") from None
    prototypes(lib)
    return lib


_lock = threading.Lock()
_library = None


def library():
    """The loaded C host library (loaded on first use)."""
    global _library
    with _lock:
        if _library is None:
            _library = load_library("libimage_filter_host_c.so.1", LIBRARY_ENV, "image_filter_host_c",
                                    "C host library", _prototypes)
        return _library


def plugin_directory():
    """The module directory installed with this package, or None from the source tree."""
    return installed_directory(_installed.PLUGIN_DIRECTORY) if _installed else None


def module_file(name):
    return name if name.endswith(".so") and len(name) > 3 else name + ".so"


def search_path():
    """The directories a module name is looked up in, in order: those of
    IMAGE_FILTER_PATH, then this installation's module directory. None from
    the source tree, where the C library's own search applies."""
    directory = plugin_directory()
    if directory is None:
        return None
    return [d for d in os.environ.get(MODULE_PATH_ENV, "").split(":") if d] + [directory]


def module_to_open(module):
    """What to hand the C library for a module name, path or None (the default).

    A name is looked up here, in search_path(), so that an installation moved
    or staged elsewhere loads its own modules; a name found nowhere is a
    ModuleLoadError listing every file tried.
    """
    name = DEFAULT_MODULE if module is None else os.fsdecode(module)
    directories = search_path()
    if "/" in name or directories is None:
        return os.fsencode(name)
    tried = [os.path.join(d, module_file(name)) for d in directories]
    for candidate in tried:
        if os.path.isfile(candidate):
            return os.fsencode(candidate)
    raise ModuleLoadError(f"{name}: no such module ({MODULE_PATH_ENV}, then the plug-in "
                          f"directory); looked for {', '.join(tried)}")
