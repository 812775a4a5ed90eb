// One of the tool's image readers on arbitrary bytes (see
// fuzz_image_reader.h): the build makes one target for each format, naming
// it in FUZZ_IMAGE_FORMAT.
#include "fuzz_image_reader.h"

#ifndef FUZZ_IMAGE_FORMAT
#error "FUZZ_IMAGE_FORMAT names the format (an ImageFormat value)"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::CheckReader(image_io::ImageFormat::FUZZ_IMAGE_FORMAT, data, size);
    return 0;
}
