#include "module_calls.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "file_io.h"
#include "process_group.h"

namespace filterhost {

namespace {

std::string gModulePath;
std::atomic<int> gCallsInProgress{0};
thread_local const char* tCall = nullptr;
thread_local const std::string* tInput = nullptr;

void WriteText(const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Runs inside exit(). Neither stdio (another thread may hold its locks) nor
// the remaining exit handlers: the message, the temporary files, the status.
void ReportExitInsideModule() {
    // In an isolated child the parent reports it; no stdio buffer copied
    // from the parent may be flushed a second time.
    if (InProcessGroupChild()) _exit(0);
    if (gCallsInProgress.load() == 0) return;
    std::string line = "error: " + gModulePath + ": the module called exit() inside ";
    line += tCall != nullptr ? tCall : "one of its calls";
    if (tInput != nullptr) line += " (on " + *tInput + ")";
    WriteText(line + "\n");
    image_io::RemoveTemporaryFilesNow();
    _exit(1);
}

}  // namespace

void WatchForExitInsideModule(const std::string& modulePath) {
    gModulePath = modulePath;
    static const bool registered = std::atexit(ReportExitInsideModule) == 0;
    (void)registered;
}

ModuleCall::ModuleCall(const char* call, const std::string* input)
    : outerCall_(tCall), outerInput_(tInput) {
    tCall = call;
    tInput = input;
    gCallsInProgress.fetch_add(1);
}

ModuleCall::~ModuleCall() {
    gCallsInProgress.fetch_sub(1);
    tCall = outerCall_;
    tInput = outerInput_;
}

}  // namespace filterhost
