#include "apply_options.h"

#include <getopt.h>

#include <cstdio>

#include "cli.h"
#include "image_files.h"
#include "module_locator.h"
#include "output_names.h"

namespace filterhost {

using image_io::FormatForExtension;
using image_io::SupportedExtensions;

namespace {

enum LongOnly {
    kSaveSettings = 1000,
    kMaxPixels,
    kPngLevel,
    kAcceptDamaged,
    kFormat,
    kSkipExisting,
    kJson,
    kForce,
    kSubsampling,
    kIsolate,
    kTimeout
};

const char kHelp[] =
    "Usage: filterhost apply [OPTIONS] INPUT -o OUTPUT\n"
    "       filterhost apply [OPTIONS] INPUT... --out-dir DIR\n"
    "\n"
    "Reads each INPUT (PNG, JPEG, BMP, TIFF, WebP, PPM/PGM/PAM, recognised by its\n"
    "content), gives the filter its values, runs it, and writes the result. The\n"
    "output format follows the output's extension (.png, .jpg/.jpeg, .bmp,\n"
    ".tif/.tiff, .webp, .ppm/.pgm/.pam). Alpha is carried through\n"
    "untouched, greyscale stays greyscale, a 16-bit PNG is read as 8-bit (with a\n"
    "notice), and the ICC profile and EXIF are kept when the output format can\n"
    "hold them. Each output takes its place only when complete, so no partial\n"
    "file is left and writing over the input is safe. A device or FIFO is written\n"
    "into as cp would; a symbolic link that leads nowhere is refused.\n"
    "\n"
    "Values (either numbers or a record; with neither, brightness 0 contrast 0):\n"
    "  -b, --brightness N        brightness, a signed 32-bit integer\n"
    "  -c, --contrast N          contrast in percent; 0 leaves contrast unchanged\n"
    "  -s, --settings RECORD     a settings record, e.g. 'KOVR BRIGHTNESS10 CONTRAST-20;'\n"
    "  -f, --settings-file FILE  a file with one record or several joined records;\n"
    "                            the one whose identifier is the module's is applied\n"
    "      --save-settings FILE  write the record the module builds for its values\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE         the output file (one INPUT; may be INPUT itself)\n"
    "  -d, --out-dir DIR         write each result into DIR under its input's name\n"
    "                            (DIR and its parents are created when missing)\n"
    "  -q, --quality N           JPEG quality 1-100 (default: a JPEG input's own,\n"
    "                            estimated from its tables, else 90)\n"
    "      --subsampling S       JPEG chroma subsampling 444, 422 or 420 (default: a\n"
    "                            JPEG input's own, else 444 at quality 90 and up)\n"
    "      --png-level N         PNG compression level 0-9 (default 6); the rows\n"
    "                            are compressed on all CPUs whatever the level\n"
    "      --format FORMAT       png, jpeg, bmp, tiff, webp, ppm or pam, whatever the\n"
    "                            output's name (with --out-dir: every output, named\n"
    "                            with that extension); needed with -o -\n"
    "      --skip-existing       leave outputs that already exist alone\n"
    "      --force               replace outputs you may not write to (as cp refuses\n"
    "                            them, so does this without --force)\n"
    "  -j, --jobs N              process N images at once (default: the CPUs this\n"
    "                            process may use, fewer while big images would\n"
    "                            exceed half the memory); lines stay in input order\n"
    "      --json                one JSON object per image on standard output (input,\n"
    "                            output, status, error, notices, width, height,\n"
    "                            seconds) instead of the 'wrote' lines\n"
    "\n"
    "INPUT - reads standard input; -o - writes standard output (and nothing else).\n"
    "\n"
    "Module and limits:\n"
    "  -m, --module MODULE       the filter module: a path (with a slash), or a name\n"
    "                            looked up in IMAGE_FILTER_PATH, then the installed\n"
    "                            module directory (default: brightness_contrast)\n"
    "      --max-pixels N        refuse images of more than N pixels, before any\n"
    "                            memory is taken for them (default 536870912)\n"
    "      --accept-damaged      write a JPEG whose data is damaged or cut short,\n"
    "                            the undecoded part filled in (default: an error)\n"
    "      --isolate             run the module's Process on each image in a child\n"
    "                            process: a crash or a hang fails that image (saying\n"
    "                            by which signal) and the batch goes on\n"
    "      --timeout SECONDS     with --isolate: the time Process may take per image\n"
    "                            (default: no limit)\n"
    "  -h, --help                show this help\n"
    "\n"
    "Standard output gets a 'wrote FILE' (or 'skipped FILE') line per written\n"
    "(or skipped) result, in input order. With several inputs, standard error\n"
    "shows a progress bar (plain lines when it is not a terminal) and a summary.\n"
    "Exit status: 0 all written, 1 something failed, 2 usage error.\n";

}  // namespace

std::optional<int> ParseApplyOptions(int argc, char** argv, ApplyOptions& options) {
    static const option kOptions[] = {
        {"brightness", required_argument, nullptr, 'b'},
        {"contrast", required_argument, nullptr, 'c'},
        {"settings", required_argument, nullptr, 's'},
        {"settings-file", required_argument, nullptr, 'f'},
        {"save-settings", required_argument, nullptr, kSaveSettings},
        {"output", required_argument, nullptr, 'o'},
        {"out-dir", required_argument, nullptr, 'd'},
        {"quality", required_argument, nullptr, 'q'},
        {"png-level", required_argument, nullptr, kPngLevel},
        {"module", required_argument, nullptr, 'm'},
        {"max-pixels", required_argument, nullptr, kMaxPixels},
        {"accept-damaged", no_argument, nullptr, kAcceptDamaged},
        {"format", required_argument, nullptr, kFormat},
        {"skip-existing", no_argument, nullptr, kSkipExisting},
        {"json", no_argument, nullptr, kJson},
        {"force", no_argument, nullptr, kForce},
        {"jobs", required_argument, nullptr, 'j'},
        {"subsampling", required_argument, nullptr, kSubsampling},
        {"isolate", no_argument, nullptr, kIsolate},
        {"timeout", required_argument, nullptr, kTimeout},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool acceptDamaged = false;
    ResetOptionParsing();
    for (int option;
         (option = getopt_long(argc, argv, ":b:c:s:f:o:d:q:m:j:h", kOptions, nullptr)) != -1;) {
        switch (option) {
            case 'b':
            case 'c': {
                const std::optional<int32_t> value = ParseInt32(optarg);
                if (!value)
                    return UsageError("apply",
                                      std::string(option == 'b' ? "--brightness" : "--contrast") +
                                          ": not a 32-bit integer: '" + optarg + "'");
                (option == 'b' ? options.settings.brightness : options.settings.contrast) = value;
                break;
            }
            case 's': options.settings.recordText = optarg; break;
            case 'f': options.settings.recordFile = optarg; break;
            case kSaveSettings: options.saveSettings = optarg; break;
            case 'o': options.output = optarg; break;
            case 'd': options.outDir = optarg; break;
            case 'q': {
                const std::optional<int32_t> value = ParseInt32(optarg);
                if (!value || *value < 1 || *value > 100)
                    return UsageError(
                        "apply",
                        std::string("--quality: not a number from 1 to 100: '") + optarg + "'");
                options.encode.jpegQuality = *value;
                break;
            }
            case kPngLevel: {
                const std::optional<int32_t> value = ParseInt32(optarg);
                if (!value || *value < 0 || *value > 9)
                    return UsageError(
                        "apply",
                        std::string("--png-level: not a number from 0 to 9: '") + optarg + "'");
                options.encode.pngLevel = *value;
                break;
            }
            case 'm': options.module = optarg; break;
            case kMaxPixels: {
                const std::optional<uint64_t> value = ParseCount(optarg);
                if (!value)
                    return UsageError(
                        "apply",
                        std::string("--max-pixels: not a positive number: '") + optarg + "'");
                options.limits = image_io::ImageLimits::ForPixels(*value);
                break;
            }
            case kAcceptDamaged: acceptDamaged = true; break;
            case kFormat: {
                const std::optional<image_io::OutputFormat> named =
                    image_io::OutputFormatForName(optarg);
                if (!named)
                    return UsageError("apply", "--format: not one of " +
                                                   image_io::OutputFormatNames() + ": '" + optarg +
                                                   "'");
                options.format = named->format;
                options.formatIsPam = named->pam;
                break;
            }
            case kSkipExisting: options.skipExisting = true; break;
            case kJson: options.json = true; break;
            case kForce: options.force = true; break;
            case kSubsampling: {
                const std::string value = optarg;
                using image_io::ChromaSubsampling;
                if (value == "444") {
                    options.encode.subsampling = ChromaSubsampling::S444;
                } else if (value == "422") {
                    options.encode.subsampling = ChromaSubsampling::S422;
                } else if (value == "420") {
                    options.encode.subsampling = ChromaSubsampling::S420;
                } else {
                    return UsageError("apply",
                                      "--subsampling: not 444, 422 or 420: '" + value + "'");
                }
                break;
            }
            case 'j': {
                const std::optional<uint64_t> value = ParseCount(optarg);
                if (!value || *value > 1024)
                    return UsageError(
                        "apply",
                        std::string("--jobs: not a number from 1 to 1024: '") + optarg + "'");
                options.jobs = static_cast<unsigned>(*value);
                break;
            }
            case kIsolate: options.isolate = true; break;
            case kTimeout: {
                const std::optional<uint64_t> value = ParseCount(optarg);
                if (!value || *value > 86400)
                    return UsageError("apply",
                                      std::string("--timeout: not a number of seconds from 1 to "
                                                  "86400: '") +
                                          optarg + "'");
                options.timeoutSeconds = static_cast<unsigned>(*value);
                break;
            }
            case 'h': std::fputs(kHelp, stdout); return kExitSuccess;
            default: return OptionError("apply", option, argv);
        }
    }
    options.limits.acceptDamaged = acceptDamaged;
    for (int i = optind; i < argc; ++i) options.inputs.emplace_back(argv[i]);

    if (options.inputs.empty()) return UsageError("apply", "no input image given");
    if (options.output && options.outDir)
        return UsageError("apply", "give either --output or --out-dir, not both");
    if (!options.output && !options.outDir)
        return UsageError("apply", "say where to write: --output FILE or --out-dir DIR");
    if (options.output && options.inputs.size() > 1)
        return UsageError("apply", "--output takes one input; use --out-dir for several");
    if (options.timeoutSeconds > 0 && !options.isolate)
        return UsageError("apply", "--timeout limits isolated Process calls: give --isolate too");
    if (options.settings.recordText && options.settings.recordFile)
        return UsageError("apply", "give either --settings or --settings-file, not both");
    if (options.settings.HasValues() && options.settings.HasRecord())
        return UsageError(
            "apply", "give values (--brightness/--contrast) or a record (--settings...), not both");
    const bool toStandardOutput = options.output && IsStandardStream(*options.output);
    if (toStandardOutput && !options.format)
        return UsageError("apply", "-o - (standard output) needs --format to say what to write");
    if (toStandardOutput && options.json)
        return UsageError("apply", "--json and -o - would both write to standard output");
    for (const std::string& input : options.inputs)
        if (IsStandardStream(input) && !options.output)
            return UsageError(
                "apply", "- (standard input) needs --output (a file, or - for standard output)");
    if (options.output && !options.format && !FormatForExtension(*options.output))
        return UsageError("apply", *options.output +
                                       ": cannot tell the output format from the name (use " +
                                       SupportedExtensions() + ")");
    return std::nullopt;
}

}  // namespace filterhost
