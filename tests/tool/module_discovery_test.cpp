// Modules by name through IMAGE_FILTER_PATH: list, info and --module.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "tool_runner.h"

namespace {

// Two search directories in the scratch directory, holding links to
// fixture modules under the names each test gives them.
class ModuleDiscovery : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        mkdir(Path("first").c_str(), 0755);
        mkdir(Path("second").c_str(), 0755);
        // The order matters: "first" is searched before "second", and the tests below place their
        // modules with that in mind.
        setenv("IMAGE_FILTER_PATH", (Path("first") + ":" + Path("second")).c_str(), 1);
    }
    void TearDown() override {
        unsetenv("IMAGE_FILTER_PATH");
        ToolTest::TearDown();
    }
    // Returns the link's path for use in expected messages. It uses EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    std::string Link(const std::string& directory, const std::string& name, const char* module) {
        const std::string path = Path(directory + "/" + name + ".so");
        EXPECT_EQ(symlink(module, path.c_str()), 0) << path;
        return path;
    }
};

TEST_F(ModuleDiscovery, ListShowsEachModuleAndReportsOneThatCannotLoad) {
    const std::string good = Link("second", "brightness_contrast", BC_MODULE_PATH);
    const std::string bad = Link("first", "no_entry", NO_ENTRY_MODULE_PATH);
    const ToolResult result = RunTool({"list"});
    // The module that cannot load sets the exit status, but the good one, found later in the
    // search path, must still be listed.
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.out.find(good + "  KOVR  KOVR BRIGHTNESS0 CONTRAST0;"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "error: " + bad + ": does not export CreateInstance\n");

    const ToolResult names = RunTool({"list", "--names"});
    EXPECT_EQ(names.exitCode, 0);
    // Names follow the order of the directories, not the alphabet. The module that failed above is
    // listed here too, with status 0.
    EXPECT_EQ(names.out, "no_entry\nbrightness_contrast\n");
}

TEST_F(ModuleDiscovery, NameResolvesInTheFirstDirectoryThatHasIt) {
    // A different module under the same name. Its identifier KOVR must not appear in the output,
    // which shows that this later directory was not used.
    Link("second", "look", BC_MODULE_PATH);
    const std::string first = Link("first", "look", WRITES_PADDING_MODULE_PATH);
    const ToolResult result = RunTool({"info", "look"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("file:    " + first + "\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("KOVR"), std::string::npos) << result.out;

    // --module takes the same names.
    const ToolResult settings = RunTool({"settings", "--module", "look", "-b", "1", "-c", "2"});
    EXPECT_EQ(settings.exitCode, 0) << settings.err;
    EXPECT_EQ(settings.out.find("KOVR"), std::string::npos) << settings.out;
}

TEST_F(ModuleDiscovery, MissingNameSaysWhereItLooked) {
    // The input file does not exist either, yet the only error expected is the one about the
    // module.
    const ToolResult result = RunTool({"apply", "--module", "absent", "in.png", "-o", "out.png"});
    EXPECT_EQ(result.exitCode, 1);
    // 15 is the length of the prefix being compared.
    EXPECT_EQ(result.err.compare(0, 15, "error: absent: "), 0) << result.err;
    EXPECT_NE(result.err.find(Path("first") + "/absent.so, " + Path("second") + "/absent.so"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// Where a module comes from: a directory or file anyone may write to, or a
// relative search-path entry, is a notice in every command that loads by
// name, and nothing is said of an ordinary directory.
TEST_F(ModuleDiscovery, ModulesFromPlacesAnyoneMayWriteAreNoticed) {
    const struct {
        mode_t directoryMode, fileMode;
        const char* notice;  // "" for none
    } cases[] = {
        {0755, 0755, ""},
        {0777, 0755, "modules load from a directory anyone may write to (mode 0777)"},
        {01777, 0755, "modules load from a directory anyone may write to (mode 1777)"},
        {0755, 0666, "the module file is writable by anyone (mode 0666)"},
    };
    // The module is copied rather than linked, because chmod follows a link and would change the
    // mode of the built module itself.
    const std::string module = ReadFileBytes(BC_MODULE_PATH);
    for (const auto& c : cases) {
        const std::string file = Path("first/bc.so");
        WriteFileBytes(file, module);
        // Set explicitly, since the mode a new file gets depends on the process's umask.
        ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(chmod(Path("first").c_str(), c.directoryMode), 0);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"info", "bc"},
                                                     {"settings", "-m", "bc", "KOVR BRIGHTNESS1;"},
                                                     {"validate", "bc"},
                                                     {"list"}}) {
            const ToolResult result = RunTool(args);
            EXPECT_EQ(result.exitCode, 0) << args[0] << ": " << result.err;
            // The notice names whichever of the two has the loose mode: the file for 0666,
            // otherwise its directory.
            const std::string subject = c.fileMode == 0666 ? file : Path("first");
            if (*c.notice == '\0') {
                EXPECT_EQ(result.err, "") << args[0];
            } else {
                EXPECT_EQ(result.err, "notice: " + subject + ": " + c.notice + "\n") << args[0];
            }
        }
        // Puts the directory back and removes the copy, so that each case starts from the same
        // state.
        chmod(Path("first").c_str(), 0755);
        unlink(file.c_str());
    }

    // A relative entry means wherever the tool runs.
    Link("second", "bc", BC_MODULE_PATH);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The working directory belongs to the whole process. It is put back right after the run,
    // before the results are checked, so a failed expectation cannot leave later tests in the
    // scratch directory.
    ASSERT_EQ(chdir(directory_.c_str()), 0);
    setenv("IMAGE_FILTER_PATH", "second", 1);
    const ToolResult relative = RunTool({"info", "bc"});
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(relative.exitCode, 0) << relative.err;
    EXPECT_EQ(relative.err,
              "notice: second: a relative IMAGE_FILTER_PATH entry: modules come from wherever "
              "the process runs (found second/bc.so)\n");
}

}  // namespace
