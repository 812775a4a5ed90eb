// Netpbm in the format table.
#include "format_registry.h"
#include "image_io.h"

namespace image_io {

namespace {

// P5, P6, P7 followed by white space; the plain-text and bitmap kinds (P1
// to P4) come here too, so that the reader names them.
bool IsPnm(const uint8_t* data, size_t size) {
    return size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7' &&
           (data[2] == ' ' || data[2] == '\t' || data[2] == '\n' || data[2] == '\r');
}

}  // namespace

const FormatCodec kPnmCodec = {IsPnm, DecodePnm, nullptr, EncodePnm};

}  // namespace image_io
