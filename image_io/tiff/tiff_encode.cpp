// TIFF writer through libtiff: 8-bit RGB or grey, alpha as an unassociated
// extra sample, Deflate with the horizontal predictor (read by every TIFF
// reader in use), strips of about 64 KiB. libtiff writes into memory, which
// then goes to the sink.
#include <tiffio.h>

#include <new>
#include <string>
#include <vector>

#include "icc_profile.h"
#include "image_io.h"
#include "orientation.h"
#include "tiff_memory.h"
#include "tiff_text.h"

namespace image_io {

namespace {

// Builds a whole TIFF in memory from an image, then passes it on in a single write. EncodeTiff
// owns the buffer, the message record and the libtiff handle; it has WriteTiff fill the file,
// closes the handle and only then gives the bytes to the sink, so a failed build sends nothing
// there. WriteTiff sets layout tags, then metadata, then writes the rows and last the directory.
// Metadata left out with a notice does not fail the encode.
bool WriteTiff(TIFF* tif, const Image& image, Diagnostics& diagnostics, TiffMessages& messages) {
    const bool grey = image.grey;
    const bool alpha = image.HasAlpha();
    const uint16_t samples = static_cast<uint16_t>((grey ? 1 : 3) + (alpha ? 1 : 0));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(OrientationOf(image.metadata)));
    // Has to come before the predictor: libtiff accepts that tag only once a codec that supports
    // it has been chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (alpha) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    const size_t rowBytes = size_t{image.width} * samples;
    // Whole rows per strip, rounded down: 1000 RGB pixels make 3000 bytes a row, so 65536 / 3000
    // gives 21 rows. A row longer than 64 KiB gives 0, which is raised to 1. The width must not be
    // 0, since rowBytes is the divisor.
    uint32_t rowsPerStrip = static_cast<uint32_t>((size_t{64} << 10) / rowBytes);
    if (rowsPerStrip == 0) rowsPerStrip = 1;
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);

    const Metadata& metadata = image.metadata;
    const bool greyProfileOnColour = !grey && IsGreyProfile(metadata.iccProfile);
    if (greyProfileOnColour)
        diagnostics.notices.push_back("greyscale ICC profile left out: the image is in colour");
    if (!metadata.iccProfile.empty() && !greyProfileOnColour)
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(metadata.iccProfile.size()),
                     metadata.iccProfile.data());
    if (!metadata.xmp.empty())
        TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(metadata.xmp.size()),
                     metadata.xmp.data());
    if (!metadata.iptc.empty())
        TIFFSetField(tif, TIFFTAG_PHOTOSHOP, static_cast<uint32_t>(metadata.iptc.size()),
                     metadata.iptc.data());
    if (!metadata.comments.empty()) {
        std::string description;
        for (const std::string& comment : metadata.comments) {
            if (!description.empty()) description += '\n';
            description += comment;
        }
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    }
    std::string unheld;
    for (const TextEntry& text : metadata.text) {
        const TiffTextTag* tag = TiffTextTagFor(text.keyword);
        if (tag != nullptr) {
            TIFFSetField(tif, tag->tag, text.text.c_str());
        } else {
            unheld += (unheld.empty() ? "" : ", ") + text.keyword;
        }
    }
    if (!unheld.empty())
        diagnostics.notices.push_back("text " + unheld + " left out: TIFF has no field for it");
    const Resolution& resolution = metadata.resolution;
    // Unless both values are positive, all three resolution fields stay unset.
    if (resolution.x > 0 && resolution.y > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(resolution.x));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(resolution.y));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT,
                     resolution.unit == Resolution::Unit::PerCentimetre ? RESUNIT_CENTIMETER
                     : resolution.unit == Resolution::Unit::None        ? RESUNIT_NONE
                                                                        : RESUNIT_INCH);
    }

    // One buffer serves all rows: each pass fills it completely, which matters because libtiff's
    // horizontal predictor may change the caller's bytes in place.
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = image.Row(y);
        const uint8_t* a = alpha ? image.AlphaRow(y) : nullptr;
        uint8_t* out = row.data();
        // Image rows hold three bytes a pixel in B, G, R order even for grey, hence the step of 3.
        // Bytes 10, 20, 30 go out as 30, 20, 10 in colour, or as the single 20 in grey.
        for (uint32_t x = 0; x < image.width; ++x, in += 3) {
            if (grey) {
                *out++ = in[1];
            } else {
                *out++ = in[2];
                *out++ = in[1];
                *out++ = in[0];
            }
            if (a != nullptr) *out++ = a[x];
        }
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) {
            diagnostics.error = messages.ErrorOr("cannot write TIFF data");
            return false;
        }
    }
    // Writes out the last strip's pending data and the tags. Done here rather than left to
    // TIFFClose, which returns nothing and so could not report a failure.
    if (!TIFFWriteDirectory(tif)) {
        diagnostics.error = messages.ErrorOr("cannot write TIFF directory");
        return false;
    }
    return true;
}

}  // namespace

bool EncodeTiff(const Image& image, const EncodeOptions&, ByteSink& sink,
                Diagnostics& diagnostics) {
    TiffMessages messages;
    TiffMemory memory;
    bool ok = false;
    TIFF* tif = nullptr;
    try {
        tif = OpenTiffMemory(memory, "w", 0, messages);
        if (tif == nullptr) {
            diagnostics.error = messages.ErrorOr("cannot start a TIFF file");
            return false;
        }
        ok = WriteTiff(tif, image, diagnostics, messages);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        ok = false;
    }
    // Comes before the buffer is read, as libtiff may still write through the callbacks while
    // closing. It also runs after a failure, to free the handle.
    if (tif != nullptr) TIFFClose(tif);
    if (!ok) return false;
    if (!sink.Write(memory.written.data(), memory.size)) {
        diagnostics.error = "write failed";
        return false;
    }
    return true;
}

}  // namespace image_io
