// TIFF's own text fields, as the text entries PNG names alike.
#ifndef IMAGE_IO_TIFF_TEXT_H
#define IMAGE_IO_TIFF_TEXT_H

#include <tiffio.h>

#include <string>

namespace image_io {

struct TiffTextTag {
    ttag_t tag;
    const char* keyword;
};

inline constexpr TiffTextTag kTiffTextTags[] = {
    {TIFFTAG_ARTIST, "Author"},
    {TIFFTAG_COPYRIGHT, "Copyright"},
    {TIFFTAG_SOFTWARE, "Software"},
    {TIFFTAG_DOCUMENTNAME, "Title"},
};

inline const TiffTextTag* TiffTextTagFor(const std::string& keyword) {
    for (const TiffTextTag& tag : kTiffTextTags)
        if (keyword == tag.keyword) return &tag;
    return nullptr;
}

}  // namespace image_io

#endif
