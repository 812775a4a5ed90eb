// validate passes our module and fails each broken fixture on the check
// that names its fault, and on that check only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "tool_runner.h"

namespace {

constexpr size_t kChecks = 17;

// "PASS name: ..." / "WARN name: ..." / "FAIL name: ..." lines, as
// name -> passed (a warning passes).
std::map<std::string, bool> Outcomes(const std::string& out) {
    std::map<std::string, bool> outcomes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::string kind = line.substr(0, 5);
        if (kind != "PASS " && kind != "WARN " && kind != "FAIL ") continue;
        outcomes[line.substr(5, line.find(':') - 5)] = line[0] != 'F';
    }
    return outcomes;
}

TEST(Validate, OurModulePassesEveryCheck) {
    const ToolResult result = RunTool({"validate", BC_MODULE_PATH});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::map<std::string, bool> outcomes = Outcomes(result.out);
    EXPECT_EQ(outcomes.size(), kChecks) << result.out;
    for (const auto& [name, passed] : outcomes) EXPECT_TRUE(passed) << name;
    // Sanitizer runtimes bring load-time libraries of their own.
    if (!BC_SANITIZED_BUILD) {
        EXPECT_EQ(result.out.find("WARN "), std::string::npos) << result.out;
    }
}

struct Broken {
    const char* module;
    const char* failingCheck;
    const char* detail;  // part of the FAIL line
};

void PrintTo(const Broken& c, std::ostream* os) { *os << c.failingCheck; }

class ValidateBroken : public ::testing::TestWithParam<Broken> {};

TEST_P(ValidateBroken, FailsExactlyTheCheckThatNamesTheFault) {
    const Broken& c = GetParam();
    // Under AddressSanitizer the check's fault would be caught by its
    // handler (which exits) instead of killing the process with SIGSEGV.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":handle_segv=0").c_str(), 1);
    const ToolResult result = RunTool({"validate", c.module});
    EXPECT_EQ(result.exitCode, 1) << result.out;
    const std::map<std::string, bool> outcomes = Outcomes(result.out);
    EXPECT_EQ(outcomes.size(), kChecks) << result.out;
    for (const auto& [name, passed] : outcomes) EXPECT_EQ(passed, name != c.failingCheck) << name << "\n" << result.out;
    EXPECT_NE(result.out.find(c.detail), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ValidateBroken,
    ::testing::Values(Broken{WRITES_PADDING_MODULE_PATH, "padding-untouched", "destination padding byte"},
                      Broken{BAD_FRAMING_MODULE_PATH, "record-framing", "has no ';'"},
                      Broken{READS_PAST_MODULE_PATH, "no-overrun", "crashed: signal 11"},
                      Broken{OPEN_EXPORTS_MODULE_PATH, "exports", "also exports OpenFilterHelper"}),
    [](const ::testing::TestParamInfo<Broken>& param) {
        std::string name = param.param.failingCheck;
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

TEST(Validate, WarnsOfLibrariesBeyondTheCLibraryWithoutFailing) {
    const ToolResult result = RunTool({"validate", OPEN_EXPORTS_MODULE_PATH});
    EXPECT_NE(result.out.find("\nWARN load-dependencies: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("needs libstdc++.so.6, libgcc_s.so.1 at load time"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("libm.so.6"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(std::to_string(kChecks - 1) + " of " + std::to_string(kChecks) + " checks passed"),
              std::string::npos)
        << result.out;
}

// Every module is validated, the missing one reported, and one failure
// fails the run.
TEST(Validate, SeveralModulesInOneRun) {
    const ToolResult result = RunTool({"validate", BC_MODULE_PATH, "absent_module", NO_ENTRY_MODULE_PATH});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find(std::string(BC_MODULE_PATH) + ": 17 of 17 checks passed\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(std::string(NO_ENTRY_MODULE_PATH) + ": the module does not load"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\n1 of 3 modules passed\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.compare(0, 29, "error: absent_module: no such"), 0) << result.err;
    EXPECT_EQ(RunTool({"validate", BC_MODULE_PATH, BC_MODULE_PATH}).exitCode, 0);
}

TEST(Validate, UnloadableModuleStopsAfterTheFirstCheck) {
    const ToolResult result = RunTool({"validate", NO_ENTRY_MODULE_PATH});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("FAIL loads: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("does not export CreateInstance"), std::string::npos) << result.out;
    EXPECT_EQ(Outcomes(result.out).size(), 1u);
}

}  // namespace
