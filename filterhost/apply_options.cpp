#include "apply_options.h"

#include <sys/stat.h>

#include <cstdio>

#include "apply_command.h"
#include "cli.h"
#include "commands.h"
#include "image_files.h"
#include "image_io.h"
#include "module_locator.h"
#include "output_names.h"

namespace filterhost {

using image_io::FormatForExtension;
using image_io::SupportedExtensions;

namespace {

// A name ending in '/' means a directory whether or not one is there.
bool NamesDirectory(const std::string& path) {
    struct stat info;
    // The slash test comes first, so "results/" counts as a directory without touching the file
    // system. Otherwise stat follows symbolic links, so a link to a directory counts too, while a
    // path that does not exist counts as a file name. info is read only after stat has succeeded
    // and filled it.
    return path.back() == '/' || (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

// Identifiers for options that have no short letter. They start at 1000, above any character code,
// because the same switch also receives letters such as 'b' and 'j' and the two ranges must not
// meet.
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
    kQuiet,
    kStrip,
    kAutoOrient,
    kProgressive,
    kSet,
    kIsolate,
    kTimeout
};

}  // namespace

const CommandEntry kApplyCommand = {
    "apply",
    "adjust images: filterhost apply -b 10 -c 40 in.png -o out.png",
    {"apply [OPTIONS] INPUT -o OUTPUT", "apply [OPTIONS] INPUT... --out-dir DIR"},
    "Reads each INPUT (PNG, JPEG, BMP, TIFF, WebP, PPM/PGM/PAM, recognised by its\n"
    "content), gives the filter its values, runs it, and writes the result. The\n"
    "output format follows the output's extension (.png, .jpg/.jpeg, .bmp,\n"
    ".tif/.tiff, .webp, .ppm/.pgm/.pam). Alpha is carried through\n"
    "untouched, greyscale stays greyscale, a 16-bit PNG is read as 8-bit (with a\n"
    "notice), and the ICC profile and EXIF are kept when the output format can\n"
    "hold them. Each output takes its place only when complete, so no partial\n"
    "file is left and writing over the input is safe. A device or FIFO is written\n"
    "into as cp would; a symbolic link that leads nowhere is refused.\n",
    {
        {"Values (either values or a record; with neither, the module's defaults):",
         {
             {kSet, "set", 0, "NAME=VALUE", ValueKind::kWord,
              "a parameter of the module by the name its manifest\n"
              "gives it ('filterhost info MODULE' lists them);\n"
              "repeat for several"},
             {'b', "brightness", 'b', "N", ValueKind::kWord,
              "--set brightness=N: brightness, a signed 32-bit\n"
              "integer; at contrast 0 every channel moves by about\n"
              "2 x N (see below)"},
             {'c', "contrast", 'c', "N", ValueKind::kWord,
              "--set contrast=N: contrast in percent; 0 leaves it,\n"
              "-100 flattens the image to its mean, 100 doubles\n"
              "every distance from the mean"},
             {'s', "settings", 's', "RECORD", ValueKind::kWord,
              "a settings record, e.g. 'KOVR BRIGHTNESS10 CONTRAST-20;'"},
             {'f', "settings-file", 'f', "FILE", ValueKind::kFile,
              "a file with one record or several joined records;\n"
              "the one whose identifier is the module's is applied"},
             {kSaveSettings, "save-settings", 0, "FILE", ValueKind::kFile,
              "write the record the module builds for its values"},
         }},
        {"Output:",
         {
             {'o', "output", 'o', "FILE", ValueKind::kFile,
              "the output file (one INPUT; may be INPUT itself)"},
             {'d', "out-dir", 'd', "DIR", ValueKind::kDirectory,
              "write each result into DIR under its input's name\n"
              "(DIR and its parents are created when missing)"},
             {'q', "quality", 'q', "N", ValueKind::kWord,
              "JPEG quality 1-100 (default: a JPEG input's own,\n"
              "estimated from its tables, else 90)"},
             {kSubsampling, "subsampling", 0, "S", ValueKind::kChoice,
              "JPEG chroma subsampling 444, 422 or 420 (default: a\n"
              "JPEG input's own, else 444 at quality 90 and up)",
              "444 422 420"},
             {kProgressive, "progressive", 0, nullptr, ValueKind::kNone,
              "a progressive JPEG (a progressive input gives one\n"
              "anyway)"},
             {kPngLevel, "png-level", 0, "N", ValueKind::kWord,
              "PNG compression level 0-9 (default 6); the rows\n"
              "are compressed on all CPUs whatever the level"},
             {kFormat, "format", 0, "FORMAT", ValueKind::kFormat,
              "the output format, whatever the output's name (with\n"
              "--out-dir: every output, named with that extension);\n"
              "needed with -o -; one of\n"
              "{formats}"},
             {kStrip, "strip", 0, "all", ValueKind::kChoice,
              "leave out EXIF (GPS with it), XMP, IPTC, comments and\n"
              "text; the ICC profile, the density and the\n"
              "orientation stay; --strip=all: the ICC profile too",
              "all", true},
             {kAutoOrient, "auto-orient", 0, nullptr, ValueKind::kNone,
              "turn the pixels as the orientation (EXIF, TIFF) says\n"
              "and write them upright"},
             {kSkipExisting, "skip-existing", 0, nullptr, ValueKind::kNone,
              "leave outputs that already exist alone"},
             {kForce, "force", 0, nullptr, ValueKind::kNone,
              "replace outputs you may not write to (as cp refuses\n"
              "them, so does this without --force), and with\n"
              "--out-dir the inputs themselves"},
             {'j', "jobs", 'j', "N", ValueKind::kWord,
              "process N images at once (default: the CPUs this\n"
              "process may use, fewer while big images would\n"
              "exceed half the memory); lines stay in input order"},
             {kJson, "json", 0, nullptr, ValueKind::kNone,
              "one JSON object per image on standard output (input,\n"
              "output, status, error, notices, width, height,\n"
              "seconds) instead of the 'wrote' lines"},
             {kQuiet, "quiet", 0, nullptr, ValueKind::kNone,
              "no notices, progress or summary on standard error\n"
              "(errors are still shown)"},
         }},
        {"Module and limits:",
         {
             {'m', "module", 'm', "MODULE", ValueKind::kModule,
              "the filter module: a path (with a slash), or a name\n"
              "looked up in IMAGE_FILTER_PATH, then the installed\n"
              "module directory (default: brightness_contrast)"},
             {kMaxPixels, "max-pixels", 0, "N", ValueKind::kWord,
              "refuse images of more than N pixels, before any\n"
              "memory is taken for them (default 536870912)"},
             {kAcceptDamaged, "accept-damaged", 0, nullptr, ValueKind::kNone,
              "write a JPEG whose data is damaged or cut short,\n"
              "the undecoded part filled in (default: an error)"},
             {kIsolate, "isolate", 0, nullptr, ValueKind::kNone,
              "run the module's Process on each image in a child\n"
              "process: a crash or a hang fails that image (saying\n"
              "by which signal) and the batch goes on"},
             {kTimeout, "timeout", 0, "SECONDS", ValueKind::kWord,
              "with --isolate: the time Process may take per image\n"
              "(default: no limit)"},
             kHelpOption,
         }},
    },
    "What the numbers do: the three channels of a pixel move together by about\n"
    "  (contrast / 100) x (the pixel's luminance - the image's mean luminance)\n"
    "  + (2 + contrast / 100) x brightness,\n"
    "clamped to 0-255. At contrast 0 every channel moves by twice the\n"
    "brightness; contrast -100 flattens the picture to its mean, below -100\n"
    "inverts it, and 100 doubles every distance from the mean. Greys 64, 128\n"
    "and 192 in an image whose mean is grey 128 become:\n"
    "  -b 10          84  148  212\n"
    "  -b -10         44  108  172\n"
    "  -c 50          33  128  224\n"
    "  -c 100          1  128  255\n"
    "  -c -50         95  128  160\n"
    "  -c -100       128  128  129\n"
    "  -c -200       192  128   65\n"
    "  -b 10 -c 40    63  151  241\n"
    "\n"
    "INPUT - reads standard input; -o - writes standard output (and nothing else).\n"
    "\n"
    "Standard output gets a 'wrote FILE' (or 'skipped FILE') line per written\n"
    "(or skipped) result, in input order. With several inputs, standard error\n"
    "shows a progress bar (plain lines when it is not a terminal) and a summary;\n"
    "one image that takes more than a second or two shows on a terminal what is\n"
    "being done (reading, filtering, writing) and for how long.\n"
    "Exit status: 0 all written, 1 something failed, 2 usage error. Stopped by\n"
    "a signal (a shell shows 130 after Ctrl-C, 143 after SIGTERM), the tool\n"
    "still prints the line of every output already written and leaves no\n"
    "partial file.\n",
    ValueKind::kFile,
    RunApply,
};

// Returns the exit code when the command should end here, after help or a usage error, and nullopt
// when RunApply should go on. Options are written as they are met, so after an exit code the
// structure may be half filled, and RunApply returns without using it. For options that simply
// assign a field, the last one given wins.
std::optional<int> ParseApplyOptions(int argc, char** argv, ApplyOptions& options) {
    // Held apart until the loop is over because --max-pixels replaces the whole limits object. Set
    // directly, the flag would be lost in "--accept-damaged --max-pixels 1000" but kept with the
    // two options swapped.
    bool acceptDamaged = false;
    OptionParser parser(kApplyCommand);
    for (int option; (option = parser.Next(argc, argv)) != -1;) {
        switch (option) {
            case 'b':
            case 'c': {
                // -b and -c are shorthands for --set with a fixed parameter name: "-b 10" stores
                // the name brightness with the text "10". Messages use the long name even when the
                // short letter was typed.
                const char* name = option == 'b' ? "brightness" : "contrast";
                const std::string longName = std::string("--") + name;
                // The parsed number is only tested and then dropped; AddSetting receives the
                // original text. Unlike --set, these two options are known to take integers, so a
                // bad one can be refused before any module is opened.
                if (!ParseInt32(optarg))
                    return UsageError("apply",
                                      longName + ": not a 32-bit integer: '" + optarg + "'");
                std::string error;
                if (!AddSetting(options.settings, longName, name, optarg, error))
                    return UsageError("apply", error);
                break;
            }
            case kSet: {
                // NAME=VALUE is handed over unsplit. Whether the module has such a parameter
                // cannot be decided here, since RunApply opens the module only after parsing;
                // ApplySettings gets the manifest later.
                std::string error;
                if (!AddSetOption(options.settings, optarg, error))
                    return UsageError("apply", error);
                break;
            }
            // Record text and record file go to separate fields, so that giving both can be
            // detected below. RunApply also looks at recordText when settings fail to apply: a
            // record typed on the command line is then a usage error, one from a file an ordinary
            // failure.
            case 's': options.settings.recordText = optarg; break;
            case 'f': options.settings.recordFile = optarg; break;
            case kSaveSettings: options.saveSettings = optarg; break;
            case 'o': options.output = optarg; break;
            case 'd': options.outDir = optarg; break;
            case 'q': {
                const std::optional<int32_t> value = ParseInt32(optarg);
                // Zero has to stay out of the range: UnusedOptions takes a jpegQuality above 0 as
                // the sign that --quality was given.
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
                // Level 0 is a valid choice, so the number alone cannot show that the option was
                // used. This flag does, and UnusedOptions needs it to say that --png-level does
                // not apply to a format other than PNG.
                options.pngLevelGiven = true;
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
                // A name yields two facts, the format and whether PAM itself was asked for.
                // ProcessImage needs the second to decide if Netpbm alpha may be written as PAM,
                // so both must be stored together.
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
            case kStrip:
                // The value is optional, so optarg is null for a bare --strip, and this test must
                // come before a string is built from it. getopt takes an optional value only when
                // it is joined on, as in --strip=all; in "--strip all" the second word is left
                // over as an input name.
                if (optarg == nullptr) {
                    options.strip = image_io::Strip::Private;
                } else if (std::string(optarg) == "all") {
                    options.strip = image_io::Strip::All;
                } else {
                    return UsageError(
                        "apply",
                        std::string("--strip: only --strip or --strip=all, not '") + optarg + "'");
                }
                break;
            case kAutoOrient: options.autoOrient = true; break;
            case kProgressive: options.encode.progressive = true; break;
            case kSkipExisting: options.skipExisting = true; break;
            case kJson: options.json = true; break;
            case kForce: options.force = true; break;
            case kQuiet: options.quiet = true; break;
            case kSubsampling: {
                // Only the three exact spellings are accepted. UnusedOptions reads any setting
                // other than Auto as a request, so the field is left alone when the option is
                // absent.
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
                // The upper bound limits how many threads and filter instances a batch can ask
                // for, and it makes the cast to unsigned lossless. RunApply takes a jobs value of
                // 0 as "not given" and uses the available CPUs; 1 selects its plain loop without
                // worker threads.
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
                // At most one day, 24 x 3600 = 86400 seconds, which also fits the cast below. The
                // check after the loop takes a value above 0 to mean that the option was given.
                if (!value || *value > 86400)
                    return UsageError("apply",
                                      std::string("--timeout: not a number of seconds from 1 to "
                                                  "86400: '") +
                                          optarg + "'");
                options.timeoutSeconds = static_cast<unsigned>(*value);
                break;
            }
            // Help ends the parse at once, so "apply -h" succeeds without an input or output: the
            // checks after the loop are not reached. A bad option standing before it is still
            // reported first.
            case 'h': std::fputs(HelpText(kApplyCommand).c_str(), stdout); return kExitSuccess;
            // Whatever has no case above lands here, including the parser's answer to an option it
            // does not know.
            default: return OptionError("apply", option, argv);
        }
    }
    options.limits.acceptDamaged = acceptDamaged;
    // Once the loop has finished, optind marks the first argument that is not an option. Inputs
    // keep their command-line order, which RunApply relies on for its report lines and for
    // deciding which of two equal output names came first.
    for (int i = optind; i < argc; ++i) options.inputs.emplace_back(argv[i]);

    if (options.inputs.empty()) return UsageError("apply", "no input image given");
    // This check and the next leave exactly one of output and outDir set. RunApply depends on
    // that: without an output it dereferences outDir to build each result's name.
    if (options.output && options.outDir)
        return UsageError("apply", "give either --output or --out-dir, not both");
    if (!options.output && !options.outDir)
        return UsageError("apply", "say where to write: --output FILE or --out-dir DIR");
    // Several inputs would otherwise all be given the same output name. RunApply's closing summary
    // also dereferences outDir whenever there is more than one input, which is valid only because
    // of this check.
    if (options.output && options.inputs.size() > 1)
        return UsageError("apply", "--output takes one input; use --out-dir for several");
    // ProcessImage passes the timeout to ApplyFilterIsolated alone, so without --isolate it would
    // silently have no effect.
    if (options.timeoutSeconds > 0 && !options.isolate)
        return UsageError("apply", "--timeout limits isolated Process calls: give --isolate too");
    if (options.settings.recordText && options.settings.recordFile)
        return UsageError("apply", "give either --settings or --settings-file, not both");
    if (options.settings.HasValues() && options.settings.HasRecord())
        return UsageError(
            "apply",
            "give values (--set, --brightness, --contrast) or a record (--settings...), not both");
    // With --out-dir there is no output to look at, and the short circuit keeps the empty optional
    // from being dereferenced.
    const bool toStandardOutput = options.output && IsStandardStream(*options.output);
    // The name "-" has no extension from which a format could be told.
    if (toStandardOutput && !options.format)
        return UsageError("apply", "-o - (standard output) needs --format to say what to write");
    // RunApply prints no report line when the image itself goes to standard output, so the JSON
    // object asked for would never appear.
    if (toStandardOutput && options.json)
        return UsageError("apply", "--json and -o - would both write to standard output");
    // Results in a directory are named after their inputs, and standard input has no name to use.
    // As --output allows a single input, "-" cannot be combined with other inputs either way.
    for (const std::string& input : options.inputs)
        if (IsStandardStream(input) && !options.output)
            return UsageError(
                "apply", "- (standard input) needs --output (a file, or - for standard output)");
    // Placed before the extension check so that "-o results/" gets the advice about --out-dir
    // instead of a complaint about its missing extension.
    if (options.output && !toStandardOutput && NamesDirectory(*options.output))
        return UsageError("apply", *options.output +
                                       ": names a directory; give a file name, or --out-dir " +
                                       *options.output + " to write under the inputs' names");
    // ProcessImage makes the same test, but finding it here ends the command before a module is
    // loaded or an image is read. Names made for --out-dir are not known yet and are left to that
    // later test.
    if (options.output && !options.format && !FormatForExtension(*options.output))
        return UsageError("apply", *options.output +
                                       ": cannot tell the output format from the name (use " +
                                       SupportedExtensions() + ")");
    // A JPEG in a file named .png is read by nothing that trusts the name.
    if (options.output && options.format && !toStandardOutput) {
        // An extension that stands for no known format contradicts nothing: "-o result.dat
        // --format png" passes, while "-o out.png --format jpeg" is refused. Only the formats are
        // compared; formatIsPam plays no part.
        const std::optional<image_io::ImageFormat> named = FormatForExtension(*options.output);
        if (named && *named != *options.format)
            return UsageError("apply", *options.output + ": the name says " +
                                           image_io::FormatName(*named) + " but --format says " +
                                           image_io::FormatName(*options.format) +
                                           " (rename the output or leave --format out)");
    }
    return std::nullopt;
}

}  // namespace filterhost
