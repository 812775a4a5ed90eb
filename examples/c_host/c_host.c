/*
 * A minimal host in C: loads a filter module through the C host library,
 * gives it brightness 10 and contrast 20, and runs it over a small image
 * whose rows are wider than the filter's own (as a cropped view would be).
 *
 * Build and run it against an installed SDK (set PKG_CONFIG_PATH to the
 * SDK's <libdir>/pkgconfig when it is not installed where pkg-config looks;
 * the rpath lets the program find the library wherever the SDK lies,
 * without LD_LIBRARY_PATH):
 *
 *   cc -std=c99 c_host.c $(pkg-config --cflags --libs image-filter-host) \
 *      -Wl,-rpath,"$(pkg-config --variable=libdir image-filter-host)" -o c_host
 *   ./c_host                  # the default module, brightness_contrast, by name
 *   ./c_host invert_filter    # a module by name, or by path (./my_filter.so)
 *
 * The library finds modules by name in IMAGE_FILTER_PATH, then in the
 * module directory of its own installation.
 */
#include <stdio.h>
#include <string.h>

#include <image_filter_host.h>

enum { kWidth = 2, kHeight = 2, kStride = 16 };

static int Fail(const char* what, const char* message) {
    fprintf(stderr, "error: %s: %s\n", what, message);
    return 1;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "brightness_contrast";
    char error[512];
    image_filter_module* module = NULL;
    if (image_filter_module_open(path, &module, error, sizeof error) != IMAGE_FILTER_OK)
        return Fail("open", error);

    image_filter_instance* filter = NULL;
    if (image_filter_instance_create(module, &filter) != IMAGE_FILTER_OK) {
        const int status = Fail(path, image_filter_module_error(module));
        image_filter_module_close(module);
        return status;
    }
    image_filter_module_close(module); /* the instance keeps the library loaded */

    /* A record starts with the filter's identifier bytes, lowest first. */
    uint32_t id = 0;
    image_filter_instance_id(filter, &id);
    char record[64];
    snprintf(record, sizeof record, "%c%c%c%c BRIGHTNESS10 CONTRAST20;", (char)(id & 0xFF),
             (char)((id >> 8) & 0xFF), (char)((id >> 16) & 0xFF), (char)(id >> 24));
    if (image_filter_instance_set_settings(filter, record, NULL) != IMAGE_FILTER_OK) {
        const int status = Fail(path, image_filter_instance_error(filter));
        image_filter_instance_destroy(filter);
        return status;
    }

    /* Blue, green, red per pixel; rows of kStride bytes, 6 of them used. */
    uint8_t image[kHeight * kStride] = {0,   10,  20, 200, 210, 255, [kStride] = 90,
                                        100, 110, 30, 40,  50};
    if (image_filter_instance_process_strided(filter, kWidth, kHeight, image, kStride, image,
                                              kStride) != IMAGE_FILTER_OK) {
        const int status = Fail(path, image_filter_instance_error(filter));
        image_filter_instance_destroy(filter);
        return status;
    }

    char saved[64];
    size_t length = 0;
    if (image_filter_instance_get_settings(filter, saved, sizeof saved, &length) != IMAGE_FILTER_OK)
        strcpy(saved, "(no record)");
    printf("%s", saved);
    for (int row = 0; row < kHeight; ++row)
        for (int i = 0; i < 3 * kWidth; ++i) printf(" %d", image[row * kStride + i]);
    printf("\n");
    image_filter_instance_destroy(filter);
    return 0;
}
