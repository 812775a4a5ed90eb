// How outputs are replaced: a write-protected target is refused unless
// --force (as an ordinary user: root may write anything), a killed write
// leaves the old file or the new, names up to the system's limit work, and
// a symbolic link writes the file it points to.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <string>
#include <vector>

#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

using image_io::ImageFormat;

namespace {

constexpr uid_t kNobody = 65534;

// Runs `job` in a child process, as nobody when `asNobody`; its exit status,
// or -1.
template <typename Job>
int RunInChild(Job job, bool asNobody) {
    const pid_t child = fork();
    if (child == 0) {
        if (asNobody &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(125);
        _exit(job());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether nobody may enter and write `directory` (not when the tests run
// under a directory private to root, such as a 0700 home).
bool NobodyCanUse(const std::string& directory) {
    return RunInChild([&] { return access(directory.c_str(), W_OK | X_OK) == 0 ? 0 : 1; }, true) ==
           0;
}

bool CopyExecutable(const std::string& from, const std::string& to) {
    const std::string bytes = ReadFileBytes(from);
    WriteFileBytes(to, bytes);
    return !bytes.empty() && chmod(to.c_str(), 0755) == 0;
}

// The tool as an ordinary user: as itself when that is not root, else as
// nobody. Nobody may not reach the build tree (a checkout under a private
// directory), so it runs a copy of the tool and of the module it loads in
// `scratch`, which is opened to it.
ToolResult RunToolAsOrdinaryUser(const std::vector<std::string>& args, const std::string& scratch) {
    const bool root = geteuid() == 0;
    std::string tool = FILTERHOST_PATH;
    if (root) {
        chmod(scratch.c_str(), 0777);
        const std::string copies = scratch + "/.tool";
        mkdir(copies.c_str(), 0755);
        tool = copies + "/filterhost";
        const std::string module = std::string(BC_MODULE_PATH);
        const std::string moduleCopy = copies + module.substr(module.rfind('/'));
        if (!CopyExecutable(FILTERHOST_PATH, tool) || !CopyExecutable(module, moduleCopy))
            ADD_FAILURE() << "could not copy the tool and its module into " << copies;
    }
    const std::string out = scratch + "/.stdout", err = scratch + "/.stderr";
    std::vector<std::string> strings = {tool};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    const auto run = [&] {
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(outFd, 1);
        dup2(errFd, 2);
        execv(argv[0], argv.data());
        return 126;
    };
    ToolResult result;
    result.exitCode = RunInChild(run, root);
    result.out = ReadFileBytes(out);
    result.err = ReadFileBytes(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return result;
}

mode_t ModeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(ToolTest, WriteProtectedTargetIsRefusedUnlessForced) {
    chmod(directory_.c_str(), 0777);
    if (geteuid() == 0 && !NobodyCanUse(directory_))
        GTEST_SKIP() << "as root this runs the tool as nobody, who cannot reach " << directory_
                     << " (set TMPDIR to a directory everyone may enter)";
    SaveImage(MakeImage(6, 4, PixelLayout::Rgb, 1), ImageFormat::Png, Path("in.png"));
    chmod(Path("in.png").c_str(), 0644);
    WriteFileBytes(Path("out.png"), "precious");
    ASSERT_EQ(chmod(Path("out.png").c_str(), 0444), 0);

    const ToolResult refused =
        RunToolAsOrdinaryUser({"apply", Path("in.png"), "-o", Path("out.png")}, directory_);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "error: " + Path("out.png") +
                               ": is write-protected, not replaced (--force replaces it)\n");
    EXPECT_EQ(ReadFileBytes(Path("out.png")), "precious");

    const ToolResult forced = RunToolAsOrdinaryUser(
        {"apply", "--force", "-b", "4", Path("in.png"), "-o", Path("out.png")}, directory_);
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_TRUE(Pixels(LoadImage(Path("out.png"))) ==
                Pixels(Expected(LoadImage(Path("in.png")), 4, 0)));
    EXPECT_EQ(ModeOf(Path("out.png")), 0444u) << "the replaced file keeps its mode";
}

// A write killed (SIGKILL: no handler runs) at moments spread over its
// course, in every output format: the target is always the old file or the
// complete new one, and nothing is left beside it once the next write of
// the same target is done (a process killed between giving the finished
// file a temporary name and renaming it leaves that name for the next write
// to remove).
TEST_F(ToolTest, WriteKilledAtAnyMomentLeavesTheOldFileOrTheNew) {
    SaveImage(MakeImage(1200, 900, PixelLayout::Rgb, 1), ImageFormat::Bmp, Path("in.bmp"));
    for (const char* format : {"png", "jpeg", "bmp", "tiff", "webp", "ppm", "pam", "qoi", "tga"}) {
        SCOPED_TRACE(format);
        const std::string target = Path(std::string("out.") + format);
        ASSERT_EQ(RunTool({"apply", "-b", "9", "--format", format, Path("in.bmp"), "-o", target})
                      .exitCode,
                  0);
        const std::string newer = ReadFileBytes(target);
        ASSERT_EQ(RunTool({"apply", "-b", "3", "--format", format, Path("in.bmp"), "-o", target})
                      .exitCode,
                  0);
        const std::string older = ReadFileBytes(target);
        for (const useconds_t delay : {0u, 2000u, 5000u, 10000u, 20000u, 40000u, 80000u}) {
            const pid_t child =
                StartTool({"apply", "-b", "9", "--format", format, Path("in.bmp"), "-o", target});
            ASSERT_GT(child, 0);
            usleep(delay);
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            const std::string now = ReadFileBytes(target);
            EXPECT_TRUE(now == older || now == newer)
                << "killed after " << delay << " us: " << now.size() << " bytes";
            for (const std::string& name : Files())
                EXPECT_TRUE(name == "in.bmp" || name.rfind("out.", 0) == 0 ||
                            name.rfind(std::string(".out.") + format + ".tmp-", 0) == 0)
                    << name;
            // The next run starts from the old file again.
            if (now == newer) WriteFileBytes(target, older);
        }
        ASSERT_EQ(RunTool({"apply", "-b", "3", "--format", format, Path("in.bmp"), "-o", target})
                      .exitCode,
                  0);
        std::vector<std::string> left;
        for (const std::string& name : Files())
            if (name != "in.bmp" && name.rfind("out.", 0) != 0) left.push_back(name);
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

TEST_F(ToolTest, OutputNamesUpToTheSystemLimitWork) {
    SaveImage(MakeImage(3, 2, PixelLayout::Rgb, 1), ImageFormat::Png, Path("in.png"));
    const long nameMax = pathconf(directory_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 16);
    const std::string name = std::string(static_cast<size_t>(nameMax) - 4, 'n') + ".png";
    const ToolResult result = RunTool({"apply", Path("in.png"), "-o", Path(name)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Pixels(LoadImage(Path(name))) == Pixels(LoadImage(Path("in.png"))));
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.png", name}))
        << "a temporary file was left behind";
}

TEST_F(ToolTest, SymbolicLinkOutputWritesTheFileItPointsTo) {
    SaveImage(MakeImage(3, 2, PixelLayout::Rgb, 1), ImageFormat::Png, Path("in.png"));
    WriteFileBytes(Path("real.png"), "old");
    ASSERT_EQ(symlink("real.png", Path("link.png").c_str()), 0);
    const ToolResult result = RunTool({"apply", "-b", "9", Path("in.png"), "-o", Path("link.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    struct stat info;
    ASSERT_EQ(lstat(Path("link.png").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a file";
    EXPECT_TRUE(Pixels(LoadImage(Path("real.png"))) ==
                Pixels(Expected(LoadImage(Path("in.png")), 9, 0)));
}

}  // namespace
