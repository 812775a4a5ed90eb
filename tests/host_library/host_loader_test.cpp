// Every way loading a module can fail gives one line naming the file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "filter_module.h"

namespace {

// Feeds the loader paths that cannot become a module, then two libraries that do load. LoadError
// serves the first group: it requires Load to fail with a single line that starts with the path,
// then hands the line back so each test can look for its own reason. The last two tests go on to
// create instances, where a failure is reported through the same error string.
std::string LoadError(const std::string& path) {
    std::string error;
    EXPECT_FALSE(host::FilterModule::Load(path, error).has_value()) << path;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(error.compare(0, path.size() + 2, path + ": "), 0) << error;
    return error;
}

TEST(HostLoader, MissingFile) {
    EXPECT_NE(LoadError("/nonexistent/filter.so").find("No such file"), std::string::npos);
}

TEST(HostLoader, DirectoryIsNotAModule) {
    EXPECT_NE(LoadError(TEST_DATA_DIR).find("not a regular file"), std::string::npos);
}

TEST(HostLoader, TextFileIsNotASharedLibrary) {
    // The name ends like a library's, so the content alone is the reason for refusal.
    const std::string path = ::testing::TempDir() + "not_a_library.so";
    std::ofstream(path) << "just text\n";
    EXPECT_NE(LoadError(path).find("not a loadable shared library"), std::string::npos);
}

TEST(HostLoader, LibraryWithoutEntryPoint) {
    EXPECT_NE(LoadError(NO_ENTRY_MODULE_PATH).find("does not export CreateInstance"),
              std::string::npos);
}

TEST(HostLoader, EntryPointThatReturnsNull) {
    std::string error;
    std::optional<host::FilterModule> module =
        host::FilterModule::Load(NULL_ENTRY_MODULE_PATH, error);
    // Loading succeeds because the entry point exists; that it returns null shows only when an
    // instance is asked for.
    ASSERT_TRUE(module.has_value()) << error;
    host::FilterInstance instance = module->CreateInstance(error);
    EXPECT_FALSE(instance);
    EXPECT_EQ(error, std::string(NULL_ENTRY_MODULE_PATH) + ": CreateInstance returned no object");
}

// Instances keep their library loaded after the module handle is gone.
TEST(HostLoader, InstanceOutlivesModuleHandle) {
    std::string error;
    // Declared outside the block so that it outlives the module handle inside.
    host::FilterInstance instance;
    {
        std::optional<host::FilterModule> module = host::FilterModule::Load(BC_MODULE_PATH, error);
        ASSERT_TRUE(module.has_value()) << error;
        instance = module->CreateInstance(error);
    }
    ASSERT_TRUE(instance);
    // A virtual call runs code inside the library, so this works only while it is still loaded.
    // The number is "KOVR" with its first character in the lowest byte.
    EXPECT_EQ(instance->GetId(), 0x52564F4Bu);
}

}  // namespace
