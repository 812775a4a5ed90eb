// What a user may ask of an output beyond its format: metadata stripped,
// pixels turned upright.
#ifndef IMAGE_IO_OUTPUT_CHOICES_H
#define IMAGE_IO_OUTPUT_CHOICES_H

#include "image.h"

namespace image_io {

enum class Strip {
    None,
    // EXIF (GPS with it), XMP, IPTC, comments and text; the ICC profile,
    // the density and the orientation stay (the picture shows the same).
    Private,
    All,  // the ICC profile and PNG's colour chunks too
};

void StripMetadata(Metadata& metadata, Strip strip);

// The pixels turned as the orientation says, orientation 1 (EXIF then says
// so too). False when out of memory (the image is then unchanged).
bool AutoOrient(Image& image);

}  // namespace image_io

#endif
