// Every kernel, the reference included, against the bytes the definition
// gives a table of small images, computed apart from this code (the
// worked examples, clamps, random images, and cases where one step done a
// little differently, such as k left unrounded, changes a byte): separate
// buffers and in place, padding untouched.
#include <gtest/gtest.h>

#include "definition_table.h"
#include "kernel_params.h"
#include "transform_dispatch.h"

namespace {

class DefinitionTable : public KernelTest {};

TEST_P(DefinitionTable, EveryCaseGivesTheDefinedBytes) {
    const std::vector<DefinitionCase> cases = ReadDefinitionTable(BC_DEFINITION_TABLE);
    ASSERT_GT(cases.size(), 30u) << "cannot read " << BC_DEFINITION_TABLE;
    for (const DefinitionCase& c : cases) {
        const bc::ImageGeometry g = GeometryOf(c.width, c.height);
        const TestImage source = c.Source(0x5A);
        TestImage separate(c.width, c.height);
        separate.FillPadding(0xC3);
        ASSERT_TRUE(
            bc::RunKernel(GetParam(), g, source.data(), separate.data(), c.brightness, c.contrast));
        EXPECT_EQ(separate.bytes(), c.Expected(0xC3).bytes()) << "table line " << c.line;
        TestImage inPlace = source;
        ASSERT_TRUE(
            bc::RunKernel(GetParam(), g, inPlace.data(), inPlace.data(), c.brightness, c.contrast));
        EXPECT_EQ(inPlace.bytes(), c.Expected(0x5A).bytes()) << "in place, table line " << c.line;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DefinitionTable, ::testing::ValuesIn(BuildKernels(false)),
                         KernelTestName);

}  // namespace
