// Netpbm writer: PGM (P5) for greyscale, PPM (P6) for colour, PAM (P7) when
// there is alpha and PAM is wanted; 8-bit samples, one row at a time. Comments go into the
// header; nothing else the format cannot hold is kept.
#include <new>
#include <string>
#include <vector>

#include "image_io.h"

namespace image_io {

namespace {

// Builds the whole header before any sample is written. Without alpha it is the magic, the
// comments, the size and 255; with alpha the same facts go into named PAM fields ending in ENDHDR.
// The caller must pass the same grey and alpha values that shape its rows, since DEPTH and
// TUPLTYPE are derived from them.
std::string Header(const Image& image, bool grey, bool alpha) {
    std::string header;
    const std::string size = std::to_string(image.width) + " " + std::to_string(image.height);
    if (alpha) {
        header = "P7\n";
    } else {
        header = grey ? "P5\n" : "P6\n";
    }
    for (const std::string& comment : image.metadata.comments) {
        // One header line per line of the comment.
        size_t start = 0;
        // The <= lets an empty comment still give one "# " line. A comment "a\nb" gives "# a" and
        // "# b": the last piece ends at size(), so start becomes size() + 1 and the loop stops.
        while (start <= comment.size()) {
            size_t end = comment.find_first_of("\r\n", start);
            if (end == std::string::npos) end = comment.size();
            header += "# " + comment.substr(start, end - start) + "\n";
            start = end + 1;
        }
    }
    if (alpha) {
        header += "WIDTH " + std::to_string(image.width) + "\nHEIGHT " +
                  std::to_string(image.height) + "\nDEPTH " + std::string(grey ? "2" : "4") +
                  "\nMAXVAL 255\nTUPLTYPE " + std::string(grey ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") +
                  "\nENDHDR\n";
    } else {
        header += size + "\n255\n";
    }
    return header;
}

bool WritePnm(const Image& image, bool alphaAsPam, ByteSink& sink, Diagnostics& diagnostics) {
    const bool grey = image.grey;
    // Alpha is written only if the image has it and the caller accepts PAM; otherwise the samples
    // go out as PGM or PPM with a notice, and the call still succeeds.
    const bool alpha = !image.alpha.empty() && alphaAsPam;
    if (!image.alpha.empty() && !alpha)
        diagnostics.notices.push_back(std::string("alpha channel left out: ") +
                                      (grey ? "PGM" : "PPM") + " cannot hold it (PAM, .pam, can)");
    const std::string header = Header(image, grey, alpha);
    if (!sink.Write(header.data(), header.size())) return false;
    // Must agree with DEPTH in the header: 1 or 3 samples, plus 1 for alpha. A colour row 5 pixels
    // wide with alpha takes 5 * 4 = 20 bytes.
    const size_t channels = size_t{grey ? 1u : 3u} + (alpha ? 1u : 0u);
    std::vector<uint8_t> row(size_t{image.width} * channels);
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = image.Row(y);
        const uint8_t* a = alpha ? image.alpha.data() + size_t{y} * image.width : nullptr;
        uint8_t* out = row.data();
        // Rows hold three bytes per pixel in blue, green, red order, even for a grey image, so the
        // input steps by 3 in both cases; grey takes the first byte and colour is turned round to
        // red, green, blue.
        for (uint32_t x = 0; x < image.width; ++x, in += 3) {
            if (grey) {
                *out++ = in[0];
            } else {
                *out++ = in[2];
                *out++ = in[1];
                *out++ = in[0];
            }
            if (a) *out++ = a[x];
        }
        if (!sink.Write(row.data(), row.size())) return false;
    }
    return true;
}

}  // namespace

bool EncodePnm(const Image& image, const EncodeOptions& options, ByteSink& sink,
               Diagnostics& diagnostics) {
    try {
        if (WritePnm(image, options.netpbmAlphaAsPam, sink, diagnostics)) return true;
        // A message already in diagnostics is kept; the general one only fills a gap.
        if (diagnostics.error.empty()) diagnostics.error = "write failed";
        return false;
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
