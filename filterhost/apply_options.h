// The command line of `filterhost apply`.
#ifndef FILTERHOST_APPLY_OPTIONS_H
#define FILTERHOST_APPLY_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "filter_settings.h"
#include "encode_options.h"
#include "image.h"
#include "image_limits.h"
#include "output_choices.h"

namespace filterhost {

struct ApplyOptions {
    SettingsRequest settings;
    std::optional<std::string> saveSettings;
    std::optional<std::string> output;
    std::optional<std::string> outDir;
    std::optional<image_io::ImageFormat> format;  // --format: instead of the output's extension
    bool formatIsPam = false;                     // --format pam: Netpbm alpha as PAM
    bool skipExisting = false;
    bool force = false;  // replace outputs the caller has no write permission for
    unsigned jobs = 0;   // images at once; 0: the CPUs the process may run on
    bool json = false;
    bool quiet = false;           // no notices, progress or summary
    bool isolate = false;         // each image's Process in a child process
    unsigned timeoutSeconds = 0;  // with isolate: per Process call; 0 for none
    image_io::EncodeOptions encode;
    bool pngLevelGiven = false;  // --png-level (the others show in `encode`)
    image_io::Strip strip = image_io::Strip::None;
    bool autoOrient = false;
    std::string module;
    image_io::ImageLimits limits;
    std::vector<std::string> inputs;
};

// "-" as input is standard input, as output standard output.
inline bool IsStandardStream(const std::string& path) { return path == "-"; }

// Parses argv (argv[0] is "apply"). Returns nothing when the command should
// go ahead, otherwise the exit code to end with (after --help, or a usage
// error already reported).
std::optional<int> ParseApplyOptions(int argc, char** argv, ApplyOptions& options);

}  // namespace filterhost

#endif
