// IPTC as the formats hold it: inside Photoshop image resources ("8BIM"
// blocks; resource 0x0404 is the IPTC records), which JPEG stores in an
// APP13 segment after "Photoshop 3.0" and TIFF in its Photoshop tag.
#ifndef IMAGE_IO_IPTC_H
#define IMAGE_IO_IPTC_H

#include <cstddef>
#include <string>

namespace image_io {

// The APP13 segment's signature, its zero byte included.
constexpr char kPhotoshopSignature[] = "Photoshop 3.0";
constexpr size_t kPhotoshopSignatureBytes = sizeof kPhotoshopSignature;

// IPTC records on their own (TIFF's IPTC-NAA tag) as one image resource.
inline std::string IptcResource(const std::string& records) {
    std::string resource("8BIM\x04\x04\0\0", 8);  // type, id 0x0404, empty name (padded)
    const size_t size = records.size();
    for (int shift = 24; shift >= 0; shift -= 8) resource += static_cast<char>(size >> shift);
    resource += records;
    if (size % 2 != 0) resource += '\0';
    return resource;
}

}  // namespace image_io

#endif
