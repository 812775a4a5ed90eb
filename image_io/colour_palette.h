// The distinct colours of an image, when few enough for a palette: what a
// writer needs to store an image whose colours fit an indexed format (the
// filter maps each colour of an indexed input to one colour, so its output
// fits a palette of the same size).
#ifndef IMAGE_IO_COLOUR_PALETTE_H
#define IMAGE_IO_COLOUR_PALETTE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "image.h"

namespace image_io {

// A colour as 0xRRGGBB.
inline uint32_t PackedColour(const uint8_t* bgr) {
    return uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | bgr[0];
}

class ColourPalette {
public:
    // The image's colours in order of first appearance (row by row), or
    // nothing when there are more than `most` (at most 256). Pixels whose
    // index in `skip` is set (transparent ones, say) are left out.
    static std::optional<ColourPalette> Of(const Image& image, size_t most,
                                           const std::vector<bool>* skip = nullptr);

    const std::vector<uint32_t>& Colours() const { return colours_; }
    // The index of a colour of the palette.
    uint8_t IndexOf(uint32_t colour) const;

private:
    bool Add(uint32_t colour, size_t most);

    std::vector<uint32_t> colours_;
    // Open addressing: slot -> index + 1, 0 when empty.
    std::vector<uint16_t> slots_ = std::vector<uint16_t>(1024, 0);
};

}  // namespace image_io

#endif
