// Byte-shuffle masks that split 16 packed blue-green-red pixels (48 bytes in
// three 16-byte parts) into one 16-byte plane per channel, and back. Data
// only, so any file may include it whatever its instruction set.
#ifndef BC_PIXEL_SHUFFLE_MASKS_H
#define BC_PIXEL_SHUFFLE_MASKS_H

#include <stdint.h>

namespace bc {

struct alignas(16) ByteMask {
    int8_t bytes[16];
};

// Plane byte i of `channel` is pixel i's byte 3i + channel, if it lies in
// `part`; -128 (a set top bit) makes the shuffle write zero.
constexpr ByteMask PlaneGatherMask(int part, int channel) {
    ByteMask m{};
    for (int i = 0; i < 16; ++i) {
        const int at = 3 * i + channel;
        m.bytes[i] = static_cast<int8_t>(at / 16 == part ? at % 16 : -128);
    }
    return m;
}

// Byte j of `part` is channel (16 part + j) % 3 of pixel (16 part + j) / 3.
constexpr ByteMask PlaneScatterMask(int part, int channel) {
    ByteMask m{};
    for (int j = 0; j < 16; ++j) {
        const int at = 16 * part + j;
        m.bytes[j] = static_cast<int8_t>(at % 3 == channel ? at / 3 : -128);
    }
    return m;
}

// [part][channel], channel 0 blue, 1 green, 2 red.
static constexpr ByteMask kGatherMasks[3][3] = {
    {PlaneGatherMask(0, 0), PlaneGatherMask(0, 1), PlaneGatherMask(0, 2)},
    {PlaneGatherMask(1, 0), PlaneGatherMask(1, 1), PlaneGatherMask(1, 2)},
    {PlaneGatherMask(2, 0), PlaneGatherMask(2, 1), PlaneGatherMask(2, 2)}};
static constexpr ByteMask kScatterMasks[3][3] = {
    {PlaneScatterMask(0, 0), PlaneScatterMask(0, 1), PlaneScatterMask(0, 2)},
    {PlaneScatterMask(1, 0), PlaneScatterMask(1, 1), PlaneScatterMask(1, 2)},
    {PlaneScatterMask(2, 0), PlaneScatterMask(2, 1), PlaneScatterMask(2, 2)}};

// For 32-bit lanes holding two 16-bit values: lane i of `group` (pixels
// 4 group .. 4 group + 3) gets pixel 4 group + i's channel `first` in its low
// 16 bits and channel `second` (none if -1) in its high 16 bits, for the
// bytes that lie in `part`.
constexpr ByteMask PairGatherMask(int group, int part, int first, int second) {
    ByteMask m{};
    for (int j = 0; j < 16; ++j) {
        const int pixel = 4 * group + j / 4;
        const int slot = j % 4;
        const int channel = slot == 0 ? first : (slot == 2 ? second : -1);
        const int at = 3 * pixel + channel;
        m.bytes[j] = static_cast<int8_t>(channel >= 0 && at / 16 == part ? at % 16 : -128);
    }
    return m;
}

// Byte j of `part` is pixel (16 part + j) / 3's byte of a 16-byte vector
// with one byte per pixel: spreads a per-pixel value over its channels.
constexpr ByteMask PixelSpreadMask(int part) {
    ByteMask m{};
    for (int j = 0; j < 16; ++j) m.bytes[j] = static_cast<int8_t>((16 * part + j) / 3);
    return m;
}

// [group][part]: (red, green) pairs and (blue, nothing) pairs. Group g's
// bytes 12g .. 12g + 11 lie in parts g * 12 / 16 .. (12g + 11) / 16.
static constexpr ByteMask kRedGreenMasks[4][3] = {
    {PairGatherMask(0, 0, 2, 1), PairGatherMask(0, 1, 2, 1), PairGatherMask(0, 2, 2, 1)},
    {PairGatherMask(1, 0, 2, 1), PairGatherMask(1, 1, 2, 1), PairGatherMask(1, 2, 2, 1)},
    {PairGatherMask(2, 0, 2, 1), PairGatherMask(2, 1, 2, 1), PairGatherMask(2, 2, 2, 1)},
    {PairGatherMask(3, 0, 2, 1), PairGatherMask(3, 1, 2, 1), PairGatherMask(3, 2, 2, 1)}};
static constexpr ByteMask kBlueMasks[4][3] = {
    {PairGatherMask(0, 0, 0, -1), PairGatherMask(0, 1, 0, -1), PairGatherMask(0, 2, 0, -1)},
    {PairGatherMask(1, 0, 0, -1), PairGatherMask(1, 1, 0, -1), PairGatherMask(1, 2, 0, -1)},
    {PairGatherMask(2, 0, 0, -1), PairGatherMask(2, 1, 0, -1), PairGatherMask(2, 2, 0, -1)},
    {PairGatherMask(3, 0, 0, -1), PairGatherMask(3, 1, 0, -1), PairGatherMask(3, 2, 0, -1)}};
static constexpr ByteMask kSpreadMasks[3] = {PixelSpreadMask(0), PixelSpreadMask(1),
                                             PixelSpreadMask(2)};

// The masks above as registers of type V, each made from its table entry by
// `load` (templates, so each instruction set's file makes its own).
template <class V, class Load>
static inline void LoadPlaneMasks(Load load, V (&gather)[3][3], V (&scatter)[3][3]) {
    for (int part = 0; part < 3; ++part)
        for (int channel = 0; channel < 3; ++channel) {
            gather[part][channel] = load(kGatherMasks[part][channel]);
            scatter[part][channel] = load(kScatterMasks[part][channel]);
        }
}

template <class V, class Load>
static inline void LoadPairMasks(Load load, V (&redGreen)[4][3], V (&blue)[4][3], V (&spread)[3]) {
    for (int g = 0; g < 4; ++g)
        for (int part = 0; part < 3; ++part) {
            redGreen[g][part] = load(kRedGreenMasks[g][part]);
            blue[g][part] = load(kBlueMasks[g][part]);
        }
    for (int part = 0; part < 3; ++part) spread[part] = load(kSpreadMasks[part]);
}

// Low 16 bits of each weight in units of 2^-27, for 16-bit lanes.
constexpr int16_t LowBits16(int64_t units) {
    return static_cast<int16_t>(static_cast<uint16_t>(units & 0xFFFF));
}

}  // namespace bc

#endif
