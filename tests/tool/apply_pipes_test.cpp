// apply in pipes and batches: standard input and output, --format,
// --skip-existing, --json, and the inputs and directories a batch meets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "format_registry.h"
#include "image_files.h"
#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

using image_io::ImageFormat;

namespace {

// stdin to stdout gives the very bytes file to file gives, for every
// writer; and standard output then holds the image only.
TEST_F(ToolTest, StandardInputToStandardOutputEqualsFileToFile) {
    SaveImage(MakeImage(13, 7, PixelLayout::Rgba, 4), ImageFormat::Png, Path("in.png"));
    for (const char* format : {"png", "jpeg", "bmp", "tiff", "webp", "ppm", "pam"}) {
        SCOPED_TRACE(format);
        const ToolResult file = RunTool({"apply", "-b", "7", "-c", "20", "--format", format,
                                         Path("in.png"), "-o", Path("out.img")});
        ASSERT_EQ(file.exitCode, 0) << file.err;
        const ToolResult pipe = RunToolWithInput(
            {"apply", "-b", "7", "-c", "20", "--format", format, "-", "-o", "-"}, Path("in.png"));
        ASSERT_EQ(pipe.exitCode, 0) << pipe.err;
        EXPECT_TRUE(pipe.out == ReadFileBytes(Path("out.img")));
    }
}

TEST_F(ToolTest, StandardStreamsNeedTheirCounterparts) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"apply", Path("in.png"), "-o", "-"}, "-o - (standard output) needs --format"},
        {{"apply", "-", "--out-dir", Path("out")}, "- (standard input) needs --output"},
        {{"apply", "--json", "--format", "png", Path("in.png"), "-o", "-"},
         "--json and -o - would both write to standard output"},
    };
    for (const auto& c : cases) {
        const ToolResult result = RunTool(c.args);
        EXPECT_EQ(result.exitCode, 2) << c.error;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// BMP to PNG in bulk, into a directory whose parents do not exist yet.
TEST_F(ToolTest, FormatConvertsEveryOutputOfABatch) {
    SaveImage(MakeImage(5, 4, PixelLayout::Rgb, 1), ImageFormat::Bmp, Path("a.bmp"));
    SaveImage(MakeImage(4, 5, PixelLayout::Grey, 2), ImageFormat::Bmp, Path("b.bmp"));
    const ToolResult result = RunTool({"apply", "-b", "3", "--format", "png", "--out-dir",
                                       Path("new/deeper"), Path("a.bmp"), Path("b.bmp")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "wrote " + Path("new/deeper/a.png") + "\nwrote " + Path("new/deeper/b.png") + "\n");
    for (const char* name : {"a", "b"}) {
        const std::string out = Path(std::string("new/deeper/") + name + ".png");
        EXPECT_EQ(
            image_io::DetectFormat(reinterpret_cast<const uint8_t*>(ReadFileBytes(out).data()), 8),
            ImageFormat::Png);
        EXPECT_TRUE(Pixels(LoadImage(out)) ==
                    Pixels(Expected(LoadImage(Path(std::string(name) + ".bmp")), 3, 0)));
    }
}

TEST_F(ToolTest, SkipExistingLeavesExistingOutputsAlone) {
    SaveImage(MakeImage(5, 4, PixelLayout::Rgb, 1), ImageFormat::Png, Path("a.png"));
    SaveImage(MakeImage(5, 4, PixelLayout::Rgb, 2), ImageFormat::Png, Path("b.png"));
    ASSERT_EQ(mkdir(Path("out").c_str(), 0777), 0);
    WriteFileBytes(Path("out/a.png"), "already here");
    const ToolResult result = RunTool({"apply", "-b", "3", "--skip-existing", "--out-dir",
                                       Path("out"), Path("a.png"), Path("b.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "skipped " + Path("out/a.png") + " (it exists)\nwrote " + Path("out/b.png") + "\n");
    EXPECT_EQ(ReadFileBytes(Path("out/a.png")), "already here");
    EXPECT_TRUE(Pixels(LoadImage(Path("out/b.png"))) ==
                Pixels(Expected(LoadImage(Path("b.png")), 3, 0)));
}

// One line per image in input order; everything but the time is known.
TEST_F(ToolTest, JsonGivesOneObjectPerImage) {
    SaveImage(MakeImage(6, 4, PixelLayout::Rgba, 1), ImageFormat::Png, Path("a.png"));
    WriteFileBytes(Path("b.png"), "\x76\x2f\x31\x01 not a picture we read");
    const ToolResult result =
        RunTool({"apply", "--json", "--out-dir", Path("out"), Path("a.png"), Path("b.png")});
    EXPECT_EQ(result.exitCode, 1);
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(result.out.substr(start, end - start));
    ASSERT_EQ(lines.size(), 2u) << result.out;
    const std::string a = Path("a.png"), b = Path("b.png");
    const std::string expected[] = {
        "{\"input\":\"" + a + "\",\"output\":\"" + Path("out/a.png") +
            "\",\"status\":\"written\",\"error\":null,\"notices\":[],\"width\":6,\"height\":4,"
            "\"seconds\":",
        "{\"input\":\"" + b + "\",\"output\":\"" + Path("out/b.png") +
            "\",\"status\":\"failed\",\"error\":\"" + b +
            ": unsupported image format: found an OpenEXR image (" + image_io::ListedFormats() +
            " are supported)\",\"notices\":[],\"width\":null,\"height\":null,\"seconds\":",
    };
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i].substr(0, expected[i].size()), expected[i]);
        const std::string seconds = lines[i].substr(expected[i].size());
        EXPECT_TRUE(seconds.size() > 1 && seconds.back() == '}' && std::stod(seconds) >= 0)
            << seconds;
    }
}

// Several images at once change nothing but the time: the same files, the
// same lines in input order (errors included).
TEST_F(ToolTest, JobsGiveWhatOneAtATimeGives) {
    std::vector<std::string> inputs;
    const ImageFormat formats[] = {ImageFormat::Png,  ImageFormat::Jpeg, ImageFormat::Bmp,
                                   ImageFormat::Tiff, ImageFormat::WebP, ImageFormat::Pnm};
    for (uint32_t i = 0; i < 12; ++i) {
        const ImageFormat format = formats[i % 6];
        inputs.push_back(Path("in" + std::to_string(i) + "." + image_io::ExtensionFor(format)));
        SaveImage(MakeImage(20 + i, 9 + i, i % 2 ? PixelLayout::Rgba : PixelLayout::Rgb, i), format,
                  inputs.back());
    }
    WriteFileBytes(inputs[5], "not an image");
    auto run = [&](const char* jobs, const std::string& directory) {
        std::vector<std::string> args = {"apply", "-b",     "5",         "-c",
                                         "30",    "--jobs", jobs,        "--format",
                                         "png",   "--json", "--out-dir", Path(directory)};
        args.insert(args.end(), inputs.begin(), inputs.end());
        ToolResult result = RunTool(args);
        // Times differ; the directory names are the only other difference.
        std::string lines;
        for (size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos;
             start = end + 1) {
            std::string line = result.out.substr(start, end - start);
            lines += line.substr(0, line.find(",\"seconds\":")) + "\n";
        }
        for (size_t at; (at = lines.find(directory + "/")) != std::string::npos;)
            lines.replace(at, directory.size(), "DIR");
        result.out = lines;
        return result;
    };
    const ToolResult one = run("1", "one"), four = run("4", "four");
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(four.exitCode, 1);
    EXPECT_EQ(four.out, one.out);
    EXPECT_NE(one.out.find("\"status\":\"failed\""), std::string::npos) << one.out;
    for (uint32_t i = 0; i < 12; ++i) {
        if (i == 5) continue;
        const std::string name = "in" + std::to_string(i) + ".png";
        EXPECT_TRUE(ReadFileBytes(Path("four/" + name)) == ReadFileBytes(Path("one/" + name)))
            << name;
    }
}

// A signal that ends a batch on several threads still prints the line of
// every file already written, also of one that waits for a slower image
// before it to be reported.
TEST_F(ToolTest, SignalEndingABatchLeavesNoWrittenFileUnreported) {
    SaveImage(MakeImage(6000, 4000, PixelLayout::Rgb, 1), ImageFormat::Bmp, Path("slow.bmp"));
    SaveImage(MakeImage(2, 2, PixelLayout::Rgb, 2), ImageFormat::Bmp, Path("quick.bmp"));
    std::vector<std::string> args = {
        FILTERHOST_PATH, "apply", "--jobs",    "2",         "--png-level",    "9",
        "--format",      "png",   "--out-dir", Path("out"), Path("slow.bmp"), Path("quick.bmp")};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const std::string outPath = Path("stdout.txt");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_RDWR);
        if (out < 0 || null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(null, 2) < 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Once the quick image is written (and a moment later, held for its
    // turn), end the batch while the slow one is still being encoded.
    for (int wait = 0; wait < 1000 && !FileExists(Path("out/quick.png")); ++wait) usleep(10000);
    usleep(100000);
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the batch ended before the signal: " << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    const std::string out = ReadFileBytes(outPath);
    EXPECT_NE(out.find("wrote " + Path("out/quick.png") + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("slow.png"), std::string::npos) << out;
}

TEST_F(ToolTest, DirectoryAsInputIsNamed) {
    ASSERT_EQ(mkdir(Path("photos").c_str(), 0777), 0);
    const ToolResult result = RunTool({"apply", Path("photos"), "--out-dir", Path("out")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "error: " + Path("photos") +
                              ": is a directory, not an image (give the images in it, e.g. " +
                              Path("photos/*.png") + ")\n");
}

}  // namespace
