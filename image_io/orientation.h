// The orientation of an image (Metadata::orientation): read from and
// written into an EXIF block, and applied to the pixels where the output
// cannot say it.
#ifndef IMAGE_IO_ORIENTATION_H
#define IMAGE_IO_ORIENTATION_H

#include <string>

#include "image.h"

namespace image_io {

// The image's orientation, 1 to 8: Metadata::orientation, or when that is
// unset (0) what the EXIF block says, else 1.
int OrientationOf(const Metadata& metadata);

// The Orientation tag of the EXIF block's first directory, or 0 when it has
// none (or the block cannot be parsed).
int ExifOrientation(const std::string& exif);

// The EXIF block a writer stores for `metadata`: its EXIF with the
// Orientation tag set to Metadata::orientation (added when missing), a
// block holding only the orientation when there is no EXIF and the image is
// not upright, else (orientation unset, or a block that cannot be parsed)
// the EXIF as it is.
std::string ExifToWrite(const Metadata& metadata);

// "turned 90 degrees clockwise", "mirrored left-right", ...
const char* OrientationText(int orientation);

// `image` turned upright: the pixels (and alpha) of what a viewer shows,
// orientation 1. False when out of memory.
bool ApplyOrientation(const Image& image, Image& upright);

}  // namespace image_io

#endif
