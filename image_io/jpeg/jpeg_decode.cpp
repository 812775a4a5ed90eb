// JPEG reader through libjpeg-turbo, on bytes in memory or a file read as it goes. All state lives
// in the context so that the setjmp frame (ReadJpeg) holds nothing with a destructor.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cmyk_colour.h"
#include "icc_profile.h"
#include "image_io.h"
#include "jpeg_errors.h"
#include "jpeg_metadata.h"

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
    bool cmyk = false;           // decoded as CMYK, converted here row by row
    bool ycck = false;           // stored as YCCK
    bool multiScan = false;      // progressive (or otherwise several scans)
    JSAMPLE* inkRows = nullptr;  // 16 rows of C, M, Y, K (malloc'ed, freed by DecodeJpeg)
    CmykConverter inks;          // their profile's transform to sRGB (closed by DecodeJpeg)
};

void LimitScans(j_common_ptr cinfo) {
    j_decompress_ptr decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->is_decompressor && decompress->input_scan_number > kMaxScans) {
        JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d progressive scans",
                      kMaxScans);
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
    for (jpeg_saved_marker_ptr marker = c.cinfo.marker_list; marker != nullptr;
         marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length > 6 &&
            std::memcmp(marker->data, "Exif\0\0", 6) == 0 &&
            marker->data_length - 6 <= c.limits->maxMetadataBytes) {
            c.image->metadata.exif.assign(reinterpret_cast<const char*>(marker->data) + 6,
                                          marker->data_length - 6);
            return;
        }
    }
}

// The data ending early costs picture only when a scan was cut (the
// entropy decoder then runs out of bits and says so) or, in a file of
// several scans, when later scans may be missing; a single complete scan
// without its end marker is whole.
bool Damaged(const JpegReadContext& c) {
    return c.errors.losses > 0 || (c.errors.endsOfData > 0 && c.multiScan);
}

std::string DamageMessage(const JpegErrors& e) {
    return e.endsOfData > 0 ? e.endOfData : e.firstLoss;
}

// The luma component's sampling factors against unsampled chroma.
ChromaSubsampling SubsamplingOf(const jpeg_decompress_struct& cinfo) {
    if (cinfo.num_components != 3) return ChromaSubsampling::Auto;
    const jpeg_component_info* components = cinfo.comp_info;
    for (int i = 1; i < 3; ++i)
        if (components[i].h_samp_factor != 1 || components[i].v_samp_factor != 1)
            return ChromaSubsampling::Auto;
    const int h = components[0].h_samp_factor, v = components[0].v_samp_factor;
    if (h == 1 && v == 1) return ChromaSubsampling::S444;
    if (h == 2 && v == 1) return ChromaSubsampling::S422;
    if (h == 2 && v == 2) return ChromaSubsampling::S420;
    return ChromaSubsampling::Auto;
}

// The IJG quality (1-100) whose scaled standard luminance table is closest
// to the file's first table: exact for files libjpeg wrote, a fair guess
// for others. -1 when there is no table.
int EstimateQuality(const jpeg_decompress_struct& cinfo) {
    static const unsigned kStandardLuminance[DCTSIZE2] = {
        16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const JQUANT_TBL* table = cinfo.quant_tbl_ptrs[0];
    if (table == nullptr) return -1;
    int best = -1;
    uint64_t bestError = UINT64_MAX;
    for (int quality = 1; quality <= 100; ++quality) {
        const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
        uint64_t error = 0;
        // libjpeg keeps tables in natural order, as the standard one above is.
        for (int i = 0; i < DCTSIZE2; ++i) {
            long value = (static_cast<long>(kStandardLuminance[i]) * scale + 50) / 100;
            value = value < 1 ? 1 : value > 255 ? 255 : value;
            const long difference = static_cast<long>(table->quantval[i]) - value;
            error += static_cast<uint64_t>(difference < 0 ? -difference : difference);
        }
        if (error < bestError) {
            bestError = error;
            best = quality;
        }
    }
    return best;
}

// Huffman-coded data spends at least one bit on each 8 x 8 block's DC
// coefficient and one on its AC coefficients (an end-of-block code at the
// least): two bits a block; a progressive file's DC scans alone one bit a
// block. (Arithmetic coding has no such floor.) jpeg_read_header has
// counted the blocks of every component.
std::string CheckHuffmanDataFits(const jpeg_decompress_struct& cinfo, size_t fileBytes) {
    if (cinfo.arith_code) return "";
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i)
        blocks +=
            uint64_t{cinfo.comp_info[i].width_in_blocks} * cinfo.comp_info[i].height_in_blocks;
    const bool progressive = cinfo.progressive_mode != 0;
    return CheckFileHolds(fileBytes, blocks * (progressive ? 1 : 2) / 8, cinfo.image_width,
                          cinfo.image_height,
                          progressive ? "progressive JPEG data takes at least 1 bit per block"
                                      : "baseline JPEG data takes at least 2 bits per block");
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
    SaveJpegMetadataMarkers(c.cinfo);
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
    c.multiScan = jpeg_has_multiple_scans(&c.cinfo) != 0;

    c.diagnostics->error = CheckDimensions(c.cinfo.image_width, c.cinfo.image_height, *c.limits);
    if (!c.diagnostics->error.empty()) return false;
    c.diagnostics->error = CheckHuffmanDataFits(c.cinfo, c.size);
    if (!c.diagnostics->error.empty()) return false;
    switch (c.cinfo.jpeg_color_space) {
        // libjpeg-turbo writes the filter's own B, G, R rows, grey ones too.
        case JCS_GRAYSCALE:
            c.cinfo.out_color_space = JCS_EXT_BGR;
            c.image->grey = true;
            break;
        case JCS_YCbCr:
        case JCS_RGB: c.cinfo.out_color_space = JCS_EXT_BGR; break;
        case JCS_CMYK:
        case JCS_YCCK:
            // libjpeg turns YCCK into CMYK; the inks become RGB here.
            c.cinfo.out_color_space = JCS_CMYK;
            c.cmyk = true;
            c.ycck = c.cinfo.jpeg_color_space == JCS_YCCK;
            break;
        default: c.diagnostics->error = "unsupported JPEG colour space"; return false;
    }

    unsigned int profileLength = 0;
    const int warningsBefore = c.errors.warnings;
    const int harmlessBefore = c.errors.harmless;
    if (jpeg_read_icc_profile(&c.cinfo, &c.profile, &profileLength) &&
        profileLength <= c.limits->maxMetadataBytes)
        c.image->metadata.iccProfile.assign(reinterpret_cast<const char*>(c.profile),
                                            profileLength);
    if (c.errors.warnings != warningsBefore) {
        // A damaged profile costs the profile, not the picture.
        c.errors.warnings = warningsBefore;
        c.profileDropped = true;
    }
    if (c.errors.harmless != harmlessBefore) {
        c.errors.harmless = harmlessBefore;
        c.profileDropped = true;
    }
    KeepExif(c);
    ReadJpegMetadata(c.cinfo, *c.limits, c.image->metadata);

    jpeg_start_decompress(&c.cinfo);
    if (c.cinfo.output_components != (c.cmyk ? 4 : 3)) {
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
    const size_t inkStride = size_t{c.cinfo.output_width} * 4;
    if (c.cmyk) {
        c.inkRows = static_cast<JSAMPLE*>(std::malloc(inkStride * 16));
        // Adobe's encoders (nearly every CMYK JPEG there is) store the inks
        // inverted, 255 meaning none.
        if (c.inkRows == nullptr ||
            !c.inks.Open(image.metadata.iccProfile, c.cinfo.saw_Adobe_marker != 0)) {
            c.diagnostics->error = "out of memory";
            return false;
        }
    }
    image.sourceJpeg.present = true;
    image.sourceJpeg.subsampling = SubsamplingOf(c.cinfo);
    image.sourceJpeg.quality = EstimateQuality(c.cinfo);
    image.sourceJpeg.progressive = c.cinfo.progressive_mode != 0;
    if (c.cinfo.num_components == 3 && c.cinfo.comp_info[1].h_samp_factor == 1 &&
        c.cinfo.comp_info[1].v_samp_factor == 1 && c.cinfo.comp_info[2].h_samp_factor == 1 &&
        c.cinfo.comp_info[2].v_samp_factor == 1) {
        image.sourceJpeg.lumaH = c.cinfo.comp_info[0].h_samp_factor;
        image.sourceJpeg.lumaV = c.cinfo.comp_info[0].v_samp_factor;
    }
    // One scanline pointer per row, as many rows per call as libjpeg gives.
    JSAMPROW rows[16];
    while (c.cinfo.output_scanline < c.cinfo.output_height) {
        const JDIMENSION first = c.cinfo.output_scanline;
        JDIMENSION count = c.cinfo.output_height - first;
        if (count > 16) count = 16;
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = c.cmyk ? c.inkRows + i * inkStride : image.Row(first + i);
        const JDIMENSION got = jpeg_read_scanlines(&c.cinfo, rows, count);
        if (c.cmyk)
            for (JDIMENSION i = 0; i < got; ++i)
                c.inks.Convert(rows[i], image.Row(first + i), c.cinfo.output_width);
        image.rows.Reached(size_t{first + got} * image.stride);
        // Refused anyway: no need to fill in the rest (and take its memory).
        if (c.errors.losses > 0 && !c.limits->acceptDamaged) break;
    }
    if (c.cinfo.output_scanline == c.cinfo.output_height) jpeg_finish_decompress(&c.cinfo);
    // libjpeg fills what a damaged or truncated stream lacks with grey and
    // only warns; a picture with a grey band is not a result unless asked for.
    if (Damaged(c) && !c.limits->acceptDamaged) {
        c.diagnostics->error = DamageMessage(c.errors);
        return false;
    }
    return true;
}

// What the reader has to say about a picture it gave back.
void AddNotices(const JpegReadContext& c, Diagnostics& diagnostics) {
    const JpegErrors& e = c.errors;
    if (Damaged(c)) {
        diagnostics.notices.push_back(
            "damaged data (" + DamageMessage(e) +
            "): the undecoded part is filled in, as --accept-damaged asks");
    } else if (e.endsOfData > 0) {
        diagnostics.notices.push_back(
            "no end-of-image marker after the picture data; the picture is complete");
    }
    if (e.harmless > 0) {
        std::string text = e.firstHarmless;
        if (e.harmless > 1) text += " (and " + std::to_string(e.harmless - 1) + " more warnings)";
        diagnostics.notices.push_back(text + "; the picture is complete");
    }
    if (c.cmyk) {
        diagnostics.notices.push_back(
            std::string(c.ycck ? "YCCK" : "CMYK") + " JPEG converted to sRGB through " +
            (c.inks.usedOwnProfile ? "its ICC profile" : "the default CMYK profile"));
    }
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
                Diagnostics& diagnostics) {
    MemorySource source(data, size);
    return DecodeJpeg(source, limits, image, diagnostics);
}

bool DecodeJpeg(ByteSource& source, const ImageLimits& limits, Image& image,
                Diagnostics& diagnostics) {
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
    std::free(context.inkRows);
    context.inks.Close();
    if (!ok && !source.error().empty()) diagnostics.error = "cannot read: " + source.error();
    if (ok && context.profileDropped) diagnostics.notices.push_back("damaged ICC profile left out");
    if (ok) AddNotices(context, diagnostics);
    if (ok && context.cmyk && IsProfileFor(image.metadata.iccProfile, "CMYK")) {
        // It describes the inks, not the sRGB pixels made from them.
        image.metadata.iccProfile.clear();
    }
    return ok;
}

}  // namespace image_io
