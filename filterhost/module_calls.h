// The tool's calls into a module, watched so that a module ending the
// process with exit() inside one of them is reported: one line naming the
// module, the call and the image, and exit status 1 (the status the module
// chose says nothing of what happened). A module can still end the process
// silently with _exit or a signal; --isolate keeps that out of the tool.
#ifndef FILTERHOST_MODULE_CALLS_H
#define FILTERHOST_MODULE_CALLS_H

#include <string>

namespace filterhost {

// Once, before the module is loaded (its own exit handlers then run first).
void WatchForExitInsideModule(const std::string& modulePath);

// Lives while this thread is inside the module's `call` ("Process"), for
// image `input` (null when there is none).
class ModuleCall {
public:
    ModuleCall(const char* call, const std::string* input);
    ~ModuleCall();
    ModuleCall(const ModuleCall&) = delete;
    ModuleCall& operator=(const ModuleCall&) = delete;

private:
    const char* outerCall_;
    const std::string* outerInput_;
};

}  // namespace filterhost

#endif
