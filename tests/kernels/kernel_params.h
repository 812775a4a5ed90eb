// The kernels of this build, for parameterised tests named by kernel.
#ifndef TESTS_KERNEL_PARAMS_H
#define TESTS_KERNEL_PARAMS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_registry.h"
#include "transform_dispatch.h"

// Whether this CPU runs `kernel`.
inline bool CpuRuns(bc::KernelId kernel) {
    const bc::KernelList list = bc::AvailableKernels();
    for (size_t i = 0; i < list.count; ++i)
        if (list.ids[i] == kernel) return true;
    return false;
}

// Every kernel of this build (`fast`: all but the reference), whether or not
// this CPU runs it: suites over them derive from KernelTest, so a kernel the
// CPU lacks shows as skipped rather than missing.
inline std::vector<bc::KernelId> BuildKernels(bool fast) {
    std::vector<bc::KernelId> kernels;
    for (size_t i = 0; i < bc::kKernelCount; ++i)
        if (!fast || bc::kKernelRegistry[i].passes != nullptr)
            kernels.push_back(bc::kKernelRegistry[i].id);
    return kernels;
}
inline std::vector<bc::KernelId> FastKernels() { return BuildKernels(true); }

class KernelTest : public ::testing::TestWithParam<bc::KernelId> {
protected:
    void SetUp() override {
        if (!CpuRuns(GetParam()))
            GTEST_SKIP() << "this CPU cannot run the " << bc::KernelName(GetParam()) << " kernel";
    }
};

inline std::string KernelTestName(const ::testing::TestParamInfo<bc::KernelId>& info) {
    return bc::KernelName(info.param);
}

inline bc::ImageGeometry GeometryOf(int32_t width, int32_t height) {
    bc::ImageGeometry geometry;
    EXPECT_TRUE(bc::MakeImageGeometry(width, height, &geometry));
    return geometry;
}

#endif
