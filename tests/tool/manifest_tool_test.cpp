// What the tool does with a module's manifest: --set and the -b/-c
// shorthands, notices for records that do not follow it, info's listing,
// and validate's checks of a manifest against its module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

using image_io::ImageFormat;

namespace {

// A scratch directory on IMAGE_FILTER_PATH, where tests put modules under
// names of their own, with or without a manifest, and an input image.
class ManifestTool : public ToolTest {
protected:
    // The variable belongs to the whole process, so TearDown has to unset it, or later tests in
    // the same program would search this test's directory.
    void SetUp() override {
        ToolTest::SetUp();
        setenv("IMAGE_FILTER_PATH", directory_.c_str(), 1);
        input_ = MakeImage(9, 5, PixelLayout::Rgb, 3);
        SaveImage(input_, ImageFormat::Png, Path("in.png"));
    }
    void TearDown() override {
        unsetenv("IMAGE_FILTER_PATH");
        ToolTest::TearDown();
    }
    // The link's target should be an absolute path, since a relative one would be resolved from
    // the scratch directory. A failed ASSERT leaves only this helper, not the test that called it;
    // the helper returns void because ASSERT requires that.
    void Module(const std::string& name, const char* module) {
        ASSERT_EQ(symlink(module, Path(name + ".so").c_str()), 0);
    }
    // The sound test filter as `name`, with its manifest changed by
    // `replace` (each pair: first occurrence of the first by the second).
    void SoundFilter(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& replace) {
        Module(name, (std::string(FIXTURE_MODULE_DIR) + "/sound_filter_module.so").c_str());
        std::string manifest =
            ReadFileBytes(std::string(FIXTURE_MODULE_DIR) + "/sound_filter_module.json");
        // 19 is the length of "sound_filter_module". The rename comes before the caller's changes,
        // so those must look for the new name, as the wrong_module case does. Only the first
        // occurrence is renamed.
        manifest.replace(manifest.find("sound_filter_module"), 19, name);
        // Pairs are applied in order, and each search sees the text left by the earlier ones.
        for (const auto& [from, to] : replace) {
            const size_t at = manifest.find(from);
            // Stops before the manifest is written if the text to change is not there; otherwise a
            // case could run on an unaltered manifest and test nothing.
            ASSERT_NE(at, std::string::npos) << from;
            manifest.replace(at, from.size(), to);
        }
        WriteFileBytes(Path(name + ".json"), manifest);
    }
    // The unfiltered pixels, kept in memory so that a test can compute the expected output from
    // them.
    image_io::Image input_;
};

TEST_F(ManifestTool, SetTakesTheManifestsNamesAndShorthandsMixWithIt) {
    const ToolResult set =
        RunTool({"apply", "--set", "brightness=-7", "--set", "contrast=45", "--save-settings",
                 Path("saved.txt"), Path("in.png"), "-o", Path("out.png")});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.err, "");
    // The pixels can be compared exactly because PNG is lossless on both the way in and the way
    // out.
    EXPECT_TRUE(Pixels(LoadImage(Path("out.png"))) == Pixels(Expected(input_, -7, 45)));
    // The saved file holds the bare record, while the settings command below ends it with a
    // newline.
    EXPECT_EQ(ReadFileBytes(Path("saved.txt")), "KOVR BRIGHTNESS-7 CONTRAST45;");
    // One given, the other at the manifest's default.
    EXPECT_EQ(RunTool({"settings", "-c", "12"}).out, "KOVR BRIGHTNESS0 CONTRAST12;\n");
    // A shorthand and --set may be mixed as long as they name different parameters; naming the
    // same one twice is an error, checked in the next test.
    EXPECT_EQ(RunTool({"settings", "-b", "3", "--set", "contrast=-1"}).out,
              "KOVR BRIGHTNESS3 CONTRAST-1;\n");
}

TEST_F(ManifestTool, WrongNamesAndValuesAreErrors) {
    // Empties the parameter list while keeping the JSON well formed: the old entries move into an
    // array under the key "x-was", which the manifest reader has to put up with.
    SoundFilter("plainer", {{"\"parameters\": [", "\"parameters\": [], \"x-was\": ["}});
    Module("bare", PARAMETERLESS_MODULE_PATH);
    const struct {
        std::vector<std::string> args;
        // 2 is for an argument that is wrong by itself, 1 for one that can only be judged against
        // the module or its record. So 2147483648 gives 1, being a whole number just past the
        // int32 range, while the twenty-digit value cannot be read as a number at all and gives 2.
        int exit;
        const char* error;
    } cases[] = {
        {{"--set", "contrst=3"},
         1,
         "error: --set: no parameter \"contrst\" in brightness_contrast (its parameters: "
         "brightness, contrast)\n"},
        {{"-m", "plainer", "-b", "3"},
         1,
         "error: --brightness: no parameter \"brightness\" in plainer (its parameters: none)\n"},
        {{"-m", "bare", "--set", "gain=2"},
         1,
         "error: --set: the module has no manifest, so its parameters are unknown (give a "
         "record with --settings)\n"},
        {{"--set", "contrast=2147483648"},
         1,
         "error: --set: contrast: 2147483648 is outside what the record takes (-2147483648 to "
         "2147483647)\n"},
        {{"--set", "contrast"}, 2, "error: --set: give NAME=VALUE, not 'contrast'\n"},
        {{"--set", "=5"}, 2, "error: --set: give NAME=VALUE, not '=5'\n"},
        {{"--set", "contrast=1x"}, 2, "error: --set: contrast: not a whole number: '1x'\n"},
        {{"--set", "contrast=99999999999999999999"},
         2,
         "error: --set: contrast: not a whole number: '99999999999999999999'\n"},
        {{"--set", "contrast=1", "-c", "2"},
         2,
         "error: --contrast: contrast is already given (--set)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"apply"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {Path("in.png"), "-o", Path("out.png")});
        const ToolResult result = RunTool(args);
        EXPECT_EQ(result.exitCode, c.exit) << c.error;
        // Drops the usage hint where there is one. Without a hint, find gives npos and substr
        // keeps the whole text, so both kinds of error go through the same comparison.
        EXPECT_EQ(result.err.substr(0, result.err.find("Try '")), c.error);
        EXPECT_FALSE(FileExists(Path("out.png")));
    }
    // A module with no manifest still takes records, nothing at all, and
    // the shorthands as the brightness-contrast record they always gave.
    const ToolResult shorthand =
        RunTool({"apply", "-m", "bare", "-b", "3", Path("in.png"), "-o", Path("c.png")});
    EXPECT_EQ(shorthand.exitCode, 0) << shorthand.err;
    // Only the brightness was given, so the contrast is filled in as 0, and the notice quotes the
    // complete record.
    EXPECT_EQ(shorthand.err,
              "notice: --brightness/--contrast: the module has no manifest; given as the "
              "brightness-contrast record \"TEST BRIGHTNESS3 CONTRAST0;\", which it may not "
              "read\n");
    EXPECT_EQ(RunTool({"apply", "-m", "bare", "-s", "TEST;", Path("in.png"), "-o", Path("a.png")})
                  .exitCode,
              0);
    EXPECT_EQ(RunTool({"apply", "-m", "bare", Path("in.png"), "-o", Path("b.png")}).exitCode, 0);
}

TEST_F(ManifestTool, RecordsThatDoNotFollowTheManifestGiveNotices) {
    const ToolResult settings = RunTool({"settings", "KOVR BRIGHTNESS 12 CONTRAST x;"});
    EXPECT_EQ(settings.exitCode, 0) << settings.err;
    EXPECT_EQ(settings.err,
              "notice: RECORD: does not follow brightness_contrast.json: \" CONTRAST\" has no "
              "number (reads as 0)\n");
    // The space before 12 does no harm, while "x" is no number and counts as 0. The values shown
    // are those the record is read as, not its text.
    EXPECT_NE(settings.out.find("brightness:  12\ncontrast:    0\n"), std::string::npos)
        << settings.out;
    const ToolResult apply = RunTool(
        {"apply", "-s", "KOVR BRIGHTNES10 CONTRAST5;", Path("in.png"), "-o", Path("out.png")});
    // A misspelt keyword is not an error: the filter still runs, and the notice is the only sign
    // that the brightness was not taken.
    EXPECT_EQ(apply.exitCode, 0) << apply.err;
    EXPECT_EQ(apply.err,
              "notice: --settings: does not follow brightness_contrast.json: \"BRIGHTNES10\" is "
              "not a parameter of brightness_contrast\n");
    // A broken manifest is named, and the module still works by records.
    SoundFilter("broken", {{"\"version\": \"1.0.0\"", "\"version\": 1.0"}});
    const ToolResult broken = RunTool({"settings", "-m", "broken", "FLTY BRIGHTNESS1;"});
    EXPECT_EQ(broken.exitCode, 0) << broken.err;
    // The position is that of the value, not of the key. It depends on the layout of
    // sound_filter_module.json, so moving or indenting its version line changes the expected
    // numbers.
    EXPECT_NE(broken.err.find("notice: " + Path("broken.json") +
                              ": not used: line 7, column 14: \"version\" must be a string\n"),
              std::string::npos)
        << broken.err;
}

TEST_F(ManifestTool, InfoListsTheParameters) {
    const ToolResult result = RunTool({"info", BC_MODULE_PATH});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("\nname:    Brightness and contrast\n"), std::string::npos)
        << result.out;
    // Two ranges are listed: the narrower one for a control, and the full int32 range that a
    // record can carry.
    EXPECT_NE(result.out.find("\nparameters:\n  brightness (\" BRIGHTNESS\", int32, levels): "
                              "default 0, control -128 to 128, record -2147483648 to "
                              "2147483647\n      Brightness: "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\n  contrast (\" CONTRAST\", int32, percent): default 0, control "
                              "-200 to 200"),
              std::string::npos)
        << result.out;
    Module("bare", PARAMETERLESS_MODULE_PATH);
    EXPECT_NE(RunTool({"info", "bare"})
                  .out.find("\nmanifest: none (the module takes records "
                            "only)\n"),
              std::string::npos);
}

// "PASS name: ..." / "WARN ..." / "FAIL ..." lines as name -> first word.
std::map<std::string, std::string> Results(const std::string& out) {
    std::map<std::string, std::string> results;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Lines that start with another word are passed over; substr also copes with lines shorter
        // than four characters.
        const std::string kind = line.substr(0, 4);
        if (kind == "PASS" || kind == "WARN" || kind == "FAIL")
            results[line.substr(5, line.find(':') - 5)] = kind;
    }
    return results;
}

// A manifest that disagrees with its module fails the check that compares
// what it disagrees on, and no other.
TEST_F(ManifestTool, ValidateFailsTheCheckAManifestBreaks) {
    const struct {
        // Also the module's file name. Names must differ between cases, since they share one
        // directory and symlink fails on a name that exists.
        const char* name;
        std::vector<std::pair<std::string, std::string>> replace;
        std::map<std::string, std::string> results;  // the manifest checks that do not pass
        const char* detail;
    } cases[] = {
        {"sound", {}, {}, ""},
        {"wrong_id", {{"FLTY", "FLTZ"}}, {{"manifest-identifier", "FAIL"}}, "GetId gives \"FLTY\""},
        {"wrong_default",
         {{"\"default\": 0", "\"default\": 5"}},
         {{"manifest-defaults", "FAIL"}},
         "a fresh instance's record is \"FLTY BRIGHTNESS0 CONTRAST0;\", the manifest's defaults "
         "give \"FLTY BRIGHTNESS5 CONTRAST0;\""},
        {"wrong_keyword",
         {{"\" CONTRAST\"", "\" CONTRST\""}},
         {{"manifest-defaults", "FAIL"}, {"manifest-parameters", "FAIL"}},
         "the record \"FLTY BRIGHTNESS-2147483648 CONTRST0;\" reads back as \"FLTY "
         "BRIGHTNESS-2147483648 CONTRAST0;\""},
        {"wrong_module",
         {{"\"module\": \"wrong_module\"", "\"module\": \"other\""}},
         {{"manifest", "FAIL"}},
         "\"module\" is \"other\", but the module file is wrong_module.so"},
        {"not_json", {{"{", "{,"}}, {{"manifest", "FAIL"}}, "expected a key in quotes"},
    };
    for (const auto& c : cases) {
        SoundFilter(c.name, c.replace);
        const ToolResult result = RunTool({"validate", Path(std::string(c.name) + ".so")});
        // One failed check is enough for exit status 1; the sound manifest has to give 0.
        EXPECT_EQ(result.exitCode, c.results.empty() ? 0 : 1) << c.name << "\n" << result.out;
        std::map<std::string, std::string> notPassed;
        for (const auto& [check, kind] : Results(result.out))
            // Sanitizer runtimes bring load-time libraries (a WARN) of their own.
            if (kind == "FAIL" || (kind == "WARN" && check.compare(0, 8, "manifest") == 0))
                notPassed[check] = kind;
        // Comparing the whole maps also catches a check that fails without being expected to.
        EXPECT_EQ(notPassed, c.results) << c.name << "\n" << result.out;
        EXPECT_NE(result.out.find(c.detail), std::string::npos) << c.name << "\n" << result.out;
    }
    Module("bare", PARAMETERLESS_MODULE_PATH);
    const ToolResult bare = RunTool({"validate", "bare"});
    // A missing manifest is a warning and not a failure, so the module still validates with status
    // 0.
    EXPECT_EQ(bare.exitCode, 0) << bare.out;
    EXPECT_NE(bare.out.find("\nWARN manifest: "), std::string::npos) << bare.out;
    EXPECT_NE(bare.out.find(": no manifest (" + Path("bare.json") + ")"), std::string::npos)
        << bare.out;
}

TEST_F(ManifestTool, ValidateKernelMustBeOneTheManifestLists) {
    const ToolResult result = RunTool({"validate", "--kernel", "sse5", BC_MODULE_PATH});
    EXPECT_EQ(result.exitCode, 1) << result.out;
    // The text stops inside the list of kernels, so entries after sse41 can change without
    // breaking the test.
    EXPECT_NE(result.err.find(": no kernel 'sse5' (its manifest lists avx512, avx2, sse41, "),
              std::string::npos)
        << result.err;
}

}  // namespace
