// validate passes our module and fails each broken fixture on the check
// that names its fault, and on that check only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "tool_runner.h"

namespace {

std::string FixtureModule(const std::string& name) {
    return std::string(FIXTURE_MODULE_DIR) + "/" + name + ".so";
}

constexpr size_t kChecks = 22;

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

// Our module, and the faulty filter built without a fault (so that each
// faulty build below fails for its fault alone).
TEST(Validate, SoundModulesPassEveryCheck) {
    for (const std::string& module :
         {std::string(BC_MODULE_PATH), FixtureModule("sound_filter_module")}) {
        const ToolResult result = RunTool({"validate", module});
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        const std::map<std::string, bool> outcomes = Outcomes(result.out);
        EXPECT_EQ(outcomes.size(), kChecks) << result.out;
        for (const auto& [name, passed] : outcomes) EXPECT_TRUE(passed) << module << ": " << name;
        // Sanitizer runtimes bring load-time libraries of their own.
        if (!BC_SANITIZED_BUILD) {
            EXPECT_EQ(result.out.find("WARN "), std::string::npos) << result.out;
        }
    }
}

struct Broken {
    std::string module;
    const char* failingCheck;
    const char* detail;                 // part of the FAIL line
    const char* alsoFailing = nullptr;  // a second check the fault fails
    const char* variant = nullptr;      // tells apart fixtures failing one check
};

void PrintTo(const Broken& c, std::ostream* os) { *os << c.failingCheck; }

// The faulty filter's build for `check`: faulty_<check with '_' for '-'>_module.
Broken Faulty(const char* check, const char* detail) {
    std::string name = check;
    for (char& ch : name)
        if (ch == '-') ch = '_';
    return Broken{FixtureModule("faulty_" + name + "_module"), check, detail};
}

class ValidateBroken : public ::testing::TestWithParam<Broken> {};

TEST_P(ValidateBroken, FailsExactlyTheCheckThatNamesTheFault) {
    const Broken& c = GetParam();
    // Under AddressSanitizer the check's fault would be caught by its
    // handler (which exits) instead of killing the process with SIGSEGV.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":handle_segv=0").c_str(),
           1);
    const ToolResult result = RunTool({"validate", c.module});
    EXPECT_EQ(result.exitCode, 1) << result.out;
    const std::map<std::string, bool> outcomes = Outcomes(result.out);
    EXPECT_EQ(outcomes.size(), kChecks) << result.out;
    for (const auto& [name, passed] : outcomes)
        EXPECT_EQ(passed, name != c.failingCheck && (!c.alsoFailing || name != c.alsoFailing))
            << name << "\n"
            << result.out;
    EXPECT_NE(result.out.find(c.detail), std::string::npos) << result.out;
}

// One faulty module per check after "loads" (whose fault ends the run; see below).
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ValidateBroken,
    ::testing::Values(
        Faulty("distinct-instances", "destroying one instance changed another's GetId"),
        Faulty("identifier", "GetId returned different values"),
        Broken{BAD_FRAMING_MODULE_PATH, "record-framing", "has no ';'"},
        Faulty("settings-return",
               "two joined records: returned offset 29, not the first ';' at offset 28"),
        Broken{FixtureModule("faulty_lone_record_module"), "settings-return",
               "a lone record: did not return NULL", "settings-roundtrip", "lone_record"},
        Faulty("settings-roundtrip", "read by a second instance gives"),
        Faulty("process-arguments", "height -1: Process returned 1, not 0"),
        Broken{FixtureModule("faulty_rejected_write_module"), "process-arguments",
               "null source: returned 0 but wrote destination byte 0", nullptr, "rejected_write"},
        Faulty("zero-size", "0 x 5: Process returned 0"), Faulty("deterministic", "pixel"),
        Faulty("in-place", "in place vs separate buffers"),
        Broken{WRITES_PADDING_MODULE_PATH, "padding-untouched", "destination padding byte"},
        // One padding byte written alone: the first of the last row with padding, the last of the
        // first.
        Broken{FixtureModule("writes_padding_first_of_last_row_module"), "padding-untouched",
               "1 x 3: destination padding byte 3 of row 1 changed", nullptr, "first_of_last_row"},
        Broken{FixtureModule("writes_padding_last_of_first_row_module"), "padding-untouched",
               "1 x 3: destination padding byte 3 of row 0 changed", nullptr, "last_of_first_row"},
        Broken{READS_PAST_MODULE_PATH, "no-overrun", "crashed: signal 11"},
        Faulty("many-instances", "CreateInstance returned no object"),
        Faulty("one-per-thread", "threads got a result different from a single-threaded run"),
        Faulty("destruction", "destruction does not release everything"),
        Broken{OPEN_EXPORTS_MODULE_PATH, "exports", "also exports OpenFilterHelper"},
        Broken{
            STATIC_CONSTRUCTOR_MODULE_PATH, "load-time-code",
            "runs code of its own when loaded or unloaded: _GLOBAL__sub_I_static_constructor.cpp "
            "(.init_array, run at load), (anonymous namespace)::SayGoodbye() (.fini_array, run "
            "at unload)"}),
    [](const ::testing::TestParamInfo<Broken>& param) {
        std::string name = param.param.failingCheck;
        if (param.param.variant) name += std::string("_") + param.param.variant;
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

TEST(Validate, WarnsOfLibrariesBeyondTheCLibraryWithoutFailing) {
    const ToolResult result = RunTool({"validate", OPEN_EXPORTS_MODULE_PATH});
    EXPECT_NE(result.out.find("\nWARN load-dependencies: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("needs libstdc++.so.6, libgcc_s.so.1 at load time"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("libm.so.6"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(std::to_string(kChecks - 1) + " of " + std::to_string(kChecks) +
                              " checks passed"),
              std::string::npos)
        << result.out;
}

// Every module is validated, the missing one reported, and one failure
// fails the run.
TEST(Validate, SeveralModulesInOneRun) {
    const ToolResult result =
        RunTool({"validate", BC_MODULE_PATH, "absent_module", NO_ENTRY_MODULE_PATH});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find(std::string(BC_MODULE_PATH) + ": 22 of 22 checks passed\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(std::string(NO_ENTRY_MODULE_PATH) + ": the module does not load"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\n1 of 3 modules passed\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.compare(0, 29, "error: absent_module: no such"), 0) << result.err;
    EXPECT_EQ(RunTool({"validate", BC_MODULE_PATH, BC_MODULE_PATH}).exitCode, 0);
}

// --kernel reaches the process of every check (the probe creates objects
// only under BRIGHTNESS_CONTRAST_KERNEL=probe) and the first line says what
// was set, claiming no kernel; without it the line says what the checks
// inherit.
TEST(Validate, KernelOptionReachesEveryCheckAndIsNamed) {
    const ToolResult forced = RunTool({"validate", "--kernel", "probe", KERNEL_PROBE_MODULE_PATH});
    EXPECT_EQ(forced.exitCode, 0) << forced.out << forced.err;
    EXPECT_EQ(forced.out.substr(0, forced.out.find('\n')),
              "kernel: BRIGHTNESS_CONTRAST_KERNEL=probe set for every check (run where the CPU "
              "has it, else the module's own choice)");
    const std::map<std::string, bool> outcomes = Outcomes(forced.out);
    EXPECT_EQ(outcomes.size(), kChecks) << forced.out;
    for (const auto& [name, passed] : outcomes) EXPECT_TRUE(passed) << name;

    // The kernel reruns of this suite set the variable for the tool itself.
    const char* inherited = std::getenv("BRIGHTNESS_CONTRAST_KERNEL");
    const ToolResult own = RunTool({"validate", KERNEL_PROBE_MODULE_PATH});
    EXPECT_EQ(own.exitCode, 1);
    EXPECT_EQ(own.out.substr(0, own.out.find('\n')),
              inherited != nullptr
                  ? std::string("kernel: BRIGHTNESS_CONTRAST_KERNEL=") + inherited +
                        " from the environment (run where the CPU has it, "
                        "else the module's own choice)"
                  : std::string("kernel: the module's own choice"));
    EXPECT_NE(own.out.find("CreateInstance returned no object"), std::string::npos) << own.out;

    const ToolResult empty = RunTool({"validate", "--kernel", "", BC_MODULE_PATH});
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_NE(empty.err.find("--kernel: give a kernel name"), std::string::npos) << empty.err;
}

// A stripped file names no functions: then only the count of what the
// loader runs tells the toolchain's one per array from a module's own.
TEST(Validate, LoadTimeCodeOfStrippedModulesIsCounted) {
    if (BC_SANITIZED_BUILD)
        GTEST_SKIP()
            << "sanitized modules carry their runtime's constructors, which a stripped file "
               "cannot tell from a module's own";
    const std::string scratch =
        ::testing::TempDir() + "validate_stripped_" + std::to_string(getpid());
    const struct {
        const char* module;
        bool passes;
    } cases[] = {{BC_MODULE_PATH, true}, {STATIC_CONSTRUCTOR_MODULE_PATH, false}};
    for (const auto& c : cases) {
        const std::string stripped = scratch + ".so";
        const std::string command = "strip -o '" + stripped + "' '" + c.module + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no strip (binutils) to run";
        const ToolResult result = RunTool({"validate", stripped});
        std::remove(stripped.c_str());
        EXPECT_EQ(Outcomes(result.out)["load-time-code"], c.passes) << c.module << result.out;
        if (!c.passes) {
            EXPECT_NE(
                result.out.find("4 functions run at load and unload where the toolchain's own "
                                "are 2 (the file has no symbol table to name them)"),
                std::string::npos)
                << result.out;
        }
    }
}

TEST(Validate, UnloadableModuleStopsAfterTheFirstCheck) {
    const ToolResult result = RunTool({"validate", NO_ENTRY_MODULE_PATH});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("FAIL loads: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("does not export CreateInstance"), std::string::npos) << result.out;
    EXPECT_EQ(Outcomes(result.out).size(), 1u);
}

}  // namespace
