#include "webp_quality.h"

#include <cmath>
#include <cstring>

namespace image_io {

namespace {

// The boolean decoder of the VP8 frame header (the first partition), only
// as far as the quantiser indices.
class BoolReader {
public:
    BoolReader(const uint8_t* data, size_t size) : data_(data), end_(data + size) {
        value_ = (NextByte() << 8) | NextByte();
    }
    bool Bit(unsigned probability = 128) {
        const unsigned split = 1 + (((range_ - 1) * probability) >> 8);
        const unsigned bigSplit = split << 8;
        bool bit;
        if (value_ >= bigSplit) {
            bit = true;
            range_ -= split;
            value_ -= bigSplit;
        } else {
            bit = false;
            range_ = split;
        }
        while (range_ < 128) {
            value_ <<= 1;
            range_ <<= 1;
            if (++bitCount_ == 8) {
                bitCount_ = 0;
                value_ |= NextByte();
            }
        }
        return bit;
    }
    unsigned Bits(int count) {
        unsigned value = 0;
        while (count-- > 0) value = value << 1 | (Bit() ? 1 : 0);
        return value;
    }
    int Signed(int count) {
        const int magnitude = static_cast<int>(Bits(count));
        return Bit() ? -magnitude : magnitude;
    }
    bool Overran() const { return overran_; }

private:
    unsigned NextByte() {
        if (data_ == end_) {
            overran_ = true;
            return 0;
        }
        return *data_++;
    }
    const uint8_t* data_;
    const uint8_t* end_;
    unsigned value_ = 0, range_ = 255;
    int bitCount_ = 0;
    bool overran_ = false;
};

uint32_t Little32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The payload of the file's "VP8 " chunk, or null.
const uint8_t* FindVp8(const uint8_t* data, size_t size, size_t& length) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
        return nullptr;
    for (size_t at = 12; size - at >= 8;) {
        const uint32_t chunk = Little32(data + at + 4);
        if (chunk > size - at - 8) return nullptr;
        if (std::memcmp(data + at, "VP8 ", 4) == 0) {
            length = chunk;
            return data + at + 8;
        }
        at += 8 + chunk + (chunk & 1);
        if (at > size) return nullptr;
    }
    return nullptr;
}

// The inverse of libwebp's quality curve. Its encoder turns the quality
// into a base compression c (0 to 1), and each segment's quantiser into
// 127 (1 - c^e) with an exponent e = 1 - k a, a the segment's texture
// weight measured from the mean of all macroblocks: weighted by how many
// macroblocks each segment has, the exponents average to 1, and so the
// segments' logarithms average to c's. `share` is each segment's part of
// the macroblocks, from the segment map's probabilities.
int QualityForSegments(const int quantisers[4], const double share[4]) {
    double logarithm = 0, total = 0;
    for (int i = 0; i < 4; ++i) {
        // The encoder truncates 127 (1 - c^e): the middle of that step.
        const double c = 1.0 - (quantisers[i] + 0.5) / 127.0;
        if (share[i] <= 0) continue;
        logarithm += share[i] * std::log(c > 0.001 ? c : 0.001);
        total += share[i];
    }
    const double c = total > 0 ? std::exp(logarithm / total) : 0;
    const double linear = c * c * c;
    const double quality = linear < 0.5 ? linear * 1.5 : (linear + 1.0) / 2.0;
    const int percent = static_cast<int>(std::lround(quality * 100.0));
    return percent < 1 ? 1 : percent > 100 ? 100 : percent;
}

}  // namespace

int EstimateWebPQuality(const uint8_t* data, size_t size) {
    size_t length = 0;
    const uint8_t* vp8 = data != nullptr ? FindVp8(data, size, length) : nullptr;
    // Frame tag (key frame bit clear), start code, width and height.
    if (vp8 == nullptr || length < 10 || (vp8[0] & 1) != 0 || vp8[3] != 0x9d || vp8[4] != 0x01 ||
        vp8[5] != 0x2a)
        return -1;
    BoolReader header(vp8 + 10, length - 10);
    header.Bits(2);  // colour space, clamping
    int segmentQuantisers[4] = {};
    unsigned mapProbability[3] = {255, 255, 255};
    bool absolute = false, segmentQuantiser = false;
    if (header.Bit()) {  // segmentation
        const bool updateMap = header.Bit();
        if (header.Bit()) {  // segment feature data
            absolute = header.Bit();
            for (int& q : segmentQuantisers)
                if (header.Bit()) {
                    q = header.Signed(7);
                    segmentQuantiser = true;
                }
            for (int i = 0; i < 4; ++i)
                if (header.Bit()) header.Signed(6);  // loop filter levels
        }
        if (updateMap)
            for (unsigned& probability : mapProbability)
                if (header.Bit()) probability = header.Bits(8);
    }
    header.Bits(1 + 6 + 3);            // filter type, level, sharpness
    if (header.Bit() && header.Bit())  // loop filter deltas, updated
        for (int i = 0; i < 8; ++i)
            if (header.Bit()) header.Signed(6);
    header.Bits(2);  // partitions
    const int base = static_cast<int>(header.Bits(7));
    if (header.Overran()) return -1;
    int quantisers[4] = {base, base, base, base};
    double share[4] = {1, 0, 0, 0};
    if (segmentQuantiser) {
        for (int i = 0; i < 4; ++i) {
            const int value = absolute ? segmentQuantisers[i] : base + segmentQuantisers[i];
            quantisers[i] = value < 0 ? 0 : value > 127 ? 127 : value;
        }
        // The map's tree: first {0, 1} against {2, 3}, then within each pair.
        const double first = mapProbability[0] / 255.0, left = mapProbability[1] / 255.0,
                     right = mapProbability[2] / 255.0;
        share[0] = first * left;
        share[1] = first * (1 - left);
        share[2] = (1 - first) * right;
        share[3] = (1 - first) * (1 - right);
    }
    return QualityForSegments(quantisers, share);
}

}  // namespace image_io
