// JPEG reader through libjpeg-turbo, on bytes in memory or a file read as it goes. All state lives in
// the context so that the setjmp frame (ReadJpeg) holds nothing with a
// destructor.
#include <cstdlib>
#include <cstring>
#include <new>

#include "image_io.h"
#include "jpeg_errors.h"

#include <jerror.h>

namespace image_io {

namespace {

// A progressive file can hold thousands of tiny scans that each cost a pass
// over the whole image; real encoders use about ten.
constexpr int kMaxScans = 500;

struct JpegReadContext {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    const uint8_t* data = nullptr;  // the whole file when in memory, else null
    size_t size = 0;
    SourceCursor* cursor = nullptr;  // when not in memory
    jpeg_source_mgr source;
    const ImageLimits* limits = nullptr;
    Image* image = nullptr;
    Diagnostics* diagnostics = nullptr;
    JOCTET* profile = nullptr;  // malloc'ed by libjpeg, freed by DecodeJpeg
    bool created = false;
    bool profileDropped = false;
};

void LimitScans(j_common_ptr cinfo) {
    j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->is_decompressor && decompress->input_scan_number > kMaxScans) {
        JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d progressive scans", kMaxScans);
        std::longjmp(errors->jump, 1);
    }
}

// A source manager over the cursor, as libjpeg's own file source works:
// at the end of the data it warns and supplies an end-of-image marker.
JpegReadContext& ContextOf(j_decompress_ptr cinfo) {
    return *static_cast<JpegReadContext*>(cinfo->client_data);
}

void StartSource(j_decompress_ptr) {}

boolean FillSource(j_decompress_ptr cinfo) {
    JpegReadContext& c = ContextOf(cinfo);
    size_t available = 0;
    const uint8_t* bytes = c.cursor->Next(available);
    if (bytes == nullptr) {
        static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
        cinfo->err->msg_code = JWRN_JPEG_EOF;
        cinfo->err->emit_message(reinterpret_cast<j_common_ptr>(cinfo), -1);
        c.source.next_input_byte = kEndOfImage;
        c.source.bytes_in_buffer = 2;
        return TRUE;
    }
    c.cursor->Consume(available);
    c.source.next_input_byte = bytes;
    c.source.bytes_in_buffer = available;
    return TRUE;
}

void SkipSource(j_decompress_ptr cinfo, long count) {
    JpegReadContext& c = ContextOf(cinfo);
    if (count <= 0) return;
    const size_t skip = static_cast<size_t>(count);
    if (skip <= c.source.bytes_in_buffer) {
        c.source.next_input_byte += skip;
        c.source.bytes_in_buffer -= skip;
        return;
    }
    const uint64_t beyond = skip - c.source.bytes_in_buffer;
    c.source.bytes_in_buffer = 0;
    if (!c.cursor->Skip(beyond)) FillSource(cinfo);  // past the end: the warning and the marker
}

void EndSource(j_decompress_ptr) {}

void KeepExif(JpegReadContext& c) {
    for (jpeg_saved_marker_ptr marker = c.cinfo.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length > 6 &&
            std::memcmp(marker->data, "Exif\0\0", 6) == 0 &&
            marker->data_length - 6 <= c.limits->maxMetadataBytes) {
            c.image->metadata.exif.assign(reinterpret_cast<const char*>(marker->data) + 6, marker->data_length - 6);
            return;
        }
    }
}

// The luma component's sampling factors against unsampled chroma.
ChromaSubsampling SubsamplingOf(const jpeg_decompress_struct& cinfo) {
    if (cinfo.num_components != 3) return ChromaSubsampling::Auto;
    const jpeg_component_info* components = cinfo.comp_info;
    for (int i = 1; i < 3; ++i)
        if (components[i].h_samp_factor != 1 || components[i].v_samp_factor != 1) return ChromaSubsampling::Auto;
    const int h = components[0].h_samp_factor, v = components[0].v_samp_factor;
    if (h == 1 && v == 1) return ChromaSubsampling::S444;
    if (h == 2 && v == 1) return ChromaSubsampling::S422;
    if (h == 2 && v == 2) return ChromaSubsampling::S420;
    return ChromaSubsampling::Auto;
}

bool ReadJpeg(JpegReadContext& c) {
    if (setjmp(c.errors.jump)) {
        c.diagnostics->error = c.errors.message;
        return false;
    }
    // Marked first: an allocation failing inside jpeg_create_decompress leaves
    // pools that only jpeg_destroy_decompress releases (it is safe on a
    // half-created object).
    c.created = true;
    jpeg_create_decompress(&c.cinfo);
    c.cinfo.mem->max_memory_to_use = static_cast<long>(c.limits->maxDecoderMemory);
    c.progress.progress_monitor = LimitScans;
    c.cinfo.progress = &c.progress;
    jpeg_save_markers(&c.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&c.cinfo, JPEG_APP0 + 2, 0xFFFF);
    if (c.cursor == nullptr) {
        jpeg_mem_src(&c.cinfo, c.data, static_cast<unsigned long>(c.size));
    } else {
        c.cinfo.client_data = &c;
        c.source.init_source = StartSource;
        c.source.fill_input_buffer = FillSource;
        c.source.skip_input_data = SkipSource;
        c.source.resync_to_restart = jpeg_resync_to_restart;
        c.source.term_source = EndSource;
        c.cinfo.src = &c.source;
    }
    jpeg_read_header(&c.cinfo, TRUE);

    c.diagnostics->error = CheckDimensions(c.cinfo.image_width, c.cinfo.image_height, *c.limits);
    if (!c.diagnostics->error.empty()) return false;
    switch (c.cinfo.jpeg_color_space) {
        // libjpeg-turbo writes the filter's own B, G, R rows, grey ones too.
        case JCS_GRAYSCALE:
            c.cinfo.out_color_space = JCS_EXT_BGR;
            c.image->grey = true;
            break;
        case JCS_YCbCr:
        case JCS_RGB:
            c.cinfo.out_color_space = JCS_EXT_BGR;
            break;
        default:
            c.diagnostics->error = c.cinfo.jpeg_color_space == JCS_CMYK || c.cinfo.jpeg_color_space == JCS_YCCK
                                       ? "unsupported JPEG colour space: CMYK"
                                       : "unsupported JPEG colour space";
            return false;
    }

    unsigned int profileLength = 0;
    const int warningsBefore = c.errors.warnings;
    if (jpeg_read_icc_profile(&c.cinfo, &c.profile, &profileLength) && profileLength <= c.limits->maxMetadataBytes)
        c.image->metadata.iccProfile.assign(reinterpret_cast<const char*>(c.profile), profileLength);
    if (c.errors.warnings != warningsBefore) {
        // A damaged profile costs the profile, not the picture.
        c.errors.warnings = warningsBefore;
        c.profileDropped = true;
    }
    KeepExif(c);

    jpeg_start_decompress(&c.cinfo);
    if (c.cinfo.output_components != 3) {
        c.diagnostics->error = "unexpected JPEG component count";
        return false;
    }
    Image& image = *c.image;
    const bool grey = image.grey;
    if (!image.Allocate(c.cinfo.output_width, c.cinfo.output_height)) {
        c.diagnostics->error = "out of memory";
        return false;
    }
    image.grey = grey;
    image.sourceJpeg.present = true;
    image.sourceJpeg.subsampling = SubsamplingOf(c.cinfo);
    // One scanline pointer per row, as many rows per call as libjpeg gives.
    JSAMPROW rows[16];
    while (c.cinfo.output_scanline < c.cinfo.output_height) {
        const JDIMENSION first = c.cinfo.output_scanline;
        JDIMENSION count = c.cinfo.output_height - first;
        if (count > 16) count = 16;
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = image.Row(first + i);
        jpeg_read_scanlines(&c.cinfo, rows, count);
    }
    jpeg_finish_decompress(&c.cinfo);
    // libjpeg fills what a damaged or truncated stream lacks with grey and
    // only warns; a picture with a grey band is not a result.
    if (c.errors.warnings > 0) {
        c.diagnostics->error = c.errors.firstWarning;
        return false;
    }
    return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
                Diagnostics& diagnostics) {
    MemorySource source(data, size);
    return DecodeJpeg(source, limits, image, diagnostics);
}

bool DecodeJpeg(ByteSource& source, const ImageLimits& limits, Image& image, Diagnostics& diagnostics) {
    JpegReadContext context;
    std::memset(&context.cinfo, 0, sizeof context.cinfo);
    std::memset(&context.progress, 0, sizeof context.progress);
    std::memset(&context.source, 0, sizeof context.source);
    SourceCursor cursor(source);
    context.data = source.Contiguous();
    context.size = static_cast<size_t>(source.size());
    if (context.data == nullptr && context.size > 0) {
        if (!cursor.Allocate()) {
            diagnostics.error = "out of memory";
            return false;
        }
        context.cursor = &cursor;
    }
    context.limits = &limits;
    context.image = &image;
    context.diagnostics = &diagnostics;
    image = Image();
    InstallJpegErrors(reinterpret_cast<j_common_ptr>(&context.cinfo), context.errors);
    bool ok = false;
    try {
        ok = ReadJpeg(context);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        ok = false;
    }
    if (context.created) jpeg_destroy_decompress(&context.cinfo);
    std::free(context.profile);
    if (!ok && !source.error().empty()) diagnostics.error = "cannot read: " + source.error();
    if (ok && context.profileDropped) diagnostics.notices.push_back("damaged ICC profile left out");
    return ok;
}

}  // namespace image_io
