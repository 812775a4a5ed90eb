// The C host library when memory runs out: every allocation of a host's
// create, set, get, process and destroy made to fail in turn, once and from
// then on. Each call must return OK or a documented failure status (never
// throw or crash), a failed process leaves the destination untouched, and
// no run leaves a block behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "image_filter_host.h"
#include "test_image.h"

namespace {

const char kSettings[] = "KOVR BRIGHTNESS-6 CONTRAST70;";

class CHostAllocation : public ::testing::TestWithParam<alloc_fault::Mode> {
protected:
    // Opened outside the loop: the loader's own allocations are not ours.
    void SetUp() override {
        char error[256];
        ASSERT_EQ(image_filter_module_open(BC_MODULE_PATH, &module_, error, sizeof error),
                  IMAGE_FILTER_OK)
            << error;
    }
    void TearDown() override { image_filter_module_close(module_); }

    image_filter_module* module_ = nullptr;
};

TEST_P(CHostAllocation, EveryRunEndsWithAStatusAndLeavesNothing) {
    // Rows of 22 bytes, not the filter's 24: the copy through its layout runs.
    const int32_t width = 7, height = 5;
    const size_t stride = 22;
    std::vector<uint8_t> source(stride * height);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37u);
    const std::vector<uint8_t> untouched(stride * height, 0xAB);
    std::vector<uint8_t> destination = untouched;
    std::vector<char> record(64);
    size_t length = 0;
    int completed = 0;

    const alloc_fault::LoopResult loop = alloc_fault::RunLoop(GetParam(), [&] {
        destination = untouched;  // no allocation: same size
        image_filter_instance* instance = nullptr;
        const image_filter_status created = image_filter_instance_create(module_, &instance);
        if (created != IMAGE_FILTER_OK) {
            alloc_fault::Suspend quiet;
            EXPECT_EQ(created, IMAGE_FILTER_ERROR_NO_MEMORY);
            EXPECT_EQ(instance, nullptr);
            // The message names the file, unless there was no memory for
            // the name either. It stays on the module handle; a fresh
            // handle drops it.
            const std::string message = image_filter_module_error(module_);
            EXPECT_TRUE(message == "out of memory" || message.rfind(BC_MODULE_PATH ": ", 0) == 0)
                << message;
            image_filter_module_close(module_);
            EXPECT_EQ(image_filter_module_open(BC_MODULE_PATH, &module_, nullptr, 0),
                      IMAGE_FILTER_OK);
            return;
        }
        const image_filter_status set =
            image_filter_instance_set_settings(instance, kSettings, nullptr);
        const image_filter_status got =
            image_filter_instance_get_settings(instance, record.data(), record.size(), &length);
        const bool getExplained =
            got == IMAGE_FILTER_OK || *image_filter_instance_error(instance) != '\0';
        const image_filter_status processed = image_filter_instance_process_strided(
            instance, width, height, source.data(), stride, destination.data(), stride);
        const std::string message = image_filter_instance_error(instance);
        image_filter_instance_destroy(instance);

        alloc_fault::Suspend quiet;
        EXPECT_EQ(set, IMAGE_FILTER_OK);
        EXPECT_TRUE(got == IMAGE_FILTER_OK || got == IMAGE_FILTER_ERROR_NO_MEMORY) << got;
        if (got == IMAGE_FILTER_OK) {
            EXPECT_STREQ(record.data(), kSettings);
        }
        EXPECT_TRUE(processed == IMAGE_FILTER_OK || processed == IMAGE_FILTER_ERROR_NO_MEMORY ||
                    processed == IMAGE_FILTER_ERROR_REJECTED)
            << processed;
        if (processed != IMAGE_FILTER_OK) {
            EXPECT_EQ(destination, untouched);
        }
        EXPECT_EQ(message.find('\n'), std::string::npos);
        // A failed call always leaves a message; a successful one none.
        EXPECT_TRUE(getExplained);
        EXPECT_EQ(message.empty(), processed == IMAGE_FILTER_OK) << message;
        if (got == IMAGE_FILTER_OK && processed == IMAGE_FILTER_OK) ++completed;
    });
    EXPECT_GT(loop.failedPoints, 0u);
    EXPECT_EQ(loop.leakingRuns, 0u) << "first leak at allocation " << loop.firstLeakAt;
    EXPECT_GE(completed, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, CHostAllocation,
                         ::testing::Values(alloc_fault::Mode::kFailOnce,
                                           alloc_fault::Mode::kFailFromThenOn),
                         [](const ::testing::TestParamInfo<alloc_fault::Mode>& mode) {
                             return mode.param == alloc_fault::Mode::kFailOnce ? "once"
                                                                               : "from_then_on";
                         });

}  // namespace
