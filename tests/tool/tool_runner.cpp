#include "tool_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

extern char** environ;

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

namespace {

// Runs the tool in a forked child with standard input from `inputPath`;
// `fileSizeLimit`, when set, becomes the child's RLIMIT_FSIZE (its SIGXFSZ
// disposition stays the default, as in a user's shell).
ToolResult Run(const std::vector<std::string>& args, const std::string& inputPath,
               std::optional<rlim_t> fileSizeLimit) {
    char outTemplate[] = "/tmp/filterhost-out-XXXXXX";
    char errTemplate[] = "/tmp/filterhost-err-XXXXXX";
    const int outFd = mkstemp(outTemplate);
    const int errFd = mkstemp(errTemplate);
    std::vector<std::string> argvStrings = {FILTERHOST_PATH};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvStrings) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    ToolResult result;
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(inputPath.c_str(), O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(127);
        if (fileSizeLimit) {
            const struct rlimit limit = {*fileSizeLimit, *fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    }
    close(outFd);
    close(errFd);
    result.out = ReadFileBytes(outTemplate);
    result.err = ReadFileBytes(errTemplate);
    unlink(outTemplate);
    unlink(errTemplate);
    return result;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& args) {
    return Run(args, "/dev/null", std::nullopt);
}

ToolResult RunToolWithInput(const std::vector<std::string>& args, const std::string& inputPath) {
    return Run(args, inputPath, std::nullopt);
}

ToolResult RunToolWithFileSizeLimit(const std::vector<std::string>& args, uint64_t bytes) {
    return Run(args, "/dev/null", static_cast<rlim_t>(bytes));
}

pid_t StartTool(const std::vector<std::string>& args, int outFd, int errFd) {
    std::vector<std::string> strings = {FILTERHOST_PATH};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : strings) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(outFd >= 0 ? outFd : null, 1) < 0 ||
            dup2(errFd >= 0 ? errFd : null, 2) < 0)
            _exit(127);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    return child;
}

void ToolTest::SetUp() {
    std::string pattern = ::testing::TempDir() + "filterhost-test-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    directory_ = pattern;
}

void ToolTest::TearDown() { std::filesystem::remove_all(directory_); }

std::vector<std::string> ToolTest::Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
