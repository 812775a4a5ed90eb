/*
 * Tells HEIF from AVIF by the brands in a file's leading ftyp box, and turns libheif's errors into
 * one line of text for messages.
 */
#include "heif_files.h"

#include <cstring>

namespace image_io {

std::string HeifErrorText(const heif_error& error) {
    std::string text = error.message != nullptr ? error.message : "";
    // Line breaks become spaces first, so the trimming below also removes a trailing newline:
    // "bad\n" ends as "bad".
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool HasHeifBrand(const uint8_t* data, size_t size, bool av1) {
    if (size < 16 || std::memcmp(data + 4, "ftyp", 4) != 0) return false;
    const size_t box =
        uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
    // A box size beyond the bytes at hand is cut to them. With a box of 24 in 32 bytes, brands are
    // compared at 8, 16 and 20.
    const size_t end = box < size ? box : size;
    static const char* const kAv1[] = {"avif", "avis"};
    static const char* const kHevc[] = {"heic", "heix", "hevc", "hevx", "heim",
                                        "heis", "hevm", "hevs", "mif1", "msf1"};
    const auto has = [&](const char* const* brands, size_t count) {
        // The major brand at 8, the minor version at 12, compatible brands from 16.
        for (size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4)
            for (size_t i = 0; i < count; ++i)
                if (std::memcmp(data + at, brands[i], 4) == 0) return true;
        return false;
    };
    if (has(kAv1, 2)) return av1;  // an AV1 brand beside "mif1" makes it AVIF
    return !av1 && has(kHevc, sizeof kHevc / sizeof kHevc[0]);
}

}  // namespace image_io
