// The out-of-memory loop over the host tool's load, apply and save of one
// image in each format: every allocation in turn made to fail, once and
// from then on. Each run must end either with the right output file or with
// a one-line error and no output file, never with an exception escaping,
// a crash, a stray temporary file or a leaked block.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "filter_pixels.h"
#include "image_files.h"
#include "loaded_module.h"

namespace {

using image_io::ImageFormat;

struct ToolCase {
    const char* what;
    ImageFormat format;
    const char* extension;
    alloc_fault::Mode mode;
};

std::vector<char> FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
}

class ToolAllocationFailure : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolAllocationFailure, LoadApplySaveEndsCleanly) {
    const ToolCase& c = GetParam();
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) /
        ("tool_oom_" + std::string(c.what) + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string input = (dir / (std::string("in.") + c.extension)).string();
    const std::string output = (dir / (std::string("out.") + c.extension)).string();

    image_io::Image image;
    ASSERT_TRUE(image.Allocate(7, 5));
    for (size_t i = 0; i < image.rows.size(); ++i)
        image.rows.data()[i] = static_cast<uint8_t>(i * 29 + 3);
    const image_io::EncodeOptions options;
    image_io::Diagnostics written;
    ASSERT_TRUE(image_io::SaveImageFile(input, c.format, options, image, written)) << written.error;

    const host::FilterModule module = LoadModuleOrDie(BC_MODULE_PATH);
    host::FilterInstance filter = CreateOrDie(module);
    ASSERT_EQ(filter->SetSettings("KOVR BRIGHTNESS6 CONTRAST40;"), nullptr);
    const image_io::ImageLimits limits;

    // The scenario; returns the error, empty on success.
    auto loadApplySave = [&](std::string& error) {
        image_io::Image loaded;
        image_io::Diagnostics diagnostics;
        if (!image_io::LoadImageFile(input, limits, loaded, diagnostics)) {
            error.swap(diagnostics.error);
            return;
        }
        if (!filterhost::ApplyFilter(*filter.get(), loaded, error)) return;
        if (!image_io::SaveImageFile(output, c.format, options, loaded, diagnostics))
            error.swap(diagnostics.error);
    };

    std::string error;
    loadApplySave(error);
    ASSERT_EQ(error, "");
    const std::vector<char> expected = FileBytes(output);
    std::filesystem::remove(output);

    struct Tally {
        int succeeded, failedCleanly, escaped, wrong;
    } tally = {};
    const alloc_fault::LoopResult loop = alloc_fault::RunLoop(c.mode, [&] {
        std::string runError;
        bool escaped = false;
        try {
            loadApplySave(runError);
        } catch (...) {
            escaped = true;
        }
        alloc_fault::Suspend suspend;  // the checks below are the test's own
        size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            (void)entry;
            ++entries;
        }
        const bool haveOutput = std::filesystem::exists(output);
        if (escaped) {
            ++tally.escaped;
        } else if (runError.empty() && haveOutput && entries == 2 &&
                   FileBytes(output) == expected) {
            ++tally.succeeded;
        } else if (!runError.empty() && runError.find('\n') == std::string::npos && !haveOutput &&
                   entries == 1) {
            ++tally.failedCleanly;
        } else {
            ++tally.wrong;
            ADD_FAILURE() << "error \"" << runError << "\", output "
                          << (haveOutput ? "written" : "absent") << ", " << entries
                          << " files in the directory";
        }
        std::filesystem::remove(output);
    });

    std::cout << c.what << ": " << loop.runs << " runs, " << loop.failedPoints
              << " allocation points failed, " << loop.cleanRunAllocations
              << " allocations in the undisturbed run; clean errors " << tally.failedCleanly
              << ", succeeded anyway " << tally.succeeded << ", exceptions escaped "
              << tally.escaped << "\n";
    EXPECT_EQ(tally.escaped, 0);
    EXPECT_EQ(tally.wrong, 0);
    EXPECT_EQ(loop.leakingRuns, 0u)
        << "first leak with allocation " << loop.firstLeakAt << " failing";
    EXPECT_EQ(loop.failedPoints, loop.cleanRunAllocations) << "the loop stopped early";
    std::filesystem::remove_all(dir);
}

// TIFF and WebP are not in the loop: libtiff 4.5 (in TIFFReadDirectory) and
// libwebp 1.2 (in its lossless decoder) dereference an allocation that
// failed, inside the libraries, before our code sees the failure.
INSTANTIATE_TEST_SUITE_P(
    Formats, ToolAllocationFailure,
    ::testing::Values(
        ToolCase{"png_fail_once", ImageFormat::Png, "png", alloc_fault::Mode::kFailOnce},
        ToolCase{"png_fail_from_then_on", ImageFormat::Png, "png",
                 alloc_fault::Mode::kFailFromThenOn},
        ToolCase{"jpeg_fail_once", ImageFormat::Jpeg, "jpg", alloc_fault::Mode::kFailOnce},
        ToolCase{"jpeg_fail_from_then_on", ImageFormat::Jpeg, "jpg",
                 alloc_fault::Mode::kFailFromThenOn},
        ToolCase{"bmp_fail_once", ImageFormat::Bmp, "bmp", alloc_fault::Mode::kFailOnce},
        ToolCase{"bmp_fail_from_then_on", ImageFormat::Bmp, "bmp",
                 alloc_fault::Mode::kFailFromThenOn},
        ToolCase{"pnm_fail_once", ImageFormat::Pnm, "ppm", alloc_fault::Mode::kFailOnce},
        ToolCase{"pnm_fail_from_then_on", ImageFormat::Pnm, "ppm",
                 alloc_fault::Mode::kFailFromThenOn}),
    [](const ::testing::TestParamInfo<ToolCase>& p) { return std::string(p.param.what); });

}  // namespace
