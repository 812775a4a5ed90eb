// JPEG writer through libjpeg-turbo, to a ByteSink.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <new>

#include "image_io.h"
#include "icc_profile.h"
#include "jpeg_errors.h"
#include "jpeg_metadata.h"
#include "orientation.h"

#include <jerror.h>

namespace image_io {

namespace {

// An APP1 segment holds at most 65533 bytes after its length field, six of
// them the "Exif\0\0" header.
constexpr size_t kMaxExifBytes = 65533 - 6;
// What libjpeg fills before the bytes go to the sink.
constexpr size_t kBufferBytes = 64 * 1024;
// Huffman tables made for the image need libjpeg to hold every coefficient
// until the end (two bytes each, as many as the samples it codes): beyond
// this, the few percent they save cost more memory than a large image's
// rows themselves, so larger images keep the standard tables and the rows
// are coded as they arrive.
constexpr uint64_t kMaxHeldCoefficientBytes = uint64_t{64} << 20;

// The bytes libjpeg would hold for the image's coefficients, once the
// components and their sampling factors are set.
uint64_t HeldCoefficientBytes(const jpeg_compress_struct& cinfo) {
    int hMax = 1, vMax = 1;
    for (int i = 0; i < cinfo.num_components; ++i) {
        hMax = std::max(hMax, cinfo.comp_info[i].h_samp_factor);
        vMax = std::max(vMax, cinfo.comp_info[i].v_samp_factor);
    }
    // Whole MCUs, as libjpeg pads each component.
    const uint64_t mcuWidth = 8 * static_cast<uint64_t>(hMax);
    const uint64_t mcuHeight = 8 * static_cast<uint64_t>(vMax);
    const uint64_t mcuColumns = (cinfo.image_width + mcuWidth - 1) / mcuWidth;
    const uint64_t mcuRows = (cinfo.image_height + mcuHeight - 1) / mcuHeight;
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i)
        blocks += mcuColumns * static_cast<uint64_t>(cinfo.comp_info[i].h_samp_factor) * mcuRows *
                  static_cast<uint64_t>(cinfo.comp_info[i].v_samp_factor);
    return blocks * DCTSIZE2 * sizeof(JCOEF);
}

struct JpegWriteContext {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    const Image* image = nullptr;
    const EncodeOptions* options = nullptr;
    ByteSink* sink = nullptr;
    int quality = 90;
    std::string exif;  // what goes into APP1, the orientation in it
    Diagnostics* diagnostics = nullptr;
    jpeg_destination_mgr destination;
    JOCTET buffer[kBufferBytes];
    bool created = false;
    bool exifDropped = false;
};

// `exif` is ExifToWrite's block, made before the setjmp frame.
void WriteExif(JpegWriteContext& c, const std::string& exif) {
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

[[noreturn]] void FailWrite(j_compress_ptr cinfo) {
    cinfo->err->msg_code = JERR_FILE_WRITE;
    cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    std::abort();  // error_exit longjmps and never returns
}

JpegWriteContext& ContextOf(j_compress_ptr cinfo) {
    return *static_cast<JpegWriteContext*>(cinfo->client_data);
}

void StartDestination(j_compress_ptr cinfo) {
    JpegWriteContext& c = ContextOf(cinfo);
    c.destination.next_output_byte = c.buffer;
    c.destination.free_in_buffer = kBufferBytes;
}

boolean EmptyDestination(j_compress_ptr cinfo) {
    JpegWriteContext& c = ContextOf(cinfo);
    if (!c.sink->Write(c.buffer, kBufferBytes)) FailWrite(cinfo);
    c.destination.next_output_byte = c.buffer;
    c.destination.free_in_buffer = kBufferBytes;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    JpegWriteContext& c = ContextOf(cinfo);
    const size_t used = kBufferBytes - c.destination.free_in_buffer;
    if (used > 0 && !c.sink->Write(c.buffer, used)) FailWrite(cinfo);
}

bool WriteJpeg(JpegWriteContext& c) {
    if (setjmp(c.errors.jump)) {
        c.diagnostics->error = c.errors.message;
        return false;
    }
    const Image& image = *c.image;
    const Metadata& metadata = image.metadata;
    // Marked first: an allocation failing inside jpeg_create_compress leaves
    // pools that only jpeg_destroy_compress releases (it is safe on a
    // half-created object).
    c.created = true;
    jpeg_create_compress(&c.cinfo);
    c.cinfo.client_data = &c;
    c.destination.init_destination = StartDestination;
    c.destination.empty_output_buffer = EmptyDestination;
    c.destination.term_destination = TermDestination;
    c.cinfo.dest = &c.destination;
    // The image's rows go in as they are; libjpeg-turbo reads B, G, R, and
    // for grey output takes Y from them exactly (its weights sum to one).
    c.cinfo.image_width = image.width;
    c.cinfo.image_height = image.height;
    c.cinfo.input_components = 3;
    c.cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c.cinfo);
    if (image.grey) jpeg_set_colorspace(&c.cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&c.cinfo, c.quality, TRUE);
    if (!image.grey) {
        // A JPEG input keeps its own subsampling: finer chroma than the
        // source has adds bytes and no detail. Otherwise, at high quality,
        // full colour resolution (4:4:4).
        const ChromaSubsampling asked = c.options->subsampling;
        const SourceJpegInfo& source = image.sourceJpeg;
        int h = 1, v = 1;
        // libjpeg takes factors up to 4 and at most 10 blocks a unit.
        if (asked == ChromaSubsampling::Auto && source.present && source.lumaH >= 1 &&
            source.lumaV >= 1 && source.lumaH <= 4 && source.lumaV <= 4 &&
            source.lumaH * source.lumaV <= 8) {
            // Any factors the input had (4:4:0, 4:1:1, 4:1:0 too).
            h = source.lumaH;
            v = source.lumaV;
        } else {
            ChromaSubsampling subsampling = asked;
            if (subsampling == ChromaSubsampling::Auto)
                subsampling = c.quality >= 90 ? ChromaSubsampling::S444 : ChromaSubsampling::S420;
            h = subsampling == ChromaSubsampling::S444 ? 1 : 2;
            v = subsampling == ChromaSubsampling::S420 ? 2 : 1;
        }
        c.cinfo.comp_info[0].h_samp_factor = h;
        c.cinfo.comp_info[0].v_samp_factor = v;
    }
    // Huffman tables made for this image: a few percent smaller, the same
    // pixels. (Progressive coding holds the coefficients anyway, and always
    // makes its own tables.)
    if (c.options->progressive || (image.sourceJpeg.present && image.sourceJpeg.progressive))
        jpeg_simple_progression(&c.cinfo);
    else
        c.cinfo.optimize_coding =
            HeldCoefficientBytes(c.cinfo) <= kMaxHeldCoefficientBytes ? TRUE : FALSE;
    // The JFIF header stays beside EXIF: it holds the density that many
    // EXIF blocks lack.
    SetJpegDensity(c.cinfo, metadata, *c.diagnostics);
    jpeg_start_compress(&c.cinfo, TRUE);
    WriteExif(c, c.exif);
    WriteJpegMetadata(c.cinfo, metadata, *c.diagnostics);
    // A grey profile on colour pixels would be misread.
    if (!image.grey && IsGreyProfile(metadata.iccProfile))
        c.diagnostics->notices.push_back("greyscale ICC profile left out: the JPEG is in colour");
    else if (!metadata.iccProfile.empty())
        jpeg_write_icc_profile(&c.cinfo,
                               reinterpret_cast<const JOCTET*>(metadata.iccProfile.data()),
                               static_cast<unsigned int>(metadata.iccProfile.size()));

    JSAMPROW rows[16];
    while (c.cinfo.next_scanline < c.cinfo.image_height) {
        const JDIMENSION first = c.cinfo.next_scanline;
        JDIMENSION count = c.cinfo.image_height - first;
        if (count > 16) count = 16;
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(image.Row(first + i));  // only read
        jpeg_write_scanlines(&c.cinfo, rows, count);
    }
    jpeg_finish_compress(&c.cinfo);
    return true;
}

}  // namespace

bool EncodeJpeg(const Image& image, const EncodeOptions& options, ByteSink& sink,
                Diagnostics& diagnostics) {
    // Big (64 KiB of output buffer): on the heap, not the stack.
    std::unique_ptr<JpegWriteContext> owned;
    try {
        owned.reset(new JpegWriteContext);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
    JpegWriteContext& context = *owned;
    std::memset(&context.cinfo, 0, sizeof context.cinfo);
    std::memset(&context.destination, 0, sizeof context.destination);
    context.image = &image;
    context.options = &options;
    context.sink = &sink;
    // Unless asked for, a JPEG input's own quality: re-encoding a q80 photo
    // at q90 makes it far larger and no better.
    const int quality = options.jpegQuality > 0 ? options.jpegQuality
                        : image.sourceJpeg.present && image.sourceJpeg.quality > 0
                            ? image.sourceJpeg.quality
                            : 90;
    context.quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    context.diagnostics = &diagnostics;
    try {
        context.exif = ExifToWrite(image.metadata);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
    InstallJpegErrors(reinterpret_cast<j_common_ptr>(&context.cinfo), context.errors);
    bool ok = false;
    try {
        ok = WriteJpeg(context);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        ok = false;
    }
    if (context.created) jpeg_destroy_compress(&context.cinfo);
    if (ok && image.HasAlpha())
        diagnostics.notices.push_back("alpha channel left out: JPEG cannot hold it");
    if (ok && context.exifDropped)
        diagnostics.notices.push_back("EXIF block too large for a JPEG segment, left out");
    return ok;
}

}  // namespace image_io
