// Files read and written as the codecs go. Readers fed from a file give what
// the same readers give on the whole file in memory: pixels for files larger
// than the read buffer (so that it is refilled many times), and the same
// error for a file cut short. The output file's buffer keeps every byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io.h"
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
    std::vector<std::string> notices;
};

Decoded FromFile(const std::string& path, ImageFormat format) {
    image_io::FileSource source;
    std::string error;
    EXPECT_TRUE(source.Open(path, UINT64_MAX, error)) << error;
    Image image;
    image_io::Diagnostics diagnostics;
    const bool ok =
        image_io::DecodeImage(source, format, image_io::ImageLimits(), image, diagnostics);
    return {ok, diagnostics.error, ok ? Pixels(image) : std::vector<uint8_t>(),
            diagnostics.notices};
}

Decoded FromMemory(const std::string& bytes, ImageFormat format) {
    Image image;
    image_io::Diagnostics diagnostics;
    const bool ok =
        image_io::DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), format,
                              image_io::ImageLimits(), image, diagnostics);
    return {ok, diagnostics.error, ok ? Pixels(image) : std::vector<uint8_t>(),
            diagnostics.notices};
}

TEST_F(ToolTest, FileSourceDecodesAsMemoryDoes) {
    // Random pixels compress badly: each file is a few times the read buffer.
    const Image picture = MakeImage(613, 461, PixelLayout::Rgb, 21);
    for (const auto& [format, name] :
         {std::pair{ImageFormat::Png, "big.png"}, std::pair{ImageFormat::Jpeg, "big.jpg"},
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

// Segments the reader does not keep are skipped, across the buffer's
// refills: nine 60 KB APP13 segments ahead of a small picture.
TEST_F(ToolTest, FileSourceSkipsUnkeptJpegSegmentsAcrossRefills) {
    SaveImage(MakeImage(40, 30, PixelLayout::Rgb, 4), ImageFormat::Jpeg, Path("small.jpg"));
    const std::string jpeg = ReadFileBytes(Path("small.jpg"));
    std::string segments;
    for (int i = 0; i < 9; ++i) {
        const size_t length = 60000 + static_cast<size_t>(i) * 500;  // counts its own two bytes
        segments += std::string("\xFF\xED", 2) + static_cast<char>(length >> 8) +
                    static_cast<char>(length & 0xFF);
        segments += std::string(length - 2, static_cast<char>('a' + i));
    }
    const std::string padded = jpeg.substr(0, 2) + segments + jpeg.substr(2);
    WriteFileBytes(Path("padded.jpg"), padded);

    const Decoded file = FromFile(Path("padded.jpg"), ImageFormat::Jpeg);
    ASSERT_TRUE(file.ok) << file.error;
    // A skip that lands off a marker costs a warning about stray bytes.
    EXPECT_EQ(file.notices, std::vector<std::string>{});
    EXPECT_TRUE(file.pixels == FromMemory(jpeg, ImageFormat::Jpeg).pixels);
}

// Writes of every size through the file's buffer (tiny, around its size,
// far above it), over several writeback requests: the file holds exactly
// the bytes in order, and nothing else is left beside it.
TEST_F(ToolTest, AtomicFileHoldsEveryByteWrittenInOrder) {
    std::string expected;
    image_io::AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.Create(Path("big.bin"), error)) << error;
    const size_t sizes[] = {
        1, 7, (size_t{1} << 20) - 3, 5, size_t{1} << 20, (size_t{3} << 20) + 1, 12345};
    uint32_t value = 1;
    while (expected.size() < (size_t{20} << 20)) {
        for (size_t size : sizes) {
            std::string piece(size, '\0');
            for (char& byte : piece)
                byte = static_cast<char>((value = value * 1103515245u + 12345u) >> 24);
            ASSERT_TRUE(file.sink().Write(piece.data(), piece.size()));
            expected += piece;
        }
    }
    ASSERT_TRUE(file.Commit(error)) << error;
    EXPECT_TRUE(ReadFileBytes(Path("big.bin")) == expected);
    EXPECT_EQ(Files(), std::vector<std::string>{"big.bin"});
}

// Replacing a file keeps its permission bits, set-id and sticky bits
// included, whether the new file is made unnamed or under a temporary name;
// and a symbolic link as the target is kept: the file it points to is the
// one replaced.
TEST_F(ToolTest, AtomicFileKeepsModeAndLinks) {
    for (const bool unnamed : {true, false}) {
        image_io::SetUnnamedTemporaries(unnamed);
        for (const mode_t mode : {0640u, 0444u, 04755u, 02755u, 06750u, 01644u}) {
            SCOPED_TRACE(std::to_string(mode) + (unnamed ? " unnamed" : " named"));
            WriteFileBytes(Path("real.bin"), "old");
            ASSERT_EQ(chmod(Path("real.bin").c_str(), mode), 0);
            ASSERT_EQ(symlink("real.bin", Path("link.bin").c_str()), 0);
            std::string error;
            ASSERT_TRUE(image_io::WriteFileAtomically(Path("link.bin"), "new", 3, error)) << error;

            struct stat info;
            ASSERT_EQ(lstat(Path("link.bin").c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode));
            EXPECT_EQ(ReadFileBytes(Path("real.bin")), "new");
            ASSERT_EQ(stat(Path("real.bin").c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, mode);
            EXPECT_EQ(Files(), (std::vector<std::string>{"link.bin", "real.bin"}));
            ASSERT_EQ(unlink(Path("link.bin").c_str()), 0);
        }
    }
    image_io::SetUnnamedTemporaries(true);
}

}  // namespace
