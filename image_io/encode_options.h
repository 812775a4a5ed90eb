// How the writers encode: JPEG quality and chroma subsampling, the PNG
// compression level, and how many threads an encoder may use.
#ifndef IMAGE_IO_ENCODE_OPTIONS_H
#define IMAGE_IO_ENCODE_OPTIONS_H

namespace image_io {

// Auto: the input JPEG's own subsampling when it is one of these; else
// 4:4:4 at quality 90 and above, 4:2:0 below.
enum class ChromaSubsampling { Auto, S444, S422, S420 };

struct EncodeOptions {
    int jpegQuality = -1;  // 1-100; -1: a JPEG input's own quality, else 90
    ChromaSubsampling subsampling = ChromaSubsampling::Auto;
    int pngLevel = 6;          // zlib level 0-9
    unsigned threads = 0;      // 0: the CPUs the process may use
    bool progressive = false;  // JPEG: progressive (always when the JPEG input was)
    // Netpbm with alpha: PAM (P7), or PPM/PGM without the alpha (with a
    // notice), which is what the JPEG tools and most Netpbm readers take.
    bool netpbmAlphaAsPam = true;
};

}  // namespace image_io

#endif
