// JPEG XL reader through libjxl: a bare codestream or a container, decoded
// by libjxl into the image's rows as it produces pixels (as stored, the
// codestream's orientation beside them), on several threads for large images, within a
// memory budget. The colour profile of the decoded pixels, EXIF and XMP
// (their boxes, Brotli-compressed or not) are kept; an animation gives its
// first frame; samples deeper than 8 bits are rounded to 8.
#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image_io.h"
#include "jxl_memory.h"

namespace image_io {

namespace {

struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
struct RunnerDeleter {
    void operator()(void* runner) const { JxlResizableParallelRunnerDestroy(runner); }
};

// Where libjxl's pixels go: `channels` interleaved samples, R G B (A) or Y (A).
struct Output {
    Image* image;
    size_t channels;
    bool grey;
    bool alpha;
};

void WritePixels(void* opaque, size_t x, size_t y, size_t count, const void* pixels) {
    const Output& output = *static_cast<const Output*>(opaque);
    Image& image = *output.image;
    const uint8_t* in = static_cast<const uint8_t*>(pixels);
    uint8_t* out = image.Row(static_cast<uint32_t>(y)) + 3 * x;
    uint8_t* a = output.alpha ? image.AlphaRow(static_cast<uint32_t>(y)) + x : nullptr;
    for (size_t i = 0; i < count; ++i, in += output.channels, out += 3) {
        if (output.grey) {
            out[0] = out[1] = out[2] = in[0];
        } else {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        if (a) a[i] = in[output.channels - 1];
    }
}

// A metadata box being read (EXIF, XMP) into a buffer that grows up to the
// limit; past it the rest of the box goes through a scratch buffer and is
// dropped.
struct BoxReader {
    std::string* into = nullptr;
    bool active = false;  // a buffer is set with libjxl
    std::vector<uint8_t> buffer;
    bool tooLarge = false;

    void Start(JxlDecoder* decoder, std::string* target) {
        into = target;
        active = true;
        buffer.assign(4096, 0);
        JxlDecoderSetBoxBuffer(decoder, buffer.data(), buffer.size());
    }

    void Grow(JxlDecoder* decoder, size_t most) {
        const size_t done = buffer.size() - JxlDecoderReleaseBoxBuffer(decoder);
        if (into != nullptr && buffer.size() * 2 <= most) {
            buffer.resize(buffer.size() * 2);
            JxlDecoderSetBoxBuffer(decoder, buffer.data() + done, buffer.size() - done);
            return;
        }
        if (into != nullptr) tooLarge = true;
        into = nullptr;
        JxlDecoderSetBoxBuffer(decoder, buffer.data(), buffer.size());
    }

    void Finish(JxlDecoder* decoder) {
        if (!active) return;
        const size_t left = JxlDecoderReleaseBoxBuffer(decoder);
        if (into != nullptr)
            into->assign(reinterpret_cast<const char*>(buffer.data()), buffer.size() - left);
        into = nullptr;
        active = false;
    }
};

bool ReadJxl(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
             Diagnostics& diagnostics) {
    std::string& error = diagnostics.error;
    JxlMemoryBudget budget(limits.maxDecoderMemory);
    std::unique_ptr<JxlDecoder, DecoderDeleter> owner(JxlDecoderCreate(budget.Manager()));
    std::unique_ptr<void, RunnerDeleter> runner(JxlResizableParallelRunnerCreate(nullptr));
    JxlDecoder* decoder = owner.get();
    if (decoder == nullptr || runner == nullptr) throw std::bad_alloc();
    if (JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                               JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetParallelRunner(decoder, JxlResizableParallelRunner, runner.get()) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetDecompressBoxes(decoder, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(decoder, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder, data, size) != JXL_DEC_SUCCESS) {
        error = "libjxl refused its settings";
        return false;
    }
    // The input is left open: libjxl then answers a short file by asking for
    // more instead of printing a trace of its own, and once the picture is
    // whole, asking for more means every box that follows has been read.

    JxlBasicInfo info;
    Output output = {&image, 0, false, false};
    BoxReader box;
    std::string exifBox;
    bool animated = false, whole = false;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
        if (status != JXL_DEC_BOX_NEED_MORE_OUTPUT) box.Finish(decoder);
        if (status == JXL_DEC_ERROR) {
            error = budget.Exhausted() ? "JPEG XL needs more memory than the limits allow"
                                       : "invalid JPEG XL data";
            return false;
        }
        if (status == JXL_DEC_NEED_MORE_INPUT && !whole) {
            error = "file is truncated (JPEG XL data ends early)";
            return false;
        }
        if (status == JXL_DEC_SUCCESS || status == JXL_DEC_NEED_MORE_INPUT) break;
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS) {
                error = "invalid JPEG XL header";
                return false;
            }
            error = CheckDimensions(info.xsize, info.ysize, limits);
            if (!error.empty()) return false;
            JxlResizableParallelRunnerSetThreads(
                runner.get(), JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize));
            animated = info.have_animation != 0;
            output.grey = info.num_color_channels == 1;
            output.alpha = info.alpha_bits > 0;
            output.channels = (output.grey ? 1u : 3u) + (output.alpha ? 1u : 0u);
            if (!image.Allocate(info.xsize, info.ysize)) {
                error = "out of memory";
                return false;
            }
            image.grey = output.grey;
            if (output.alpha) image.alpha.resize(size_t{info.xsize} * info.ysize);
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            size_t iccSize = 0;
            if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                            &iccSize) == JXL_DEC_SUCCESS &&
                iccSize > 0 && iccSize <= limits.maxMetadataBytes) {
                std::string icc(iccSize, '\0');
                if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                   reinterpret_cast<uint8_t*>(&icc[0]),
                                                   iccSize) == JXL_DEC_SUCCESS)
                    image.metadata.iccProfile = icc;
            }
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            const JxlPixelFormat format = {static_cast<uint32_t>(output.channels), JXL_TYPE_UINT8,
                                           JXL_NATIVE_ENDIAN, 0};
            if (JxlDecoderSetImageOutCallback(decoder, &format, WritePixels, &output) !=
                JXL_DEC_SUCCESS) {
                error = "libjxl refused the output format";
                return false;
            }
        } else if (status == JXL_DEC_FULL_IMAGE) {
            whole = true;
            if (animated) break;  // the first frame is the picture
        } else if (status == JXL_DEC_BOX) {
            JxlBoxType type;
            if (JxlDecoderGetBoxType(decoder, type, JXL_TRUE) != JXL_DEC_SUCCESS) continue;
            std::string* into = std::memcmp(type, "Exif", 4) == 0   ? &exifBox
                                : std::memcmp(type, "xml ", 4) == 0 ? &image.metadata.xmp
                                                                    : nullptr;
            if (into != nullptr && into->empty()) box.Start(decoder, into);
        } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            box.Grow(decoder, limits.maxMetadataBytes);
        }
    }
    // The EXIF box starts with the offset of the TIFF header in what follows.
    if (exifBox.size() > 4) {
        const uint32_t offset = uint32_t{static_cast<uint8_t>(exifBox[0])} << 24 |
                                uint32_t{static_cast<uint8_t>(exifBox[1])} << 16 |
                                uint32_t{static_cast<uint8_t>(exifBox[2])} << 8 |
                                static_cast<uint8_t>(exifBox[3]);
        if (offset < exifBox.size() - 4) image.metadata.exif = exifBox.substr(4 + offset);
    }
    image.metadata.orientation = static_cast<int>(info.orientation);  // rows as stored
    if (animated) diagnostics.notices.push_back("animated JPEG XL: the first frame is read");
    if (info.bits_per_sample > 8)
        diagnostics.notices.push_back(std::to_string(info.bits_per_sample) +
                                      "-bit samples rounded to 8 bits");
    if (box.tooLarge)
        diagnostics.notices.push_back("a metadata box beyond the size limit left out");
    return true;
}

}  // namespace

bool DecodeJxl(const uint8_t* data, size_t size, const ImageLimits& limits, Image& image,
               Diagnostics& diagnostics) {
    image = Image();
    if (data == nullptr) size = 0;
    try {
        return ReadJxl(data, size, limits, image, diagnostics);
    } catch (const std::bad_alloc&) {
        diagnostics.error = "out of memory";
        return false;
    }
}

}  // namespace image_io
