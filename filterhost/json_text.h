// A string as a JSON string literal, for the tool's --json output.
#ifndef FILTERHOST_JSON_TEXT_H
#define FILTERHOST_JSON_TEXT_H

#include <string>

namespace filterhost {

// Quoted and escaped. Control characters become \u00XX; bytes that are not
// valid UTF-8 (a module's identifier can be any bytes) become \u00XX of
// their Latin-1 reading, so the document always parses.
std::string JsonString(const std::string& text);

}  // namespace filterhost

#endif
