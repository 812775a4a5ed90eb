// Image files decoded a second way, independently of the tool's readers:
// PNG by libpng's simplified API, JPEG by libjpeg with its default
// settings, BMP (which no library here reads) by a small model written from
// the format's layout. Tests compare the tool's readers and writers with them.
#ifndef TESTS_FILTERHOST_SECOND_DECODERS_H
#define TESTS_FILTERHOST_SECOND_DECODERS_H

#include <optional>
#include <string>

#include "image.h"

std::optional<filterhost::Image> ReferencePng(const std::string& bytes, std::string& why);
std::optional<filterhost::Image> ReferenceJpeg(const std::string& bytes, std::string& why);
std::optional<filterhost::Image> ReferenceBmp(const std::string& bytes, std::string& why);

// The one of the three for `format`. Nothing, with `why` saying so, when the
// file is one that decoder cannot read or would convert (a stated gamma,
// 16-bit samples with alpha, a BMP outside the model).
std::optional<filterhost::Image> SecondDecode(const std::string& bytes, filterhost::ImageFormat format,
                                              std::string& why);

#endif
