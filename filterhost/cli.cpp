/*
 * Prints the one-line messages, turns option arguments into range-checked integers and words
 * getopt's failures. Both number parsers go through ParseWhole and add only their own range;
 * OptionError reads getopt's globals, so it must run right after the failing getopt_long call.
 */
#include "cli.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace filterhost {

const char* const kToolName = "filterhost";
const char* const kToolVersion = "1.0.0";

void ReportError(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "error: %s: %s\n", file.c_str(), what.c_str());
}

void ReportNotice(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "notice: %s: %s\n", file.c_str(), what.c_str());
}

int UsageError(const std::string& command, const std::string& what) {
    std::fprintf(stderr, "error: %s\nTry '%s %s--help'.\n", what.c_str(), kToolName,
                 command.empty() ? "" : (command + " ").c_str());
    return kExitUsage;
}

namespace {

std::optional<long long> ParseWhole(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // strtoll reports overflow only through errno, hence the reset above, and stops at the first
    // character it can't use: "12x" leaves end at 'x' and is refused.
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

}  // namespace

std::optional<int32_t> ParseInt32(const char* text) {
    const std::optional<long long> value = ParseWhole(text);
    if (!value || *value < std::numeric_limits<int32_t>::min() ||
        *value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(*value);
}

std::optional<uint64_t> ParseCount(const char* text) {
    const std::optional<long long> value = ParseWhole(text);
    if (!value || *value < 1) return std::nullopt;
    return static_cast<uint64_t>(*value);
}

void ResetOptionParsing() {
    optind = 0;  // glibc: 0 also re-initialises its internal state
    opterr = 0;
}

int OptionError(const std::string& command, int option, char** argv) {
    const std::string argument = optind > 0 ? argv[optind - 1] : "";
    if (option == ':') return UsageError(command, "option " + argument + " needs a value");
    // In a cluster such as -ab getopt may not have moved optind past the word yet, so a short
    // option is named from optopt. For an unknown long option glibc leaves optopt 0, and the whole
    // word is quoted.
    if (optopt != 0 && argument.compare(0, 2, "--") != 0)
        return UsageError(command, std::string("unknown option -") + static_cast<char>(optopt));
    return UsageError(command, "unknown option " + argument);
}

}  // namespace filterhost
