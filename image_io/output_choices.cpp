#include "output_choices.h"

#include <new>
#include <utility>

#include "orientation.h"

namespace image_io {

void StripMetadata(Metadata& metadata, Strip strip) {
    if (strip == Strip::None) return;
    // The orientation is kept apart from the EXIF it came in: a writer
    // stores it as a one-entry EXIF block, which holds nothing else.
    metadata.orientation = OrientationOf(metadata);
    metadata.exif.clear();
    metadata.xmp.clear();
    metadata.iptc.clear();
    metadata.comments.clear();
    metadata.text.clear();
    if (strip == Strip::All) {
        metadata.iccProfile.clear();
        metadata.pngColour = PngColourChunks();
    }
}

bool AutoOrient(Image& image) {
    if (OrientationOf(image.metadata) == 1) {
        image.metadata.orientation = 1;
        return true;
    }
    Image upright;
    try {
        if (!ApplyOrientation(image, upright)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    image = std::move(upright);
    return true;
}

}  // namespace image_io
