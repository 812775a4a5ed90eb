// The PNG metadata beside the ICC profile and EXIF chunk: XMP (the iTXt
// chunk "XML:com.adobe.xmp"), comments ("Comment"), every other text chunk
// by its keyword, the pixel density (pHYs), gAMA, cHRM and sRGB, and EXIF
// IPTC, XMP and ICC as ImageMagick and exiftool store them ("Raw profile
// type exif", hex in a text chunk).
#ifndef IMAGE_IO_PNG_METADATA_H
#define IMAGE_IO_PNG_METADATA_H

#include <png.h>

#include "image.h"
#include "image_limits.h"

namespace image_io {

// After png_read_end, so that text chunks after the pixels count too.
void ReadPngMetadata(png_structp png, png_infop info, const ImageLimits& limits, Metadata& metadata,
                     Diagnostics& diagnostics);

// The text of IPTC's raw profile, made before the setjmp frame of
// SetPngMetadata; empty when there is no IPTC.
std::string IptcProfileText(const Metadata& metadata);

// Before png_write_info (libpng copies what it is given). Holds nothing
// with a destructor across libpng calls, which may longjmp.
void SetPngMetadata(png_structp png, png_infop info, const Metadata& metadata,
                    const std::string& iptcProfile);

}  // namespace image_io

#endif
