#include "png_row_filters.h"

#include <cstdlib>
#include <cstring>

namespace image_io {

namespace {

// Written without branches (the distances simplified: estimate - left is
// above - upperLeft, and so on) so that the compiler can vectorise the loop.
inline int Paeth(int left, int above, int upperLeft) {
    const int toLeft = std::abs(above - upperLeft), toAbove = std::abs(left - upperLeft);
    const int toUpperLeft = std::abs(left + above - 2 * upperLeft);
    const int notLeft = toAbove <= toUpperLeft ? above : upperLeft;
    return toLeft <= toAbove && toLeft <= toUpperLeft ? left : notLeft;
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
        case PngFilter::Adaptive: std::memcpy(out, row, length); return;
    }
}

// Sum of the bytes read as signed magnitudes: small when the filter left
// mostly values near zero, which deflate codes well.
uint64_t Cost(const uint8_t* bytes, size_t length) {
    uint64_t sum = 0;
    // Blocks whose partial sums fit 32 bits (255 * 65536 < 2^32), which
    // vectorise better than a 64-bit sum.
    for (size_t start = 0; start < length; start += 65536) {
        const size_t end = length - start < 65536 ? length : start + 65536;
        uint32_t block = 0;
        for (size_t i = start; i < end; ++i) {
            const int value = static_cast<int8_t>(bytes[i]);
            block += static_cast<uint32_t>(value < 0 ? -value : value);
        }
        sum += block;
    }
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
    const PngFilter others[4] = {PngFilter::Sub, PngFilter::Up, PngFilter::Average,
                                 PngFilter::Paeth};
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
