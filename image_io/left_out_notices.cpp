/*
 * Compares the metadata an image carries with what a format can hold, and adds one notice for each
 * kind that would be lost.
 */
#include "left_out_notices.h"

#include <string>

#include "format_registry.h"

namespace image_io {

void NoteMetadataLeftOut(const Image& image, unsigned capabilities, const char* formatName,
                         Diagnostics& diagnostics) {
    const Metadata& metadata = image.metadata;
    struct Kind {
        bool present;
        unsigned capability;
        const char* what;
    } const kinds[] = {
        {!metadata.iccProfile.empty(), kIccProfile, "ICC profile left out"},
        {!metadata.exif.empty(), kExif, "EXIF left out"},
        {!metadata.xmp.empty(), kXmp, "XMP left out"},
        {!metadata.comments.empty(), kComments, "comments left out"},
        {metadata.resolution.x > 0, kDensity, "resolution left out"},
    };
    // Notices follow the table's order. Comments are plural, hence "them"; a resolution counts as
    // present only when its x is above 0.
    for (const Kind& kind : kinds)
        if (kind.present && (capabilities & kind.capability) == 0)
            diagnostics.notices.push_back(std::string(kind.what) + ": " + formatName +
                                          " cannot hold " +
                                          (kind.capability == kComments ? "them" : "it"));
}

}  // namespace image_io
