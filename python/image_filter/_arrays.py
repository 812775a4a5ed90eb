"""NumPy arrays as the C library's pixel layouts."""

import numpy as np

from . import _library

_INT32_MAX = 2**31 - 1
ORDERS = {"bgr": _library.ORDER_BGR, "rgb": _library.ORDER_RGB}


def order_code(order):
    """The C order for "bgr" or "rgb", in any case."""
    code = ORDERS.get(order.lower()) if isinstance(order, str) else None
    if code is None:
        raise ValueError(f"order: expected 'bgr' or 'rgb', got {order!r}")
    return code


def as_image(image, name):
    """`image` as a uint8 array of shape (H, W), (H, W, 1), (H, W, 3) or
    (H, W, 4). Anything np.asarray takes is accepted (lists, PIL images);
    integers that are not uint8 are converted only when they came in as
    something other than an array and all lie in 0-255, so that a uint16 or
    float array is never narrowed silently."""
    array = image
    if not isinstance(image, np.ndarray):
        try:
            array = np.asarray(image)
        except Exception as error:
            raise ValueError(f"{name}: not an image: {error}") from None
        if array.dtype != np.uint8 and array.dtype.kind in "iu" and \
                (not array.size or (array.min() >= 0 and array.max() <= 255)):
            array = array.astype(np.uint8)
    if array.dtype != np.uint8:
        given = type(image).__name__ if not isinstance(image, np.ndarray) else "array"
        raise ValueError(f"{name}: expected dtype uint8, got {array.dtype} ({given})")
    if not (array.ndim == 2 or (array.ndim == 3 and array.shape[2] in (1, 3, 4))):
        raise ValueError(f"{name}: expected shape (height, width), (height, width, 1), "
                         f"(height, width, 3) or (height, width, 4), got {array.shape}")
    if array.shape[0] > _INT32_MAX or array.shape[1] > _INT32_MAX:
        raise ValueError(f"{name}: image too large, shape {array.shape}")
    return array


def layout(array, order):
    """The image_filter_pixel_layout of a checked array."""
    channels = 1 if array.ndim == 2 else array.shape[2]
    return _library.PixelLayout(array.strides[0], array.strides[1],
                                array.strides[2] if array.ndim == 3 else 0, channels, order)


def size(array):
    """(width, height) of a checked array."""
    return array.shape[1], array.shape[0]
