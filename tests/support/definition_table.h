// The table of small images with the bytes the transform's definition gives
// them, computed apart from this code by tests/definition/
// make_definition_table.py. Every path that runs the transform (the
// reference, each kernel, the module) is checked against it.
#ifndef TESTS_DEFINITION_TABLE_H
#define TESTS_DEFINITION_TABLE_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_image.h"

struct DefinitionCase {
    int32_t width = 0, height = 0, brightness = 0, contrast = 0;
    std::vector<uint8_t> source, expected;  // pixel bytes, rows without padding
    int line = 0;                           // in the table file, for messages

    // The source in the module's row layout, padding set to `padding`.
    TestImage Source(uint8_t padding) const { return Image(source, padding); }
    TestImage Expected(uint8_t padding) const { return Image(expected, padding); }

private:
    TestImage Image(const std::vector<uint8_t>& bytes, uint8_t padding) const {
        TestImage image(width, height);
        image.FillPadding(padding);
        size_t i = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x, i += 3)
                image.set(x, y, Bgr{bytes[i], bytes[i + 1], bytes[i + 2]});
        return image;
    }
};

inline std::vector<uint8_t> BytesFromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

// Every case of the table; empty when the file cannot be read or a line is
// malformed (callers check that cases came back).
inline std::vector<DefinitionCase> ReadDefinitionTable(const char* path) {
    std::vector<DefinitionCase> cases;
    std::ifstream in(path);
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        DefinitionCase c;
        std::string source, expected;
        fields >> c.width >> c.height >> c.brightness >> c.contrast >> source >> expected;
        c.source = BytesFromHex(source);
        c.expected = BytesFromHex(expected);
        c.line = line;
        const size_t bytes = 3 * static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
        if (!fields || c.width <= 0 || c.height <= 0 || c.source.size() != bytes ||
            c.expected.size() != bytes)
            return {};
        cases.push_back(c);
    }
    return cases;
}

#endif
