// Readers fed from a file as they go give what the same readers give on the
// whole file in memory: pixels for files larger than the read buffer (so
// that it is refilled many times), and the same error for a file cut short.
#include <gtest/gtest.h>

#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

using image_io::Image;
using image_io::ImageFormat;

namespace {

struct Decoded {
    bool ok;
    std::string error;
    std::vector<uint8_t> pixels;
};

Decoded FromFile(const std::string& path, ImageFormat format) {
    image_io::FileSource source;
    std::string error;
    EXPECT_TRUE(source.Open(path, UINT64_MAX, error)) << error;
    Image image;
    image_io::Diagnostics diagnostics;
    const bool ok = image_io::DecodeImage(source, format, image_io::ImageLimits(), image, diagnostics);
    return {ok, diagnostics.error, ok ? Pixels(image) : std::vector<uint8_t>()};
}

Decoded FromMemory(const std::string& bytes, ImageFormat format) {
    Image image;
    image_io::Diagnostics diagnostics;
    const bool ok = image_io::DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), format,
                                          image_io::ImageLimits(), image, diagnostics);
    return {ok, diagnostics.error, ok ? Pixels(image) : std::vector<uint8_t>()};
}

TEST_F(ToolTest, FileSourceDecodesAsMemoryDoes) {
    // Random pixels compress badly: each file is a few times the read buffer.
    const Image picture = MakeImage(613, 401, PixelLayout::Rgb, 21);
    for (const auto& [format, name] : {std::pair{ImageFormat::Png, "big.png"}, std::pair{ImageFormat::Jpeg, "big.jpg"},
                                       std::pair{ImageFormat::Bmp, "big.bmp"}}) {
        SaveImage(picture, format, Path(name));
        const std::string bytes = ReadFileBytes(Path(name));
        ASSERT_GT(bytes.size(), size_t{512} << 10) << name;

        const Decoded file = FromFile(Path(name), format), memory = FromMemory(bytes, format);
        ASSERT_TRUE(file.ok) << name << ": " << file.error;
        EXPECT_TRUE(file.pixels == memory.pixels) << name;

        // Cut after the buffer's first refill: both paths fail alike.
        const std::string cut = bytes.substr(0, bytes.size() - 100000);
        WriteFileBytes(Path(name), cut);
        const Decoded cutFile = FromFile(Path(name), format), cutMemory = FromMemory(cut, format);
        EXPECT_FALSE(cutFile.ok) << name;
        EXPECT_EQ(cutFile.error, cutMemory.error) << name;
    }
}

}  // namespace
