// The C host library's manifest calls: a module's parameters, values set
// by name, a module without a manifest or with a broken one, and the
// listing of the search path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image_filter_host.h"

namespace {

// Calls the C host library from C++ the way a host would, checking status codes, returned strings
// and the settings record that results. Open and Create turn the library's out-pointers into
// owning handles, and Record reads back what an instance now holds. The first two tests load a
// module by its full path. The rest use a fixture that builds a search directory, points
// IMAGE_FILTER_PATH at it and opens modules by bare name. An instance handle is declared after its
// module handle, so it is destroyed first; module lists are closed by hand.
struct ModuleCloser {
    void operator()(image_filter_module* m) const { image_filter_module_close(m); }
};
struct InstanceDestroyer {
    void operator()(image_filter_instance* i) const { image_filter_instance_destroy(i); }
};
using ModuleHandle = std::unique_ptr<image_filter_module, ModuleCloser>;
using InstanceHandle = std::unique_ptr<image_filter_instance, InstanceDestroyer>;

// The expectation is not fatal, so a failed open still returns a handle, empty if the library left
// the pointer null. An empty unique_ptr never calls its deleter. The error text is printed only
// when the status is wrong.
ModuleHandle Open(const std::string& path) {
    image_filter_module* module = nullptr;
    char error[512];
    EXPECT_EQ(image_filter_module_open(path.c_str(), &module, error, sizeof error), IMAGE_FILTER_OK)
        << error;
    return ModuleHandle(module);
}

// The caller keeps ownership of the module; only the instance passes into the returned handle. As
// in Open, a failure is recorded but the test carries on.
InstanceHandle Create(image_filter_module* module) {
    image_filter_instance* instance = nullptr;
    EXPECT_EQ(image_filter_instance_create(module, &instance), IMAGE_FILTER_OK);
    return InstanceHandle(instance);
}

// Takes the record's extent from the length the library reports, not from a terminator, so the
// comparison covers exactly that many bytes. A record that does not fit the 128 bytes would show
// up as a failed status.
std::string Record(image_filter_instance* instance) {
    char record[128];
    size_t length = 0;
    EXPECT_EQ(image_filter_instance_get_settings(instance, record, sizeof record, &length),
              IMAGE_FILTER_OK);
    return std::string(record, length);
}

TEST(CHostManifest, ParametersOfOurModule) {
    const ModuleHandle module = Open(BC_MODULE_PATH);
    ASSERT_EQ(image_filter_module_has_manifest(module.get()), 1);
    EXPECT_STREQ(image_filter_module_name(module.get()), "Brightness and contrast");
    EXPECT_STREQ(image_filter_module_version(module.get()), PROJECT_VERSION);
    // Only that a description exists is checked, so its wording can change without touching this
    // test.
    EXPECT_STRNE(image_filter_module_description(module.get()), "");
    EXPECT_STREQ(image_filter_module_manifest_problem(module.get()), "");
    ASSERT_EQ(image_filter_module_parameter_count(module.get()), 2u);
    image_filter_parameter_info info;
    // Parameters are numbered from zero: with two of them, index 1 is the last and index 2, tried
    // below, is refused.
    ASSERT_EQ(image_filter_module_parameter(module.get(), 1, &info), IMAGE_FILTER_OK);
    EXPECT_STREQ(info.name, "contrast");
    // The leading space belongs to the keyword. It is what separates the parts of a record, as in
    // "KOVR", " BRIGHTNESS10", " CONTRAST-20", ";".
    EXPECT_STREQ(info.keyword, " CONTRAST");
    EXPECT_STREQ(info.type, "int32");
    EXPECT_STREQ(info.unit, "percent");
    EXPECT_EQ(info.default_value, 0);
    EXPECT_EQ(info.minimum, -200);
    EXPECT_EQ(info.maximum, 200);
    // The record range is wider than the minimum and maximum above, and it is the one that setting
    // a value by name is checked against.
    EXPECT_EQ(info.record_minimum, INT32_MIN);
    EXPECT_EQ(info.record_maximum, INT32_MAX);
    EXPECT_EQ(image_filter_module_parameter(module.get(), 2, &info), IMAGE_FILTER_ERROR_ARGUMENT);
    // Starts at a value that is no valid index, so the 0 expected below can only have been written
    // by the call.
    size_t index = 9;
    EXPECT_EQ(image_filter_module_find_parameter(module.get(), "brightness", &index),
              IMAGE_FILTER_OK);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(image_filter_module_find_parameter(module.get(), "brightnes", &index),
              IMAGE_FILTER_ERROR_UNKNOWN_PARAMETER);
    EXPECT_STREQ(image_filter_module_error(module.get()),
                 "no parameter \"brightnes\" in brightness_contrast (its parameters: brightness, "
                 "contrast)");
}

TEST(CHostManifest, ValuesByNameBuildTheRecordAndKeepTheRest) {
    const ModuleHandle module = Open(BC_MODULE_PATH);
    const InstanceHandle filter = Create(module.get());
    const char* contrast[] = {"contrast"};
    const int64_t minus20[] = {-20};
    // Gives brightness a value and leaves contrast out, so the next call has something to keep and
    // something to add.
    ASSERT_EQ(image_filter_instance_set_settings(filter.get(), "KOVR BRIGHTNESS10;", nullptr),
              IMAGE_FILTER_OK);
    ASSERT_EQ(image_filter_instance_set_values(filter.get(), contrast, minus20, 1), IMAGE_FILTER_OK)
        << image_filter_instance_error(filter.get());
    EXPECT_EQ(Record(filter.get()), "KOVR BRIGHTNESS10 CONTRAST-20;");
    int64_t values[2] = {};
    ASSERT_EQ(image_filter_instance_get_values(filter.get(), values, 2), IMAGE_FILTER_OK);
    EXPECT_EQ(values[0], 10);
    EXPECT_EQ(values[1], -20);
    // Asking for three values from a module with two parameters is an argument error.
    EXPECT_EQ(image_filter_instance_get_values(filter.get(), values, 3),
              IMAGE_FILTER_ERROR_ARGUMENT);

    // Nothing is applied when one name or value is wrong.
    const char* names[] = {"brightness", "contrst"};
    // The first pair is valid on its own. Were pairs applied one at a time, the record would
    // already say BRIGHTNESS1 when the second name fails.
    const int64_t both[] = {1, 2};
    EXPECT_EQ(image_filter_instance_set_values(filter.get(), names, both, 2),
              IMAGE_FILTER_ERROR_UNKNOWN_PARAMETER);
    EXPECT_STREQ(image_filter_instance_error(filter.get()),
                 "no parameter \"contrst\" in brightness_contrast (its parameters: brightness, "
                 "contrast)");
    // Widened to 64 bits before the addition, which would overflow in int. The result, 2147483648,
    // is one past the record's maximum.
    const int64_t tooBig[] = {int64_t{INT32_MAX} + 1};
    EXPECT_EQ(image_filter_instance_set_values(filter.get(), contrast, tooBig, 1),
              IMAGE_FILTER_ERROR_ARGUMENT);
    EXPECT_NE(
        std::string(image_filter_instance_error(filter.get())).find("outside what the record"),
        std::string::npos);
    // Still the record from before both refused calls.
    EXPECT_EQ(Record(filter.get()), "KOVR BRIGHTNESS10 CONTRAST-20;");
    // With a count of zero there is nothing to read, so null arrays are accepted.
    EXPECT_EQ(image_filter_instance_set_values(filter.get(), nullptr, nullptr, 0), IMAGE_FILTER_OK);
}

// A scratch directory on IMAGE_FILTER_PATH with modules linked under names.
class CHostManifestFiles : public ::testing::Test {
protected:
    // The process id keeps test processes that run at the same time out of each other's directory.
    // The variable must be set before a test opens a module by bare name or lists the search path.
    void SetUp() override {
        dir_ = ::testing::TempDir() + "c_host_manifest_" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0755);
        setenv("IMAGE_FILTER_PATH", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("IMAGE_FILTER_PATH");
        // The files go first because rmdir removes only an empty directory. Unlinking a symbolic
        // link removes the link and leaves the built module in place.
        for (const std::string& file : files_) unlink(file.c_str());
        rmdir(dir_.c_str());
    }
    // Takes the name without its extension, the form that Open and the listing use. A name can be
    // linked once per test, since symlink fails when the path exists.
    std::string Link(const std::string& name, const char* module) {
        const std::string path = dir_ + "/" + name + ".so";
        EXPECT_EQ(symlink(module, path.c_str()), 0);
        files_.push_back(path);
        return path;
    }
    std::string Write(const std::string& file, const std::string& text) {
        const std::string path = dir_ + "/" + file;
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before the library looks for it.
        std::ofstream(path) << text;
        files_.push_back(path);
        return path;
    }
    std::string dir_;
    // Each path that Link and Write create, for TearDown to remove; a file made any other way
    // would keep the directory from being removed.
    std::vector<std::string> files_;
};

TEST_F(CHostManifestFiles, WithoutAManifestRecordsStillWork) {
    const std::string path = Link("plain", PARAMETERLESS_MODULE_PATH);
    // A bare name, so the library has to find plain.so through IMAGE_FILTER_PATH.
    const ModuleHandle module = Open("plain");
    EXPECT_EQ(image_filter_module_has_manifest(module.get()), 0);
    EXPECT_STREQ(image_filter_module_name(module.get()), "");
    EXPECT_EQ(image_filter_module_parameter_count(module.get()), 0u);
    image_filter_parameter_info info;
    // Without a manifest even index 0 reports the missing manifest, not a bad argument.
    EXPECT_EQ(image_filter_module_parameter(module.get(), 0, &info),
              IMAGE_FILTER_ERROR_NO_MANIFEST);
    const InstanceHandle filter = Create(module.get());
    const char* names[] = {"gain"};
    const int64_t values[] = {1};
    EXPECT_EQ(image_filter_instance_set_values(filter.get(), names, values, 1),
              IMAGE_FILTER_ERROR_NO_MANIFEST);
    // A whole record needs no parameter names, so it is accepted where setting by name was
    // refused.
    EXPECT_EQ(image_filter_instance_set_settings(filter.get(), "TEST;", nullptr), IMAGE_FILTER_OK);

    // A broken manifest leaves the module usable and says why it was not used.
    Write("plain.json", "{\"manifest_version\": 1,}");
    // Opened again to pick up the manifest written just now. Column 24 in the message is the
    // closing brace: the comma before it is column 23 and promises another key. The path is that
    // of the link's directory, not of the module it points to.
    const ModuleHandle broken = Open("plain");
    EXPECT_EQ(image_filter_module_has_manifest(broken.get()), 0);
    EXPECT_EQ(std::string(image_filter_module_manifest_problem(broken.get())),
              dir_ + "/plain.json: line 1, column 24: expected a key in quotes");
}

TEST_F(CHostManifestFiles, ListShowsEachModuleWithItsManifest) {
    Link("bc", BC_MODULE_PATH);
    // Finds the built module's manifest by swapping the last three characters, ".so", for ".json".
    std::ifstream ours(
        std::string(BC_MODULE_PATH).replace(std::string(BC_MODULE_PATH).size() - 3, 3, ".json"));
    std::string manifest((std::istreambuf_iterator<char>(ours)), std::istreambuf_iterator<char>());
    const size_t module = manifest.find("\"brightness_contrast\"");
    ASSERT_NE(module, std::string::npos);
    // The manifest's module name has to follow the link's name, bc. The 21 characters replaced are
    // the 19 of brightness_contrast and its two quotes.
    Write("bc.json", manifest.replace(module, 21, "\"bc\""));
    Link("plain", PARAMETERLESS_MODULE_PATH);

    image_filter_module_list* list = nullptr;
    ASSERT_EQ(image_filter_module_list_open(&list), IMAGE_FILTER_OK);
    // Compares just the start: the scratch directory comes first in a colon-separated list, and
    // what follows depends on the machine.
    EXPECT_EQ(std::string(image_filter_module_list_searched(list))
                  .compare(0, dir_.size() + 1, dir_ + ":"),
              0);
    std::vector<std::string> ours_listed;
    for (size_t i = 0; i < image_filter_module_list_count(list); ++i) {
        image_filter_module_entry entry;
        ASSERT_EQ(image_filter_module_list_entry(list, i, &entry), IMAGE_FILTER_OK);
        // Modules installed elsewhere on the search path may be listed too; they are skipped so
        // the result does not depend on them.
        if (std::string(entry.path).compare(0, dir_.size(), dir_) != 0) continue;
        // Copies the fields into strings of its own, so the list can be closed before the
        // comparison below.
        ours_listed.push_back(std::string(entry.module) + "|" + entry.manifest_path + "|" +
                              entry.name + "|" + entry.version);
    }
    image_filter_module_entry entry;
    EXPECT_EQ(image_filter_module_list_entry(list, image_filter_module_list_count(list), &entry),
              IMAGE_FILTER_ERROR_ARGUMENT);
    image_filter_module_list_close(list);
    // The order counts as well: bc comes before plain. The module without a manifest shows empty
    // fields, hence "plain|||".
    EXPECT_EQ(ours_listed,
              (std::vector<std::string>{
                  "bc|" + dir_ + "/bc.json|Brightness and contrast|" PROJECT_VERSION, "plain|||"}));
}

// The library says where a module comes from as filterhost does: a
// directory anyone may write to, a relative search-path entry.
TEST_F(CHostManifestFiles, NoticesWhereAModuleComesFrom) {
    Link("plain", PARAMETERLESS_MODULE_PATH);
    // The temporary handle lives until the end of the full expression, so the module is still open
    // while its notices are compared.
    EXPECT_STREQ(image_filter_module_notices(Open("plain").get()), "");
    // Set with chmod because, unlike the mode given to mkdir, it is not reduced by the process's
    // umask.
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    const std::string notice =
        dir_ + ": modules load from a directory anyone may write to (mode 0777)";
    EXPECT_EQ(image_filter_module_notices(Open("plain").get()), notice);
    image_filter_module_list* list = nullptr;
    ASSERT_EQ(image_filter_module_list_open(&list), IMAGE_FILTER_OK);
    image_filter_module_entry entry;
    // Entry 0 is the linked module, as the scratch directory is searched first and holds nothing
    // else.
    ASSERT_EQ(image_filter_module_list_entry(list, 0, &entry), IMAGE_FILTER_OK);
    EXPECT_EQ(entry.notices, notice);
    image_filter_module_list_close(list);
    // Back to the first mode, so that only the notice about the relative entry is left for the
    // next part.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);

    // Splits the directory into its parent and last part: "/tmp/x" gives "/tmp" to change into and
    // "x" as the relative entry.
    const size_t slash = dir_.rfind('/');
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir_.substr(0, slash).c_str()), 0);
    const std::string relative = dir_.substr(slash + 1);
    setenv("IMAGE_FILTER_PATH", relative.c_str(), 1);
    // Must run while the parent is the working directory, since the relative entry is resolved
    // from there.
    const ModuleHandle found = Open("plain");
    // Restored before the last check, so later tests start from the directory they expect.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(image_filter_module_notices(found.get()),
              relative +
                  ": a relative IMAGE_FILTER_PATH entry: modules come from wherever the "
                  "process runs (found " +
                  relative + "/plain.so)");
}

}  // namespace
