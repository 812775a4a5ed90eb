// Opens a module by name through the host library and runs it once over a
// 2 x 1 image: prints the record and the pixels it wrote.
#include <cstdio>
#include <string>

#include "filter_module.h"
#include "settings_records.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string error;
    const std::optional<host::FilterModule> module = host::FilterModule::Open(argv[1], error);
    host::FilterInstance filter;
    if (module) filter = module->CreateInstance(error);
    if (!filter) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    const uint8_t source[8] = {0, 10, 20, 200, 210, 255, 0, 0};
    uint8_t destination[8] = {};
    if (filter->Process(2, 1, source, destination, 0) == 0) return 1;
    const std::optional<std::string> record = host::CopySettings(*filter.get());
    std::printf("%s", record ? host::Printable(*record).c_str() : "(no record)");
    for (int i = 0; i < 6; ++i) std::printf(" %d", destination[i]);
    std::printf("\n");
    return 0;
}
