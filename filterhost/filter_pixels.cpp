#include "filter_pixels.h"

#include <limits>
#include <new>

#include "image_filter_layout.h"

namespace filterhost {

namespace {

size_t FilterStride(uint32_t width) {
    return static_cast<size_t>(image_filter_layout::Stride(width));
}

}  // namespace

std::vector<uint8_t> ToFilterRows(const Image& image) {
    const size_t stride = FilterStride(image.width);
    const size_t channels = static_cast<size_t>(ChannelCount(image.layout));
    const bool grey = IsGrey(image.layout);
    std::vector<uint8_t> rows(stride * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = image.pixels.data() + y * image.RowBytes();
        uint8_t* out = rows.data() + y * stride;
        for (uint32_t x = 0; x < image.width; ++x, in += channels, out += 3) {
            out[0] = grey ? in[0] : in[2];
            out[1] = grey ? in[0] : in[1];
            out[2] = in[0];
        }
    }
    return rows;
}

void FromFilterRows(const std::vector<uint8_t>& rows, Image& image) {
    const size_t stride = FilterStride(image.width);
    const size_t channels = static_cast<size_t>(ChannelCount(image.layout));
    const bool grey = IsGrey(image.layout);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = rows.data() + y * stride;
        uint8_t* out = image.pixels.data() + y * image.RowBytes();
        for (uint32_t x = 0; x < image.width; ++x, in += 3, out += channels) {
            if (grey) {
                out[0] = in[1];  // all three are equal
            } else {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
    }
}

bool ApplyFilter(ImageFilter& filter, Image& image, std::string& error) {
    constexpr uint32_t kMaxSide = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    if (image.width > kMaxSide || image.height > kMaxSide) {
        error = "image too large for the filter";
        return false;
    }
    // Out of memory for the rows or for a message is an error like any
    // other; "out of memory" fits std::string's inline buffer.
    try {
        std::vector<uint8_t> rows = ToFilterRows(image);
        // In place: the contract promises the same result as separate
        // buffers, and it saves a second copy of the image.
        if (filter.Process(static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), rows.data(),
                           rows.data(), 0) == 0) {
            error = "the filter rejected the image (Process returned 0; out of memory?)";
            return false;
        }
        FromFilterRows(rows, image);
        return true;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

}  // namespace filterhost
