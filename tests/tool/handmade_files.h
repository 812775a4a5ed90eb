// Image files built byte by byte, independently of the tool's writers, so
// that tests can state exactly what is in them and break them on purpose.
#ifndef TESTS_FILTERHOST_HANDMADE_FILES_H
#define TESTS_FILTERHOST_HANDMADE_FILES_H

#include <cstdint>
#include <string>

// A 24-bit BITMAPINFOHEADER BMP. `pixels` holds the file's pixel rows as
// stored (B, G, R, padding), `height` is written as given (negative: top-down).
std::string Bmp(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression,
                const std::string& pixels);

// Field offsets for breaking a BMP from Bmp().
constexpr size_t kBmpPixelOffsetField = 10;
constexpr size_t kBmpWidthField = 18;
constexpr size_t kBmpHeightField = 22;

void Put32(std::string& bytes, size_t at, uint32_t value);  // little-endian

// A PNG with the given IHDR fields and one IDAT of `rows` (filter bytes
// included), compressed with zlib.
std::string Png(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType,
                const std::string& rows);

// `png` with a chunk of `type` added right after its IHDR (which ends at
// byte 33), as an animated PNG's acTL stands.
std::string WithChunkAfterHeader(const std::string& png, const char type[5],
                                 const std::string& data);

#endif
