// libjpeg's error handling, replaced: its default error_exit calls exit(),
// and its default warning handler prints to stderr. Here an error longjmps
// back to the caller's setjmp, and warnings are counted.
#ifndef IMAGE_IO_JPEG_ERRORS_H
#define IMAGE_IO_JPEG_ERRORS_H

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace image_io {

struct JpegErrors {
    jpeg_error_mgr manager;  // first, so a j_common_ptr's err converts back
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char firstWarning[JMSG_LENGTH_MAX];
    int warnings;
};

// Points cinfo->err at `errors`. Call before jpeg_create_*.
void InstallJpegErrors(jpeg_common_struct* cinfo, JpegErrors& errors);

}  // namespace image_io

#endif
