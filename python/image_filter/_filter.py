"""Filter, apply and swap_red_blue: a module's filter over NumPy arrays."""

import ctypes
import os
import re
import threading
from dataclasses import dataclass
from typing import Any, Dict, Optional, Tuple, Union

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _arrays, _library
from ._library import FilterError, ModuleLoadError

_INT32 = (-2**31, 2**31 - 1)
_VALUE = re.compile(r" ([A-Z]+)([-+]?[0-9]+)")

Module = Union[str, "os.PathLike[str]", None]


@dataclass(frozen=True)
class Parameter:
    """One of a module's parameters, as its manifest describes it: what to call
    it, its record keyword, a control's label and range (minimum, maximum),
    what the record accepts (record_minimum, record_maximum), a fresh
    filter's value (default), its unit ("" for none) and one line on what it does."""

    name: str
    keyword: str
    label: str
    type: str
    default: int
    minimum: int
    maximum: int
    record_minimum: int
    record_maximum: int
    unit: str
    description: str


def _text(value):
    return value.decode("utf-8", "replace") if value else ""


def _raise_for(status, message):
    message = message.decode("utf-8", "replace") if isinstance(message, bytes) else message
    if status in (_library.ERROR_ARGUMENT, _library.ERROR_UNKNOWN_PARAMETER,
                  _library.ERROR_NO_MANIFEST):
        raise ValueError(message)
    if status == _library.ERROR_NO_MEMORY:
        raise MemoryError(message)
    if status == _library.ERROR_LOAD:
        raise ModuleLoadError(message)
    raise FilterError(message)


def _check_value(name, value):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise ValueError(f"values: {name} must be an integer, got {value!r}")
    if not _INT32[0] <= int(value) <= _INT32[1]:
        raise ValueError(f"values: {name} = {value} is outside the signed 32-bit range")
    return int(value)


def swap_red_blue(image: ArrayLike) -> NDArray[np.uint8]:
    """A new C-contiguous copy with the first and third channel exchanged
    (RGB <-> BGR, RGBA <-> BGRA); grey images are copied as they are."""
    array = _arrays.as_image(image, "image")
    if array.ndim == 2 or array.shape[2] == 1:
        return array.copy()
    swapped = np.array(array)
    swapped[..., 0], swapped[..., 2] = array[..., 2], array[..., 0]
    return swapped


class Filter:
    """One filter object of a module, given by name, by path, or the default
    (brightness_contrast).

    A name is looked up in the directories of IMAGE_FILTER_PATH, then in the
    module directory of this package's installation; anything with a slash
    is a path. `.path` is the file that was loaded.

    The brightness-contrast filter's two values, both integers:

    - brightness: at contrast 0 every channel moves by about twice the
      brightness (grey 100 at brightness 10 becomes 120).
    - contrast, in percent: each pixel's luminance moves away from the
      image's mean luminance by the factor 1 + contrast / 100 (brightness
      is scaled by the same factor). 0 leaves it, +100 doubles every
      distance from the mean, -100 flattens the picture to its mean, and
      below -100 inverts it around the mean.

    ==========  ========  =============================================
    brightness  contrast  what it does
    ==========  ========  =============================================
    0           0         nothing (the default)
    10          0         every channel +20: a little lighter
    -25         0         every channel -50: much darker
    0           25        a quarter more contrast
    0           100       twice the contrast
    0           -50       half the contrast (flatter, greyer)
    0           -100      one flat colour, the image's mean
    0           -200      a negative, inverted around the mean
    ==========  ========  =============================================

    Results are clamped to 0-255 per channel, and every pixel of the image
    depends on the whole image (its mean): hand it whole images, never
    tiles. One instance is used by one thread at a time (a lock makes sure);
    create one per thread to process in parallel (the GIL is released while
    the filter runs).
    """

    path: str
    #: The module's display name, one-line description and version from its
    #: manifest (None for a module without one).
    name: Optional[str]
    description: Optional[str]
    version: Optional[str]
    #: The module's parameters in record order, from its manifest; () for a
    #: module without one (its values then go by record keyword).
    parameters: Tuple[Parameter, ...]

    def __init__(self, module: Module = None) -> None:
        self._lib = _library.library()
        self._lock = threading.Lock()
        self._instance = None
        self._names = {}  # name tuples as C arrays, for values
        if module is not None:
            module = os.fspath(module)
            if not module or "\0" in module:
                raise ValueError(f"module: expected a name or a path, got {module!r}")
        handle = _library.ModulePointer()
        error = ctypes.create_string_buffer(4096)
        status = self._lib.image_filter_module_open(
            _library.module_to_open(module), ctypes.byref(handle), error, len(error))
        if status != _library.OK:
            _raise_for(status, error.value)
        try:
            self.path = os.fsdecode(self._lib.image_filter_module_path(handle))
            self._describe(handle)
            instance = _library.InstancePointer()
            status = self._lib.image_filter_instance_create(handle, ctypes.byref(instance))
            if status != _library.OK:
                _raise_for(status, self._lib.image_filter_module_error(handle))
        finally:
            # The instance keeps the module loaded by itself.
            self._lib.image_filter_module_close(handle)
        self._instance = instance
        self._fresh = self.settings

    def _describe(self, handle):
        # The manifest's strings belong to the module handle: copied here.
        lib = self._lib
        described = bool(lib.image_filter_module_has_manifest(handle))
        self.name, self.description, self.version = (
            _text(read(handle)) if described else None
            for read in (lib.image_filter_module_name, lib.image_filter_module_description,
                         lib.image_filter_module_version))
        parameters = []
        for index in range(lib.image_filter_module_parameter_count(handle) if described else 0):
            info = _library.ParameterInfo()
            if lib.image_filter_module_parameter(handle, index, ctypes.byref(info)) != _library.OK:
                break
            parameters.append(Parameter(
                _text(info.name), _text(info.keyword), _text(info.label), _text(info.type),
                info.default_value, info.minimum, info.maximum, info.record_minimum,
                info.record_maximum, _text(info.unit), _text(info.description)))
        self.parameters = tuple(parameters)

    def close(self) -> None:
        """Destroys the filter object; the Filter cannot be used afterwards.
        Also done by `with Filter() as f:` and when the Filter is collected."""
        with self._lock:
            if self._instance is not None:
                self._lib.image_filter_instance_destroy(self._instance)
                self._instance = None

    def __enter__(self) -> "Filter":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_instance", None) is not None:
            self._lib.image_filter_instance_destroy(self._instance)
            self._instance = None

    def __repr__(self) -> str:
        state = "closed" if self._instance is None else self.settings
        return f"<image_filter.Filter {self.path!r} {state}>"

    def _handle(self):
        if self._instance is None:
            raise ValueError("the filter is closed")
        return self._instance

    def _check(self, status):
        if status != _library.OK:
            _raise_for(status, self._lib.image_filter_instance_error(self._instance))

    @property
    def id(self) -> str:
        """The four identifier characters that begin the filter's records, e.g. "KOVR"."""
        with self._lock:
            value = ctypes.c_uint32()
            self._check(self._lib.image_filter_instance_id(self._handle(), ctypes.byref(value)))
            return value.value.to_bytes(4, "little").decode("latin-1")

    @property
    def settings(self) -> str:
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
    def settings(self, record: Union[str, bytes]) -> None:
        if isinstance(record, str):
            record = record.encode("latin-1")
        if not isinstance(record, bytes):
            raise ValueError(f"settings: expected a record as str or bytes, got {type(record).__name__}")
        if b"\0" in record:
            raise ValueError("settings: a record holds no zero byte")
        with self._lock:
            self._check(self._lib.image_filter_instance_set_settings(self._handle(), record, None))

    @property
    def values(self) -> Dict[str, int]:
        """The filter's values by name: {"brightness": 10, "contrast": -20}.

        With a manifest, the names are its parameters' and setting an unknown
        one is a ValueError listing those there are; without one, they are
        the record's keywords in lower case. Setting it changes the values
        named and leaves the others as they are."""
        if not self.parameters:
            return _values_of(self.settings)
        numbers = (ctypes.c_int64 * len(self.parameters))()
        with self._lock:
            self._check(self._lib.image_filter_instance_get_values(self._handle(), numbers,
                                                                   len(numbers)))
        return {p.name: int(n) for p, n in zip(self.parameters, numbers)}

    @values.setter
    def values(self, values: Dict[str, int]) -> None:
        values = dict(values)
        if not self.parameters:
            self.settings = self._record(values)
            return
        for name, value in values.items():
            if not isinstance(name, str) or not name or "\0" in name:
                raise ValueError(f"values: a name is a parameter's name, got {name!r}")
            _check_value(name, value)
        key = tuple(values)
        names = self._names.get(key)
        if names is None:
            names = self._names[key] = (ctypes.c_char_p * len(values))(*(n.encode() for n in values))
        numbers = (ctypes.c_int64 * len(values))(*(int(value) for value in values.values()))
        with self._lock:
            self._check(self._lib.image_filter_instance_set_values(self._handle(), names, numbers,
                                                                   len(values)))

    def _record(self, values, base=None):
        text = []
        for key, value in values.items():
            if not isinstance(key, str) or not key.isalpha():
                raise ValueError(f"values: a name is a word, got {key!r}")
            text.append(f" {key.upper()}{_check_value(key, value)}")
        return (base or self.id) + "".join(text) + ";"

    def _reset_to(self, values):
        # A fresh object's values, then the ones given: nothing is left to
        # what an earlier call set.
        if self.parameters:
            # Every parameter given: the record is built from them alone.
            if len(values) < len(self.parameters) or \
                    not all(p.name in values for p in self.parameters):
                self.settings = self._fresh
            if values:
                self.values = values
            return
        merged = _values_of(self._fresh)
        merged.update(values)
        self.settings = self._record(merged, self._fresh[:4])

    def process(self, image: ArrayLike, out: Optional[NDArray[np.uint8]] = None, *,
                order: str = "bgr") -> NDArray[np.uint8]:
        """Runs the filter over an image and returns `out` (a new array when None).

        image: anything np.asarray takes, uint8 of shape (H, W) or (H, W, 1)
            (grey: filtered as three equal channels), (H, W, 3) or (H, W, 4)
            (alpha last, passed through untouched); any strides. It is only
            read, so read-only arrays are fine.
        out: a writable uint8 array of the same shape, any strides; it may
            be `image` itself (in place) or overlap it in any way.
        order: "bgr" (the filter's own) or "rgb", in any case; the
            luminance weights follow it. The reordering happens inside the
            copies the C library makes (in bands on every CPU), so "rgb"
            costs a reordering pass each way and no NumPy copies.
        """
        code = _arrays.order_code(order)
        array = _arrays.as_image(image, "image")
        if out is None:
            out = np.empty(array.shape, dtype=np.uint8)
        else:
            if not isinstance(out, np.ndarray) or out.dtype != np.uint8:
                raise ValueError(f"out: expected a uint8 numpy array, got "
                                 f"{getattr(out, 'dtype', type(out).__name__)}")
            if out.shape != array.shape:
                raise ValueError(f"out: expected shape {array.shape}, got {out.shape}")
            if not out.flags.writeable:
                raise ValueError("out: the array is read-only")
        width, height = _arrays.size(array)
        with self._lock:
            self._check(self._lib.image_filter_instance_process_pixels(
                self._handle(), width, height, array.ctypes.data,
                ctypes.byref(_arrays.layout(array, code)), out.ctypes.data,
                ctypes.byref(_arrays.layout(out, code))))
        return out


def _values_of(record):
    text = record[4:].split(";", 1)[0]
    return {key.lower(): int(number) for key, number in _VALUE.findall(text)}


# apply's filters, one per thread and module, so that a call costs a
# settings record and Process rather than loading a module.
_kept = threading.local()


def _kept_filter(module):
    if module is not None:
        module = os.fspath(module)
        if "/" in module:
            module = os.path.abspath(module)
    key = (module, os.environ.get(_library.MODULE_PATH_ENV))
    filters = getattr(_kept, "filters", None)
    if filters is None:
        filters = _kept.filters = {}
    kept = filters.get(key)
    if kept is None:
        kept = filters[key] = Filter(module)
    return kept


def apply(image: ArrayLike, *values_in_order: int, order: str = "bgr", module: Module = None,
          **values: int) -> NDArray[np.uint8]:
    """A new array: `image` through a module's filter (brightness_contrast unless
    `module` names another, by name or path).

    image: as Filter.process takes it (grey, BGR, BGRA, or RGB/RGBA with
    order="rgb"). The values are the module's parameters, by name
    (brightness=10, contrast=-20) or in the manifest's order
    (apply(image, 10, -20)); those not given take their defaults, and an
    unknown name is a ValueError listing the module's parameters. What
    brightness and contrast do is told in Filter's documentation (in short:
    brightness 10 adds about 20 to every channel, contrast 100 doubles every
    distance from the mean, -100 flattens to the mean).
    """
    kept = _kept_filter(module)
    if values_in_order:
        if len(values_in_order) > len(kept.parameters):
            raise TypeError(f"apply: {len(values_in_order)} values in order, but {kept.path} "
                            f"describes {len(kept.parameters)} parameters")
        for parameter, value in zip(kept.parameters, values_in_order):
            if parameter.name in values:
                raise TypeError(f"apply: {parameter.name} given twice")
            values[parameter.name] = value
    kept._reset_to(values)
    return kept.process(image, order=order)
