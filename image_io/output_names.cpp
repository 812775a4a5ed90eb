/*
 * Chooses an output's format from a name and builds the path it is written to. Format names and
 * file extensions go through the same lookup, OutputFormatForName, so NamesPam accepts the
 * spellings that a format asked for by name does. BatchOutputPath takes the chosen OutputFormat
 * and depends on its arguments alone: it keeps no record of earlier inputs, so two that differ
 * only in directory get the same output path.
 */
#include "output_names.h"

#include <cctype>
#include <cstring>

#include "file_io.h"
#include "format_registry.h"
#include "image_files.h"

namespace image_io {

std::optional<OutputFormat> OutputFormatForName(const std::string& name) {
    const std::optional<ImageFormat> format = FormatForName(name);
    if (!format) return std::nullopt;
    std::string lower = name;
    // The cast to unsigned char matters: tolower is undefined for a negative char, which a byte
    // above 127 can be.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return OutputFormat{*format, lower == "pam"};
}

std::string OutputFormatNames() {
    std::string names;
    // strcspn stops at the first space, or at the end when an entry has a single name.
    for (const FormatEntry& entry : AllFormats())
        names.append(entry.names, std::strcspn(entry.names, " ")).append(", ");
    return names + "pam";
}

bool NamesPam(const std::string& path) {
    const std::string name = BaseName(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::optional<OutputFormat> named = OutputFormatForName(name.substr(dot + 1));
    return named && named->pam;
}

std::vector<std::string> NetpbmNameNotices(const std::string& path, ImageFormat format,
                                           const Image& image) {
    if (format != ImageFormat::Pnm) return {};
    std::string name = BaseName(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "pgm" && !image.grey)
        return {"a colour image is written as PPM (P6), though the name says PGM"};
    // Grey with alpha gets no notice here, and neither does an extension such as .pnm, which fits
    // both kinds.
    if (extension == "ppm" && image.grey && !image.HasAlpha())
        return {"a greyscale image is written as PGM (P5), though the name says PPM"};
    return {};
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    return !directory.empty() && directory.back() == '/' ? directory + name
                                                         : directory + "/" + name;
}

std::string BatchOutputPath(const std::string& directory, const std::string& input,
                            const std::optional<OutputFormat>& format) {
    std::string name = BaseName(input);
    if (format) {
        // A leading dot starts a hidden file's name, not its extension.
        const size_t dot = name.rfind('.');
        // Only the last extension goes: with PNG's "png", "a.tar.gz" becomes "a.tar.png", while
        // ".photo" keeps its name and becomes ".photo.png".
        if (dot != std::string::npos && dot > 0) name.erase(dot);
        name += std::string(".") + (format->pam ? "pam" : ExtensionFor(format->format));
    }
    return JoinPath(directory, name);
}

}  // namespace image_io
