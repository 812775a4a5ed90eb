// What a write leaves behind when its process dies: nothing, for a file made
// without a name; a named temporary file is removed by a terminating signal,
// and one that a killed process left is removed by the next write of the
// same output (never one that a live writer holds).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_io.h"
#include "tool_runner.h"

namespace {

class AtomicFileTest : public ToolTest {
protected:
    void TearDown() override {
        image_io::SetUnnamedTemporaries(true);
        ToolTest::TearDown();
    }
};

TEST_F(AtomicFileTest, StaleTemporaryIsRemovedByTheNextWriteOfItsOutput) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        image_io::SetUnnamedTemporaries(unnamed);
        // Left by a killed writer, and held by one still at work.
        WriteFileBytes(Path(".out.bin.tmp-0"), "stale");
        WriteFileBytes(Path(".out.bin.tmp-1"), "in progress");
        const int live = open(Path(".out.bin.tmp-1").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(live, 0);
        ASSERT_EQ(flock(live, LOCK_EX), 0);
        WriteFileBytes(Path(".other.bin.tmp-0"), "another output's");

        std::string error;
        ASSERT_TRUE(image_io::WriteFileAtomically(Path("out.bin"), "new", 3, error)) << error;
        EXPECT_EQ(ReadFileBytes(Path("out.bin")), "new");
        EXPECT_EQ(Files(),
                  (std::vector<std::string>{".other.bin.tmp-0", ".out.bin.tmp-1", "out.bin"}));

        close(live);  // the writer died after all
        ASSERT_TRUE(image_io::WriteFileAtomically(Path("out.bin"), "newer", 5, error)) << error;
        EXPECT_EQ(Files(), (std::vector<std::string>{".other.bin.tmp-0", "out.bin"}));
        ASSERT_EQ(unlink(Path(".other.bin.tmp-0").c_str()), 0);
        ASSERT_EQ(unlink(Path("out.bin").c_str()), 0);
    }
}

// A write given up before its commit (an encoder's error, a full disk)
// leaves the target as it was and no temporary file, named or not.
TEST_F(AtomicFileTest, WriteGivenUpLeavesOnlyTheTarget) {
    WriteFileBytes(Path("out.bin"), "old");
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        image_io::SetUnnamedTemporaries(unnamed);
        {
            image_io::AtomicFile file;
            std::string error;
            ASSERT_TRUE(file.Create(Path("out.bin"), error)) << error;
            const char half[] = "half of a new file";
            ASSERT_TRUE(file.sink().Write(half, sizeof half - 1));
        }  // destroyed uncommitted
        EXPECT_EQ(Files(), std::vector<std::string>{"out.bin"});
        EXPECT_EQ(ReadFileBytes(Path("out.bin")), "old");
    }
}

// A child writes half a file and waits; the parent ends it. A named
// temporary file goes with a terminating signal; a file without a name
// goes even with SIGKILL, which no handler sees.
TEST_F(AtomicFileTest, ProcessEndedMidWriteLeavesNothingBehind) {
    struct Case {
        bool unnamed;
        int signal;
        const char* temporary;  // what the directory holds meanwhile, "" for nothing
    };
    for (const Case& c : {Case{false, SIGTERM, ".out.bin.tmp-0"},
                          Case{false, SIGINT, ".out.bin.tmp-0"}, Case{true, SIGKILL, ""}}) {
        SCOPED_TRACE(std::string(c.unnamed ? "unnamed, " : "named, ") + strsignal(c.signal));
        WriteFileBytes(Path("out.bin"), "old");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            image_io::RemoveTemporaryFilesOnSignals();
            image_io::SetUnnamedTemporaries(c.unnamed);
            image_io::AtomicFile file;
            std::string error;
            if (!file.Create(Path("out.bin"), error)) _exit(2);
            const std::string half(3 << 20, 'x');  // past the file's buffer
            if (!file.sink().Write(half.data(), half.size())) _exit(3);
            if (write(ready[1], "r", 1) != 1) _exit(4);
            for (;;) pause();
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child could not start its write";
        close(ready[0]);
        std::vector<std::string> during = {"out.bin"};
        if (*c.temporary != '\0') during.insert(during.begin(), c.temporary);
        EXPECT_EQ(Files(), during);
        ASSERT_EQ(kill(child, c.signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(Files(), std::vector<std::string>{"out.bin"});
        EXPECT_EQ(ReadFileBytes(Path("out.bin")), "old");
    }
}

}  // namespace
