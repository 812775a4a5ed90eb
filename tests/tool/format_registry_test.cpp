// The format table holds together: every format's files are recognised as
// that format and no other, and its names and extensions lead back to it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "format_registry.h"
#include "image_files.h"
#include "image_io.h"
#include "output_names.h"
#include "test_images.h"

namespace {

using image_io::FormatEntry;

// Encodes one small image in each format and runs every format's matcher over the bytes, so both a
// missed and a false recognition fail.
TEST(FormatRegistry, EveryFormatsOwnOutputIsRecognisedAsItAndNoOther) {
    const image_io::Image image = MakeImage(5, 3, PixelLayout::Rgb, 7);
    for (const FormatEntry& entry : image_io::AllFormats()) {
        SCOPED_TRACE(entry.name);
        image_io::MemorySink sink;
        image_io::Diagnostics diagnostics;
        // ASSERT ends the whole test, not just this format's turn, since the checks below need the
        // encoded bytes.
        ASSERT_TRUE(image_io::EncodeImage(image, entry.format, {}, sink, diagnostics))
            << diagnostics.error;
        for (const FormatEntry& other : image_io::AllFormats())
            EXPECT_EQ(other.codec.matches(sink.bytes.data(), sink.bytes.size()),
                      other.format == entry.format)
                << other.name << "'s signature on a " << entry.name << " file";
        image_io::Image back;
        // Only success is checked; the pixels in back are not compared with image.
        EXPECT_TRUE(image_io::DecodeImage(sink.bytes.data(), sink.bytes.size(), entry.format,
                                          image_io::ImageLimits{}, back, diagnostics))
            << diagnostics.error;
    }
}

TEST(FormatRegistry, NamesAndExtensionsLeadBackToTheirFormat) {
    // Lives outside the loop so that an extension claimed by two formats fails on its second
    // insert.
    std::set<std::string> taken;
    for (const FormatEntry& entry : image_io::AllFormats()) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(image_io::FormatForExtension(std::string("a/b.") +
                                               image_io::ExtensionFor(entry.format)),
                  entry.format);
        for (const char* list : {entry.names, entry.extensions}) {
            std::string words = list;
            // Splits at single spaces. In "jpg jpeg" the first word ends at 3 and the next starts
            // at 4; find then returns npos, min makes that 8, and start becomes 9, ending the
            // loop. A doubled space gives an empty word, which fails.
            for (size_t start = 0; start < words.size();) {
                const size_t end = std::min(words.find(' ', start), words.size());
                const std::string word = words.substr(start, end - start);
                start = end + 1;
                EXPECT_FALSE(word.empty());
                // Compares pointers, not text, to tell which of the two lists is being walked.
                if (list == entry.names) {
                    EXPECT_EQ(image_io::FormatForName(word), entry.format) << word;
                } else {
                    EXPECT_TRUE(taken.insert(word).second) << "extension ." << word << " twice";
                    EXPECT_EQ(image_io::FormatForExtension("x." + word), entry.format) << word;
                }
            }
        }
    }
    // A word inside another is not that word.
    EXPECT_EQ(image_io::FormatForName("jpe"), std::nullopt);
    EXPECT_EQ(image_io::FormatForExtension("x.pn"), std::nullopt);
    // A trailing dot leaves an empty extension, which must match no format.
    EXPECT_EQ(image_io::FormatForExtension("x."), std::nullopt);
}

}  // namespace
