/*
 * Carries XMP, Photoshop resources, comments and pixel density between libjpeg's structs and
 * Metadata, in both directions. For reading, the segments must be requested before the header is
 * parsed, as libjpeg otherwise discards them; the saved list is then walked once. For writing, the
 * density goes into the compress struct first, because libjpeg builds the JFIF header from it, and
 * the other items follow as segments ahead of the first scanline. Items too large for their place
 * are left out, split or cut.
 */
#include "jpeg_metadata.h"

#include <cmath>
#include <cstring>
#include <string>

#include "iptc.h"

namespace image_io {

namespace {

// The XMP packet's APP1 segment starts with this namespace and a zero byte.
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kXmpSignatureBytes = sizeof kXmpSignature;  // the zero included
constexpr size_t kMaxSegmentData = 65533;                    // 65535 less the length field

}  // namespace

void SaveJpegMetadataMarkers(jpeg_decompress_struct& cinfo) {
    // 0xFFFF is above the most a segment can hold, so none is saved truncated.
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 13, 0xFFFF);
}

void ReadJpegMetadata(const jpeg_decompress_struct& cinfo, const ImageLimits& limits,
                      Metadata& metadata) {
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker != nullptr;
         marker = marker->next) {
        const char* data = reinterpret_cast<const char*>(marker->data);
        const size_t length = marker->data_length;
        // The first XMP packet found is kept and later ones are passed over. The length is tested
        // before memcmp, so a short segment is never read past its end.
        if (marker->marker == JPEG_APP0 + 1 && metadata.xmp.empty() &&
            length > kXmpSignatureBytes &&
            std::memcmp(data, kXmpSignature, kXmpSignatureBytes) == 0 &&
            length <= limits.maxMetadataBytes) {
            metadata.xmp.assign(data + kXmpSignatureBytes, length - kXmpSignatureBytes);
        } else if (marker->marker == JPEG_APP0 + 13 && length > kPhotoshopSignatureBytes &&
                   std::memcmp(data, kPhotoshopSignature, kPhotoshopSignatureBytes) == 0 &&
                   metadata.iptc.size() + length <= limits.maxMetadataBytes) {
            // Resources too large for one segment continue in the next ones.
            metadata.iptc.append(data + kPhotoshopSignatureBytes,
                                 length - kPhotoshopSignatureBytes);
        } else if (marker->marker == JPEG_COM && length > 0 && length <= limits.maxMetadataBytes) {
            std::string text(data, length);
            while (!text.empty() && text.back() == '\0') text.pop_back();
            // A comment made only of zero bytes is empty by now and is dropped.
            if (!text.empty()) metadata.comments.push_back(text);
        }
    }
    // A JFIF density of 1:1 without a unit is the "no density" default.
    if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0 &&
        !(cinfo.density_unit == 0 && cinfo.X_density == 1 && cinfo.Y_density == 1)) {
        metadata.resolution.x = cinfo.X_density;
        metadata.resolution.y = cinfo.Y_density;
        metadata.resolution.unit = cinfo.density_unit == 1   ? Resolution::Unit::PerInch
                                   : cinfo.density_unit == 2 ? Resolution::Unit::PerCentimetre
                                                             : Resolution::Unit::None;
    }
}

void SetJpegDensity(jpeg_compress_struct& cinfo, const Metadata& metadata,
                    Diagnostics& diagnostics) {
    Resolution resolution = metadata.resolution;
    // Without a positive value on both axes, the density already in cinfo stays.
    if (resolution.x <= 0 || resolution.y <= 0) return;
    // JFIF holds whole numbers: a density per centimetre that is a whole
    // number per inch (PNG's 11811 per metre is 300 dpi) goes in per inch.
    if (resolution.unit == Resolution::Unit::PerCentimetre) {
        // 118.11 per centimetre gives 299.9994, within 0.01 of 300, and is stored as 300 per inch;
        // rounded as it stood it would become 118, about 299.7 per inch. Both axes must pass,
        // since they share one unit: 40 per centimetre is 101.6 per inch and stays metric.
        const double xInch = resolution.x * 2.54, yInch = resolution.y * 2.54;
        if (std::fabs(xInch - std::round(xInch)) < 0.01 &&
            std::fabs(yInch - std::round(yInch)) < 0.01)
            resolution = {xInch, yInch, Resolution::Unit::PerInch};
    }
    const double x = std::round(resolution.x), y = std::round(resolution.y);
    // Tested after rounding, so 0.4 counts as 0 and is refused. The upper bound keeps the casts to
    // 16 bits below from overflowing.
    if (x < 1 || y < 1 || x > 65535 || y > 65535) {
        diagnostics.notices.push_back("resolution left out: beyond what a JFIF header holds");
        return;
    }
    cinfo.density_unit = resolution.unit == Resolution::Unit::PerInch         ? 1
                         : resolution.unit == Resolution::Unit::PerCentimetre ? 2
                                                                              : 0;
    cinfo.X_density = static_cast<UINT16>(x);
    cinfo.Y_density = static_cast<UINT16>(y);
}

void WriteJpegMetadata(jpeg_compress_struct& cinfo, const Metadata& metadata,
                       Diagnostics& diagnostics) {
    if (!metadata.xmp.empty()) {
        // The signature takes 29 bytes, which leaves 65504 for the packet.
        if (metadata.xmp.size() + kXmpSignatureBytes > kMaxSegmentData) {
            diagnostics.notices.push_back("XMP left out: larger than one JPEG segment holds");
        } else {
            // Byte by byte: libjpeg may longjmp out of here, so no buffer
            // with a destructor is built for the segment.
            jpeg_write_m_header(
                &cinfo, JPEG_APP0 + 1,
                static_cast<unsigned int>(kXmpSignatureBytes + metadata.xmp.size()));
            for (size_t i = 0; i < kXmpSignatureBytes; ++i)
                jpeg_write_m_byte(&cinfo, kXmpSignature[i]);
            for (const char c : metadata.xmp)
                jpeg_write_m_byte(&cinfo, static_cast<unsigned char>(c));
        }
    }
    // Photoshop's resources, split where one segment ends.
    for (size_t at = 0; at < metadata.iptc.size();) {
        // Each piece repeats the signature, because ReadJpegMetadata recognises segments by it and
        // strips it before joining them. The room for data is smaller by that much.
        const size_t room = kMaxSegmentData - kPhotoshopSignatureBytes;
        const size_t length = metadata.iptc.size() - at < room ? metadata.iptc.size() - at : room;
        // The length declared here must match the bytes written by the two loops below, or the
        // segments after it would be misread.
        jpeg_write_m_header(&cinfo, JPEG_APP0 + 13,
                            static_cast<unsigned int>(kPhotoshopSignatureBytes + length));
        for (size_t i = 0; i < kPhotoshopSignatureBytes; ++i)
            jpeg_write_m_byte(&cinfo, kPhotoshopSignature[i]);
        for (size_t i = 0; i < length; ++i)
            jpeg_write_m_byte(&cinfo, static_cast<unsigned char>(metadata.iptc[at + i]));
        at += length;
    }
    // An empty comment still produces a COM segment, which ReadJpegMetadata skips on the way back.
    for (const std::string& comment : metadata.comments) {
        const size_t length = comment.size() < kMaxSegmentData ? comment.size() : kMaxSegmentData;
        if (length < comment.size())
            diagnostics.notices.push_back("a comment cut to the 65533 bytes a JPEG segment holds");
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                          static_cast<unsigned int>(length));
    }
}

}  // namespace image_io
