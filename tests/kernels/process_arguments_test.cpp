// The argument table through ProcessImage with every kernel, the reference
// included: each kernel is reached only after the arguments are judged, and
// none of them reads or writes a byte for a rejected or empty image.
#include <gtest/gtest.h>

#include "process_argument_cases.h"
#include "process_image.h"
#include "test_image.h"
#include "transform_dispatch.h"

namespace {

class ProcessArguments : public ::testing::TestWithParam<ProcessArgumentCase> {};

TEST_P(ProcessArguments, EveryKernelAnswersAsDefinedAndLeavesTheDestination) {
    const ProcessArgumentCase& c = GetParam();
    const bc::KernelList kernels = bc::AvailableKernels();
    for (size_t i = 0; i < kernels.count; ++i) {
        SCOPED_TRACE(bc::KernelName(kernels.ids[i]));
        TestImage source(4, 4, 100);
        TestImage destination(4, 4, 0xAB);
        const std::vector<uint8_t> before = destination.bytes();
        EXPECT_EQ(bc::ProcessImage(kernels.ids[i], c.width, c.height,
                                   c.nullSource ? nullptr : source.data(),
                                   c.nullDestination ? nullptr : destination.data(), 5, 5),
                  c.processResult);
        EXPECT_EQ(destination.bytes(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessArguments, ::testing::ValuesIn(ProcessArgumentCases()),
                         ProcessArgumentCaseName);

}  // namespace
