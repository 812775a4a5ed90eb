// The sizes a HEIF or AVIF file declares for the images it composes from
// others: a grid's or an overlay's canvas is described in the item's own
// data, not in its size property, and libheif allocates the canvas as
// described before it decodes a tile. A 1 KB file can declare a canvas of
// 30000 x 12000 over two 64 x 64 tiles.
#ifndef IMAGE_IO_HEIF_CANVAS_H
#define IMAGE_IO_HEIF_CANVAS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_limits.h"

namespace image_io {

// Empty when every grid ("grid") and overlay ("iovl") item of the file at
// `data` declares a canvas within `limits`, otherwise the reason. A file
// whose boxes cannot be read that far passes: libheif says what is wrong.
std::string CheckHeifCanvases(const uint8_t* data, size_t size, const ImageLimits& limits);

}  // namespace image_io

#endif
