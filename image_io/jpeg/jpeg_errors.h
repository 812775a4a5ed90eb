// libjpeg's error handling, replaced: its default error_exit calls exit(),
// and its default warning handler prints to stderr. Here an error longjmps
// back to the caller's setjmp, and warnings are counted, apart by whether
// they mean part of the picture was not decoded.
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
    // Apart by kind: entropy-coded data corrupt or cut short (the codec
    // fills the gap); the data ending early (the end marker missing, or
    // more); anything else (stray bytes, a bad APP segment), harmless.
    char firstLoss[JMSG_LENGTH_MAX];
    int losses;
    char endOfData[JMSG_LENGTH_MAX];
    int endsOfData;
    char firstHarmless[JMSG_LENGTH_MAX];
    int harmless;
};

// Points cinfo->err at `errors`. Call before jpeg_create_*.
void InstallJpegErrors(jpeg_common_struct* cinfo, JpegErrors& errors);

}  // namespace image_io

#endif
