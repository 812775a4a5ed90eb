// The zlib stream of a PNG's IDAT chunks, deflated in bands of rows on
// several threads, the way parallel gzip tools do it: each band is primed
// with the 32 KiB of filtered bytes before it as its dictionary and ends
// with a sync flush, so the bands join into one valid stream, and their
// Adler-32 checksums are combined. Bands have a fixed size, so the bytes
// written do not depend on the number of threads.
#ifndef IMAGE_IO_PNG_DEFLATE_BANDS_H
#define IMAGE_IO_PNG_DEFLATE_BANDS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "png_row_filters.h"

namespace image_io {

struct DeflateBandsOptions {
    int level = 6;
    int strategy = 1;  // Z_FILTERED, libpng's choice for filtered rows
    unsigned threads = 1;
    PngFilter filter = PngFilter::Adaptive;
    // Filtered bytes per band, rounded up to whole rows. Small enough that a
    // few bands per thread in flight stay a few MiB, large enough that the
    // sync flushes and dictionary resets cost nothing measurable in size.
    size_t bandBytes = size_t{256} << 10;
};

// Filters and deflates `height` rows of `rowBytes` bytes. `fileRow(y, out)`
// writes row y as the file holds it (rowBytes bytes); it is called from
// several threads at once. `emit` gets the zlib stream in order, on the
// calling thread, in pieces; it returns false to stop. On failure returns
// false with `error` set ("out of memory", or emit's failure: empty error).
bool DeflateRowBands(uint32_t height, size_t rowBytes, size_t bytesPerPixel,
                     const std::function<void(uint32_t, uint8_t*)>& fileRow,
                     const DeflateBandsOptions& options,
                     const std::function<bool(const uint8_t*, size_t)>& emit, std::string& error);

// The number of threads this process may run at once (its CPU affinity).
unsigned AvailableThreads();

}  // namespace image_io

#endif
