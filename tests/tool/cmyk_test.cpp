// CMYK JPEG and TIFF become sRGB through their own ICC profile. The
// profile here is made for the test (a press with heavy dot gain and a
// reddish cyan) so that it gives clearly other colours than the default
// plain-ink profile, and what it must give is worked out with LittleCMS
// directly.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmyk_colour.h"
#include "image_io.h"
#include "test_images.h"
#include "tool_runner.h"

namespace {

// Called by cmsStageSampleCLut16bit once per node of the table. `in` holds the inks as 0 to 65535,
// 65535 being full ink, and `cargo` is the sRGB to Lab transform made in PressProfile. Returning
// TRUE lets the sampling go on.
cmsInt32Number SampleGainedInks(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    double ink[4];
    // An exponent below 1 lifts the middle tones and leaves both ends alone: ink 0.5 becomes about
    // 0.66, while 0 and 1 stay as they are.
    for (int i = 0; i < 4; ++i) ink[i] = std::pow(in[i] / 65535.0, 0.6);  // dot gain
    const double k = 1.0 - ink[3];
    // Full cyan alone gives (0.4, 0, 1), which is what makes it reddish; black scales all three
    // channels and at full strength leaves 0.
    const double rgb[3] = {(1.0 - 0.6 * ink[0]) * (1.0 - ink[1] * 0.2) * k,
                           (1.0 - ink[0]) * (1.0 - ink[1]) * k, (1.0 - ink[2]) * k};
    cmsCIELab lab;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
    // The encoding is the 16-bit Lab of version 4 profiles, so it has to agree with the version
    // that PressProfile sets.
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

// Builds a CMYK profile in memory and returns its serialized bytes. The colours live in one lookup
// table, filled by SampleGainedInks and wrapped in identity curves. It only converts from CMYK to
// Lab, which is the direction that reading an image needs.
std::string PressProfile() {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab =
        cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    // Nine steps for each of four inks make 9^4 = 6561 nodes of three Lab values; colours between
    // nodes are interpolated.
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(table, SampleGainedInks, toLab, 0);
    cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, table);
    // Inserted at the beginning after the table was, so these curves run before it. Null curves
    // mean identity. A version 4 AToB tag takes a table only between curve sets, so both sets are
    // needed even though they change nothing.
    cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    // Set before the tags are written, because LittleCMS picks the stored form of the AToB tag by
    // the profile's version.
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigInputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsUInt32Number size = 0;
    // With no buffer the call only reports the size needed; the second call fills the string.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, &bytes[0], &size);
    cmsCloseProfile(profile);
    cmsPipelineFree(pipeline);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return bytes;
}

// What `profile` makes of `inks` (C, M, Y, K, 0 meaning none): R, G, B.
std::vector<uint8_t> Through(const std::string& profile, const std::vector<uint8_t>& inks) {
    cmsHPROFILE in =
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Intent and black point compensation shape the expected colours, so a change here moves the
    // reference that the tool's output is held to.
    cmsHTRANSFORM transform =
        cmsCreateTransform(in, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_BLACKPOINTCOMPENSATION);
    // Four ink bytes make three colour bytes: the 512 bytes from Inks give 384.
    std::vector<uint8_t> rgb(inks.size() / 4 * 3);
    cmsDoTransform(transform, inks.data(), rgb.data(),
                   static_cast<cmsUInt32Number>(inks.size() / 4));
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(in);
    return rgb;
}

// Width 16, height 8: ramps of each ink and black.
std::vector<uint8_t> Inks() {
    std::vector<uint8_t> inks;
    // Each factor keeps its ink within a byte: cyan reaches 15 * 17 = 255, magenta 7 * 36 = 252,
    // yellow 22 * 10 = 220. Black is absent from the top four rows and reaches 120 in the others,
    // so the inks are seen both with it and without.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            inks.insert(inks.end(), {static_cast<uint8_t>(x * 17), static_cast<uint8_t>(y * 36),
                                     static_cast<uint8_t>((x + y) * 10),
                                     static_cast<uint8_t>(y < 4 ? 0 : x * 8)});
    return inks;
}

// Adobe's way: the inks stored inverted, an Adobe marker saying so.
std::string CmykJpeg(const std::vector<uint8_t>& inks, const std::string& profile) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 8;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // Derives its settings from in_color_space, which therefore has to be set first; for CMYK
    // input the four components are stored as they are.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    // Comes after jpeg_set_defaults, which sets this field itself.
    cinfo.write_Adobe_marker = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg takes the profile only between jpeg_start_compress and the first scanline.
    if (!profile.empty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(profile.data()),
                               static_cast<unsigned>(profile.size()));
    std::vector<uint8_t> row(16 * 4);
    // jpeg_write_scanlines advances next_scanline, which also selects the row of `inks`: row 3
    // starts at byte 3 * 64 = 192.
    while (cinfo.next_scanline < 8) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>(255 - inks[cinfo.next_scanline * row.size() + i]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_mem_dest allocated the buffer with malloc and leaves it to the caller, so the bytes are
    // copied out before it is freed.
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// Unlike the JPEG, the inks go in as they are, since 0 means no ink in a separated TIFF too. An
// empty `profile` leaves the ICC tag out.
void CmykTiff(const std::vector<uint8_t>& inks, const std::string& profile,
              const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 8);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (!profile.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()),
                     profile.data());
    // Each row is 16 pixels of 4 inks, 64 bytes. libtiff's parameter is not const, hence the cast.
    for (uint32_t y = 0; y < 8; ++y)
        TIFFWriteScanline(tif, const_cast<uint8_t*>(inks.data() + y * 64), y, 0);
    TIFFClose(tif);
}

// Mean absolute difference per byte. `a` must not be empty and `b` must be at least as long.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double total = 0;
    for (size_t i = 0; i < a.size(); ++i) total += std::abs(int{a[i]} - int{b[i]});
    return total / static_cast<double>(a.size());
}

// Runs the tool on both file types, with and without an embedded profile, and compares its PNG
// with what LittleCMS gives for the same inks.
TEST_F(ToolTest, CmykGoesThroughItsOwnProfileElseTheDefault) {
    const std::vector<uint8_t> inks = Inks();
    const std::string press = PressProfile();
    const std::vector<uint8_t> pressed = Through(press, inks);
    const std::vector<uint8_t> plain = Through(image_io::DefaultCmykProfile(), inks);
    // Without a clear gap between the two expectations, a tool that picked the wrong profile could
    // still pass the limits of 0.5 and 2.0 below.
    ASSERT_GT(MeanDifference(pressed, plain), 20) << "the test's profile must tell itself apart";
    for (const bool tiff : {false, true}) {
        for (const bool own : {true, false}) {
            SCOPED_TRACE(std::string(tiff ? "TIFF" : "JPEG") + (own ? " with its profile" : ""));
            const std::string input = Path(tiff ? "in.tif" : "in.jpg");
            if (tiff) {
                CmykTiff(inks, own ? press : "", input);
            } else {
                WriteFileBytes(input, CmykJpeg(inks, own ? press : ""));
            }
            const ToolResult result = RunTool({"apply", input, "-o", Path("out.png")});
            ASSERT_EQ(result.exitCode, 0) << result.err;
            // The message is checked as well as the pixels, so the tool must also report which
            // profile it used.
            EXPECT_NE(result.err.find(own ? "through its ICC profile" : "the default CMYK profile"),
                      std::string::npos)
                << result.err;
            const image_io::Image out = LoadImage(Path("out.png"));
            EXPECT_TRUE(out.metadata.iccProfile.empty()) << "a CMYK profile on sRGB pixels";
            // JPEG at quality 100 still rounds in its colour transform and DCT.
            EXPECT_LT(MeanDifference(Pixels(out), own ? pressed : plain), tiff ? 0.5 : 2.0);
        }
    }
}

}  // namespace
