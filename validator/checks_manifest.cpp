// Checks of the manifest beside the module against the module itself, as
// plug-in linters check a plug-in's data against its binary: the file
// follows the format, and the identifier, the defaults and every
// parameter's record are what the module's own calls give.
#include <algorithm>
#include <set>

#include "check_support.h"
#include "filter_module.h"
#include "settings_records.h"

namespace filterhost {

namespace {

// The manifest, or nothing; then `outcome` says why: a warning when there
// is none, a failure when it cannot be used. Only the "manifest" check
// reports that; the others have nothing to compare.
std::shared_ptr<const host::ModuleManifest> Manifest(const CheckContext& context,
                                                     CheckOutcome& outcome) {
    std::string problem;
    std::shared_ptr<const host::ModuleManifest> manifest =
        host::ManifestBeside(context.modulePath, problem);
    if (!problem.empty()) {
        outcome = Fail(problem);
    } else if (manifest == nullptr) {
        outcome = Warn("no manifest (" + host::ManifestPathFor(context.modulePath) +
                       "): hosts cannot show its parameters or build its records");
    }
    return manifest;
}

// The file name of the module without ".so".
std::string ModuleStem(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
        name.erase(name.size() - 3);
    return name;
}

CheckOutcome ManifestFollowsFormat(const CheckContext& context) {
    CheckOutcome outcome = Pass();
    const std::shared_ptr<const host::ModuleManifest> manifest = Manifest(context, outcome);
    if (manifest == nullptr) return outcome;
    const std::string stem = ModuleStem(context.modulePath);
    if (manifest->module != stem)
        return Fail("\"module\" is \"" + manifest->module + "\", but the module file is " + stem +
                    ".so");
    return Pass();
}

CheckOutcome ManifestIdentifier(const CheckContext& context) {
    CheckOutcome outcome = Pass();
    const std::shared_ptr<const host::ModuleManifest> manifest = Manifest(context, outcome);
    if (manifest == nullptr) return Pass();  // the "manifest" check reports it
    std::string error;
    const std::optional<host::FilterModule> module = LoadModule(context, error);
    if (!module) return Fail(error);
    host::FilterInstance filter = module->CreateInstance(error);
    if (!filter) return Fail(error);
    const uint32_t id = filter->GetId();
    if (id != manifest->id)
        return Fail("\"id\" is \"" + host::Printable(manifest->idBytes) + "\", GetId gives \"" +
                    host::Printable(host::IdBytes(id)) + "\"");
    return Pass();
}

// The record the manifest describes for `values`, framed with the module's
// own identifier (the identifier check compares that one).
std::string RecordFor(const host::ModuleManifest& manifest, uint32_t id,
                      const std::vector<int64_t>& values) {
    return host::IdBytes(id) + host::RecordFromValues(manifest, values).substr(4);
}

CheckOutcome ManifestDefaults(const CheckContext& context) {
    CheckOutcome outcome = Pass();
    const std::shared_ptr<const host::ModuleManifest> manifest = Manifest(context, outcome);
    if (manifest == nullptr) return Pass();  // the "manifest" check reports it
    std::string error;
    const std::optional<host::FilterModule> module = LoadModule(context, error);
    if (!module) return Fail(error);
    host::FilterInstance fresh = module->CreateInstance(error);
    if (!fresh) return Fail(error);
    const std::optional<std::string> record = host::CopySettings(*fresh.get());
    if (!record) return Fail("GetSettings returned null");
    const std::string expected =
        RecordFor(*manifest, fresh->GetId(), host::DefaultValues(*manifest));
    if (*record != expected)
        return Fail("a fresh instance's record is \"" + host::Printable(*record) +
                    "\", the manifest's defaults give \"" + host::Printable(expected) + "\"");
    return Pass();
}

// The values a parameter is tried with: its ends, both ranges' ends, its
// default, and -1, 0 and 1 where the record takes them.
std::vector<int64_t> TrialValues(const host::ManifestParameter& parameter) {
    std::set<int64_t> values = {parameter.defaultValue,  parameter.minimum,
                                parameter.maximum,       parameter.recordMinimum,
                                parameter.recordMaximum, parameter.minimum + 1,
                                parameter.maximum - 1};
    for (const int64_t near : {-1, 0, 1}) values.insert(near);
    std::vector<int64_t> inRange;
    for (const int64_t value : values)
        if (value >= parameter.recordMinimum && value <= parameter.recordMaximum)
            inRange.push_back(value);
    return inRange;
}

CheckOutcome ManifestParameters(const CheckContext& context) {
    CheckOutcome outcome = Pass();
    const std::shared_ptr<const host::ModuleManifest> manifest = Manifest(context, outcome);
    if (manifest == nullptr) return Pass();  // the "manifest" check reports it
    std::string error;
    const std::optional<host::FilterModule> module = LoadModule(context, error);
    if (!module) return Fail(error);
    for (size_t i = 0; i < manifest->parameters.size(); ++i) {
        const host::ManifestParameter& parameter = manifest->parameters[i];
        for (const int64_t value : TrialValues(parameter)) {
            host::FilterInstance filter = module->CreateInstance(error);
            if (!filter) return Fail(error);
            std::vector<int64_t> values = host::DefaultValues(*manifest);
            values[i] = value;
            const std::string record = RecordFor(*manifest, filter->GetId(), values);
            filter->SetSettings(record.c_str());
            const std::optional<std::string> readBack = host::CopySettings(*filter.get());
            if (!readBack) return Fail("GetSettings returned null");
            if (*readBack != record)
                return Fail(parameter.name + " = " + std::to_string(value) + ": the record \"" +
                            host::Printable(record) + "\" reads back as \"" +
                            host::Printable(*readBack) + "\"");
        }
    }
    return Pass();
}

}  // namespace

std::vector<ValidatorCheck> ManifestChecks() {
    return {
        {"manifest",
         "the manifest beside the module (NAME.json): follows the format, names the module file "
         "(none: a warning)",
         ManifestFollowsFormat},
        {"manifest-identifier", "the manifest's \"id\" against GetId", ManifestIdentifier},
        {"manifest-defaults",
         "the record the manifest's defaults give against a fresh instance's GetSettings",
         ManifestDefaults},
        {"manifest-parameters",
         "each parameter at its ends, both ranges' ends, its default, -1, 0 and 1, set through "
         "the record the manifest describes: GetSettings gives that record back",
         ManifestParameters},
    };
}

}  // namespace filterhost
