// ApplyFilter with the module's Process run in a child process (apply
// --isolate): a module that crashes, hangs, exits or forks fails the image
// it was given, and the tool goes on with the next.
#ifndef FILTERHOST_ISOLATED_FILTER_H
#define FILTERHOST_ISOLATED_FILTER_H

#include <string>

#include "image.h"
#include "image_filter.h"

namespace filterhost {

// As ApplyFilter; the child writes the result into memory it shares with
// this process, which copies it into the image. `timeoutSeconds` 0 is no
// limit; when it runs out, the child and everything it started are ended.
bool ApplyFilterIsolated(ImageFilter& filter, image_io::Image& image, unsigned timeoutSeconds,
                         std::string& error);

}  // namespace filterhost

#endif
