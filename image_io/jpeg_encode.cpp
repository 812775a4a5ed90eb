// JPEG writer into memory, through libjpeg-turbo.
#include <cstdlib>
#include <cstring>
#include <new>

#include "image_io.h"
#include "jpeg_errors.h"

namespace filterhost {

namespace {

// An APP1 segment holds at most 65533 bytes after its length field, six of
// them the "Exif\0\0" header.
constexpr size_t kMaxExifBytes = 65533 - 6;

struct JpegWriteContext {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    const Image* image = nullptr;
    int quality = 90;
    Diagnostics* diagnostics = nullptr;
    unsigned char* buffer = nullptr;  // malloc'ed by jpeg_mem_dest, freed by EncodeJpeg
    unsigned long bufferSize = 0;
    std::vector<uint8_t> row;  // colour channels of one row when the image has alpha
    bool created = false;
    bool exifDropped = false;
};

void WriteExif(JpegWriteContext& c) {
    const std::string& exif = c.image->exif;
    if (exif.empty()) return;
    if (exif.size() > kMaxExifBytes) {
        c.exifDropped = true;
        return;
    }
    jpeg_write_m_header(&c.cinfo, JPEG_APP0 + 1, static_cast<unsigned int>(exif.size() + 6));
    static const char kHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    for (char byte : kHeader) jpeg_write_m_byte(&c.cinfo, byte);
    for (char byte : exif) jpeg_write_m_byte(&c.cinfo, static_cast<unsigned char>(byte));
}

bool WriteJpeg(JpegWriteContext& c) {
    if (setjmp(c.errors.jump)) {
        c.diagnostics->error = c.errors.message;
        return false;
    }
    const Image& image = *c.image;
    // Marked first: an allocation failing inside jpeg_create_compress leaves
    // pools that only jpeg_destroy_compress releases (it is safe on a
    // half-created object).
    c.created = true;
    jpeg_create_compress(&c.cinfo);
    jpeg_mem_dest(&c.cinfo, &c.buffer, &c.bufferSize);
    const bool grey = IsGrey(image.layout);
    c.cinfo.image_width = image.width;
    c.cinfo.image_height = image.height;
    c.cinfo.input_components = grey ? 1 : 3;
    c.cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c.cinfo);
    jpeg_set_quality(&c.cinfo, c.quality, TRUE);
    if (!grey && c.quality >= 90) {
        // At high quality, keep full colour resolution (4:4:4).
        c.cinfo.comp_info[0].h_samp_factor = 1;
        c.cinfo.comp_info[0].v_samp_factor = 1;
    }
    // EXIF's APP1 must come right after the start of image, where JFIF's APP0 would go.
    if (!image.exif.empty() && image.exif.size() <= kMaxExifBytes) c.cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&c.cinfo, TRUE);
    WriteExif(c);
    if (!image.iccProfile.empty())
        jpeg_write_icc_profile(&c.cinfo, reinterpret_cast<const JOCTET*>(image.iccProfile.data()),
                               static_cast<unsigned int>(image.iccProfile.size()));

    const size_t rowBytes = image.RowBytes();
    const size_t channels = static_cast<size_t>(ChannelCount(image.layout));
    const size_t colours = grey ? 1 : 3;
    while (c.cinfo.next_scanline < c.cinfo.image_height) {
        const uint8_t* source = image.pixels.data() + rowBytes * c.cinfo.next_scanline;
        JSAMPROW row = const_cast<JSAMPROW>(source);  // libjpeg only reads it
        if (HasAlpha(image.layout)) {
            for (size_t x = 0; x < image.width; ++x)
                std::memcpy(&c.row[x * colours], source + x * channels, colours);
            row = c.row.data();
        }
        jpeg_write_scanlines(&c.cinfo, &row, 1);
    }
    jpeg_finish_compress(&c.cinfo);
    return true;
}

}  // namespace

bool EncodeJpeg(const Image& image, int quality, std::vector<uint8_t>& out, Diagnostics& diagnostics) {
    JpegWriteContext context;
    std::memset(&context.cinfo, 0, sizeof context.cinfo);
    context.image = &image;
    context.quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    context.diagnostics = &diagnostics;
    out.clear();
    InstallJpegErrors(reinterpret_cast<j_common_ptr>(&context.cinfo), context.errors);
    bool ok = false;
    try {
        if (HasAlpha(image.layout)) context.row.resize(static_cast<size_t>(image.width) * 3);
        ok = WriteJpeg(context);
        if (ok) out.assign(context.buffer, context.buffer + context.bufferSize);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        ok = false;
    }
    if (context.created) jpeg_destroy_compress(&context.cinfo);
    std::free(context.buffer);
    if (ok && HasAlpha(image.layout)) diagnostics.notices.push_back("alpha channel left out: JPEG cannot hold it");
    if (ok && context.exifDropped) diagnostics.notices.push_back("EXIF block too large for a JPEG segment, left out");
    if (!ok) out.clear();
    return ok;
}

}  // namespace filterhost
