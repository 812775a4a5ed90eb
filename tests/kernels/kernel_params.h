// The fast kernels this CPU can run, for parameterised tests named by kernel.
#ifndef TESTS_KERNEL_PARAMS_H
#define TESTS_KERNEL_PARAMS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transform_dispatch.h"

inline std::vector<bc::KernelId> FastKernels() {
    std::vector<bc::KernelId> kernels;
    const bc::KernelList list = bc::AvailableKernels();
    for (size_t i = 0; i < list.count; ++i)
        if (list.ids[i] != bc::KernelId::kReference) kernels.push_back(list.ids[i]);
    return kernels;
}

inline std::string KernelTestName(const ::testing::TestParamInfo<bc::KernelId>& info) {
    return bc::KernelName(info.param);
}

inline bc::ImageGeometry GeometryOf(int32_t width, int32_t height) {
    bc::ImageGeometry geometry;
    EXPECT_TRUE(bc::MakeImageGeometry(width, height, &geometry));
    return geometry;
}

#endif
