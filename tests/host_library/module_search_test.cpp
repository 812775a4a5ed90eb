// Finding modules by name: IMAGE_FILTER_PATH's directories in order, then
// the plug-in directory; a path is never searched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "module_search.h"

namespace {

// Three search directories under a scratch root; module files are empty
// (only their existence matters to the lookup).
class ModuleSearch : public ::testing::Test {
protected:
    // The empty name makes the root itself, and it comes first because mkdir cannot create a child
    // of a missing parent. The process id in root_ keeps test processes running side by side out
    // of each other's files.
    void SetUp() override {
        root_ = ::testing::TempDir() + "module_search_" + std::to_string(getpid());
        for (const char* name : {"", "/first", "/second", "/plugins"})
            mkdir((root_ + name).c_str(), 0755);
    }
    // Reverse of SetUp: rmdir removes only empty directories, so the recorded files go first, then
    // the three children, then the root.
    void TearDown() override {
        for (const std::string& file : created_) unlink(file.c_str());
        for (const char* name : {"/first", "/second", "/plugins", ""})
            rmdir((root_ + name).c_str());
    }
    std::string Dir(const char* name) const { return root_ + "/" + name; }
    // Creates an empty file, records it for TearDown and returns the full path, which tests
    // compare with the lookup's answer.
    std::string Put(const char* directory, const char* file) {
        const std::string path = Dir(directory) + "/" + file;
        // The temporary stream closes at the end of this statement, so the file exists before Put
        // returns.
        std::ofstream(path) << "";
        created_.push_back(path);
        return path;
    }
    std::vector<std::string> Path() const {
        const std::string variable = Dir("first") + ":" + Dir("second");
        return host::SearchPathFrom(variable.c_str(), Dir("plugins"));
    }

    std::string root_;
    std::vector<std::string> created_;
};

TEST_F(ModuleSearch, EnvironmentDirectoriesInOrderThenPluginDirectory) {
    // This copy must lose to the one in second, so its path is not kept; the same goes for the
    // plugins copy of sharpen.so below.
    Put("plugins", "blur.so");
    const std::string inSecond = Put("second", "blur.so");
    const std::string inFirst = Put("first", "sharpen.so");
    Put("plugins", "sharpen.so");
    const std::string onlyInstalled = Put("plugins", "invert.so");

    std::string error;
    EXPECT_EQ(host::ResolveModule("blur", Path(), error), inSecond);
    EXPECT_EQ(host::ResolveModule("sharpen.so", Path(), error), inFirst);
    EXPECT_EQ(host::ResolveModule("invert", Path(), error), onlyInstalled);

    // Listing follows the same order, and a hidden name appears once.
    std::vector<std::string> listed;
    for (const host::FoundModule& found : host::ListModules(Path()))
        listed.push_back(found.name + "=" + found.path);
    // Five files give three entries, ordered by directory and not by name: sharpen from first,
    // blur from second, invert from plugins. Names are listed without ".so".
    EXPECT_EQ(listed, (std::vector<std::string>{"sharpen=" + inFirst, "blur=" + inSecond,
                                                "invert=" + onlyInstalled}));
}

TEST_F(ModuleSearch, PathWithSlashIsNeverSearched) {
    Put("first", "blur.so");
    std::string error;
    // Exists only in a search directory, yet the relative path stays as given.
    EXPECT_EQ(host::ResolveModule("./blur.so", Path(), error), "./blur.so");
    // No such file exists anywhere, and the name still comes back unchanged, without ".so" added.
    EXPECT_EQ(host::ResolveModule("sub/blur", Path(), error), "sub/blur");
}

TEST_F(ModuleSearch, MissingNameNamesEveryPlaceLooked) {
    mkdir((Dir("second") + "/blur.so").c_str(), 0755);  // a directory is not a module
    std::string error;
    EXPECT_FALSE(host::ResolveModule("blur", Path(), error).has_value());
    // Made without Put, so TearDown does not know of it; left in place, it would keep second from
    // being removed.
    rmdir((Dir("second") + "/blur.so").c_str());
    EXPECT_EQ(error.compare(0, 6, "blur: "), 0) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    for (const char* directory : {"first", "second", "plugins"})
        EXPECT_NE(error.find(Dir(directory) + "/blur.so"), std::string::npos) << error;
    EXPECT_FALSE(host::ResolveModule("", Path(), error).has_value());
}

TEST(ModuleSearchPath, EmptyEntriesSkippedPluginDirectoryLast) {
    using List = std::vector<std::string>;
    EXPECT_EQ(host::SearchPathFrom(nullptr, "/p"), List{"/p"});
    EXPECT_EQ(host::SearchPathFrom("", "/p"), List{"/p"});
    // Splits into "", "", "/a", "", "/b/", "": the empty entries go, and the trailing slash of
    // "/b/" stays.
    EXPECT_EQ(host::SearchPathFrom("::/a::/b/:", "/p"), (List{"/a", "/b/", "/p"}));
}

}  // namespace
