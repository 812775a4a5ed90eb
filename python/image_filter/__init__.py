"""Image-filter modules from Python, over NumPy arrays.

    import image_filter
    out = image_filter.apply(pixels, brightness=10, contrast=-20)          # BGR
    out = image_filter.apply(rgb_pixels, 10, -20, order="rgb")             # RGB (or RGBA)

    f = image_filter.Filter()               # the default module, or by name or path
    f.values = {"brightness": 10, "contrast": -20}
    f.process(pixels, out=pixels)           # in place

Images are anything np.asarray takes, uint8, of shape (H, W) or (H, W, 1)
(grey), (H, W, 3) or (H, W, 4) (alpha last, left untouched), with any
strides. The filter's own order is blue, green, red; its luminance weights
depend on it, so RGB data needs order="rgb". At contrast 0 brightness moves
every channel by about twice its value; contrast is in percent, -100 flat
and +100 twice the distances from the mean (see Filter). A filter works on
the whole image (this one through its mean luminance): never hand it tiles.

image_filter.batch runs a module over many image files on a Dask cluster.
"""

from ._filter import Filter, Parameter, apply, swap_red_blue
from ._library import FilterError, ModuleLoadError
from ._version import __version__

__all__ = ["Filter", "Parameter", "apply", "swap_red_blue", "FilterError", "ModuleLoadError", "__version__"]
