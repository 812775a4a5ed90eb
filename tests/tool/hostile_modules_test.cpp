// Modules that fork, hang, exit, crash or throw (tests/fixtures/
// hostile_filter.cpp): validate, info and list end each probe within its
// time and leave no process behind; apply names the module; apply
// --isolate fails the one image and goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

using image_io::ImageFormat;

namespace {

class HostileModuleTest : public ToolTest {
protected:
    static void SetUpTestSuite() {
        // Processes the tool's children leave become this process's, so
        // that the test can tell whether they are still alive.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void SetUp() override {
        ToolTest::SetUp();
        setenv("HOSTILE_FILTER_PIDS", Path("pids").c_str(), 1);
        // Under AddressSanitizer a crash would be caught by its handler
        // (which exits) instead of ending the process with SIGSEGV.
        const char* asan = std::getenv("ASAN_OPTIONS");
        asanOptions_ = asan != nullptr ? asan : "";
        setenv("ASAN_OPTIONS", (asanOptions_ + ":handle_segv=0").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("HOSTILE_FILTER");
        unsetenv("HOSTILE_FILTER_WIDTH");
        unsetenv("HOSTILE_FILTER_PIDS");
        setenv("ASAN_OPTIONS", asanOptions_.c_str(), 1);
        ToolTest::TearDown();
    }

    // The processes the module left that are still alive, given the moment
    // SIGKILL takes to end them (a generous bound, reached only when some
    // process was not ended); those found are ended here.
    std::vector<pid_t> LeftAlive() {
        std::vector<pid_t> waiting;
        std::ifstream list(Path("pids"));
        for (pid_t pid; list >> pid;) waiting.push_back(pid);
        for (int tries = 0; tries < 1000 && !waiting.empty(); ++tries) {
            std::vector<pid_t> still;
            for (const pid_t pid : waiting) {
                const pid_t got = waitpid(pid, nullptr, WNOHANG);
                if (got != pid && !(got < 0 && kill(pid, 0) != 0)) still.push_back(pid);
            }
            waiting.swap(still);
            const struct timespec pause = {0, 10000000};
            if (!waiting.empty()) nanosleep(&pause, nullptr);
        }
        for (const pid_t pid : waiting) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return waiting;
    }
    size_t Forked() {
        std::ifstream list(Path("pids"));
        size_t count = 0;
        for (pid_t pid; list >> pid;) ++count;
        return count;
    }

    std::string asanOptions_;
};

// The probe leaves a child holding its answer pipe (which once kept the
// tool waiting for end of file); info, list and validate all end, with
// nothing left running.
TEST_F(HostileModuleTest, ProbesOfAModuleThatForksEndAndLeaveNothing) {
    const std::string directory = Path("modules");
    ASSERT_TRUE(std::filesystem::create_directory(directory));
    std::filesystem::copy_file(HOSTILE_MODULE_PATH, directory + "/hostile.so");
    setenv("IMAGE_FILTER_PATH", directory.c_str(), 1);
    struct Probe {
        const char* misbehaviour;
        std::vector<std::string> args;
        const char* says;  // on standard output
    };
    const std::vector<Probe> probes = {
        {"fork-in-create", {"info", HOSTILE_MODULE_PATH}, "filter:  HSTL\n"},
        {"fork-in-create", {"list"}, "hostile "},
        {"fork-in-create", {"validate", HOSTILE_MODULE_PATH}, "checks passed"},
        {"fork-in-process", {"validate", HOSTILE_MODULE_PATH}, "checks passed"},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.args[0] + " " + probe.misbehaviour);
        setenv("HOSTILE_FILTER", probe.misbehaviour, 1);
        const ToolResult result = RunTool(probe.args);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_NE(result.out.find(probe.says), std::string::npos) << result.out;
        EXPECT_GT(Forked(), 0u) << "the module forked nothing";
        EXPECT_EQ(LeftAlive(), std::vector<pid_t>{});
        std::filesystem::remove(Path("pids"));
    }
    unsetenv("IMAGE_FILTER_PATH");
}

// Each check of a module that misbehaves ends, failed with what happened.
TEST_F(HostileModuleTest, ValidateFailsEachMisbehaviourWithoutHanging) {
    struct Case {
        const char* misbehaviour;
        const char* fails;  // part of a FAIL line
    };
    for (const Case& c :
         {Case{"hang-in-process", "timed out after 1 s"},
          Case{"crash-in-process", "crashed: signal 11 (Segmentation fault)"},
          Case{"exit-in-process", "the check's process exited (status 0) without an answer"},
          Case{"throw-in-create", "CreateInstance threw an exception: boom"}}) {
        SCOPED_TRACE(c.misbehaviour);
        setenv("HOSTILE_FILTER", c.misbehaviour, 1);
        const ToolResult result = RunTool({"validate", "--timeout", "1", HOSTILE_MODULE_PATH});
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        EXPECT_NE(result.out.find(std::string(": ") + c.fails + "\n"), std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("\nPASS loads: "), std::string::npos) << result.out;
    }
}

// A probe runs in a process group of its own, which the terminal's signals
// no longer reach: a signal that ends the tool ends the probe too.
TEST_F(HostileModuleTest, SignalEndingTheToolEndsTheProbeItRuns) {
    setenv("HOSTILE_FILTER", "hang-in-process", 1);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, directory_.c_str(), IN_CLOSE_WRITE), 0);
    const pid_t tool = StartTool({"validate", HOSTILE_MODULE_PATH});
    ASSERT_GT(tool, 0);
    // The hanging probe has written its id.
    alignas(struct inotify_event) char events[4096];
    bool recorded = false;
    while (!recorded) {
        struct pollfd ready = {watch, POLLIN, 0};
        if (poll(&ready, 1, 120000) <= 0 || read(watch, events, sizeof events) <= 0) break;
        recorded = Forked() > 0;
    }
    close(watch);
    kill(tool, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    ASSERT_TRUE(recorded) << "no probe hung";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(LeftAlive(), std::vector<pid_t>{});
}

// Without --isolate the tool cannot survive the module, but says whose
// fault it was.
TEST_F(HostileModuleTest, ApplyNamesTheModuleThatThrowsOrExits) {
    SaveImage(MakeImage(5, 4, PixelLayout::Rgb, 1), ImageFormat::Bmp, Path("in.bmp"));
    const std::string module = HOSTILE_MODULE_PATH;
    struct Case {
        const char* misbehaviour;
        std::string err;
    };
    for (const Case& c :
         {Case{"throw-in-create",
               "error: " + module + ": CreateInstance threw an exception: boom\n"},
          Case{"exit-in-process", "error: " + module +
                                      ": the module called exit() inside Process (on " +
                                      Path("in.bmp") + ")\n"}}) {
        SCOPED_TRACE(c.misbehaviour);
        setenv("HOSTILE_FILTER", c.misbehaviour, 1);
        const ToolResult result =
            RunTool({"apply", "-m", module, Path("in.bmp"), "-o", Path("out.bmp")});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(Files(), std::vector<std::string>{"in.bmp"});
    }
}

// One image's Process crashes, hangs, exits or forks; with --isolate that
// image fails (or, forking, succeeds with nothing left running) and the
// images around it are written.
TEST_F(HostileModuleTest, IsolatedBatchGoesOnPastTheImageThatBreaks) {
    const std::vector<std::string> inputs = {Path("a.bmp"), Path("poison.bmp"), Path("c.bmp")};
    SaveImage(MakeImage(5, 4, PixelLayout::Rgb, 1), ImageFormat::Bmp, inputs[0]);
    SaveImage(MakeImage(7, 4, PixelLayout::Rgb, 2), ImageFormat::Bmp, inputs[1]);
    SaveImage(MakeImage(5, 3, PixelLayout::Rgb, 3), ImageFormat::Bmp, inputs[2]);
    setenv("HOSTILE_FILTER_WIDTH", "7", 1);
    struct Case {
        const char* misbehaviour;
        const char* error;  // null: every image written
    };
    for (const Case& c :
         {Case{"crash-in-process", "the module's Process crashed: signal 11 (Segmentation fault)"},
          Case{"hang-in-process",
               "the module's Process did not finish within 3 s (--timeout); it "
               "was ended"},
          Case{"exit-in-process", "the module's Process ended its process instead of returning"},
          Case{"fork-in-process", nullptr}}) {
        SCOPED_TRACE(c.misbehaviour);
        setenv("HOSTILE_FILTER", c.misbehaviour, 1);
        const std::string out = Path(std::string("out-") + c.misbehaviour);
        // A limit only where a Process hangs: the others take what they take.
        std::vector<std::string> args = {"apply",  "-m", HOSTILE_MODULE_PATH, "--isolate",
                                         "--jobs", "2",  "--out-dir",         out};
        if (std::string(c.misbehaviour) == "hang-in-process")
            args.insert(args.end(), {"--timeout", "3"});
        args.insert(args.end(), inputs.begin(), inputs.end());
        const ToolResult result = RunTool(args);
        std::string written = "wrote " + out + "/a.bmp\n";
        if (c.error == nullptr) written += "wrote " + out + "/poison.bmp\n";
        written += "wrote " + out + "/c.bmp\n";
        EXPECT_EQ(result.out, written);
        if (c.error != nullptr) {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_NE(result.err.find("error: " + inputs[1] + ": " + c.error + "\n"),
                      std::string::npos)
                << result.err;
        } else {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(Forked(), 1u);
        }
        for (const char* name : {"a.bmp", "c.bmp"})
            EXPECT_TRUE(ReadFileBytes(out + "/" + name) == ReadFileBytes(Path(name))) << name;
        EXPECT_EQ(LeftAlive(), std::vector<pid_t>{});
        std::filesystem::remove(Path("pids"));
    }
}

}  // namespace
