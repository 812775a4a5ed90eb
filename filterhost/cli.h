// What every command shares: exit codes, the one-line messages, and strict
// number parsing for options.
#ifndef FILTERHOST_CLI_H
#define FILTERHOST_CLI_H

#include <cstdint>
#include <optional>
#include <string>

namespace filterhost {

enum ExitCode : int {
    kExitSuccess = 0,  // everything asked for was done
    kExitFailure = 1,  // a file could not be read, processed or written; a check failed
    kExitUsage = 2,    // the command line itself is wrong
};

extern const char* const kToolName;
extern const char* const kToolVersion;

// "error: FILE: what is wrong" on standard error.
void ReportError(const std::string& file, const std::string& what);
// "notice: FILE: what happened" on standard error.
void ReportNotice(const std::string& file, const std::string& what);
// "error: what is wrong" and a hint at --help, for mistakes on the command
// line; returns kExitUsage so callers can `return UsageError(...)`.
int UsageError(const std::string& command, const std::string& what);

// A whole argument as a decimal number in range, or nothing.
std::optional<int32_t> ParseInt32(const char* text);
std::optional<uint64_t> ParseCount(const char* text);  // 1 and up

// Resets getopt so that the next command's options are parsed from the start.
// getopt itself stays quiet: OptionError reports its findings in our format.
void ResetOptionParsing();
// getopt_long returned '?' (unknown option) or ':' (missing value; the
// option string starts with ':'). Reports it and returns kExitUsage.
int OptionError(const std::string& command, int option, char** argv);

}  // namespace filterhost

#endif
