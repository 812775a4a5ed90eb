"""The brightness-contrast transform written out in NumPy, step by step as
defined, to check what the package returns. Slow and plain on purpose."""

import numpy as np

RED, GREEN, BLUE = (np.float64(np.float32(w)) for w in (0.2989, 0.5866, 0.1145))
STEP = np.float64(np.float32(0.01))


def transform_bgr(bgr, brightness, contrast):
    pixels = bgr.astype(np.float64)
    b, g, r = pixels[..., 0], pixels[..., 1], pixels[..., 2]
    luminance = ((r * RED + g * GREEN) + b * BLUE) + np.float64(brightness)
    stored = luminance.astype(np.float32).astype(np.float64)
    height, width = bgr.shape[:2]
    # Sequential double addition in pixel order (not NumPy's pairwise sum).
    total = np.cumsum(luminance.ravel())[-1] if luminance.size else 0.0
    k = np.float64(contrast) * STEP + 1.0
    kf = np.float64(np.float32(k))
    mean = (total / width) / height
    offset = mean * (1.0 - k) + np.float64(brightness) * (k + 1.0)
    shift = np.trunc((kf * stored + offset) - stored).astype(np.int64)
    return np.clip(bgr.astype(np.int64) + shift[..., None], 0, 255).astype(np.uint8)
