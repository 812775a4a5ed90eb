// What the tool says to ordinary mistakes and requests: an output in a
// directory that is not there, --out-dir over the inputs themselves,
// --quiet, and the table of typical values in apply --help.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

using image_io::ImageFormat;

namespace {

// Runs the tool through RunTool on small files made in the fixture's directory and checks exit
// codes, standard error and the bytes left on disk. Refusals are compared as whole strings, so a
// change of wording or one extra line of output fails here. A refusal or a quiet run is paired
// with a forced or loud run of nearly the same arguments, to show that the option makes the
// difference. The last test takes its cases from the help text itself.
TEST_F(ToolTest, OutputWhereNoDirectoryIsNamesTheDirectory) {
    SaveImage(MakeImage(4, 3, PixelLayout::Rgb, 1), ImageFormat::Png, Path("in.png"));
    WriteFileBytes(Path("file"), "not a directory");
    // The second case names the whole parent, missing/deeper, not the first part that is absent.
    // The third has a parent that exists but is a plain file, which gets its own message.
    const struct {
        const char* output;
        std::string error;
    } cases[] = {
        {"missing/out.png", "no such directory: " + Path("missing")},
        {"missing/deeper/out.png", "no such directory: " + Path("missing/deeper")},
        {"file/out.png", "not a directory: " + Path("file")},
    };
    for (const auto& c : cases) {
        const ToolResult result = RunTool({"apply", Path("in.png"), "-o", Path(c.output)});
        EXPECT_EQ(result.exitCode, 1) << c.output;
        EXPECT_EQ(result.err, "error: " + Path(c.output) + ": " + c.error + "\n");
    }
}

TEST_F(ToolTest, OutDirOverTheInputsIsRefusedUnlessForced) {
    SaveImage(MakeImage(4, 3, PixelLayout::Rgb, 1), ImageFormat::Png, Path("a.png"));
    const std::string original = ReadFileBytes(Path("a.png"));
    // directory_ is where a.png lies, so the output's path is the input's path.
    const ToolResult refused =
        RunTool({"apply", "-b", "5", "--out-dir", directory_, Path("a.png")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(
        refused.err,
        "error: " + Path("a.png") +
            ": is the input itself, not replaced (another --out-dir, or --force replaces it)\n");
    // The refusal has to come before any writing, so the input is compared byte for byte.
    EXPECT_EQ(ReadFileBytes(Path("a.png")), original);

    const ToolResult forced =
        RunTool({"apply", "--force", "-b", "5", "--out-dir", directory_, Path("a.png")});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    // -b 5 changes the pixels; with no adjustment a rewritten file might equal the old one and
    // prove nothing.
    EXPECT_NE(ReadFileBytes(Path("a.png")), original);
}

// A batch with a notice (the second of two records is applied) and a
// failure: --quiet leaves the error line alone on standard error.
TEST_F(ToolTest, QuietLeavesOnlyErrors) {
    SaveImage(MakeImage(4, 3, PixelLayout::Rgb, 1), ImageFormat::Png, Path("a.png"));
    // A correct PNG signature with no chunks after it: recognisable as PNG, yet impossible to
    // decode.
    WriteFileBytes(Path("bad.png"), "\x89PNG\r\n\x1a\n and nothing more");
    WriteFileBytes(Path("chain.txt"), "ABCD X;KOVR BRIGHTNESS3 CONTRAST0;");
    const std::vector<std::string> args = {"apply",     "-f",          Path("chain.txt"), "-d",
                                           Path("out"), Path("a.png"), Path("bad.png")};
    const ToolResult loud = RunTool(args);
    // The loud run shows that the notice, the progress line and the summary do occur, without
    // which their absence under --quiet would mean nothing.
    EXPECT_NE(loud.err.find("notice: "), std::string::npos) << loud.err;
    EXPECT_NE(loud.err.find("[2/2] "), std::string::npos) << loud.err;
    EXPECT_NE(loud.err.find("1 failed"), std::string::npos) << loud.err;

    std::vector<std::string> quietArgs = args;
    quietArgs.insert(quietArgs.begin() + 1, "--quiet");
    const ToolResult quiet = RunTool(quietArgs);
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.out, loud.out);
    // 7 is the length of "error: ". This must hold before the next check: on empty text both sides
    // there would be npos and equal.
    ASSERT_EQ(quiet.err.compare(0, 7 + Path("bad.png").size(), "error: " + Path("bad.png")), 0)
        << quiet.err;
    // The first newline is also the last character, so there is exactly one line.
    EXPECT_EQ(quiet.err.find('\n'), quiet.err.size() - 1) << quiet.err;
}

// Every row of the table in apply --help ("-b 10 -c 40   63 151 241") is
// what the tool makes of greys 64, 128 and 192.
TEST_F(ToolTest, HelpsTableOfTypicalValuesIsWhatTheToolDoes) {
    WriteFileBytes(Path("greys.ppm"),
                   std::string("P6\n3 1\n255\n") + "\x40\x40\x40\x80\x80\x80\xc0\xc0\xc0");
    const std::string help = RunTool({"apply", "--help"}).out;
    // Group 1 takes the options, groups 2 to 4 the three results. From the row "-b 10 -c 40   63
    // 151 241" come the arguments -b 10 -c 40 and the values 63, 151 and 241.
    const std::regex row(R"(^  ((?:-[bc] -?\d+ ?)+) +(\d+) +(\d+) +(\d+)$)");
    std::istringstream lines(help);
    size_t rows = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, row)) continue;
        ++rows;
        std::vector<std::string> args = {"apply"};
        std::istringstream words(match[1].str());
        for (std::string word; words >> word;) args.push_back(word);
        args.insert(args.end(), {Path("greys.ppm"), "-o", Path("out.ppm")});
        ASSERT_EQ(RunTool(args).exitCode, 0) << line;
        const std::string out = ReadFileBytes(Path("out.ppm"));
        // Keeps the subtraction below from wrapping round on a short file.
        ASSERT_GE(out.size(), 9u) << line;
        // Three RGB pixels of one byte a channel are the last 9 bytes, however long the header is.
        // The loop reads bytes 0, 3 and 6, the first channel of each pixel.
        const std::string pixels = out.substr(out.size() - 9);
        for (size_t grey = 0; grey < 3; ++grey)
            EXPECT_EQ(static_cast<unsigned char>(pixels[3 * grey]),
                      std::stoi(match[2 + grey].str()))
                << line;
    }
    // If the help's layout changed and no line matched, the loop would check nothing and pass;
    // this makes that fail.
    EXPECT_GE(rows, 5u) << help;
}

}  // namespace
