// Images through standard input and output, for pipes: the whole input is
// read first (a pipe cannot be read twice or at an offset), the output is
// encoded straight into standard output.
#ifndef IMAGE_IO_STANDARD_STREAMS_H
#define IMAGE_IO_STANDARD_STREAMS_H

#include "encode_options.h"
#include "image.h"
#include "image_limits.h"

namespace image_io {

// The format comes from the first bytes, as for files.
bool LoadImageFromStandardInput(const ImageLimits& limits, Image& image, Diagnostics& diagnostics);

bool SaveImageToStandardOutput(ImageFormat format, const EncodeOptions& options, const Image& image,
                               Diagnostics& diagnostics);

}  // namespace image_io

#endif
