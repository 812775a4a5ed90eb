// Where apply's values come from (numbers, a record, a file of joined
// records), what --save-settings writes, and the settings command.
#include <gtest/gtest.h>

#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

using image_io::Image;
using image_io::ImageFormat;

namespace {

// Each test starts with a known 13x7 RGB image, held in memory as input_ and on disk as in.png. A
// test runs the tool on the file, then compares the pixels of out.png with what Expected computes
// from input_ for a given brightness and contrast, so the check covers which values took effect as
// well as the messages.
class SettingsTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        input_ = MakeImage(13, 7, PixelLayout::Rgb, 11);
        // PNG is lossless, so the tool reads the same pixels that input_ holds; a lossy format
        // here would break the exact comparisons.
        SaveImage(input_, ImageFormat::Png, Path("in.png"));
    }
    // Decodes out.png anew on each call, so a test asserts a zero exit status first.
    std::vector<uint8_t> Output() { return Pixels(LoadImage(Path("out.png"))); }
    Image input_;
};

// The chain holds another filter's record first (with keywords that would
// move the values if it reached SetSettings), then ours, then a third.
TEST_F(SettingsTest, ChainAppliesTheRecordWithTheModulesIdentifier) {
    // Three semicolons make three records, and messages count them from 1, so the KOVR record is
    // number 2 of 3.
    WriteFileBytes(Path("chain.txt"),
                   "TEST BRIGHTNESS99 CONTRAST99;KOVR BRIGHTNESS-7 CONTRAST45;ABCD X;");
    const ToolResult result =
        RunTool({"apply", "-f", Path("chain.txt"), Path("in.png"), "-o", Path("out.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("applied record 2 of 3: \"KOVR BRIGHTNESS-7 CONTRAST45;\""),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(Output() == Pixels(Expected(input_, -7, 45)));
}

// Two records for the module: the first is applied, the later one only named.
TEST_F(SettingsTest, ChainWithTwoRecordsForTheModuleAppliesTheFirst) {
    // The two KOVR records differ in both values, so applying the last one, or both in turn, would
    // show in the pixels.
    WriteFileBytes(Path("chain.txt"),
                   "KOVR BRIGHTNESS5 CONTRAST10;ABCD X;KOVR BRIGHTNESS-9 CONTRAST80;");
    const ToolResult result =
        RunTool({"apply", "-f", Path("chain.txt"), Path("in.png"), "-o", Path("out.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("applied record 1 of 3: \"KOVR BRIGHTNESS5 CONTRAST10;\""),
              std::string::npos)
        << result.err;
    // The number is the position among all records, not among those for KOVR: ABCD is record 2, so
    // the second KOVR record is 3.
    EXPECT_NE(result.err.find("record 3 is also for KOVR and was ignored"), std::string::npos)
        << result.err;
    EXPECT_TRUE(Output() == Pixels(Expected(input_, 5, 10)));
}

TEST_F(SettingsTest, ChainWithoutTheModulesRecordIsAnError) {
    WriteFileBytes(Path("chain.txt"), "TEST BRIGHTNESS9;ABCD;");
    const ToolResult result =
        RunTool({"apply", "-f", Path("chain.txt"), Path("in.png"), "-o", Path("out.png")});
    // Status 1, not 2: the command line is well formed and the fault lies in the file's content.
    // The same mismatch given through -s is a usage error, as CommandLineMistakesAreUsageErrors
    // checks.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "error: " + Path("chain.txt") +
                  ": no record for filter \"KOVR\" among 2 records (found \"TEST\", \"ABCD\")\n");
    EXPECT_FALSE(FileExists(Path("out.png")));
}

// A zero byte ends the text a module reads: a ';' after it is never seen.
TEST_F(SettingsTest, ZeroByteBeforeTheSemicolonIsNamed) {
    // The explicit length keeps the bytes after the embedded zero; built from the bare literal,
    // the string would end after "KOVR". The 19 bytes are 18 written characters and the literal's
    // own terminator.
    WriteFileBytes(Path("zero.txt"), std::string("KOVR\0 BRIGHTNESS5;", 19));
    const ToolResult result =
        RunTool({"apply", "-f", Path("zero.txt"), Path("in.png"), "-o", Path("out.png")});
    EXPECT_EQ(result.exitCode, 1);
    // K, O, V and R take offsets 0 to 3, which puts the zero byte at 4.
    EXPECT_EQ(result.err, "error: " + Path("zero.txt") +
                              ": no settings record: the record holds a zero byte at offset 4, "
                              "before its ';'\n");
}

TEST_F(SettingsTest, RecordOnTheCommandLineAndSavedRecordRoundTrip) {
    // The keywords are given contrast first, while the saved record has brightness first, so a
    // plain copy of the argument would fail the comparison below.
    const ToolResult first =
        RunTool({"apply", "-s", "KOVR CONTRAST-30 BRIGHTNESS12;", "--save-settings",
                 Path("saved.txt"), Path("in.png"), "-o", Path("out.png")});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(Output() == Pixels(Expected(input_, 12, -30)));
    // The module's own record, exactly as its GetSettings builds it.
    EXPECT_EQ(ReadFileBytes(Path("saved.txt")), "KOVR BRIGHTNESS12 CONTRAST-30;");

    // The saved file goes back in through -f unchanged, which shows that what --save-settings
    // writes is accepted as input.
    const ToolResult again =
        RunTool({"apply", "-f", Path("saved.txt"), Path("in.png"), "-o", Path("out.png")});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(Output() == Pixels(Expected(input_, 12, -30)));
}

TEST_F(SettingsTest, SettingsCommandPrintsAndDecodesRecords) {
    ToolResult result = RunTool({"settings", "-b", "10", "-c", "-20"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Printed with a newline, unlike the file from --save-settings, which ends at the ';'.
    EXPECT_EQ(result.out, "KOVR BRIGHTNESS10 CONTRAST-20;\n");

    // "TEST;" has no keywords but still counts as a record. The KOVR record leaves out brightness,
    // which is read back as 0.
    result = RunTool({"settings", "TEST;KOVR CONTRAST7;"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("(record 2 of 2)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("read back:   KOVR BRIGHTNESS0 CONTRAST7;\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("brightness:  0\ncontrast:    7\n"), std::string::npos) << result.out;

    result = RunTool({"settings", "no terminator"});
    // Here the record is itself an argument, so a malformed one gives status 2, and the message
    // says RECORD where a file's path would stand.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(
        result.err,
        "error: RECORD: no settings record: no ';' found\nTry 'filterhost settings --help'.\n");
}

// Exit status 2 and a hint for every mistake on the command line.
TEST_F(SettingsTest, CommandLineMistakesAreUsageErrors) {
    // in.png exists for every case, so a missing input is not what makes one fail. 2147483648 is
    // one more than a signed 32-bit integer can hold; the 0 and 10 given to other options probe
    // their limits in the same way.
    const std::vector<std::vector<std::string>> mistakes = {
        {},
        {"frobnicate"},
        {"apply"},
        {"apply", Path("in.png")},
        {"apply", Path("in.png"), "-o", Path("out.exr")},
        {"apply", Path("in.png"), Path("in.png"), "-o", Path("out.png")},
        {"apply", "-b", "ten", Path("in.png"), "-o", Path("out.png")},
        {"apply", "-b", "2147483648", Path("in.png"), "-o", Path("out.png")},
        {"apply", "-b", "1", "-s", "KOVR;", Path("in.png"), "-o", Path("out.png")},
        {"apply", "-q", "0", Path("in.png"), "-o", Path("out.png")},
        {"apply", "--png-level", "10", Path("in.png"), "-o", Path("out.png")},
        {"apply", "--max-pixels", "0", Path("in.png"), "-o", Path("out.png")},
        {"apply", "--no-such-option", Path("in.png"), "-o", Path("out.png")},
        {"apply", "--settings", "garbage", Path("in.png"), "-o", Path("out.png")},
        {"apply", "-s", "ABCD GAIN3;", Path("in.png"), "-o", Path("out.png")},
        {"apply", Path("in.png"), "-o", directory_},
        {"apply", Path("in.png"), "-o", Path("not-there/")},
        {"settings"},
        {"settings", "garbage"},
        {"validate"},
        {"info"},
        {"info", BC_MODULE_PATH, BC_MODULE_PATH},
        {"list", "extra"},
    };
    for (const std::vector<std::string>& args : mistakes) {
        const ToolResult result = RunTool(args);
        std::string line;
        // Joins the arguments so that a failure message tells which entry of the table it belongs
        // to.
        for (const std::string& arg : args) line += arg + " ";
        EXPECT_EQ(result.exitCode, 2) << line << "\n" << result.err;
        EXPECT_EQ(result.err.compare(0, 7, "error: "), 0) << line << "\n" << result.err;
        EXPECT_NE(result.err.find("--help"), std::string::npos) << line << "\n" << result.err;
    }
    // Checked once after the loop: most apply cases name out.png, and a file written by any of
    // them would still be there.
    EXPECT_FALSE(FileExists(Path("out.png")));
    // Help that is asked for succeeds and goes to standard output, whereas the hint after a
    // mistake goes to standard error with status 2.
    for (const char* command : {"apply", "settings", "validate"}) {
        const ToolResult help = RunTool({command, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out.compare(0, 7, "Usage: "), 0) << command;
    }
    EXPECT_EQ(RunTool({"--version"}).out, "filterhost 1.0.0\n");
}

}  // namespace
