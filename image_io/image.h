// An image as the tool holds it between reading and writing: 8-bit
// interleaved channels, rows top to bottom with no padding, plus the colour
// profile and EXIF block it came with.
#ifndef FILTERHOST_IMAGE_H
#define FILTERHOST_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace filterhost {

enum class ImageFormat { Png, Jpeg, Bmp };

// Channel layouts, named by what a pixel holds, in byte order.
enum class PixelLayout {
    Grey = 1,       // Y
    GreyAlpha = 2,  // Y A
    Rgb = 3,        // R G B
    Rgba = 4,       // R G B A (straight, not premultiplied)
};

inline int ChannelCount(PixelLayout layout) { return static_cast<int>(layout); }
inline bool HasAlpha(PixelLayout layout) {
    return layout == PixelLayout::GreyAlpha || layout == PixelLayout::Rgba;
}
inline bool IsGrey(PixelLayout layout) {
    return layout == PixelLayout::Grey || layout == PixelLayout::GreyAlpha;
}

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    PixelLayout layout = PixelLayout::Rgb;
    std::vector<uint8_t> pixels;  // height rows of width * ChannelCount(layout) bytes
    std::string iccProfile;       // raw ICC profile bytes, empty when none
    std::string exif;             // TIFF-structured EXIF data ("MM"/"II" first), empty when none

    size_t RowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(ChannelCount(layout)); }
};

// What a reader or writer has to say about one file: at most one error, and
// any number of notices (something was changed or dropped, the file is fine).
struct Diagnostics {
    std::string error;
    std::vector<std::string> notices;
};

}  // namespace filterhost

#endif
