// Images read and written on several threads at once, as `apply --jobs`
// does: every file comes out whole and no temporary file stays behind. The
// tsan preset runs this; a shared piece of state in the file writing or in
// a reader shows up as a race.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image_files.h"
#include "image_io.h"
#include "test_images.h"

namespace {

using image_io::ImageFormat;

// Each thread saves an image, loads it back and compares, four times over, and notes problems in
// its own slot. The main thread checks them after joining, then looks through the directory.
TEST(ConcurrentFiles, EveryFormatWrittenAndReadOnSeveralThreads) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                      ("concurrent_files_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const ImageFormat formats[] = {ImageFormat::Png,  ImageFormat::Jpeg, ImageFormat::Bmp,
                                   ImageFormat::Tiff, ImageFormat::WebP, ImageFormat::Pnm};
    constexpr int kThreads = 6, kRounds = 4;
    // One slot per thread and no resizing while they run, so no lock is needed.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop changes it; the rest is captured by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // In any one round the six threads use six different formats, and each thread
                // moves on by one: thread 4 in round 3 takes index 7 % 6 = 1, JPEG.
                const ImageFormat format = formats[(t + round) % 6];
                const std::string path =
                    (dir / ("t" + std::to_string(t) + "_" + std::to_string(round) + "." +
                            image_io::ExtensionFor(format)))
                        .string();
                // The seed differs for every file (thread 2, round 3 gives 23), so a mix-up
                // between threads shows in the pixels.
                const image_io::Image image =
                    MakeImage(33, 17, PixelLayout::Rgb, static_cast<uint32_t>(t * 10 + round));
                image_io::Diagnostics written, read;
                image_io::Image loaded;
                if (!image_io::SaveImageFile(path, format, image_io::EncodeOptions(), image,
                                             written) ||
                    !image_io::LoadImageFile(path, image_io::ImageLimits(), loaded, read)) {
                    failures[static_cast<size_t>(t)] = path + ": " + written.error + read.error;
                    return;
                }
                // JPEG is lossy, so for it only a successful load is required.
                if (format != ImageFormat::Jpeg && loaded.width * loaded.height != 0 &&
                    !(Pixels(loaded) == Pixels(image)))
                    failures[static_cast<size_t>(t)] = path + ": pixels differ";
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_NE(entry.path().filename().string()[0], '.')
            << "temporary file left: " << entry.path();
        ++files;
    }
    // Six threads times four rounds make 24 files.
    EXPECT_EQ(files, size_t{kThreads} * kRounds);
    std::filesystem::remove_all(dir);
}

}  // namespace
