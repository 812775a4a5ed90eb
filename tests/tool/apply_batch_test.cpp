// Several inputs with --out-dir: one bad file does not stop the others.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

using image_io::ImageFormat;

namespace {

TEST_F(ToolTest, BatchWithOneCorruptFileWritesTheRestAndFails) {
    SaveImage(MakeImage(6, 4, PixelLayout::Rgb, 1), ImageFormat::Png, Path("a.png"));
    WriteFileBytes(Path("b.png"), "\x89PNG\r\n\x1a\n but then nothing sensible");
    SaveImage(MakeImage(5, 5, PixelLayout::Rgba, 2), ImageFormat::Bmp, Path("c.bmp"));

    const ToolResult result = RunTool({"apply", "-b", "5", "--out-dir", Path("out"), Path("a.png"), Path("b.png"),
                                       Path("c.bmp")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "wrote " + Path("out/a.png") + "\nwrote " + Path("out/c.bmp") + "\n");
    // Not a terminal: plain progress lines, the error, and the summary.
    EXPECT_NE(result.err.find("[2/3] " + Path("b.png") + "\nerror: " + Path("b.png") + ": PNG: "), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("filterhost: 2 of 3 images written to " + Path("out") + ", 1 failed\n"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(Pixels(LoadImage(Path("out/c.bmp"))) == Pixels(Expected(LoadImage(Path("c.bmp")), 5, 0)));
    EXPECT_FALSE(FileExists(Path("out/b.png")));
}

TEST_F(ToolTest, BatchRefusesToWriteTwoInputsToOneName) {
    ASSERT_EQ(mkdir(Path("x").c_str(), 0777), 0);
    SaveImage(MakeImage(3, 3, PixelLayout::Rgb, 1), ImageFormat::Png, Path("a.png"));
    SaveImage(MakeImage(3, 3, PixelLayout::Rgb, 2), ImageFormat::Png, Path("x/a.png"));
    const ToolResult result = RunTool({"apply", "-d", Path("out"), Path("a.png"), Path("x/a.png")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("error: " + Path("out/a.png") + ": would overwrite the result of an earlier input"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(Pixels(LoadImage(Path("out/a.png"))) == Pixels(LoadImage(Path("a.png"))));
}

// A rerun with --skip-existing keeps what is there and does the rest.
TEST_F(ToolTest, BatchSkipsExistingOutputsAndCountsThemDone) {
    SaveImage(MakeImage(4, 3, PixelLayout::Rgb, 1), ImageFormat::Png, Path("a.png"));
    SaveImage(MakeImage(3, 4, PixelLayout::Rgb, 2), ImageFormat::Bmp, Path("b.bmp"));
    ASSERT_EQ(mkdir(Path("out").c_str(), 0777), 0);
    WriteFileBytes(Path("out/a.png"), "finished earlier");

    const ToolResult result =
        RunTool({"apply", "-b", "5", "--skip-existing", "-d", Path("out"), Path("a.png"), Path("b.bmp")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "skipped " + Path("out/a.png") + "\nwrote " + Path("out/b.bmp") + "\n");
    EXPECT_NE(result.err.find("1 of 2 images written to " + Path("out") + ", 1 skipped (already there), 0 failed"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(ReadFileBytes(Path("out/a.png")), "finished earlier");
    EXPECT_TRUE(Pixels(LoadImage(Path("out/b.bmp"))) == Pixels(Expected(LoadImage(Path("b.bmp")), 5, 0)));

    // Without the option the output is made again.
    EXPECT_EQ(RunTool({"apply", "-b", "5", "-d", Path("out"), Path("a.png")}).exitCode, 0);
    EXPECT_TRUE(Pixels(LoadImage(Path("out/a.png"))) == Pixels(Expected(LoadImage(Path("a.png")), 5, 0)));
}

}  // namespace
