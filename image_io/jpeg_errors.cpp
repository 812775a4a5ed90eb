/*
 * Turns libjpeg's fatal errors into a longjmp and its warnings into a count with the first one's
 * text, through handlers that find their JpegErrors again from cinfo->err.
 */
#include "jpeg_errors.h"

#include <cstring>

namespace image_io {

namespace {

JpegErrors& ErrorsOf(j_common_ptr cinfo) { return *reinterpret_cast<JpegErrors*>(cinfo->err); }

[[noreturn]] void ExitByJump(j_common_ptr cinfo) {
    JpegErrors& errors = ErrorsOf(cinfo);
    (*cinfo->err->format_message)(cinfo, errors.message);
    std::longjmp(errors.jump, 1);
}

// Level -1 is a warning (corrupt or truncated data); higher levels are trace output.
void CountWarning(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    JpegErrors& errors = ErrorsOf(cinfo);
    // Only the first warning is formatted; later ones just add to the count.
    if (errors.warnings == 0) (*cinfo->err->format_message)(cinfo, errors.firstWarning);
    ++errors.warnings;
}

void PrintNothing(j_common_ptr) {}

}  // namespace

void InstallJpegErrors(jpeg_common_struct* cinfo, JpegErrors& errors) {
    // jpeg_std_error fills in the whole manager, so the overrides must come after it.
    cinfo->err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = ExitByJump;
    errors.manager.emit_message = CountWarning;
    errors.manager.output_message = PrintNothing;
    errors.message[0] = '\0';
    errors.firstWarning[0] = '\0';
    errors.warnings = 0;
}

}  // namespace image_io
