// Checks of Process: argument rejection, empty images, repeatability,
// in-place operation, padding, and staying inside the given buffers.
#include <cstring>

#include "check_support.h"
#include "guarded_buffer.h"

namespace filterhost {

namespace {

// Fill for output buffers before a call: a byte that still holds it afterwards counts as
// untouched.
constexpr uint8_t kCanary = 0x5A;

// Member order matters: members are destroyed in reverse, so the filter goes before the module it
// was created from.
struct Loaded {
    std::optional<host::FilterModule> module;
    host::FilterInstance filter;
};

// On false, `error` comes from the step that failed. If the module does not load, the filter stays
// empty, so the one test of the filter covers both steps.
bool LoadAndCreate(const CheckContext& context, Loaded& loaded, std::string& error) {
    loaded.module = LoadModule(context, error);
    if (loaded.module) loaded.filter = NewInstance(*loaded.module, error);
    return static_cast<bool>(loaded.filter);
}

// Here 0 is the wanted answer, the opposite of the other checks of Process, where 0 means failure.
// A rejected call must also leave the destination as it was.
CheckOutcome ProcessArguments(const CheckContext& context) {
    Loaded loaded;
    std::string error;
    if (!LoadAndCreate(context, loaded, error)) return Fail(error);
    ImageFilter& filter = *loaded.filter.get();
    const int32_t w = 5, h = 4;
    const std::vector<uint8_t> source = RandomImage(w, h, context.seed);
    std::vector<uint8_t> destination(source.size(), kCanary);
    struct Call {
        int32_t width, height;
        bool nullSource, nullDestination;
        const char* what;
    };
    // The first two and the null rows break one argument each, so a missing test of that argument
    // shows by itself. The other rows combine bad values, where a product such as INT32_MIN *
    // INT32_MIN could hide the negative signs.
    const Call calls[] = {
        {-1, h, false, false, "width -1"},
        {w, -1, false, false, "height -1"},
        {INT32_MIN, INT32_MIN, false, false, "width and height INT32_MIN"},
        {w, h, true, false, "null source"},
        {w, h, false, true, "null destination"},
        {-1, h, true, true, "width -1 and null pointers"},
    };
    // The destination is not refilled between calls: the first changed byte ends the check, so
    // each later call still starts from a buffer full of canaries.
    for (const Call& call : calls) {
        const int32_t result =
            filter.Process(call.width, call.height, call.nullSource ? nullptr : source.data(),
                           call.nullDestination ? nullptr : destination.data(), 0);
        if (result != 0)
            return Fail(std::string(call.what) + ": Process returned " + std::to_string(result) +
                        ", not 0");
        // Scans the whole buffer, row padding included, not just the pixels.
        for (size_t i = 0; i < destination.size(); ++i)
            if (destination[i] != kCanary)
                return Fail(std::string(call.what) + ": returned 0 but wrote destination byte " +
                            std::to_string(i));
    }
    return Pass();
}

// An empty image is a success with nothing to do, so the expected result is nonzero, unlike that
// for negative sizes.
CheckOutcome ZeroSizes(const CheckContext& context) {
    Loaded loaded;
    std::string error;
    if (!LoadAndCreate(context, loaded, error)) return Fail(error);
    // Both pointers valid but inaccessible: any read or write faults.
    GuardedBuffer nothing(0, GuardedBuffer::Align::End);
    // With size 0 there are no data pages, so data() is the start of the trailing guard page. It
    // is not null, which keeps a null-pointer rejection from being mistaken for the handling of
    // empty images.
    if (!nothing.ok()) return Fail("cannot map a guard page");
    // One dimension at a time and then both, so a filter that tests just one of them is found out.
    const ImageSize sizes[] = {{0, 5}, {5, 0}, {0, 0}};
    for (const ImageSize& size : sizes) {
        const int32_t result =
            loaded.filter->Process(size.width, size.height, nothing.data(), nothing.data(), 0);
        if (result == 0)
            return Fail(SizeText(size.width, size.height) + ": Process returned 0, not nonzero");
    }
    return Pass();
}

// A copy of `image` with every byte a quarter as bright: the same size, a
// clearly different mean.
std::vector<uint8_t> Darker(std::vector<uint8_t> image) {
    // Integer division: 200 becomes 50 and 3 becomes 0. The parameter is a copy, so the caller's
    // image keeps its bytes.
    for (uint8_t& byte : image) byte = static_cast<uint8_t>(byte / 4);
    return image;
}

CheckOutcome Deterministic(const CheckContext& context) {
    // Both instances live through the whole loop over sizes, so anything kept from the previous
    // size can show as well. When a new size begins, `loaded` has last seen a darker image and
    // `other` an original one.
    Loaded loaded, other;
    std::string error;
    // The second load is not tried when the first fails, so `error` still describes the first
    // failure.
    if (!LoadAndCreate(context, loaded, error) || !LoadAndCreate(context, other, error))
        return Fail(error);
    for (const ImageSize& size : TestSizes()) {
        const std::string shown = SizeText(size.width, size.height);
        const std::vector<uint8_t> source = RandomImage(size.width, size.height, context.seed);
        const std::vector<uint8_t> darker = Darker(source);
        // One output per run, because all five results are needed for the comparisons after the
        // last run.
        std::vector<uint8_t> first(source.size()), second(source.size()), third(source.size());
        std::vector<uint8_t> darkerAfter(source.size()), darkerFirst(source.size());
        // The first instance sees the image twice, then the darker one; the
        // second instance sees them the other way round. State kept from one
        // call to the next shows as a difference.
        struct Run {
            ImageFilter* filter;
            const std::vector<uint8_t>* in;
            uint8_t* out;
        };
        // The order of the rows is the test. `loaded` sees source, source, darker; `other` sees
        // darker, source. Moving a row changes which earlier image could leak into which result.
        const Run runs[] = {{loaded.filter.get(), &source, first.data()},
                            {loaded.filter.get(), &source, second.data()},
                            {loaded.filter.get(), &darker, darkerAfter.data()},
                            {other.filter.get(), &darker, darkerFirst.data()},
                            {other.filter.get(), &source, third.data()}};
        for (const Run& run : runs)
            if (run.filter->Process(size.width, size.height, run.in->data(), run.out, 0) == 0)
                return Fail(shown + ": Process returned 0");
        std::string where;
        // Same instance and same image: a difference means the first run left something behind or
        // the result is not repeatable.
        if (!SamePixels(first.data(), second.data(), size.width, size.height, where))
            return Fail("same instance, second run: " + where);
        // `third` was made right after the darker image and by the other instance, so this catches
        // leftovers of that image as well as differences between instances.
        if (!SamePixels(first.data(), third.data(), size.width, size.height, where))
            return Fail("second instance: " + where);
        // The darker image after two runs of the original, against the darker image before it. A
        // value cached by size alone, such as a mean, would pass the first comparison and fail
        // here.
        if (!SamePixels(darkerFirst.data(), darkerAfter.data(), size.width, size.height, where))
            return Fail("another image of the same size after this one: " + where);
    }
    return Pass();
}

CheckOutcome InPlace(const CheckContext& context) {
    Loaded loaded;
    std::string error;
    if (!LoadAndCreate(context, loaded, error)) return Fail(error);
    for (const ImageSize& size : TestSizes()) {
        const std::vector<uint8_t> source = RandomImage(size.width, size.height, context.seed);
        // `inPlace` starts as a copy because its run overwrites its own input, while `source` has
        // to stay intact for the separate run.
        std::vector<uint8_t> separate(source.size()), inPlace = source;
        if (loaded.filter->Process(size.width, size.height, source.data(), separate.data(), 0) ==
                0 ||
            loaded.filter->Process(size.width, size.height, inPlace.data(), inPlace.data(), 0) == 0)
            return Fail(SizeText(size.width, size.height) + ": Process returned 0");
        std::string where;
        // The separate result is the reference. A filter that reads neighbours it has already
        // overwritten gives other pixels in place.
        if (!SamePixels(separate.data(), inPlace.data(), size.width, size.height, where))
            return Fail("in place vs separate buffers: " + where);
    }
    return Pass();
}

// The first padding byte in `image` that differs from `expected`, or -1.
long ChangedPadding(const uint8_t* image, const uint8_t* expected, int32_t width, int32_t height,
                    int32_t& row) {
    // The result is an offset within the row, and `row` tells which row. With width 5 the pixels
    // take bytes 0 to 14, so the search starts at 15. After -1, `row` holds no position worth
    // using.
    const size_t stride = StrideOf(width);
    // The last row is left out because an image buffer ends with its last pixel and has no padding
    // there; reading on to the stride would leave the buffer. An image of height 1 therefore gives
    // -1 at once.
    for (row = 0; row + 1 < height; ++row)
        for (size_t i = 3 * static_cast<size_t>(width); i < stride; ++i) {
            // Widened before multiplying, so that large images do not overflow 32-bit arithmetic.
            const size_t at = static_cast<size_t>(row) * stride + i;
            if (image[at] != expected[at]) return static_cast<long>(i);
        }
    return -1;
}

CheckOutcome PaddingUntouched(const CheckContext& context) {
    Loaded loaded;
    std::string error;
    if (!LoadAndCreate(context, loaded, error)) return Fail(error);
    // The rows hold 3, 6, 15, 21, 30 and 99 pixel bytes, none a multiple of 4. Each height is at
    // least 2, since ChangedPadding skips the last row and would have nothing to look at in a
    // single one.
    const ImageSize sizes[] = {{1, 3}, {2, 4}, {5, 3}, {7, 2}, {10, 3}, {33, 2}};
    for (const ImageSize& size : sizes) {
        const std::string where = SizeText(size.width, size.height);
        const std::vector<uint8_t> source = RandomImage(size.width, size.height, context.seed);
        // Another seed supplies the padding bytes; the loop below then puts the original pixels
        // over the rest.
        std::vector<uint8_t> otherPadding = RandomImage(size.width, size.height, context.seed + 1);
        // Same pixels, different padding.
        const size_t stride = StrideOf(size.width);
        // Copies 3 * width bytes per row, not the stride: a full stride would carry the padding
        // along too and run past the end on the last row.
        for (int32_t y = 0; y < size.height; ++y)
            std::memcpy(&otherPadding[static_cast<size_t>(y) * stride],
                        &source[static_cast<size_t>(y) * stride],
                        3 * static_cast<size_t>(size.width));
        // Serves both as the starting content of the outputs and as what their padding must still
        // hold afterwards.
        const std::vector<uint8_t> canaries(source.size(), kCanary);
        std::vector<uint8_t> out = canaries, outOther = canaries, inPlace = source;
        if (loaded.filter->Process(size.width, size.height, source.data(), out.data(), 0) == 0 ||
            loaded.filter->Process(size.width, size.height, otherPadding.data(), outOther.data(),
                                   0) == 0 ||
            loaded.filter->Process(size.width, size.height, inPlace.data(), inPlace.data(), 0) == 0)
            return Fail(where + ": Process returned 0");
        int32_t row = 0;
        long byte = ChangedPadding(out.data(), canaries.data(), size.width, size.height, row);
        if (byte >= 0)
            return Fail(where + ": destination padding byte " + std::to_string(byte) + " of row " +
                        std::to_string(row) + " changed from " + Hex(kCanary) + " to " +
                        Hex(out[static_cast<size_t>(row) * stride + static_cast<size_t>(byte)]));
        // In place, the padding to keep is the source's own, so the comparison is with `source`
        // and not with the canaries.
        byte = ChangedPadding(inPlace.data(), source.data(), size.width, size.height, row);
        if (byte >= 0)
            return Fail(where + ", in place: padding byte " + std::to_string(byte) + " of row " +
                        std::to_string(row) + " changed");
        std::string difference;
        // Both outputs began as canaries and both inputs have the same pixels, so a difference can
        // come from nothing but the padding that was read.
        if (!SamePixels(out.data(), outOther.data(), size.width, size.height, difference))
            return Fail(where + ": the source's padding bytes change the result: " + difference);
    }
    return Pass();
}

CheckOutcome NoOverrun(const CheckContext& context) {
    Loaded loaded;
    std::string error;
    if (!LoadAndCreate(context, loaded, error)) return Fail(error);
    for (const ImageSize& size : TestSizes()) {
        const size_t bytes = ImageBytes(size.width, size.height);
        const std::vector<uint8_t> image = RandomImage(size.width, size.height, context.seed);
        // Ordinary buffers give the results to compare with, separate and in
        // place (whether those two agree is the in-place check's business).
        std::vector<uint8_t> expected(image.size()), expectedInPlace = image;
        // These runs come first so that a filter that fails on ordinary memory is reported as
        // such, before guard pages are involved.
        if (loaded.filter->Process(size.width, size.height, image.data(), expected.data(), 0) ==
                0 ||
            loaded.filter->Process(size.width, size.height, expectedInPlace.data(),
                                   expectedInPlace.data(), 0) == 0)
            return Fail(SizeText(size.width, size.height) + ": Process returned 0");
        // Rounding up to whole pages usually leaves slack on one side of the data. End puts the
        // slack in front and catches overruns; Start puts it behind and catches accesses before
        // the first byte. Neither replaces the other.
        for (GuardedBuffer::Align align :
             {GuardedBuffer::Align::End, GuardedBuffer::Align::Start}) {
            // New buffers for each alignment, because the in-place run below leaves its result in
            // `source`.
            GuardedBuffer source(bytes, align), destination(bytes, align);
            if (!source.ok() || !destination.ok()) return Fail("cannot map guarded buffers");
            std::memcpy(source.data(), image.data(), bytes);
            // Separate buffers, then in place; a stray access faults and fails the check.
            if (loaded.filter->Process(size.width, size.height, source.data(), destination.data(),
                                       0) == 0 ||
                loaded.filter->Process(size.width, size.height, source.data(), source.data(), 0) ==
                    0)
                return Fail(SizeText(size.width, size.height) +
                            ": Process returned 0 on guarded buffers");
            std::string where;
            // By now `source` holds the in-place result, so it is compared with `expectedInPlace`
            // and not with the input image. A difference means that the result depends on where
            // the buffers lie or on what surrounds them.
            if (!SamePixels(expected.data(), destination.data(), size.width, size.height, where) ||
                !SamePixels(expectedInPlace.data(), source.data(), size.width, size.height, where))
                return Fail("guarded buffers gave another result: " + where);
        }
    }
    return Pass();
}

}  // namespace

// The checks have internal linkage, so other files reach them through this list: name, what is
// expected, function.
std::vector<ValidatorCheck> ProcessChecks() {
    return {
        {"process-arguments",
         "Process with a negative width or height, INT32_MIN, a null source or destination: 0, "
         "destination untouched",
         ProcessArguments},
        {"zero-size",
         "Process with width or height 0 on inaccessible buffers: nonzero, nothing read or written",
         ZeroSizes},
        {"deterministic",
         "the same image processed twice, by a second instance, and another image of its size "
         "processed after it "
         "and first: the same pixels",
         Deterministic},
        {"in-place", "Process with destination = source and with separate buffers: the same pixels",
         InPlace},
        {"padding-untouched",
         "widths with row padding: destination padding keeps its bytes, source padding does not "
         "change the result",
         PaddingUntouched},
        {"no-overrun",
         "buffers ending at an inaccessible page (last row without padding) and starting right "
         "after one: no fault",
         NoOverrun},
    };
}

}  // namespace filterhost
