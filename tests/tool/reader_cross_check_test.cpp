// The tool's readers against a second decoding of the same files (see
// second_decoders.h): every seed and regression input of the reader fuzz
// targets.
// The fuzz replay only shows that a reader survives its inputs and that the
// identity gives them back; this shows that it read the right pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image_io.h"
#include "image_limits.h"
#include "second_decoders.h"
#include "tool_runner.h"

using image_io::Image;
using image_io::ImageFormat;

namespace {

struct Reader {
    const char* name;  // the fuzz target's, and its corpus folder's
    ImageFormat format;
    std::optional<DecodedPixels> (*reference)(const std::string&, std::string&);
};

void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(directory)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
            files.push_back(entry.path());
    return files;
}

class ReaderCrossCheck : public ::testing::TestWithParam<Reader> {};

// Seeds: both decodings read the file, or both refuse it; what both read
// agrees. Regression inputs: where both read them they agree (the tool's readers refuse more, such
// as any libjpeg warning, so a refusal alone is no finding).
TEST_P(ReaderCrossCheck, ReadsThePixelsASecondDecoderReads) {
    const Reader& r = GetParam();
    const std::filesystem::path fuzz = FUZZ_INPUT_DIR;
    size_t compared = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const bool seed = std::string(kind) == "corpus";
        for (const std::filesystem::path& path : FilesIn(fuzz / kind / r.name)) {
            SCOPED_TRACE(path.string());
            const std::string bytes = ReadFileBytes(path.string());
            std::string why;
            const std::optional<DecodedPixels> expected = r.reference(bytes, why);
            Image image;
            image_io::Diagnostics diagnostics;
            const bool decoded = image_io::DecodeImage(
                reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), r.format,
                image_io::ImageLimits::ForPixels(1u << 16), image, diagnostics);
            if (seed && why != kOutsideTheModel) {  // a seed both refuse is there for the refusal
                EXPECT_EQ(decoded, expected.has_value())
                    << "ours: " << (decoded ? "read" : diagnostics.error)
                    << "; second decoder: " << (expected ? "read" : why);
            }
            if (!expected || !decoded) continue;
            EXPECT_EQ(LayoutOf(image), expected->layout);
            EXPECT_EQ(image.width, expected->width);
            EXPECT_EQ(image.height, expected->height);
            EXPECT_TRUE(Pixels(image) == expected->pixels);
            ++compared;
        }
    }
    EXPECT_GT(compared, 0u);
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderCrossCheck,
                         ::testing::Values(Reader{"png", ImageFormat::Png, ReferencePng},
                                           Reader{"jpeg", ImageFormat::Jpeg, ReferenceJpeg},
                                           Reader{"bmp", ImageFormat::Bmp, ReferenceBmp},
                                           Reader{"qoi", ImageFormat::Qoi, ReferenceQoi}),
                         [](const ::testing::TestParamInfo<Reader>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
