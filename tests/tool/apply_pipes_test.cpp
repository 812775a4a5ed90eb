// apply in pipes and batches: standard input and output, --format,
// --skip-existing, --json, and the inputs and directories a batch meets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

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

// Waits until a file named `name` appears in the directory `watch`
// watches (made complete: linked or renamed in).
bool AwaitFile(int watch, const std::string& name) {
    alignas(struct inotify_event) char events[4096];
    for (;;) {
        struct pollfd ready = {watch, POLLIN, 0};
        if (poll(&ready, 1, 120000) <= 0) return false;  // a guard against a hang only
        const ssize_t got = read(watch, events, sizeof events);
        if (got <= 0) return false;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
            if (event->len > 0 && name == event->name) return true;
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
}

// A signal that ends a batch on several threads still prints the line of
// every file already written, also of one that waits for a slower image
// before it to be reported, and leaves no temporary file. The slow image
// never ends: its output is a FIFO nobody reads. The signal comes the
// moment the quick image's file appears, with no pause to let its line be
// held: the tool holds the signal off from the file's commit to its line.
TEST_F(ToolTest, SignalEndingABatchLeavesNoWrittenFileUnreported) {
    SaveImage(MakeImage(3, 2, PixelLayout::Rgb, 1), ImageFormat::Bmp, Path("slow.bmp"));
    SaveImage(MakeImage(2, 2, PixelLayout::Rgb, 2), ImageFormat::Bmp, Path("quick.bmp"));
    ASSERT_EQ(mkdir(Path("out").c_str(), 0777), 0);
    ASSERT_EQ(mkfifo(Path("out/slow.png").c_str(), 0666), 0);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, Path("out").c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const int outFd = open(Path("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(outFd, 0);
    const pid_t child = StartTool({"apply", "--jobs", "2", "--format", "png", "--out-dir",
                                   Path("out"), Path("slow.bmp"), Path("quick.bmp")},
                                  outFd);
    close(outFd);
    ASSERT_GT(child, 0);
    const bool appeared = AwaitFile(watch, "quick.png");
    close(watch);
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(appeared) << "quick.png never appeared";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the batch ended before the signal: " << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    const std::string out = ReadFileBytes(Path("stdout.txt"));
    EXPECT_EQ(out, "wrote " + Path("out/quick.png") + "\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path("out")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"quick.png", "slow.png"}));
    struct stat info;
    ASSERT_EQ(lstat(Path("out/slow.png").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A signal that comes between an output's commit and its line waits for
// the line. Standard output is a full pipe, so the line cannot go out while
// the test holds it back. Once the file appears the tool is stopped, sent
// the signal, given room in the pipe and continued: the signal is handled
// before anything else the tool does, so its line gets out only if the
// tool held the signal off.
TEST_F(ToolTest, SignalAfterAFileIsWrittenWaitsForItsLine) {
    SaveImage(MakeImage(3, 2, PixelLayout::Rgb, 1), ImageFormat::Bmp, Path("in.bmp"));
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(pipeFds[1], F_SETFL, O_NONBLOCK), 0);
    const std::string filler(4096, 'f');
    while (write(pipeFds[1], filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(fcntl(pipeFds[1], F_SETFL, 0), 0);
    ASSERT_EQ(fcntl(pipeFds[0], F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(mkdir(Path("out").c_str(), 0777), 0);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, Path("out").c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const pid_t child = StartTool({"apply", "--out-dir", Path("out"), Path("in.bmp")}, pipeFds[1]);
    ASSERT_GT(child, 0);
    close(pipeFds[1]);
    const bool appeared = AwaitFile(watch, "in.bmp");
    close(watch);
    int status = 0;
    kill(child, SIGSTOP);
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    kill(child, SIGINT);
    std::string out;
    char chunk[4096];
    auto drain = [&] {
        for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;)
            out.append(chunk, static_cast<size_t>(n));
    };
    drain();
    const size_t filled = out.size();
    ASSERT_EQ(fcntl(pipeFds[0], F_SETFL, 0), 0);
    kill(child, SIGCONT);
    drain();
    close(pipeFds[0]);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(appeared);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(out.substr(filled), "wrote " + Path("out/in.bmp") + "\n");
}

// A reader that goes away (| head -1) is reported in one line; the batch
// starts no further image and leaves no temporary file.
TEST_F(ToolTest, ReaderGoingAwayStopsTheBatchWithOneLine) {
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        std::vector<std::string> args = {"apply", "--jobs", jobs, "--out-dir", Path("out") + jobs};
        for (int i = 0; i < 6; ++i) {
            const std::string input = Path("in" + std::to_string(i) + ".bmp");
            SaveImage(MakeImage(9, 7, PixelLayout::Rgb, static_cast<uint32_t>(i)), ImageFormat::Bmp,
                      input);
            args.push_back(input);
        }
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        close(pipeFds[0]);  // gone before the first line
        const std::string errPath = Path("err.txt");
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(errFd, 0);
        const pid_t child = StartTool(args, pipeFds[1], errFd);
        ASSERT_GT(child, 0);
        close(errFd);
        close(pipeFds[1]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string err = ReadFileBytes(errPath);
        EXPECT_NE(err.find("error: standard output: cannot write: Broken pipe; no further images "
                           "are started\n"),
                  std::string::npos)
            << err;
        // Images already under way are finished; none is started after.
        std::vector<std::string> written;
        for (const auto& entry : std::filesystem::directory_iterator(Path("out") + jobs))
            written.push_back(entry.path().filename().string());
        for (const std::string& name : written)
            EXPECT_EQ(name.size(), 7u) << "not an output: " << name;
        if (std::string(jobs) == "1") {
            EXPECT_EQ(written, std::vector<std::string>{"in0.bmp"});
            EXPECT_NE(
                err.find(" 1 of 6 images written to " + Path("out1") + ", 0 failed, 5 not done\n"),
                std::string::npos)
                << err;
        }
    }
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
