// What the tool is doing with one image that takes a while (a 100 MP PNG
// takes seconds to decode and encode): after a delay, a line on a terminal
// such as "photo.png: writing, 4 s", redrawn as time passes and removed when
// the image is done. Nothing at all for an image done within the delay.
#ifndef FILTERHOST_IMAGE_PROGRESS_H
#define FILTERHOST_IMAGE_PROGRESS_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace filterhost {

class ImageProgress {
public:
    // Draws on `fd` (a terminal) once `delay` has passed; a delay of 0
    // draws from the first Stage on.
    ImageProgress(std::string name, int fd, std::chrono::milliseconds delay);
    ~ImageProgress();  // Finish()
    ImageProgress(const ImageProgress&) = delete;
    ImageProgress& operator=(const ImageProgress&) = delete;

    // What is happening now: "reading", "filtering", "writing".
    void Stage(const char* what);
    // Removes the line, if one was drawn; nothing is drawn after it.
    void Finish();

private:
    void Run();
    void DrawLocked();

    const std::string name_;
    const int fd_;
    const std::chrono::steady_clock::time_point start_;
    std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const char* stage_ = "starting";
    bool shown_ = false;  // the delay has passed
    bool drawn_ = false;  // a line is on the terminal
    bool finished_ = false;
    std::thread ticker_;
};

}  // namespace filterhost

#endif
