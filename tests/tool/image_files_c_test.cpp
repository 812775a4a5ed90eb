// The C image-files library against the tool: an image loaded through it,
// processed in place by the module through the C host library and saved
// through it, is byte for byte what `filterhost apply` writes for the same
// file; its failures are statuses with one-line messages naming the file;
// its output names are those of `filterhost apply --out-dir`.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "image_filter_files.h"
#include "image_filter_host.h"
#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

using image_io::Image;
using image_io::ImageFormat;

namespace {

// Lets a unique_ptr own the C handle, so a fatal assertion that leaves a test early still frees
// the image.
struct ImageFree {
    void operator()(image_filter_image* image) const { image_filter_image_free(image); }
};
using ImageHandle = std::unique_ptr<image_filter_image, ImageFree>;

// Checks with EXPECT, not ASSERT, because a fatal assertion can't be used in a function that
// returns a value. After a failed load the handle is empty, so a caller that needs the image has
// to test it.
ImageHandle Load(const std::string& path) {
    image_filter_image* image = nullptr;
    char error[512];
    EXPECT_EQ(image_filter_image_load(path.c_str(), 0, 0, &image, error, sizeof error),
              IMAGE_FILTER_FILES_OK)
        << error;
    return ImageHandle(image);
}

// What a batch worker does with one image.
void Filter(image_filter_image* image, int32_t brightness, int32_t contrast) {
    // The fatal assertions here leave this function only: the calling test runs on, with the image
    // unfiltered.
    image_filter_module* module = nullptr;
    char error[512];
    ASSERT_EQ(image_filter_module_open(BC_MODULE_PATH, &module, error, sizeof error),
              IMAGE_FILTER_OK)
        << error;
    image_filter_instance* instance = nullptr;
    ASSERT_EQ(image_filter_instance_create(module, &instance), IMAGE_FILTER_OK);
    // The module handle is closed before the instance is used, so everything below also checks
    // that an instance works without it.
    image_filter_module_close(module);
    // For 7 and -40 this gives "KOVR BRIGHTNESS7 CONTRAST-40;", each number directly after its
    // name.
    const std::string record = "KOVR BRIGHTNESS" + std::to_string(brightness) + " CONTRAST" +
                               std::to_string(contrast) + ";";
    EXPECT_EQ(image_filter_instance_set_settings(instance, record.c_str(), nullptr),
              IMAGE_FILTER_OK);
    const auto width = static_cast<int32_t>(image_filter_image_width(image));
    const auto height = static_cast<int32_t>(image_filter_image_height(image));
    uint8_t* rows = image_filter_image_rows(image);
    const size_t stride = image_filter_image_stride(image);
    // The image's rows must already have the stride the filter expects for this width; that is
    // what lets them be processed without a copy.
    EXPECT_EQ(stride, image_filter_row_stride(width));
    // Source and destination are the same rows with the same stride, so the result replaces the
    // loaded pixels and the later save writes it.
    EXPECT_EQ(
        image_filter_instance_process_strided(instance, width, height, rows, stride, rows, stride),
        IMAGE_FILTER_OK)
        << image_filter_instance_error(instance);
    image_filter_instance_destroy(instance);
}

// One way from an input file to an output format. `input` and `output` are names inside the test's
// directory; when `format` is set, `output` is not read and may be null.
struct SameAsTool {
    const char* name;
    PixelLayout layout;
    ImageFormat inputFormat;
    const char* input;
    const char* output;  // its extension picks the format, unless `format` is given
    const char* format;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const SameAsTool& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the ToolTest fixture through WithParamInterface, since TestWithParam would
// bring in a second ::testing::Test base.
class ImageFilesSameAsTool : public ToolTest, public ::testing::WithParamInterface<SameAsTool> {};

TEST_P(ImageFilesSameAsTool, SavedFileEqualsFilterhostApply) {
    const SameAsTool& c = GetParam();
    Image source = MakeImage(37, 11, c.layout, 3);  // 111-byte rows: padded in the filter's layout
    // The profile's colour space has to suit the picture: "GRAY" for the grey layouts, "RGB "
    // (four characters, with the space) for the others. The comparison relies on PixelLayout
    // listing the grey layouts first.
    source.metadata.iccProfile =
        TestIccProfile(c.layout <= PixelLayout::GreyAlpha ? "GRAY" : "RGB ");
    source.metadata.exif = MinimalExif();
    SaveImage(source, c.inputFormat, Path(c.input));

    // The 7 and -40 here must stay the same as those given to Filter below, or the two files
    // differ for a reason that has nothing to do with the library.
    std::vector<std::string> arguments = {"apply", "-b",          "7",  "-c",
                                          "-40",   Path(c.input), "-o", Path("tool")};
    if (c.format) arguments.insert(arguments.end(), {"--format", c.format});
    const ToolResult tool = RunTool(arguments);
    ASSERT_EQ(tool.exitCode, 0) << tool.err;

    ImageHandle image = Load(Path(c.input));
    ASSERT_TRUE(image);
    EXPECT_EQ(image_filter_image_width(image.get()), 37u);
    EXPECT_EQ(image_filter_image_height(image.get()), 11u);
    EXPECT_EQ(image_filter_image_has_alpha(image.get()),
              c.layout == PixelLayout::Rgba || c.layout == PixelLayout::GreyAlpha ? 1 : 0);
    Filter(image.get(), 7, -40);
    // "saved" has no extension, just as "tool" has none, so the format can come only from the
    // `format` argument.
    const std::string saved = Path(c.format ? "saved" : c.output);
    ASSERT_EQ(image_filter_image_save(image.get(), saved.c_str(), c.format, nullptr),
              IMAGE_FILTER_FILES_OK)
        << image_filter_image_error(image.get());
    EXPECT_STREQ(image_filter_image_error(image.get()), "");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary files.
    EXPECT_TRUE(ReadFileBytes(saved) == ReadFileBytes(Path("tool")));
    // Nothing beside the two inputs and outputs: no temporary file left.
    EXPECT_EQ(Files().size(), 3u);
}

// "tool" has no extension the tool knows, so these give --format; the
// others name the output as the library is asked to.
INSTANTIATE_TEST_SUITE_P(
    Formats, ImageFilesSameAsTool,
    ::testing::Values(
        SameAsTool{"png_rgba", PixelLayout::Rgba, ImageFormat::Png, "in.png", nullptr, "png"},
        SameAsTool{"png_grey", PixelLayout::Grey, ImageFormat::Png, "in.png", nullptr, "png"},
        SameAsTool{"jpeg_keeps_its_quality", PixelLayout::Rgb, ImageFormat::Jpeg, "in.jpg", nullptr,
                   "jpeg"},
        SameAsTool{"bmp_to_tiff", PixelLayout::Rgb, ImageFormat::Bmp, "in.bmp", nullptr, "tiff"},
        SameAsTool{"webp_alpha", PixelLayout::Rgba, ImageFormat::WebP, "in.webp", nullptr, "webp"},
        SameAsTool{"alpha_as_pam", PixelLayout::Rgba, ImageFormat::Png, "in.png", nullptr, "pam"},
        SameAsTool{"alpha_dropped_for_ppm", PixelLayout::Rgba, ImageFormat::Png, "in.png", nullptr,
                   "ppm"}),
    [](const ::testing::TestParamInfo<SameAsTool>& param) {
        // The name becomes part of the test's name, so it must be unique in the list and made of
        // letters, digits and underscores.
        return std::string(param.param.name);
    });

// The format from the name, as -o without --format: .pam keeps alpha,
// .ppm drops it with a notice naming the output.
TEST_F(ToolTest, ImageFilesFormatFromTheExtension) {
    // The source has alpha, so that there is something for .ppm to drop. The upper-case .TIF
    // checks that the extension's case does not matter.
    SaveImage(MakeImage(5, 4, PixelLayout::Rgba, 9), ImageFormat::Png, Path("in.png"));
    for (const char* name : {"out.pam", "out.ppm", "out.TIF"}) {
        ASSERT_EQ(
            RunTool({"apply", Path("in.png"), "-o", Path(std::string("tool_") + name)}).exitCode,
            0);
        // Loaded afresh for each name, so a notice from one save cannot be counted for the next.
        ImageHandle image = Load(Path("in.png"));
        ASSERT_EQ(image_filter_image_save(image.get(), Path(name).c_str(), nullptr, nullptr),
                  IMAGE_FILTER_FILES_OK)
            << image_filter_image_error(image.get());
        EXPECT_TRUE(ReadFileBytes(Path(name)) == ReadFileBytes(Path(std::string("tool_") + name)))
            << name;
        const size_t notices = image_filter_image_notice_count(image.get());
        if (std::string(name) == "out.ppm") {
            ASSERT_EQ(notices, 1u);
            // rfind with position 0 can match only at the start, so a result of 0 means that the
            // notice begins with the output's path.
            EXPECT_EQ(
                std::string(image_filter_image_notice(image.get(), 0)).rfind(Path(name) + ": ", 0),
                0u);
        } else {
            EXPECT_EQ(notices, 0u) << name;
        }
        // The index one past the last notice gives null, whether there are none or one.
        EXPECT_EQ(image_filter_image_notice(image.get(), notices), nullptr);
    }
}

TEST_F(ToolTest, ImageFilesLoadFailuresNameTheFile) {
    // This has a real PNG signature, so it gets as far as the PNG decoder and fails there. The
    // next file has none and is refused as unsupported in spite of its name: the content decides,
    // not the extension.
    WriteFileBytes(Path("corrupt.png"), "\x89PNG\r\n\x1a\n but then nothing sensible");
    WriteFileBytes(Path("text.png"), "hello");
    // 20 x 20 is 400 pixels: a limit of 399 refuses the file in the table, and a limit of 400
    // loads it further down.
    SaveImage(MakeImage(20, 20, PixelLayout::Rgb, 1), ImageFormat::Png, Path("big.png"));
    struct Case {
        std::string path;
        uint64_t maxPixels;
        const char* what;
    };
    for (const Case& c :
         {Case{Path("missing.png"), 0, ": "}, Case{Path("corrupt.png"), 0, ": PNG: "},
          Case{Path("text.png"), 0, ": unsupported image format"},
          Case{Path("big.png"), 399, ": PNG: "}, Case{directory_, 0, ": is a directory"}}) {
        // Starts as a non-null pointer that is never followed, so the null check below proves that
        // a failed load sets it.
        image_filter_image* image = reinterpret_cast<image_filter_image*>(&directory_);
        char error[512];
        EXPECT_EQ(
            image_filter_image_load(c.path.c_str(), c.maxPixels, 0, &image, error, sizeof error),
            IMAGE_FILTER_FILES_ERROR_READ)
            << c.path;
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(std::string(error).rfind(c.path + c.what, 0), 0u) << error;
        EXPECT_EQ(std::string(error).find('\n'), std::string::npos) << error;
    }
    // At the limit it loads; a short buffer gets as much as fits, terminated.
    image_filter_image* image = nullptr;
    // A null error buffer of size 0 is accepted: the caller may do without the message.
    EXPECT_EQ(image_filter_image_load(Path("big.png").c_str(), 400, 0, &image, nullptr, 0),
              IMAGE_FILTER_FILES_OK);
    image_filter_image_free(image);
    // Filled with x so that a missing terminator would show. Told that it has 4 bytes, the library
    // may write three characters of the path and the terminator.
    char shortBuffer[8] = "xxxxxxx";
    EXPECT_EQ(image_filter_image_load(Path("missing.png").c_str(), 0, 0, &image, shortBuffer, 4),
              IMAGE_FILTER_FILES_ERROR_READ);
    EXPECT_EQ(std::string(shortBuffer), Path("missing.png").substr(0, 3));
    EXPECT_EQ(image_filter_image_load(nullptr, 0, 0, &image, nullptr, 0),
              IMAGE_FILTER_FILES_ERROR_ARGUMENT);
    EXPECT_EQ(image_filter_image_load(Path("big.png").c_str(), 0, 0, nullptr, nullptr, 0),
              IMAGE_FILTER_FILES_ERROR_ARGUMENT);
}

TEST_F(ToolTest, ImageFilesSaveFailuresLeaveTheTargetAsItWas) {
    SaveImage(MakeImage(4, 4, PixelLayout::Rgb, 1), ImageFormat::Png, Path("in.png"));
    WriteFileBytes(Path("old.png"), "the old file");
    ImageHandle image = Load(Path("in.png"));
    struct Case {
        std::string path;
        const char* format;
        const image_filter_save_options* options;
        image_filter_files_status status;
        std::string what;
    };
    image_filter_save_options badQuality;
    ASSERT_EQ(image_filter_save_options_init(&badQuality), IMAGE_FILTER_FILES_OK);
    // All other options keep their defaults, so the quality alone is at fault. It is refused even
    // though the target is a PNG.
    badQuality.jpeg_quality = 0;
    // An unknown format and an unknown extension are argument errors with different messages; a
    // directory that does not exist is a write error, and its message names the directory as well
    // as the file.
    for (const Case& c :
         {Case{Path("old.png"), "exr", nullptr, IMAGE_FILTER_FILES_ERROR_ARGUMENT, "not a format"},
          Case{Path("out.exr"), nullptr, nullptr, IMAGE_FILTER_FILES_ERROR_ARGUMENT, "cannot tell"},
          Case{Path("old.png"), nullptr, &badQuality, IMAGE_FILTER_FILES_ERROR_ARGUMENT, "quality"},
          Case{Path("no/such/dir.png"), nullptr, nullptr, IMAGE_FILTER_FILES_ERROR_WRITE,
               "cannot write into " + Path("no/such") + ": No such file or directory"}}) {
        EXPECT_EQ(image_filter_image_save(image.get(), c.path.c_str(), c.format, c.options),
                  c.status)
            << c.path;
        const std::string error = image_filter_image_error(image.get());
        EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.what), std::string::npos) << error;
    }
    EXPECT_EQ(ReadFileBytes(Path("old.png")), "the old file");
    // No out.exr, no new directory and no temporary file came from the failed saves.
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.png", "old.png"}));
    // A later success clears the message.
    EXPECT_EQ(image_filter_image_save(image.get(), Path("old.png").c_str(), nullptr, nullptr),
              IMAGE_FILTER_FILES_OK);
    EXPECT_STREQ(image_filter_image_error(image.get()), "");
    // Without an image there is nowhere to keep a message, so the status is all the caller gets.
    EXPECT_EQ(image_filter_image_save(nullptr, Path("x.png").c_str(), nullptr, nullptr),
              IMAGE_FILTER_FILES_ERROR_ARGUMENT);
    EXPECT_EQ(image_filter_image_save(image.get(), nullptr, nullptr, nullptr),
              IMAGE_FILTER_FILES_ERROR_ARGUMENT);
}

TEST(ImageFilesOutputPath, NamesOutputsAsApplyOutDir) {
    struct Case {
        const char* input;
        const char* outDir;
        const char* format;
        const char* expected;
    };
    // The input's directory is dropped and a trailing slash on the output directory is not
    // doubled. A given format sets the extension in lower case, with PGM becoming .ppm. A leading
    // dot does not start an extension, so .hidden gains .tif instead of being replaced.
    for (const Case& c :
         {Case{"photos/a.b.jpg", "out", nullptr, "out/a.b.jpg"},
          Case{"a.bmp", "out/", "png", "out/a.png"}, Case{"/x/a.JPG", "/o", "JPG", "/o/a.jpg"},
          Case{"x/.hidden", "o", "tif", "o/.hidden.tif"},
          Case{"noextension", "o", "webp", "o/noextension.webp"},
          Case{"a.png", "o", "pam", "o/a.pam"}, Case{"a.png", "o", "PGM", "o/a.ppm"}}) {
        char path[64];
        size_t length = 0;
        ASSERT_EQ(image_filter_output_path(c.input, c.outDir, c.format, path, sizeof path, &length),
                  IMAGE_FILTER_FILES_OK)
            << c.input;
        EXPECT_STREQ(path, c.expected);
        // The length leaves out the terminator: "out/a.png" counts as 9.
        EXPECT_EQ(length, std::string(c.expected).size());
    }
    // The size first, then the path; an unknown format is refused.
    size_t length = 0;
    EXPECT_EQ(image_filter_output_path("a.png", "out", nullptr, nullptr, 0, &length),
              IMAGE_FILTER_FILES_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 9u);
    // Room for the 9 characters but not for the terminator, so the call is still refused; 10 bytes
    // are needed.
    char exact[9];
    EXPECT_EQ(image_filter_output_path("a.png", "out", nullptr, exact, sizeof exact, &length),
              IMAGE_FILTER_FILES_ERROR_BUFFER_TOO_SMALL);
    // The format is checked before the buffer: with no buffer at all this is an argument error,
    // not "too small".
    EXPECT_EQ(image_filter_output_path("a.png", "out", "exr", nullptr, 0, &length),
              IMAGE_FILTER_FILES_ERROR_ARGUMENT);
    EXPECT_EQ(image_filter_output_path(nullptr, "out", nullptr, nullptr, 0, nullptr),
              IMAGE_FILTER_FILES_ERROR_ARGUMENT);
}

}  // namespace
