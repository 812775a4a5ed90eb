/*
 * Converts 8-bit CMYK pixels to BGR in sRGB through LittleCMS. Open builds the transform from the
 * image's own profile, or from a generated default when that one is absent, not CMYK or unusable;
 * Convert then applies it, and Close releases it. The default is a lookup table filled by sampling
 * a simple ink formula, and DefaultCmykProfile returns the same profile as bytes.
 */
#include "cmyk_colour.h"

#include <lcms2.h>

#include <vector>

namespace image_io {

namespace {

// The default profile's model, sampled on the grid of its table: CMYK in
// (0 to 65535, 0 meaning no ink) to encoded Lab through sRGB.
cmsInt32Number SamplePlainInks(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    // Black scales down what the other inks let through. Full cyan alone gives RGB 0, 1, 1; full
    // black gives 0, 0, 0 whatever the rest.
    const double k = 1.0 - in[3] / 65535.0;
    const double rgb[3] = {(1.0 - in[0] / 65535.0) * k, (1.0 - in[1] / 65535.0) * k,
                           (1.0 - in[2] / 65535.0) * k};
    cmsCIELab lab;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

// Returns a profile the caller must close, or null if a step fails. Everything is created up front
// and tested together, so a single cleanup at the end serves success and failure alike.
cmsHPROFILE MakeDefaultCmykProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = srgb != nullptr && lab != nullptr
                              ? cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL,
                                                   INTENT_RELATIVE_COLORIMETRIC, 0)
                              : nullptr;
    cmsHPROFILE profile = nullptr;
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    // 11 grid points for each of 4 inks, with 3 outputs: 11^4 * 3 = 43923 entries.
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 11, 4, 3, nullptr);
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    if (toLab != nullptr && pipeline != nullptr && table != nullptr && description != nullptr &&
        cmsStageSampleCLut16bit(table, SamplePlainInks, toLab, 0) &&
        cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, table)) {
        // Clearing the pointer keeps the cleanup below from freeing the stage a second time, after
        // the pipeline has freed it.
        table = nullptr;  // the pipeline's now
        // An ICC v4 table (mAB) has curves before and after its grid:
        // identity ones here.
        cmsStage* before = cmsStageAllocToneCurves(nullptr, 4, nullptr);
        if (before != nullptr && !cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, before)) {
            cmsStageFree(before);
            before = nullptr;
        }
        cmsStage* after = cmsStageAllocToneCurves(nullptr, 3, nullptr);
        if (after != nullptr && !cmsPipelineInsertStage(pipeline, cmsAT_END, after)) {
            cmsStageFree(after);
            after = nullptr;
        }
        if (before != nullptr && after != nullptr) profile = cmsCreateProfilePlaceholder(nullptr);
    }
    if (profile != nullptr) {
        cmsSetProfileVersion(profile, 4.3);
        cmsSetDeviceClass(profile, cmsSigInputClass);
        cmsSetColorSpace(profile, cmsSigCmykData);
        cmsSetPCS(profile, cmsSigLabData);
        cmsMLUsetASCII(description, "en", "US", "Plain inks on white (no dot gain)");
        // cmsWriteTag stores copies, so the description and the pipeline are still freed below.
        if (!cmsWriteTag(profile, cmsSigProfileDescriptionTag, description) ||
            !cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ()) ||
            !cmsWriteTag(profile, cmsSigAToB0Tag, pipeline)) {
            cmsCloseProfile(profile);
            profile = nullptr;
        }
    }
    if (description != nullptr) cmsMLUfree(description);
    if (table != nullptr) cmsStageFree(table);
    if (pipeline != nullptr) cmsPipelineFree(pipeline);
    if (toLab != nullptr) cmsDeleteTransform(toLab);
    if (lab != nullptr) cmsCloseProfile(lab);
    if (srgb != nullptr) cmsCloseProfile(srgb);
    return profile;
}

}  // namespace

bool CmykConverter::Open(const std::string& profile, bool inverted) {
    // Releases the transform of an earlier Open, which would leak once the member is overwritten.
    Close();
    cmsHPROFILE input = nullptr;
    if (!profile.empty()) {
        input = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
        // A profile for another colour space, such as RGB, does not fit 4-channel input and is
        // treated as if there were none.
        if (input != nullptr && cmsGetColorSpace(input) != cmsSigCmykData) {
            cmsCloseProfile(input);
            input = nullptr;
        }
    }
    usedOwnProfile = input != nullptr;
    if (input == nullptr) input = MakeDefaultCmykProfile();
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Relative colorimetric with black point compensation: the paper white
    // becomes the screen's white, the deepest black its black.
    cmsHTRANSFORM made =
        input != nullptr && srgb != nullptr
            ? cmsCreateTransform(input, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb, TYPE_BGR_8,
                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION)
            : nullptr;
    if (made == nullptr && usedOwnProfile) {
        // A profile LittleCMS reads but cannot build a transform from.
        cmsCloseProfile(input);
        input = MakeDefaultCmykProfile();
        usedOwnProfile = false;
        made = input != nullptr && srgb != nullptr
                   ? cmsCreateTransform(input, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb,
                                        TYPE_BGR_8, INTENT_RELATIVE_COLORIMETRIC,
                                        cmsFLAGS_BLACKPOINTCOMPENSATION)
                   : nullptr;
    }
    // The finished transform no longer needs its profiles, so both are closed whether or not it
    // was made.
    if (input != nullptr) cmsCloseProfile(input);
    if (srgb != nullptr) cmsCloseProfile(srgb);
    transform = made;
    return transform != nullptr;
}

// Needs a successful Open first. Reads 4 bytes and writes 3 for each of the count pixels.
void CmykConverter::Convert(const uint8_t* ink, uint8_t* bgr, uint32_t count) const {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), ink, bgr, count);
}

void CmykConverter::Close() {
    if (transform != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
    // The null makes a second Close harmless.
    transform = nullptr;
}

std::string DefaultCmykProfile() {
    cmsHPROFILE profile = MakeDefaultCmykProfile();
    if (profile == nullptr) return {};
    cmsUInt32Number size = 0;
    std::string bytes;
    // The first call, without a buffer, only reports the size; the second writes the bytes. If
    // either fails, the result is empty.
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, &bytes[0], &size)) bytes.clear();
    }
    cmsCloseProfile(profile);
    return bytes;
}

}  // namespace image_io
