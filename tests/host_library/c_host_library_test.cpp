// The C host library: its statuses and messages, its records, and the
// strided process call against the module's own Process on its own rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image_filter_host.h"
#include "loaded_module.h"
#include "process_argument_cases.h"
#include "test_image.h"

namespace {

// Deleter that ties closing a module to the end of a scope. unique_ptr skips it for a null
// pointer, so a handle from a failed open can be dropped without a call. The status of the close
// is discarded.
struct ModuleCloser {
    void operator()(image_filter_module* m) const { image_filter_module_close(m); }
};
// Counterpart for instances. It takes no module, because an instance is destroyed without needing
// the handle it was created from, which may already be closed.
struct InstanceDestroyer {
    void operator()(image_filter_instance* i) const { image_filter_instance_destroy(i); }
};
using ModuleHandle = std::unique_ptr<image_filter_module, ModuleCloser>;
using InstanceHandle = std::unique_ptr<image_filter_instance, InstanceDestroyer>;

// Uses EXPECT and not ASSERT because gtest's ASSERT macros can't be used in a function that
// returns a value. After a failed open the test is marked as failed but goes on, with whatever the
// call left in the pointer, null if it wrote nothing.
ModuleHandle OpenOrFail(const char* path) {
    image_filter_module* module = nullptr;
    char error[256];
    EXPECT_EQ(image_filter_module_open(path, &module, error, sizeof error), IMAGE_FILTER_OK)
        << error;
    return ModuleHandle(module);
}

// The failure text is read from the module handle, since a failed create leaves no instance to
// ask. The module pointer is borrowed: the caller keeps ownership and must keep it valid for this
// call.
InstanceHandle CreateOrFail(image_filter_module* module) {
    image_filter_instance* instance = nullptr;
    EXPECT_EQ(image_filter_instance_create(module, &instance), IMAGE_FILTER_OK)
        << image_filter_module_error(module);
    return InstanceHandle(instance);
}

// The module handle is a local, so it is closed as this function returns while the instance moves
// out to the caller. Every test that gets its instance here therefore runs with the module handle
// already closed.
InstanceHandle BrightnessContrast(const char* record) {
    ModuleHandle module = OpenOrFail(BC_MODULE_PATH);
    InstanceHandle instance = CreateOrFail(module.get());
    EXPECT_EQ(image_filter_instance_set_settings(instance.get(), record, nullptr), IMAGE_FILTER_OK);
    return instance;  // keeps the library loaded on its own
}

// The string is built from the reported length and not from the zero byte, so a wrong length shows
// up in the caller's comparison. The 64 bytes leave ample room: a record such as "KOVR
// BRIGHTNESS10 CONTRAST-20;" has 30 characters.
std::string Settings(image_filter_instance* instance) {
    char record[64];
    size_t length = 0;
    EXPECT_EQ(image_filter_instance_get_settings(instance, record, sizeof record, &length),
              IMAGE_FILTER_OK)
        << image_filter_instance_error(instance);
    return std::string(record, length);
}

TEST(CHostLibrary, OpenFailuresNameTheFileInOneLine) {
    const struct {
        const char* path;
        image_filter_status status;
        const char* text;
    } cases[] = {
        {"/nonexistent/filter.so", IMAGE_FILTER_ERROR_LOAD, "No such file"},
        {NO_ENTRY_MODULE_PATH, IMAGE_FILTER_ERROR_LOAD, "does not export CreateInstance"},
    };
    for (const auto& c : cases) {
        // The out pointer starts as its own address, a value that is certainly not null. The later
        // check for null then proves that the failed open cleared it; starting from null would
        // prove nothing.
        image_filter_module* module = reinterpret_cast<image_filter_module*>(&module);
        char error[256];
        EXPECT_EQ(image_filter_module_open(c.path, &module, error, sizeof error), c.status)
            << c.path;
        EXPECT_EQ(module, nullptr);
        const std::string message = error;
        // rfind with start position 0 can match only at the very beginning, so a result of 0 means
        // that the message starts with the path and a colon.
        EXPECT_EQ(message.rfind(std::string(c.path) + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.text), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(CHostLibrary, OpenMessageIsCutToTheCallersBuffer) {
    image_filter_module* module = nullptr;
    char error[8];
    std::memset(error, 'x', sizeof error);
    // The call is told of 5 bytes although the array has 8. The text must be cut to 4 characters
    // plus the zero byte, giving "/non" at indexes 0 to 4, and the 'x' at index 5 shows that
    // nothing was written past the stated size.
    EXPECT_EQ(image_filter_module_open("/nonexistent/filter.so", &module, error, 5),
              IMAGE_FILTER_ERROR_LOAD);
    EXPECT_STREQ(error, "/non");
    EXPECT_EQ(error[5], 'x');
    // No buffer at all is allowed.
    EXPECT_EQ(image_filter_module_open("/nonexistent/filter.so", &module, nullptr, 0),
              IMAGE_FILTER_ERROR_LOAD);
    // With no place to store the handle the call is an argument error, not a load error, even
    // though "x" names no module path set up here.
    EXPECT_EQ(image_filter_module_open("x", nullptr, error, sizeof error),
              IMAGE_FILTER_ERROR_ARGUMENT);
}

// Names are looked up in IMAGE_FILTER_PATH (then the installed plug-in
// directory); no name opens the default module.
TEST(CHostLibrary, OpenByName) {
    const std::string path = BC_MODULE_PATH;
    const std::string directory = path.substr(0, path.rfind('/'));
    const char* saved = std::getenv("IMAGE_FILTER_PATH");
    // The old value is copied into a string because the setenv below may invalidate the pointer
    // that getenv returned. After that, the saved pointer is only compared with null, to remember
    // whether the variable was set.
    const std::string previous = saved != nullptr ? saved : "";
    // A directory that does not exist comes first, so the lookup has to pass over a miss and go on
    // to the second entry before it finds the module.
    setenv("IMAGE_FILTER_PATH", ("/nonexistent:" + directory).c_str(), 1);
    // Four spellings of one module: without the suffix, with it, empty and null. The cast is
    // needed because a bare nullptr has another type than the string literals, and the element
    // type of the braced list could not be deduced.
    for (const char* name :
         {"brightness_contrast", "brightness_contrast.so", "", static_cast<const char*>(nullptr)}) {
        ModuleHandle module = OpenOrFail(name);
        EXPECT_EQ(std::string(image_filter_module_path(module.get())),
                  directory + "/brightness_contrast.so")
            << (name != nullptr ? name : "(null)");
    }
    image_filter_module* module = nullptr;
    char error[1024];
    EXPECT_EQ(image_filter_module_open("no_such_filter", &module, error, sizeof error),
              IMAGE_FILTER_ERROR_LOAD);
    const std::string message = error;
    EXPECT_EQ(message.rfind("no_such_filter: no such module", 0), 0u) << message;
    // The failure must list the paths it tried in search order, here with the suffix added to the
    // bare name. A search within the message is used, so further directories may follow these two.
    EXPECT_NE(message.find("/nonexistent/no_such_filter.so, " + directory + "/no_such_filter.so"),
              std::string::npos)
        << message;
    // The environment belongs to the whole test process, so it is put back for the tests that
    // follow. A variable that was unset is removed again and not left empty. The checks above are
    // EXPECTs, which don't return early, so a failed one still reaches this step.
    if (saved != nullptr) {
        setenv("IMAGE_FILTER_PATH", previous.c_str(), 1);
    } else {
        unsetenv("IMAGE_FILTER_PATH");
    }
}

TEST(CHostLibrary, EntryReturningNullIsAnErrorOnTheModuleHandle) {
    ModuleHandle module = OpenOrFail(NULL_ENTRY_MODULE_PATH);
    image_filter_instance* instance = nullptr;
    // The module opens normally here; the failure comes from its entry function giving back null.
    // That is reported with the no-memory status, so the exact message checked below is what tells
    // the cause.
    EXPECT_EQ(image_filter_instance_create(module.get(), &instance), IMAGE_FILTER_ERROR_NO_MEMORY);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(std::string(image_filter_module_error(module.get())),
              std::string(NULL_ENTRY_MODULE_PATH) + ": CreateInstance returned no object");
}

// A filter's refusal (Process returned 0) is reported as one by every
// process call, with its message, and is not mistaken for a lack of memory.
TEST(CHostLibrary, RefusedImagesAreReportedAsRefusals) {
    // This module opens and creates an instance like any other, so the refusals below come from
    // the process calls themselves and not from loading.
    ModuleHandle module = OpenOrFail(REFUSES_MODULE_PATH);
    InstanceHandle instance = CreateOrFail(module.get());
    TestImage image(5, 3);
    image.FillRandom(4);
    std::vector<uint8_t> out(image.bytes().size());
    EXPECT_EQ(image_filter_instance_process(instance.get(), 5, 3, image.data(), out.data()),
              IMAGE_FILTER_ERROR_REJECTED);
    EXPECT_NE(std::string(image_filter_instance_error(instance.get())).find("rejected the image"),
              std::string::npos)
        << image_filter_instance_error(instance.get());
    // A row of 5 pixels has 15 bytes, which the filter's own layout pads to 16. The source here is
    // in that layout and the destination is packed, so the refusal must also come through when the
    // two strides differ.
    EXPECT_EQ(image_filter_instance_process_strided(instance.get(), 5, 3, image.data(), 16,
                                                    out.data(), 15),
              IMAGE_FILTER_ERROR_REJECTED);
    // Packed RGB rows of 15 bytes, unlike the filter's BGR rows of 16. This takes the refusal
    // through the call that has to convert between layouts.
    const image_filter_pixel_layout rgb = {15, 3, 1, 3, IMAGE_FILTER_ORDER_RGB};
    EXPECT_EQ(image_filter_instance_process_pixels(instance.get(), 5, 3, image.data(), &rgb,
                                                   out.data(), &rgb),
              IMAGE_FILTER_ERROR_REJECTED);
    // A width of 0 makes the image empty. It counts as done even with a module that refused the
    // images above.
    EXPECT_EQ(image_filter_instance_process(instance.get(), 0, 3, image.data(), out.data()),
              IMAGE_FILTER_OK);
}

TEST(CHostLibrary, InstanceOutlivesItsModuleHandle) {
    InstanceHandle instance = BrightnessContrast("KOVR BRIGHTNESS1 CONTRAST2;");
    uint32_t id = 0;
    ASSERT_EQ(image_filter_instance_id(instance.get(), &id), IMAGE_FILTER_OK);
    char bytes[4];
    // The identifier is compared byte by byte as it lies in memory, so the check does not depend
    // on the byte order of the machine.
    std::memcpy(bytes, &id, 4);
    EXPECT_EQ(std::string(bytes, 4), "KOVR");
    EXPECT_EQ(Settings(instance.get()), "KOVR BRIGHTNESS1 CONTRAST2;");
}

TEST(CHostLibrary, SettingsRecords) {
    InstanceHandle instance = BrightnessContrast("KOVR BRIGHTNESS10 CONTRAST-20;");
    const std::string record = "KOVR BRIGHTNESS10 CONTRAST-20;";
    EXPECT_EQ(Settings(instance.get()), record);

    // Asking for the size, and a buffer one byte short of the zero byte.
    size_t length = 0;
    // This is how a caller asks for the size. The status is still an error, but the length is
    // filled in, and it excludes the zero byte, so the buffer to allocate is length + 1.
    EXPECT_EQ(image_filter_instance_get_settings(instance.get(), nullptr, 0, &length),
              IMAGE_FILTER_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, record.size());
    // The record has 30 characters and needs 31 bytes with its zero byte, so 30 is the largest
    // size that must still fail. The buffer is expected to keep all its 'x' bytes: a record that
    // does not fit is not written in part.
    std::vector<char> shortBuffer(record.size(), 'x');
    EXPECT_EQ(image_filter_instance_get_settings(instance.get(), shortBuffer.data(),
                                                 shortBuffer.size(), &length),
              IMAGE_FILTER_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(shortBuffer.begin(), shortBuffer.end()), std::string(record.size(), 'x'));
    EXPECT_NE(std::string(image_filter_instance_error(instance.get())), "");

    // Joined records: the first is applied, the offset of the second reported.
    const char joined[] = "KOVR BRIGHTNESS-3;KOVR BRIGHTNESS99 CONTRAST99;";
    size_t next = 0;
    EXPECT_EQ(image_filter_instance_set_settings(instance.get(), joined, &next), IMAGE_FILTER_OK);
    // The offset is 18, the length of the first record with its ';', and so points at the 'K' of
    // the second.
    EXPECT_EQ(next, std::strlen("KOVR BRIGHTNESS-3;"));
    // The first record names no contrast, so the -20 set at the start must survive. This also
    // shows that the second record was not applied yet.
    EXPECT_EQ(Settings(instance.get()), "KOVR BRIGHTNESS-3 CONTRAST-20;");
    EXPECT_EQ(image_filter_instance_set_settings(instance.get(), joined + next, &next),
              IMAGE_FILTER_OK);
    // An offset of 0 means that no record follows. A caller can walk joined text by adding each
    // offset to its position until it gets 0.
    EXPECT_EQ(next, 0u);

    // Text without ';' holds no record and changes nothing.
    EXPECT_EQ(image_filter_instance_set_settings(instance.get(), "KOVR BRIGHTNESS5", &next),
              IMAGE_FILTER_ERROR_ARGUMENT);
    EXPECT_NE(std::string(image_filter_instance_error(instance.get())).find("';'"),
              std::string::npos);
    EXPECT_EQ(image_filter_instance_set_settings(instance.get(), nullptr, &next),
              IMAGE_FILTER_ERROR_ARGUMENT);
    // The values are still those of the second joined record, so neither of the two failed calls
    // changed a setting.
    EXPECT_EQ(Settings(instance.get()), "KOVR BRIGHTNESS99 CONTRAST99;");
}

// The module's own answer on its own rows, through the C++ host layer.
TestImage Expected(const TestImage& source, const char* record) {
    host::FilterInstance filter = CreateOrDie(LoadModuleOrDie(BC_MODULE_PATH));
    filter->SetSettings(record);
    // Starting from a copy gives the result the dimensions and stride that Process needs. The
    // colour bytes are then replaced, while the source passed in stays as it was for the caller to
    // use again.
    TestImage result = source;
    // Process reports success as a nonzero value, the opposite of the C library's statuses, so the
    // comparison is with 0.
    EXPECT_NE(filter->Process(source.width(), source.height(), source.data(), result.data(), 0), 0);
    return result;
}

// An image at an arbitrary stride, with every byte outside the pixels set
// to a marker the call must leave alone.
std::vector<uint8_t> AtStride(const TestImage& image, size_t stride, uint8_t marker) {
    // The last row gets its full stride too. A comparison of whole buffers therefore also catches
    // a write past the final row's pixels.
    std::vector<uint8_t> bytes(stride * static_cast<size_t>(image.height()), marker);
    const size_t row = 3 * static_cast<size_t>(image.width());
    for (int32_t y = 0; y < image.height(); ++y)
        std::memcpy(&bytes[static_cast<size_t>(y) * stride],
                    image.data() + static_cast<size_t>(y) * image.stride(), row);
    return bytes;
}

TEST(CHostLibrary, StridedProcessEqualsProcessOnTheFiltersRows) {
    const char record[] = "KOVR BRIGHTNESS7 CONTRAST-35;";
    InstanceHandle instance = BrightnessContrast(record);
    const struct {
        int32_t width;
        // The strides follow from these: width 7 with extras 3 and 40 has rows of 21 bytes, so
        // strides of 24 and 61. The extras are kept apart for source and destination so that
        // either side can match the filter's layout without the other.
        size_t sourceExtra, destinationExtra;  // bytes beyond 3 * width
    } cases[] = {
        {5, 1, 1},    // packed 15 -> the filter's 16: equal strides, handed over as they are
        {5, 0, 0},    // packed rows, not a multiple of 4
        {5, 0, 1},    // packed source into the filter's layout
        {8, 0, 0},    // packed 24 is the filter's own
        {7, 13, 13},  // larger and odd
        {7, 3, 40},   // different strides in and out
        {1, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << " extra " << c.sourceExtra
                                          << "/" << c.destinationExtra);
        TestImage image(c.width, 4);
        image.FillRandom(static_cast<uint32_t>(c.width) * 31u +
                         static_cast<uint32_t>(c.sourceExtra));
        const TestImage expected = Expected(image, record);
        const size_t row = 3 * static_cast<size_t>(c.width);
        const size_t sourceStride = row + c.sourceExtra,
                     destinationStride = row + c.destinationExtra;

        // Source and destination use different markers, 0xA5 and 0x5A. If padding were copied
        // along with the pixels, the source's marker would appear in the destination and the
        // comparison of whole buffers would fail.
        const std::vector<uint8_t> source = AtStride(image, sourceStride, 0xA5);
        std::vector<uint8_t> destination(destinationStride * 4, 0x5A);
        ASSERT_EQ(image_filter_instance_process_strided(instance.get(), c.width, 4, source.data(),
                                                        sourceStride, destination.data(),
                                                        destinationStride),
                  IMAGE_FILTER_OK)
            << image_filter_instance_error(instance.get());
        EXPECT_EQ(destination, AtStride(expected, destinationStride, 0x5A));
        EXPECT_EQ(source, AtStride(image, sourceStride, 0xA5));

        // In place, one buffer and one stride.
        std::vector<uint8_t> inPlace = AtStride(image, sourceStride, 0xA5);
        // The result replaces the pixels in the one buffer, so the expected image is laid out at
        // the source's stride and with the source's marker, not the destination's.
        ASSERT_EQ(image_filter_instance_process_strided(instance.get(), c.width, 4, inPlace.data(),
                                                        sourceStride, inPlace.data(), sourceStride),
                  IMAGE_FILTER_OK);
        EXPECT_EQ(inPlace, AtStride(expected, sourceStride, 0xA5));
    }
}

TEST(CHostLibrary, ProcessOnTheFiltersRows) {
    const char record[] = "KOVR BRIGHTNESS0 CONTRAST100;";
    InstanceHandle instance = BrightnessContrast(record);
    TestImage image(2, 1);
    image.set(0, 0, Grey(50));
    image.set(1, 0, Grey(150));
    // Source and destination are the same buffer, so this also covers the plain call working in
    // place.
    ASSERT_EQ(image_filter_instance_process(instance.get(), 2, 1, image.data(), image.data()),
              IMAGE_FILTER_OK);
    EXPECT_EQ(image.at(0, 0), Grey(1));
    EXPECT_EQ(image.at(1, 0), Grey(200));
    // Five pixels take 15 bytes, rounded up to a multiple of 4 to give 16. A negative width gives
    // 0 instead of a size wrapped around in an unsigned type.
    EXPECT_EQ(image_filter_row_stride(5), 16u);
    EXPECT_EQ(image_filter_row_stride(-1), 0u);
}

class CHostProcessArguments : public ::testing::TestWithParam<ProcessArgumentCase> {};

// The shared argument table through image_filter_instance_process: what the
// filter would reject is an argument error with a message, an empty image is
// done, and neither touches the destination.
TEST_P(CHostProcessArguments, ArgumentErrorOrDoneAndDestinationUntouched) {
    const ProcessArgumentCase& c = GetParam();
    InstanceHandle instance = BrightnessContrast("KOVR BRIGHTNESS5 CONTRAST5;");
    TestImage source(4, 4, 100);
    // The destination is filled with another value than the source, so even a plain copy of the
    // pixels would be noticed.
    TestImage destination(4, 4, 0xAB);
    const std::vector<uint8_t> before = destination.bytes();
    const image_filter_status status = image_filter_instance_process(
        instance.get(), c.width, c.height, c.nullSource ? nullptr : source.data(),
        c.nullDestination ? nullptr : destination.data());
    EXPECT_EQ(status, c.hostAccepts ? IMAGE_FILTER_OK : IMAGE_FILTER_ERROR_ARGUMENT);
    // The message must be empty exactly when the call is accepted. The instance is new for every
    // case, so no text can be left over from an earlier failure.
    EXPECT_EQ(*image_filter_instance_error(instance.get()) == '\0', c.hostAccepts)
        << image_filter_instance_error(instance.get());
    // This is checked for accepted cases as well, so an entry marked as accepted has to be one
    // that writes nothing, such as an empty image. A case that really processes pixels does not
    // fit this test.
    EXPECT_EQ(destination.bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, CHostProcessArguments, ::testing::ValuesIn(ProcessArgumentCases()),
                         ProcessArgumentCaseName);

TEST(CHostLibrary, BadImagesAreArgumentErrorsAndWriteNothing) {
    InstanceHandle instance = BrightnessContrast("KOVR BRIGHTNESS9 CONTRAST0;");
    std::vector<uint8_t> pixels(64, 7);
    std::vector<uint8_t> out(64, 0xEE);
    // Half the range of size_t. Multiplied by the height of 1 << 30 it cannot be represented, so
    // the size has to be checked before any row is reached. The destination stride of 12 is just
    // enough for 4 pixels, which leaves the size as the fault.
    const size_t huge = static_cast<size_t>(-1) / 2;
    const struct {
        int32_t width, height;
        const uint8_t* source;
        size_t sourceStride;
        uint8_t* destination;
        size_t destinationStride;
        const char* text;
    } cases[] = {
        {-1, 1, pixels.data(), 12, out.data(), 12, "negative"},
        {2, -1, pixels.data(), 12, out.data(), 12, "negative"},
        {2, 1, nullptr, 12, out.data(), 12, "no source"},
        {2, 1, pixels.data(), 12, nullptr, 12, "no source"},
        {4, 2, pixels.data(), 11, out.data(), 12, "shorter than 3 * width"},
        {4, 2, pixels.data(), 12, out.data(), 11, "shorter than 3 * width"},
        {4, 1 << 30, pixels.data(), huge, out.data(), 12, "too large"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image_filter_instance_process_strided(instance.get(), c.width, c.height, c.source,
                                                        c.sourceStride, c.destination,
                                                        c.destinationStride),
                  IMAGE_FILTER_ERROR_ARGUMENT)
            << c.text;
        // Several cases share one status, so the text is what shows that the intended check fired.
        // For example, 4 pixels need 12 bytes and a stride of 11 must be reported as too short.
        EXPECT_NE(std::string(image_filter_instance_error(instance.get())).find(c.text),
                  std::string::npos)
            << image_filter_instance_error(instance.get());
    }
    // An empty image succeeds and touches nothing, whatever its pointers.
    EXPECT_EQ(image_filter_instance_process_strided(instance.get(), 0, 3, nullptr, 0, nullptr, 0),
              IMAGE_FILTER_OK);
    // The buffer is not refilled between cases, so this one comparison covers all the calls above,
    // failed and empty alike.
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
    // The success just before must have cleared the message that the last failing case left on
    // this instance.
    EXPECT_STREQ(image_filter_instance_error(instance.get()), "");
    // Null handles.
    EXPECT_EQ(image_filter_instance_process(nullptr, 1, 1, pixels.data(), out.data()),
              IMAGE_FILTER_ERROR_ARGUMENT);
    EXPECT_EQ(image_filter_instance_create(nullptr, nullptr), IMAGE_FILTER_ERROR_ARGUMENT);
    // Closing or destroying null succeeds and does nothing, as free does, so a host's cleanup path
    // needs no test for null.
    EXPECT_EQ(image_filter_module_close(nullptr), IMAGE_FILTER_OK);
    EXPECT_EQ(image_filter_instance_destroy(nullptr), IMAGE_FILTER_OK);
}

// Pixels in a layout of their own: `channels` bytes per pixel, `gap` unused
// bytes after each pixel, rows `rowGap` bytes longer than that, colour in
// BGR or RGB order, and a marker in every byte that is not a pixel's.
struct LaidOut {
    int32_t width, height, channels;
    bool rgb;
    // Both steps count bytes, not pixels, and are signed as in the library's layout structure.
    ptrdiff_t pixelStep, rowStep;
    std::vector<uint8_t> bytes;

    // Members are initialized in the order of their declaration, so pixelStep and rowStep must
    // stay before bytes, whose size uses rowStep. For width 7, 3 channels, gap 1 and row gap 5, a
    // pixel step is 4 and a row step 7 * 4 + 5 = 33. The gap after a row's last pixel is included.
    LaidOut(int32_t w, int32_t h, int32_t c, bool r, ptrdiff_t gap, ptrdiff_t rowGap)
        : width(w),
          height(h),
          channels(c),
          rgb(r),
          pixelStep(c + gap),
          rowStep(w * (c + gap) + rowGap),
          bytes(static_cast<size_t>(rowStep * h), 0xC3) {}
    uint8_t* At(int32_t x, int32_t y) {
        return &bytes[static_cast<size_t>(y * rowStep + x * pixelStep)];
    }
    // The description holds steps and order but no address, so it stays valid when the bytes
    // change and one description can serve for both sides of a call in place.
    image_filter_pixel_layout Layout() const {
        return {rowStep, pixelStep, 1, channels,
                rgb ? IMAGE_FILTER_ORDER_RGB : IMAGE_FILTER_ORDER_BGR};
    }
    // Colour from a BGR image (grey takes its green), alpha from `alpha`.
    void Fill(const TestImage& image, uint8_t alpha) {
        // Only the pixels' own bytes are written. Gaps between pixels and at the row ends keep the
        // marker 0xC3, which lets a comparison of whole buffers catch stray writes.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const Bgr p = image.at(x, y);
                uint8_t* q = At(x, y);
                if (channels == 1) {
                    q[0] = p.green;
                    continue;
                }
                q[0] = rgb ? p.red : p.blue;
                q[1] = p.green;
                q[2] = rgb ? p.blue : p.red;
                // Alpha varies with the position, so a value carried to the wrong pixel is
                // noticed: with a start of 40, the pixel at x 5, y 2 gets 47. Sums above 255 wrap
                // in the cast.
                if (channels == 4) q[3] = static_cast<uint8_t>(alpha + x + y);
            }
    }
};

TEST(CHostLibrary, PixelsOfAnyLayoutEqualProcessOnTheFiltersRows) {
    const char record[] = "KOVR BRIGHTNESS7 CONTRAST-35;";
    InstanceHandle instance = BrightnessContrast(record);
    const struct {
        int32_t width, channels;
        bool rgbIn, rgbOut;
        ptrdiff_t gapIn, rowGapIn, gapOut, rowGapOut;
        int32_t height = 3;
    } cases[] = {
        {8, 3, false, false, 0, 0, 0, 0},  // the filter's own rows both sides
        {8, 3, true, true, 0, 0, 0, 0},    // RGB into rows of the filter's length
        {8, 3, false, true, 0, 0, 0, 0},   // BGR in, RGB out
        {40, 3, true, true, 0, 0, 0, 0},   // sixteen pixels at a time, and a tail
        {37, 3, true, false, 0, 0, 0, 1},
        {5, 3, true, false, 0, 0, 0, 1},   // RGB into the filter's rows (15 + 1 bytes)
        {5, 3, true, true, 0, 0, 0, 0},    // packed rows shorter than the filter's
        {7, 3, false, true, 1, 5, 2, 0},   // gaps between pixels
        {6, 4, false, false, 0, 0, 0, 0},  // alpha
        {6, 4, true, false, 0, 3, 1, 0},
        {9, 1, false, false, 0, 0, 0, 0},  // grey
        {9, 1, false, false, 2, 1, 0, 3},
        // Large enough for the copies to run in bands on several threads.
        {1500, 3, true, true, 0, 0, 0, 0, 2000},
        {1500, 3, true, false, 0, 0, 0, 1, 2000},
        {1100, 4, true, true, 0, 0, 0, 0, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "width " << c.width << " channels " << c.channels << " rgb " << c.rgbIn
                     << "/" << c.rgbOut << " gaps " << c.gapIn << "," << c.rowGapIn << "/"
                     << c.gapOut << "," << c.rowGapOut);
        TestImage image(c.width, c.height);
        image.FillRandom(static_cast<uint32_t>(c.width * 7 + c.channels));
        if (c.channels == 1)
            for (int32_t y = 0; y < c.height; ++y)
                for (int32_t x = 0; x < c.width; ++x) image.set(x, y, Grey(image.at(x, y).green));
        LaidOut source(c.width, c.height, c.channels, c.rgbIn, c.gapIn, c.rowGapIn);
        LaidOut destination(c.width, c.height, c.channels, c.rgbOut, c.gapOut, c.rowGapOut);
        LaidOut expected = destination;
        source.Fill(image, 40);
        expected.Fill(Expected(image, record), 40);
        const std::vector<uint8_t> sourceBefore = source.bytes;
        const image_filter_pixel_layout in = source.Layout(), out = destination.Layout();
        ASSERT_EQ(image_filter_instance_process_pixels(instance.get(), c.width, c.height,
                                                       source.bytes.data(), &in,
                                                       destination.bytes.data(), &out),
                  IMAGE_FILTER_OK)
            << image_filter_instance_error(instance.get());
        EXPECT_EQ(destination.bytes, expected.bytes);
        EXPECT_EQ(source.bytes, sourceBefore);
        // In place.
        if (c.rgbIn == c.rgbOut) {
            ASSERT_EQ(image_filter_instance_process_pixels(instance.get(), c.width, c.height,
                                                           source.bytes.data(), &in,
                                                           source.bytes.data(), &in),
                      IMAGE_FILTER_OK);
            LaidOut inPlace(c.width, c.height, c.channels, c.rgbIn, c.gapIn, c.rowGapIn);
            inPlace.Fill(Expected(image, record), 40);
            EXPECT_EQ(source.bytes, inPlace.bytes);
        }
    }
}

TEST(CHostLibrary, BadPixelLayoutsAreArgumentErrorsAndWriteNothing) {
    InstanceHandle instance = BrightnessContrast("KOVR BRIGHTNESS9 CONTRAST0;");
    std::vector<uint8_t> pixels(64, 7);
    std::vector<uint8_t> out(64, 0xEE);
    const image_filter_pixel_layout good = {12, 3, 1, 3, IMAGE_FILTER_ORDER_BGR};
    // Twice this value is PTRDIFF_MAX - 1 and still fits, while three times it does not. That is
    // why the cases using it have a height of 3. The negated step must give the same message, so
    // its size matters and not just its sign.
    const ptrdiff_t huge = PTRDIFF_MAX / 2;
    const struct {
        image_filter_pixel_layout in, out;
        int32_t width, height;
        const char* text;
    } cases[] = {
        {{12, 3, 1, 2, 0}, good, 4, 2, "1, 3 or 4 channels"},
        {good, {12, 3, 1, 3, 7}, 4, 2, "unknown order"},
        {{16, 4, 1, 4, 0}, good, 4, 2, "different numbers of channels"},
        {{huge, 3, 1, 3, 0}, good, 4, 3, "too large"},
        {good, {-huge, 3, 1, 3, 0}, 4, 3, "too large"},
        {good, good, -1, 2, "negative"},
    };
    // Some cases break two rules, which fixes the order of the checks: two channels also differ
    // from the three of the other layout, yet the message must be the one about 1, 3 or 4
    // channels.
    for (const auto& c : cases) {
        EXPECT_EQ(image_filter_instance_process_pixels(instance.get(), c.width, c.height,
                                                       pixels.data(), &c.in, out.data(), &c.out),
                  IMAGE_FILTER_ERROR_ARGUMENT)
            << c.text;
        EXPECT_NE(std::string(image_filter_instance_error(instance.get())).find(c.text),
                  std::string::npos)
            << image_filter_instance_error(instance.get());
    }
    // A missing layout is an argument error as well. Only the status is checked here, not the
    // wording.
    EXPECT_EQ(image_filter_instance_process_pixels(instance.get(), 4, 2, pixels.data(), nullptr,
                                                   out.data(), &good),
              IMAGE_FILTER_ERROR_ARGUMENT);
    // One comparison at the end is enough, because the buffer is shared by all the calls and not
    // reset between them.
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
}

}  // namespace
