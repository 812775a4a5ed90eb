/*
 * Puts handlers of its own into libjpeg's error manager and gathers what they report in a
 * JpegErrors that the caller owns. Installing them also clears the texts and counters. From then
 * on a fatal error formats its text into message and jumps to the caller's setjmp, which must
 * already have run. A warning returns to libjpeg after raising the overall count and the count of
 * one of three kinds.
 */
#include "jpeg_errors.h"

#include <cstring>

#include <jerror.h>

namespace image_io {

namespace {

JpegErrors& ErrorsOf(j_common_ptr cinfo) { return *reinterpret_cast<JpegErrors*>(cinfo->err); }

[[noreturn]] void ExitByJump(j_common_ptr cinfo) {
    JpegErrors& errors = ErrorsOf(cinfo);
    (*cinfo->err->format_message)(cinfo, errors.message);
    // The 1 is what setjmp returns this time, taking the caller into its failure branch.
    std::longjmp(errors.jump, 1);
}

// Warnings that mean entropy-coded data was lost or unreadable.
bool LosesData(int code) {
    switch (code) {
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE: return true;
        default: return false;
    }
}

// Level -1 is a warning (corrupt or truncated data); higher levels are trace output.
void CountWarning(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    JpegErrors& errors = ErrorsOf(cinfo);
    if (errors.warnings == 0) (*cinfo->err->format_message)(cinfo, errors.firstWarning);
    ++errors.warnings;
    const int code = cinfo->err->msg_code;
    // One early end and two bad Huffman codes give warnings 3, endsOfData 1 and losses 2.
    if (code == JWRN_JPEG_EOF) {
        if (errors.endsOfData++ == 0) (*cinfo->err->format_message)(cinfo, errors.endOfData);
    } else if (LosesData(code)) {
        if (errors.losses++ == 0) (*cinfo->err->format_message)(cinfo, errors.firstLoss);
    } else if (errors.harmless++ == 0) {
        (*cinfo->err->format_message)(cinfo, errors.firstHarmless);
    }
}

void PrintNothing(j_common_ptr) {}

}  // namespace

void InstallJpegErrors(jpeg_common_struct* cinfo, JpegErrors& errors) {
    // jpeg_std_error fills in the whole manager, so the three replacements must come after it.
    cinfo->err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = ExitByJump;
    errors.manager.emit_message = CountWarning;
    errors.manager.output_message = PrintNothing;
    errors.message[0] = '\0';
    errors.firstWarning[0] = '\0';
    errors.warnings = 0;
    errors.firstLoss[0] = '\0';
    errors.losses = 0;
    errors.endOfData[0] = '\0';
    errors.endsOfData = 0;
    errors.firstHarmless[0] = '\0';
    errors.harmless = 0;
}

}  // namespace image_io
