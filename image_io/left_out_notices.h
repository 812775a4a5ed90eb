// The notices of a writer whose format cannot hold some of what the image
// carries: one line for each kind of metadata left out.
#ifndef IMAGE_IO_LEFT_OUT_NOTICES_H
#define IMAGE_IO_LEFT_OUT_NOTICES_H

#include "image.h"

namespace image_io {

// For each of ICC profile, EXIF, XMP, comments and resolution that `image`
// has and `capabilities` (FormatCapability bits) lacks, "X left out: NAME
// cannot hold it".
void NoteMetadataLeftOut(const Image& image, unsigned capabilities, const char* formatName,
                         Diagnostics& diagnostics);

}  // namespace image_io

#endif
