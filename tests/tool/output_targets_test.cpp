// Outputs that are not regular files, treated as cp treats them: a device or
// FIFO (or a link to one) is written into and stays what it was; a dangling
// link and a loop of links are refused and stay links. And --skip-existing
// counts every name that exists, links that lead nowhere included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

using image_io::ImageFormat;

namespace {

// Reads a FIFO while the tool writes it, until told to stop: opened for
// reading and writing, the FIFO never reports end of file, so the reader
// needs no guess of when the tool is done.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
        if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] { Read(); });
    }
    // Everything written so far; call once the writer is gone.
    std::string Finish() {
        if (write(stop_[1], "x", 1) != 1) ADD_FAILURE() << "cannot stop the FIFO reader";
        thread_.join();
        close(fd_);
        close(stop_[0]);
        close(stop_[1]);
        return bytes_;
    }

private:
    void Read() {
        for (;;) {
            struct pollfd ready[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(ready, 2, -1) < 0) continue;
            Drain();
            if (ready[1].revents != 0) return;
        }
    }
    void Drain() {
        char chunk[65536];
        for (ssize_t n; (n = read(fd_, chunk, sizeof chunk)) > 0;)
            bytes_.append(chunk, static_cast<size_t>(n));
    }
    int fd_;
    int stop_[2];
    std::string bytes_;
    std::thread thread_;
};

mode_t TypeOf(const std::string& path, bool followLinks) {
    struct stat info;
    const int got = followLinks ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
    return got == 0 ? info.st_mode & S_IFMT : 0;
}

struct Target {
    const char* kind;
    std::function<std::string(const std::string& scratch)> make;  // returns the output path
    mode_t type;        // of the node named, afterwards as before
    mode_t linksTo;     // of the node a link leads to (0: none, or not a link)
    const char* error;  // null: written
};

// A character device of our own: as root a null device made in the
// scratch directory (a fault that replaced it would not touch /dev/null),
// otherwise /dev/null itself (which an ordinary user cannot replace).
std::string Device(const std::string& scratch) {
    if (geteuid() != 0) return "/dev/null";
    const std::string path = scratch + "/null";
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? path : "/dev/null";
}

std::string Fifo(const std::string& scratch) {
    const std::string path = scratch + "/fifo.png";
    return mkfifo(path.c_str(), 0666) == 0 ? path : "";
}

std::string LinkTo(const std::string& scratch, const std::string& target) {
    const std::string path = scratch + "/link.png";
    return symlink(target.c_str(), path.c_str()) == 0 ? path : "";
}

TEST_F(ToolTest, OutputsThatAreNotRegularFilesAreTreatedAsCpTreatsThem) {
    SaveImage(MakeImage(40, 30, PixelLayout::Rgb, 1), ImageFormat::Bmp, Path("in.bmp"));
    ASSERT_EQ(RunTool({"apply", "-b", "5", Path("in.bmp"), "-o", Path("expected.png")}).exitCode,
              0);
    const std::string expected = ReadFileBytes(Path("expected.png"));
    const std::vector<Target> targets = {
        {"device", Device, S_IFCHR, 0, nullptr},
        {"FIFO", Fifo, S_IFIFO, 0, nullptr},
        {"link to a device", [](const std::string& s) { return LinkTo(s, Device(s)); }, S_IFLNK,
         S_IFCHR, nullptr},
        {"link to a FIFO", [](const std::string& s) { return LinkTo(s, Fifo(s)); }, S_IFLNK,
         S_IFIFO, nullptr},
        {"dangling link", [](const std::string& s) { return LinkTo(s, "missing.png"); }, S_IFLNK, 0,
         "not writing through dangling symlink"},
        {"loop of links",
         [](const std::string& s) {
             return symlink("link.png", (s + "/back.png").c_str()) == 0 ? LinkTo(s, "back.png")
                                                                        : "";
         },
         S_IFLNK, 0, "too many levels of symbolic links"},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.kind);
        const std::string scratch =
            Path(std::string("case-") + std::to_string(&target - &targets[0]));
        ASSERT_EQ(mkdir(scratch.c_str(), 0777), 0);
        const std::string output = target.make(scratch);
        ASSERT_FALSE(output.empty()) << "cannot make the target";
        const bool fifo = target.type == S_IFIFO || target.linksTo == S_IFIFO;
        std::unique_ptr<FifoReader> reader;
        if (fifo) reader = std::make_unique<FifoReader>(scratch + "/fifo.png");
        const ToolResult result =
            RunTool({"apply", "-b", "5", "--format", "png", Path("in.bmp"), "-o", output});
        const std::string read = reader ? reader->Finish() : "";
        if (target.error == nullptr) {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(result.out, "wrote " + output + "\n");
            if (fifo) {
                EXPECT_TRUE(read == expected) << read.size() << " bytes came through";
            }
        } else {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, "error: " + output + ": " + target.error + "\n");
        }
        EXPECT_EQ(TypeOf(output, false), target.type) << "the target was replaced";
        if (target.linksTo != 0) {
            EXPECT_EQ(TypeOf(output, true), target.linksTo);
        }
        // Nothing beside the target: no temporary file, no file made
        // through a link that leads nowhere.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(scratch))
            names.push_back(entry.path().filename().string());
        for (const std::string& name : names)
            EXPECT_TRUE(name == "null" || name == "fifo.png" || name == "link.png" ||
                        name == "back.png")
                << name;
    }
}

// Whatever exists under the output's name is left alone, a link that leads
// nowhere as much as a file.
TEST_F(ToolTest, SkipExistingLeavesEveryExistingNameAlone) {
    SaveImage(MakeImage(5, 4, PixelLayout::Rgb, 1), ImageFormat::Png, Path("in.png"));
    struct Existing {
        const char* kind;
        std::function<void(const std::string& output)> make;
        mode_t type;
    };
    const std::vector<Existing> existing = {
        {"file", [](const std::string& o) { WriteFileBytes(o, "already here"); }, S_IFREG},
        {"dangling link", [](const std::string& o) { ASSERT_EQ(symlink("gone", o.c_str()), 0); },
         S_IFLNK},
        {"link to a file",
         [](const std::string& o) {
             WriteFileBytes(o + ".real", "already here");
             ASSERT_EQ(symlink((o + ".real").c_str(), o.c_str()), 0);
         },
         S_IFLNK},
    };
    for (const Existing& e : existing) {
        SCOPED_TRACE(e.kind);
        const std::string out = Path(std::string("out-") + std::to_string(&e - &existing[0]));
        ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
        e.make(out + "/in.png");
        const ToolResult result =
            RunTool({"apply", "--skip-existing", "--out-dir", out, Path("in.png")});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "skipped " + out + "/in.png (it exists)\n");
        EXPECT_EQ(TypeOf(out + "/in.png", false), e.type);
        if (e.type == S_IFREG) {
            EXPECT_EQ(ReadFileBytes(out + "/in.png"), "already here");
        }
        EXPECT_FALSE(FileExists(out + "/gone"));
    }
}

}  // namespace
