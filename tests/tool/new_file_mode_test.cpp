// New files made on several threads at once get 0666 less the umask, and
// the process's umask is the same afterwards: finding the umask means
// setting it, which must not interleave between threads (a batch worker
// writes its outputs on several).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file_io.h"

namespace {

TEST(NewFileMode, ManyThreadsCreatingFilesKeepTheUmask) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("new_file_mode_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const mode_t mask = umask(022);
    constexpr size_t kThreads = 8, kFiles = 2000;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < kFiles && failures[t].empty(); ++i) {
                const std::string path =
                    (dir / (std::to_string(t) + "_" + std::to_string(i))).string();
                image_io::AtomicFile file;
                std::string error;
                if (!file.Create(path, error)) {
                    failures[t] = path + ": " + error;
                    break;
                }
                // Most are dropped uncommitted: the race is in making them,
                // and flushing each to disk would only slow the test down.
                if (i % 100 != 0) continue;
                struct stat info;
                if (!file.sink().Write("x", 1) || !file.Commit(error) ||
                    stat(path.c_str(), &info) != 0)
                    failures[t] = path + ": " + error;
                else if ((info.st_mode & 0777) != 0644)
                    failures[t] = path + ": mode " + std::to_string(info.st_mode & 0777);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const mode_t after = umask(mask);
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_EQ(after, mode_t{022});
    std::filesystem::remove_all(dir);
}

}  // namespace
