// Runs a test program with the module forced onto one kernel:
//   run_with_kernel NAME PROGRAM [ARGS...]
// sets the forcing variable to NAME and executes PROGRAM, or exits 77
// (the test is skipped) when this CPU cannot run that kernel, so a rerun
// never silently repeats the default kernel's run. A NAME the registry does
// not know exits 2: the CMake list of kernels has gone stale.
//   run_with_kernel --names NAME...
// exits 2 unless NAME... are exactly the registry's kernels, in its order,
// so a kernel added to the registry cannot miss its reruns.
//   run_with_kernel --manifest MODULE
// exits 2 unless the manifest beside MODULE lists exactly the registry's
// kernels, in its order, as the names its kernel switch takes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filter_module.h"
#include "kernel_registry.h"
#include "transform_dispatch.h"

namespace {

std::vector<std::string> RegistryNames() {
    std::vector<std::string> names;
    for (size_t i = 0; i < bc::kKernelCount; ++i) names.emplace_back(bc::kKernelRegistry[i].name);
    return names;
}

int CheckNames(const std::vector<std::string>& listed, const char* where) {
    const std::vector<std::string> registry = RegistryNames();
    if (listed == registry) return 0;
    std::fprintf(stderr, "run_with_kernel: the kernels %s differ from the registry's:", where);
    for (const std::string& name : registry) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

int CheckManifest(const char* module) {
    std::string problem;
    const std::shared_ptr<const host::ModuleManifest> manifest =
        host::ManifestBeside(module, problem);
    if (manifest == nullptr) {
        std::fprintf(stderr, "run_with_kernel: no manifest beside %s: %s\n", module,
                     problem.c_str());
        return 2;
    }
    if (manifest->kernelVariable != bc::kForcedKernelVariable) {
        std::fprintf(stderr, "run_with_kernel: the manifest's kernel variable is '%s'\n",
                     manifest->kernelVariable.c_str());
        return 2;
    }
    return CheckNames(manifest->kernels, "the manifest lists");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--names") == 0)
        return CheckNames(std::vector<std::string>(argv + 2, argv + argc), "listed for reruns");
    if (argc == 3 && std::strcmp(argv[1], "--manifest") == 0) return CheckManifest(argv[2]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_with_kernel NAME PROGRAM [ARGS...]\n");
        return 2;
    }
    const bc::KernelEntry* entry = bc::FindKernelNamed(argv[1]);
    if (entry == nullptr) {
        std::fprintf(stderr, "run_with_kernel: no kernel called %s\n", argv[1]);
        return 2;
    }
    const bc::KernelList available = bc::AvailableKernels();
    bool runs = false;
    for (size_t i = 0; i < available.count; ++i) runs = runs || available.ids[i] == entry->id;
    if (!runs) {
        std::printf("this CPU cannot run the %s kernel\n", argv[1]);
        return 77;
    }
    if (setenv(bc::kForcedKernelVariable, argv[1], 1) != 0) return 2;
    execv(argv[2], argv + 2);
    std::perror(argv[2]);
    return 2;
}
