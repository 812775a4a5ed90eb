/*
 * Collects an image's distinct colours by hashing each into a 1024-slot table with linear probing,
 * and gives up at the first colour beyond the limit. Of caps that limit at 256, so at least three
 * quarters of the slots stay empty and each probe loop ends.
 */
#include "colour_palette.h"

namespace image_io {

namespace {

size_t Slot(uint32_t colour) { return (colour * 2654435761u) >> 22; }  // 10 bits

}  // namespace

bool ColourPalette::Add(uint32_t colour, size_t most) {
    for (size_t slot = Slot(colour);; slot = (slot + 1) & 1023) {
        if (slots_[slot] == 0) {
            // Tested only at an empty slot, so a colour already held still succeeds when the
            // palette is full.
            if (colours_.size() == most) return false;
            colours_.push_back(colour);
            slots_[slot] = static_cast<uint16_t>(colours_.size());
            return true;
        }
        if (colours_[slots_[slot] - 1u] == colour) return true;
    }
}

// A colour that was never added gives 255, also a full palette's last index: ask only for added
// ones.
uint8_t ColourPalette::IndexOf(uint32_t colour) const {
    for (size_t slot = Slot(colour);; slot = (slot + 1) & 1023)
        if (slots_[slot] == 0 || colours_[slots_[slot] - 1u] == colour)
            return static_cast<uint8_t>(slots_[slot] - 1u);
}

std::optional<ColourPalette> ColourPalette::Of(const Image& image, size_t most,
                                               const std::vector<bool>* skip) {
    ColourPalette palette;
    if (most > 256) most = 256;
    // No packed colour has its top byte set, so the first pixel never matches.
    uint32_t last = 0xffffffffu;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* pixel = image.Row(y);
        for (uint32_t x = 0; x < image.width; ++x, pixel += 3) {
            if (skip != nullptr && (*skip)[size_t{y} * image.width + x]) continue;
            const uint32_t colour = PackedColour(pixel);
            if (colour == last) continue;  // runs of one colour are common
            last = colour;
            if (!palette.Add(colour, most)) return std::nullopt;
        }
    }
    return palette;
}

}  // namespace image_io
