// Where a batch puts its outputs: one rule for `filterhost apply --out-dir`
// and for every other program that has to agree with it on which file
// belongs to which input, and so on what a rerun finds already done.
#ifndef IMAGE_IO_OUTPUT_NAMES_H
#define IMAGE_IO_OUTPUT_NAMES_H

#include <optional>
#include <string>
#include <vector>

#include "image.h"

namespace image_io {

// A format asked for by name, as --format takes it. `pam` tells Netpbm
// with alpha asked for as PAM ("pam") from PPM/PGM ("ppm", "pgm", "pnm").
struct OutputFormat {
    ImageFormat format;
    bool pam = false;
};

// Any of a format's names (formats.def), any case.
std::optional<OutputFormat> OutputFormatForName(const std::string& name);
// For messages: "png, jpeg, bmp, tiff, webp, ppm, pam" (each format's first
// name, and pam).
std::string OutputFormatNames();

// Whether the file name's extension asks for PAM (".pam", any case): where
// no format is named, Netpbm alpha goes into PAM only then, as .ppm and .pgm
// readers (the JPEG tools among them) take no PAM.
bool NamesPam(const std::string& path);

// Netpbm's kind follows the image (PGM for grey, PPM for colour), not the
// name: a notice when a .pgm gets colour or a .ppm grey.
std::vector<std::string> NetpbmNameNotices(const std::string& path, ImageFormat format,
                                           const Image& image);

// `directory` joined with `name`, with one slash between them.
std::string JoinPath(const std::string& directory, const std::string& name);

// The output for `input` in `directory`: the input's file name, its
// extension replaced by the format's usual one (".pam" for pam) when a
// format is given.
std::string BatchOutputPath(const std::string& directory, const std::string& input,
                            const std::optional<OutputFormat>& format);

}  // namespace image_io

#endif
