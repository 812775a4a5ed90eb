// Several inputs with --out-dir: one bad file does not stop the others.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

using image_io::ImageFormat;

namespace {

// Each test runs the tool once on several inputs with an output directory, then checks the exit
// code, the messages and the files left behind. One failed input is enough for exit code 1, yet
// the other results must still be there and correct.
TEST_F(ToolTest, BatchWithOneCorruptFileWritesTheRestAndFails) {
    SaveImage(MakeImage(6, 4, PixelLayout::Rgb, 1), ImageFormat::Png, Path("a.png"));
    // A valid PNG signature with no chunk after it, so the error expected below carries the PNG
    // reader's prefix.
    WriteFileBytes(Path("b.png"), "\x89PNG\r\n\x1a\n but then nothing sensible");
    SaveImage(MakeImage(5, 5, PixelLayout::Rgba, 2), ImageFormat::Bmp, Path("c.bmp"));

    const ToolResult result = RunTool({"apply", "-b", "5", "--out-dir", Path("out"), Path("a.png"),
                                       Path("b.png"), Path("c.bmp")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "wrote " + Path("out/a.png") + "\nwrote " + Path("out/c.bmp") + "\n");
    // Not a terminal: plain progress lines, the error, and the summary.
    EXPECT_NE(result.err.find("[2/3] " + Path("b.png") + "\nerror: " + Path("b.png") + ": PNG: "),
              std::string::npos)
        << result.err;
    EXPECT_NE(
        result.err.find("filterhost: 2 of 3 images written to " + Path("out") + ", 1 failed\n"),
        std::string::npos)
        << result.err;
    // The input after the corrupt one was processed too, with brightness 5 and contrast 0.
    EXPECT_TRUE(Pixels(LoadImage(Path("out/c.bmp"))) ==
                Pixels(Expected(LoadImage(Path("c.bmp")), 5, 0)));
    EXPECT_FALSE(FileExists(Path("out/b.png")));
}

TEST_F(ToolTest, BatchRefusesToWriteTwoInputsToOneName) {
    // Outputs take only the input's file name, so a.png and x/a.png both map to out/a.png.
    ASSERT_EQ(mkdir(Path("x").c_str(), 0777), 0);
    SaveImage(MakeImage(3, 3, PixelLayout::Rgb, 1), ImageFormat::Png, Path("a.png"));
    SaveImage(MakeImage(3, 3, PixelLayout::Rgb, 2), ImageFormat::Png, Path("x/a.png"));
    const ToolResult result = RunTool({"apply", "-d", Path("out"), Path("a.png"), Path("x/a.png")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("error: " + Path("out/a.png") +
                              ": would overwrite the result of an earlier input"),
              std::string::npos)
        << result.err;
    // No values were given, so the first input passes through unchanged; the second has another
    // seed, and its pixels would show here.
    EXPECT_TRUE(Pixels(LoadImage(Path("out/a.png"))) == Pixels(LoadImage(Path("a.png"))));
}

}  // namespace
