// The JPEG metadata beside the ICC profile and EXIF: XMP (an APP1 segment
// of its own), IPTC (Photoshop's APP13), comments (COM segments) and the
// JFIF pixel density (kept beside EXIF, whose resolution many files lack).
#ifndef IMAGE_IO_JPEG_METADATA_H
#define IMAGE_IO_JPEG_METADATA_H

#include <cstdio>

#include <jpeglib.h>

#include "image.h"
#include "image_limits.h"

namespace image_io {

// Call before jpeg_read_header: keeps the COM and APP13 segments (APP1 is kept already).
void SaveJpegMetadataMarkers(jpeg_decompress_struct& cinfo);
// After jpeg_read_header.
void ReadJpegMetadata(const jpeg_decompress_struct& cinfo, const ImageLimits& limits,
                      Metadata& metadata);

// Before jpeg_start_compress: the density, when a JFIF header is written.
void SetJpegDensity(jpeg_compress_struct& cinfo, const Metadata& metadata,
                    Diagnostics& diagnostics);
// After jpeg_start_compress: XMP, IPTC and comments, or a notice for what does not
// fit. Holds nothing with a destructor across libjpeg calls (they may longjmp).
void WriteJpegMetadata(jpeg_compress_struct& cinfo, const Metadata& metadata,
                       Diagnostics& diagnostics);

}  // namespace image_io

#endif
