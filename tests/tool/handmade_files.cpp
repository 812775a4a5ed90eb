/*
 * Builds BMP and PNG files in memory, writing the caller's header fields without checking them
 * against the pixel data. The BMP side fills a zeroed header in place, low byte first, while the
 * PNG side joins big-endian chunks. Each chunk carries its own length and CRC, so another can be
 * spliced in without touching the rest.
 */
#include "handmade_files.h"

#include <zlib.h>

// Overwrites four existing bytes, so at + 4 must not exceed the string's size.
void Put32(std::string& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

static void Put16(std::string& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<char>(value);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

std::string Bmp(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression,
                const std::string& pixels) {
    std::string file(54, '\0');
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, static_cast<uint32_t>(54 + pixels.size()));
    Put32(file, kBmpPixelOffsetField, 54);
    Put32(file, 14, 40);
    Put32(file, kBmpWidthField, static_cast<uint32_t>(width));
    // The cast keeps the two's complement bits: a height of -2 is stored as FE FF FF FF.
    Put32(file, kBmpHeightField, static_cast<uint32_t>(height));
    Put16(file, 26, 1);
    Put16(file, 28, bitCount);
    Put32(file, 30, compression);
    Put32(file, 34, static_cast<uint32_t>(pixels.size()));
    return file + pixels;
}

static std::string Big32(uint32_t value) {
    std::string bytes(4, '\0');
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
}

static std::string Chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    // The CRC covers the type and data but not the length.
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return Big32(static_cast<uint32_t>(data.size())) + body + Big32(static_cast<uint32_t>(crc));
}

std::string Png(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                const std::string& rows) {
    std::string ihdr = Big32(width) + Big32(height);
    ihdr += static_cast<char>(bitDepth);
    ihdr += static_cast<char>(colourType);
    ihdr += std::string(3, '\0');  // deflate, adaptive filtering, no interlace
    std::string compressed(compressBound(static_cast<uLong>(rows.size())), '\0');
    uLongf length = static_cast<uLongf>(compressed.size());
    compress(reinterpret_cast<Bytef*>(&compressed[0]), &length,
             reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()));
    // compress has set length to the bytes written; uncut, the spare room would end up in IDAT.
    compressed.resize(length);
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", compressed) +
           Chunk("IEND", "");
}

std::string WithChunkAfterHeader(const std::string& png, const char type[5],
                                 const std::string& data) {
    // 33 is the 8-byte signature plus IHDR's 4 length, 4 type, 13 data and 4 CRC bytes; a shorter
    // png makes substr throw.
    return png.substr(0, 33) + Chunk(type, data) + png.substr(33);
}
