// The filter object of a module written in C (image_filter_module.h): each
// dispatch slot calls the author's function with the instance's state.
#include "image_filter.h"
#include "image_filter_module.h"

namespace {

class CModuleFilter : public BasicImageFilter {
public:
    CModuleFilter(const image_filter_module_functions& functions, void* state)
        : functions_(functions), state_(state) {}
    ~CModuleFilter() override { functions_.destroy(state_); }

    uint32_t GetId() const override { return functions_.identifier(state_); }

    int32_t Process(int32_t width, int32_t height, const uint8_t* source, uint8_t* destination,
                    uint32_t reserved) override {
        return functions_.process(state_, width, height, source, destination, reserved);
    }

    const char* GetSettings() override {
        return functions_.get_settings != nullptr ? functions_.get_settings(state_)
                                                  : BasicImageFilter::GetSettings();
    }

    const char* SetSettings(const char* text) override {
        return functions_.set_settings != nullptr ? functions_.set_settings(state_, text)
                                                  : BasicImageFilter::SetSettings(text);
    }

private:
    const image_filter_module_functions& functions_;
    void* state_;
};

}  // namespace

extern "C" image_filter_object* image_filter_module_create(
    const image_filter_module_functions* functions) {
    if (functions == nullptr || functions->create == nullptr || functions->destroy == nullptr ||
        functions->identifier == nullptr || functions->process == nullptr)
        return nullptr;
    void* state = functions->create();
    if (state == nullptr) return nullptr;
    // BasicImageFilter's operator new gives null, not an exception.
    CModuleFilter* filter = new CModuleFilter(*functions, state);
    if (filter == nullptr) {
        functions->destroy(state);
        return nullptr;
    }
    // The host sees an ImageFilter*; C sees it as opaque.
    return reinterpret_cast<image_filter_object*>(static_cast<ImageFilter*>(filter));
}
