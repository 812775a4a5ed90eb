// The tool's TIFF reader on arbitrary bytes; see fuzz_image_reader.h.
#include "fuzz_image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::CheckReader(image_io::ImageFormat::Tiff, data, size);
    return 0;
}
