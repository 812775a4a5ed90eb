// Process arguments that are rejected or describe an empty image, with what
// each way into the transform answers: the kernels through ProcessImage, the
// module through its dispatch table, and the C host library. Every case is
// run on a 4 x 4 image whose destination must come back untouched.
#ifndef TESTS_PROCESS_ARGUMENT_CASES_H
#define TESTS_PROCESS_ARGUMENT_CASES_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

struct ProcessArgumentCase {
    const char* what;
    int32_t width, height;
    bool nullSource, nullDestination;
    int32_t processResult;  // Process: 0 rejected, 1 done (an empty image)
    // The C host library checks sizes and pointers itself (an argument
    // error) before calling Process, and takes an empty image as done
    // whatever its pointers.
    bool hostAccepts;
};

// Checked in the order negative sizes, null pointers, then zero sizes: a
// negative width with a null source is still rejected, a zero width with a
// null source is still rejected, a zero width with valid buffers succeeds.
// The largest sizes describe images no address space can hold: rejected
// before anything is read, allocated or written.
inline const std::vector<ProcessArgumentCase>& ProcessArgumentCases() {
    constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    static const std::vector<ProcessArgumentCase> cases = {
        {"negative_width", -1, 4, false, false, 0, false},
        {"negative_height", 4, -1, false, false, 0, false},
        {"most_negative_width", kMin, 4, false, false, 0, false},
        {"most_negative_height", 4, kMin, false, false, 0, false},
        {"negative_width_and_null_source", -1, 4, true, false, 0, false},
        {"negative_height_and_null_destination", 4, -1, false, true, 0, false},
        {"null_source", 4, 4, true, false, 0, false},
        {"null_destination", 4, 4, false, true, 0, false},
        {"both_null", 4, 4, true, true, 0, false},
        {"zero_width_null_source", 0, 4, true, false, 0, true},
        {"zero_height_null_destination", 4, 0, false, true, 0, true},
        {"zero_width", 0, 4, false, false, 1, true},
        {"zero_height", 4, 0, false, false, 1, true},
        {"both_zero", 0, 0, false, false, 1, true},
        {"max_width_zero_height", kMax, 0, false, false, 1, true},
        {"zero_width_max_height", 0, kMax, false, false, 1, true},
        {"min_width_max_height", kMin, kMax, false, false, 0, false},
        {"max_width_min_height", kMax, kMin, false, false, 0, false},
        {"min_both", kMin, kMin, false, false, 0, false},
        {"max_both", kMax, kMax, false, false, 0, false},
    };
    return cases;
}

inline std::string ProcessArgumentCaseName(
    const ::testing::TestParamInfo<ProcessArgumentCase>& info) {
    return info.param.what;
}

#endif
