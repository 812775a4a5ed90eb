// Runs the filterhost executable as a user would and captures what it says,
// plus a scratch directory per test.
#ifndef TESTS_FILTERHOST_TOOL_RUNNER_H
#define TESTS_FILTERHOST_TOOL_RUNNER_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ToolResult {
    int exitCode = -1;  // -1: did not exit normally
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs FILTERHOST_PATH with `args`, standard input from /dev/null.
ToolResult RunTool(const std::vector<std::string>& args);
// The same, with no file the tool writes allowed to grow beyond `bytes`.
ToolResult RunToolWithFileSizeLimit(const std::vector<std::string>& args, uint64_t bytes);
// The same with standard input read from the file at `inputPath`.
ToolResult RunToolWithInput(const std::vector<std::string>& args, const std::string& inputPath);

// Starts FILTERHOST_PATH with `args` without waiting for it: standard input
// from /dev/null, standard output and error into `outFd` and `errFd`
// (/dev/null where negative). Returns the child's process id.
pid_t StartTool(const std::vector<std::string>& args, int outFd = -1, int errFd = -1);

// A fresh, empty directory for each test, removed afterwards.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return directory_ + "/" + name; }
    // Names of the files in the directory, sorted (temporary files included).
    std::vector<std::string> Files() const;

    std::string directory_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

#endif
