// The GStreamer plug-in as installed into a scratch prefix: GStreamer finds
// it there (GST_PLUGIN_PATH), it finds the modules of that installation, and
// every frame it gives is the module's own output on the same frame.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "filter_module.h"
#include "module_manifest.h"

namespace {

const std::string kModuleDir = STAGED_MODULE_DIR;

// One frame's pixels, rows without padding.
struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    bool operator==(const Frame& other) const {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
    bool operator!=(const Frame& other) const { return !(*this == other); }
    size_t Row() const { return 3 * static_cast<size_t>(width); }
    size_t Stride() const { return (Row() + 3) & ~size_t{3}; }
    size_t Rows() const { return static_cast<size_t>(height); }
};

// "" when equal, else the first difference, for the failure message.
std::string Difference(const Frame& got, const Frame& expected) {
    if (got.width != expected.width || got.height != expected.height) {
        return std::to_string(got.width) + "x" + std::to_string(got.height) + " instead of " +
               std::to_string(expected.width) + "x" + std::to_string(expected.height);
    }
    for (size_t i = 0; i < got.pixels.size(); ++i) {
        if (got.pixels[i] != expected.pixels[i]) {
            return "byte " + std::to_string(i) + " of " + std::to_string(got.pixels.size()) +
                   " is " + std::to_string(got.pixels[i]) + ", not " +
                   std::to_string(expected.pixels[i]);
        }
    }
    return "";
}

Frame FrameOf(GstSample* sample) {
    GstVideoInfo info;
    EXPECT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
    GstVideoFrame mapped;
    Frame frame;
    if (!gst_video_frame_map(&mapped, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        ADD_FAILURE() << "cannot map a frame";
        return frame;
    }
    frame.width = GST_VIDEO_FRAME_WIDTH(&mapped);
    frame.height = GST_VIDEO_FRAME_HEIGHT(&mapped);
    const size_t row = frame.Row();
    const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
    const auto stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0));
    for (size_t y = 0; y < frame.Rows(); ++y) {
        frame.pixels.insert(frame.pixels.end(), data + y * stride, data + y * stride + row);
    }
    gst_video_frame_unmap(&mapped);
    return frame;
}

// What the installed module itself makes of `frame` with `record`.
Frame ModuleOutput(const Frame& frame, const std::string& record) {
    std::string error;
    auto module = host::FilterModule::Load(kModuleDir + "/brightness_contrast.so", error);
    if (!module) {
        ADD_FAILURE() << error;
        return {};
    }
    host::FilterInstance filter = module->CreateInstance(error);
    if (!record.empty()) filter->SetSettings(record.c_str());
    const size_t row = frame.Row(), stride = frame.Stride();
    std::vector<uint8_t> image(stride * frame.Rows());
    for (size_t y = 0; y < frame.Rows(); ++y) {
        std::copy_n(frame.pixels.data() + y * row, row, image.data() + y * stride);
    }
    EXPECT_EQ(filter->Process(frame.width, frame.height, image.data(), image.data(), 0), 1);
    Frame out{frame.width, frame.height, {}};
    for (size_t y = 0; y < frame.Rows(); ++y) {
        out.pixels.insert(out.pixels.end(), image.data() + y * stride,
                          image.data() + y * stride + row);
    }
    return out;
}

struct Pipeline {
    GstElement* pipeline = nullptr;
    GError* error = nullptr;

    explicit Pipeline(const std::string& description) {
        pipeline = gst_parse_launch(description.c_str(), &error);
    }
    ~Pipeline() {
        if (pipeline != nullptr) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        if (error != nullptr) g_error_free(error);
    }
    GstElement* Element(const char* name) const {
        GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), name);
        gst_object_unref(element);  // the pipeline keeps its reference
        return element;
    }
    // Every frame the sink called `name` receives until the end of stream.
    std::vector<Frame> Run(const char* name = "out") {
        std::vector<Frame> frames;
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            ADD_FAILURE() << "the pipeline did not start: " << BusError();
            return frames;
        }
        return Pull(name);
    }
    std::vector<Frame> Pull(const char* name) {
        std::vector<Frame> frames;
        GstAppSink* sink = GST_APP_SINK(Element(name));
        while (GstSample* sample = gst_app_sink_pull_sample(sink)) {
            frames.push_back(FrameOf(sample));
            gst_sample_unref(sample);
        }
        return frames;
    }
    // The text of the first error on the bus, with its source and debug text.
    std::string BusError() {
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* message = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (message == nullptr) return "(no error posted)";
        GError* failure = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &failure, &debug);
        std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " +
                           failure->message + " | " + (debug != nullptr ? debug : "");
        g_error_free(failure);
        g_free(debug);
        gst_message_unref(message);
        return text;
    }
};

struct FramesCase {
    int width, height;
    const char* pattern;
    int brightness, contrast;
    std::string Record() const {
        return "KOVR BRIGHTNESS" + std::to_string(brightness) + " CONTRAST" +
               std::to_string(contrast) + ";";
    }
};

void PrintTo(const FramesCase& c, std::ostream* out) {
    *out << c.width << "x" << c.height << " " << c.pattern << " " << c.Record();
}

class FramesThroughElement : public testing::TestWithParam<FramesCase> {};

// Widths whose rows need 0, 1, 2 and 3 bytes of padding, a frame too narrow
// for any vector, and moving patterns so that each frame has its own mean.
// Each frame runs once in place (a writable buffer, through the module's own
// element and its properties) and once from a buffer a tee shares (written
// into a new one, through the generic element and a record).
TEST_P(FramesThroughElement, EqualTheModulesOwnOutput) {
    const FramesCase& c = GetParam();
    const std::string source = "videotestsrc num-buffers=4 pattern=" + std::string(c.pattern) +
                               " ! video/x-raw,format=BGR,width=" + std::to_string(c.width) +
                               ",height=" + std::to_string(c.height);
    const std::string moduleElement =
        "imagefilter-brightness-contrast brightness=" + std::to_string(c.brightness) +
        " contrast=" + std::to_string(c.contrast);
    const std::string genericElement = "imagefilter settings=\"" + c.Record() + "\"";
    Pipeline raw(source + " ! appsink name=out sync=false");
    Pipeline inPlace(source + " ! " + moduleElement + " ! appsink name=out sync=false");
    Pipeline shared(source + " ! tee name=t ! queue ! appsink name=copy sync=false t. ! queue ! " +
                    genericElement + " ! appsink name=out sync=false");
    ASSERT_EQ(raw.error, nullptr);
    ASSERT_EQ(inPlace.error, nullptr) << inPlace.error->message;
    ASSERT_EQ(shared.error, nullptr) << shared.error->message;

    const std::vector<Frame> frames = raw.Run();
    ASSERT_EQ(frames.size(), 4u);
    const std::vector<Frame> filtered = inPlace.Run();
    const std::vector<Frame> fromShared = shared.Run("out");
    const std::vector<Frame> untouched = shared.Pull("copy");  // appsink queues them all
    ASSERT_EQ(filtered.size(), frames.size());
    ASSERT_EQ(fromShared.size(), frames.size());
    EXPECT_TRUE(untouched == frames) << "the buffer the tee shares was written";
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame expected = ModuleOutput(frames[i], c.Record());
        ASSERT_NE(expected, frames[i]) << "frame " << i << " is left unchanged: a weak case";
        EXPECT_EQ(Difference(filtered[i], expected), "") << "in place, frame " << i;
        EXPECT_EQ(Difference(fromShared[i], expected), "") << "from a shared buffer, frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FramesThroughElement,
    testing::Values(FramesCase{1, 1, "ball", -40, 0}, FramesCase{5, 3, "zone-plate", -7, 65},
                    FramesCase{33, 17, "ball", 10, -30}, FramesCase{318, 7, "zone-plate", 3, 200},
                    FramesCase{641, 481, "ball", -20, 40}),
    [](const testing::TestParamInfo<FramesCase>& param) {
        return std::to_string(param.param.width) + "x" + std::to_string(param.param.height);
    });

// A frame pushed by hand, so that a property can change between two frames.
GstBuffer* BufferOf(const Frame& frame) {
    const size_t row = frame.Row(), stride = frame.Stride();
    GstBuffer* buffer = gst_buffer_new_and_alloc(stride * frame.Rows());
    for (size_t y = 0; y < frame.Rows(); ++y) {
        gst_buffer_fill(buffer, y * stride, frame.pixels.data() + y * row, row);
    }
    return buffer;
}

struct PropertyStep {
    const char* property;
    const char* text;    // for string properties
    int number;          // for integer ones
    const char* record;  // what the frame after it must have been filtered with
};

// Sets each step's property between two frames pushed by hand; the frame
// after it shows the new values, and `settings` reads back the whole record.
void CheckPropertySteps(const std::string& element, const std::vector<PropertyStep>& steps) {
    Pipeline pipeline(
        "appsrc name=in format=time caps=video/x-raw,format=BGR,width=7,height=3,framerate=25/1 "
        "! " +
        element + " name=filter ! appsink name=out sync=false");
    ASSERT_EQ(pipeline.error, nullptr) << element;
    ASSERT_NE(gst_element_set_state(pipeline.pipeline, GST_STATE_PLAYING),
              GST_STATE_CHANGE_FAILURE);
    Frame frame{7, 3, {}};
    for (int i = 0; i < 7 * 3 * 3; ++i) frame.pixels.push_back(static_cast<uint8_t>(i * 11));
    GstAppSrc* source = GST_APP_SRC(pipeline.Element("in"));
    GstAppSink* sink = GST_APP_SINK(pipeline.Element("out"));
    GstElement* filter = pipeline.Element("filter");
    for (const PropertyStep& step : steps) {
        if (step.text != nullptr) {
            g_object_set(filter, step.property, step.text, nullptr);
        } else {
            g_object_set(filter, step.property, step.number, nullptr);
        }
        ASSERT_EQ(gst_app_src_push_buffer(source, BufferOf(frame)), GST_FLOW_OK);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        ASSERT_NE(sample, nullptr) << pipeline.BusError();
        EXPECT_EQ(Difference(FrameOf(sample), ModuleOutput(frame, step.record)), "")
            << element << " after " << step.property << " -> " << step.record;
        gst_sample_unref(sample);
        gchar* settings = nullptr;
        g_object_get(filter, "settings", &settings, nullptr);
        EXPECT_STREQ(settings, step.record) << element;
        g_free(settings);
    }
}

TEST(ElementProperties, ChangeAppliesFromTheNextFrame) {
    // A record is the whole state: what it leaves out is the default.
    CheckPropertySteps(
        "imagefilter",
        {{"settings", "KOVR BRIGHTNESS5 CONTRAST20;", 0, "KOVR BRIGHTNESS5 CONTRAST20;"},
         {"settings", "KOVR BRIGHTNESS-30 CONTRAST90;", 0, "KOVR BRIGHTNESS-30 CONTRAST90;"},
         {"settings", "KOVR CONTRAST-50;", 0, "KOVR CONTRAST-50;"}});
    CheckPropertySteps("imagefilter-brightness-contrast",
                       {{"brightness", nullptr, 5, "KOVR BRIGHTNESS5 CONTRAST0;"},
                        {"contrast", nullptr, 90, "KOVR BRIGHTNESS5 CONTRAST90;"},
                        {"settings", "KOVR CONTRAST-50;", 0, "KOVR BRIGHTNESS0 CONTRAST-50;"},
                        {"brightness", nullptr, -2000, "KOVR BRIGHTNESS-2000 CONTRAST-50;"}});
}

// The plug-in's elements are the installed manifests: one per module, named
// after it, its parameters as properties with their ranges and defaults.
TEST(ModuleElements, MatchTheInstalledManifests) {
    GDir* dir = g_dir_open(kModuleDir.c_str(), 0, nullptr);
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> expected = {"imagefilter"};
    while (const gchar* file = g_dir_read_name(dir)) {
        if (!g_str_has_suffix(file, ".json")) continue;
        std::string error;
        const auto manifest = host::ReadManifest(kModuleDir + "/" + file, error);
        ASSERT_TRUE(manifest) << file << ": " << error;
        std::string word = manifest->module;
        std::replace(word.begin(), word.end(), '_', '-');
        expected.push_back("imagefilter-" + word);
        GstElementFactory* factory = gst_element_factory_find(expected.back().c_str());
        ASSERT_NE(factory, nullptr) << expected.back();
        EXPECT_STREQ(gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_LONGNAME),
                     manifest->name.c_str());
        GstElement* element = gst_element_factory_create(factory, nullptr);
        for (const host::ManifestParameter& p : manifest->parameters) {
            GParamSpec* pspec =
                g_object_class_find_property(G_OBJECT_GET_CLASS(element), p.name.c_str());
            ASSERT_NE(pspec, nullptr) << p.name;
            ASSERT_EQ(G_PARAM_SPEC_VALUE_TYPE(pspec), G_TYPE_INT) << p.name;
            const GParamSpecInt* range = G_PARAM_SPEC_INT(pspec);
            EXPECT_EQ(range->minimum, p.recordMinimum) << p.name;
            EXPECT_EQ(range->maximum, p.recordMaximum) << p.name;
            EXPECT_EQ(range->default_value, p.defaultValue) << p.name;
            EXPECT_EQ(std::string(g_param_spec_get_blurb(pspec)).rfind(p.description, 0), 0u);
            gint value = 0;
            g_object_get(element, p.name.c_str(), &value, nullptr);
            EXPECT_EQ(value, p.defaultValue) << p.name;
        }
        gst_object_unref(element);
        gst_object_unref(factory);
    }
    g_dir_close(dir);

    std::vector<std::string> registered;
    GList* features = gst_registry_get_feature_list_by_plugin(gst_registry_get(), "imagefilter");
    for (GList* f = features; f != nullptr; f = f->next) {
        registered.push_back(GST_OBJECT_NAME(f->data));
    }
    gst_plugin_feature_list_free(features);
    std::sort(expected.begin(), expected.end());
    std::sort(registered.begin(), registered.end());
    EXPECT_EQ(registered, expected);
}

// A source that can give only RGBA. Linked while the caps filter still lets
// anything through, so the refusal comes at run time, where GStreamer itself
// would say no more than "not negotiated".
TEST(ElementCaps, OtherFormatsAreRefusedNamingVideoconvert) {
    Pipeline pipeline("videotestsrc num-buffers=2 ! capsfilter name=caps ! imagefilter ! fakesink");
    ASSERT_EQ(pipeline.error, nullptr);
    GstCaps* rgba = gst_caps_from_string("video/x-raw,format=RGBA");
    g_object_set(pipeline.Element("caps"), "caps", rgba, nullptr);
    gst_caps_unref(rgba);
    gst_element_set_state(pipeline.pipeline, GST_STATE_PLAYING);
    const std::string error = pipeline.BusError();
    EXPECT_NE(error.find("imagefilter0: "), std::string::npos) << error;
    EXPECT_NE(error.find("not RGBA: put videoconvert before it"), std::string::npos) << error;
}

TEST(ElementCaps, VideoconvertMakesAnyFormatWork) {
    Pipeline pipeline(
        "videotestsrc num-buffers=2 pattern=ball ! video/x-raw,format=RGBA,width=9,height=9 ! "
        "videoconvert ! imagefilter ! appsink name=out sync=false");
    ASSERT_EQ(pipeline.error, nullptr);
    EXPECT_EQ(pipeline.Run().size(), 2u);
}

// Modules that cannot be had: the pipeline stops with an error from the
// element that names the module, and the process goes on.
TEST(ElementModule, LoadFailuresPostAnErrorNamingTheModule) {
    const std::string notAModule = std::string(SCRATCH_DIR) + "/not_a_module.so";
    g_file_set_contents(notAModule.c_str(), "text", -1, nullptr);
    const struct {
        std::string module, settings, expected;
    } cases[] = {
        {"no_such_module", "", "Could not load the image-filter module no_such_module"},
        {notAModule, "", "Could not load the image-filter module " + notAModule},
        {"brightness_contrast", "no record here",
         "The image-filter module brightness_contrast refused the settings"},
    };
    for (const auto& c : cases) {
        Pipeline pipeline("videotestsrc num-buffers=2 ! imagefilter name=filter ! fakesink");
        ASSERT_EQ(pipeline.error, nullptr);
        g_object_set(pipeline.Element("filter"), "module", c.module.c_str(), nullptr);
        if (!c.settings.empty()) {
            g_object_set(pipeline.Element("filter"), "settings", c.settings.c_str(), nullptr);
        }
        EXPECT_EQ(gst_element_set_state(pipeline.pipeline, GST_STATE_PLAYING),
                  GST_STATE_CHANGE_FAILURE);
        const std::string error = pipeline.BusError();
        EXPECT_EQ(error.rfind("filter: " + c.expected, 0), 0u) << error;
    }
}

// A module that refuses a frame: an error from the element naming the module
// and the frame, and the pipeline stops instead of passing the frame on.
TEST(ElementModule, RefusedFrameIsAnErrorNamingTheModule) {
    Pipeline pipeline(
        "videotestsrc num-buffers=2 ! video/x-raw,format=BGR,width=8,height=6 ! "
        "imagefilter name=filter module=refuses_images_module ! appsink name=out sync=false");
    ASSERT_EQ(pipeline.error, nullptr);
    EXPECT_TRUE(pipeline.Run().empty());
    const std::string error = pipeline.BusError();
    EXPECT_EQ(
        error.rfind("filter: The image-filter module refuses_images_module refused a 8x6 frame", 0),
        0u)
        << error;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no GStreamer: its first start
    // scans every plug-in, which may take long on a busy machine.
    if (!GTEST_FLAG_GET(list_tests)) {
        // Only the staged installation's plug-in, a registry of our own so
        // that no user's cache is read or written, and no module path: the
        // plug-in's host library finds the modules of its own installation,
        // though it is not where the build was configured to go.
        setenv("GST_PLUGIN_PATH", STAGED_GST_PLUGIN_DIR, 1);
        setenv("GST_REGISTRY", SCRATCH_DIR "/registry.bin", 1);
        unsetenv("IMAGE_FILTER_PATH");
        g_mkdir_with_parents(SCRATCH_DIR, 0700);
        gst_init(nullptr, nullptr);
    }
    return RUN_ALL_TESTS();
}
