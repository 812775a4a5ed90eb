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

// Low 16 bits of each weight in units of 2^-27, for 16-bit lanes.
constexpr int16_t LowBits16(int64_t units) {
    return static_cast<int16_t>(static_cast<uint16_t>(units & 0xFFFF));
}

}  // namespace bc

#endif
