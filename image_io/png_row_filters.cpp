#include "png_row_filters.h"

#include <cstdlib>
#include <cstring>

namespace image_io {

namespace {

uint8_t Paeth(int left, int above, int upperLeft) {
    const int estimate = left + above - upperLeft;
    const int toLeft = std::abs(estimate - left), toAbove = std::abs(estimate - above);
    const int toUpperLeft = std::abs(estimate - upperLeft);
    if (toLeft <= toAbove && toLeft <= toUpperLeft) return static_cast<uint8_t>(left);
    return static_cast<uint8_t>(toAbove <= toUpperLeft ? above : upperLeft);
}

// One filter into `out` (no type byte). The first `bpp` bytes have no left
// neighbour and read it as zero; a missing row above reads as zeros.
void Apply(PngFilter filter, const uint8_t* row, const uint8_t* previous, size_t length, size_t bpp,
           uint8_t* out) {
    switch (filter) {
        case PngFilter::Sub:
            for (size_t i = 0; i < length; ++i)
                out[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
            return;
        case PngFilter::Up:
            for (size_t i = 0; i < length; ++i)
                out[i] = static_cast<uint8_t>(row[i] - (previous != nullptr ? previous[i] : 0));
            return;
        case PngFilter::Average:
            for (size_t i = 0; i < length; ++i) {
                const unsigned left = i >= bpp ? row[i - bpp] : 0;
                const unsigned above = previous != nullptr ? previous[i] : 0;
                out[i] = static_cast<uint8_t>(row[i] - ((left + above) >> 1));
            }
            return;
        case PngFilter::Paeth:
            for (size_t i = 0; i < length; ++i) {
                const int left = i >= bpp ? row[i - bpp] : 0;
                const int above = previous != nullptr ? previous[i] : 0;
                const int upperLeft = i >= bpp && previous != nullptr ? previous[i - bpp] : 0;
                out[i] = static_cast<uint8_t>(row[i] - Paeth(left, above, upperLeft));
            }
            return;
        case PngFilter::None:
        case PngFilter::Adaptive:
            std::memcpy(out, row, length);
            return;
    }
}

// Sum of the bytes read as signed magnitudes: small when the filter left
// mostly values near zero, which deflate codes well.
uint64_t Cost(const uint8_t* bytes, size_t length) {
    uint64_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += bytes[i] < 128 ? bytes[i] : 256u - bytes[i];
    return sum;
}

}  // namespace

void FilterPngRow(PngFilter filter, const uint8_t* row, const uint8_t* previous, size_t length,
                  size_t bytesPerPixel, uint8_t* out, uint8_t* scratch) {
    if (filter != PngFilter::Adaptive) {
        out[0] = static_cast<uint8_t>(filter);
        Apply(filter, row, previous, length, bytesPerPixel, out + 1);
        return;
    }
    // None first; a later filter wins only when strictly cheaper, as in libpng.
    PngFilter best = PngFilter::None;
    uint64_t bestCost = Cost(row, length);
    const uint8_t* bestBytes = row;
    const PngFilter others[4] = {PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth};
    for (size_t k = 0; k < 4; ++k) {
        uint8_t* candidate = scratch + k * length;
        Apply(others[k], row, previous, length, bytesPerPixel, candidate);
        const uint64_t cost = Cost(candidate, length);
        if (cost < bestCost) {
            best = others[k];
            bestCost = cost;
            bestBytes = candidate;
        }
    }
    out[0] = static_cast<uint8_t>(best);
    std::memcpy(out + 1, bestBytes, length);
}

}  // namespace image_io
