// What quality a lossy WebP was encoded at, estimated from the quantiser
// its VP8 frame header names, so that it can be written again alike.
#ifndef IMAGE_IO_WEBP_QUALITY_H
#define IMAGE_IO_WEBP_QUALITY_H

#include <cstddef>
#include <cstdint>

namespace image_io {

// 1-100 as libwebp's encoder takes it, or -1 when the file has no readable
// VP8 key frame header.
int EstimateWebPQuality(const uint8_t* data, size_t size);

}  // namespace image_io

#endif
