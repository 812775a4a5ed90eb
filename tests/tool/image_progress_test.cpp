// The line one slow image shows on a terminal: each stage once the delay
// has passed, removed at the end; nothing for an image done in time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "image_progress.h"

namespace {

// What ImageProgress writes while `use` runs on it.
template <typename Use>
std::string Drawn(std::chrono::milliseconds delay, Use use) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    {
        filterhost::ImageProgress progress("big.png", fds[1], delay);
        use(progress);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    return text;
}

TEST(ImageProgress, ShowsEachStageAfterTheDelayAndClearsTheLine) {
    const std::string text = Drawn(std::chrono::milliseconds(0), [](filterhost::ImageProgress& p) {
        p.Stage("reading");
        p.Stage("writing");
    });
    EXPECT_NE(text.find("\r\033[Kbig.png: reading, 0 s"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\033[Kbig.png: writing, 0 s"), std::string::npos) << text;
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K") << "the line is not cleared";
}

TEST(ImageProgress, ShowsNothingForAnImageDoneWithinTheDelay) {
    const std::string text = Drawn(std::chrono::hours(1), [](filterhost::ImageProgress& p) {
        p.Stage("reading");
        p.Finish();
        p.Stage("writing");
    });
    EXPECT_EQ(text, "");
}

}  // namespace
