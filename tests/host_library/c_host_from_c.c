/* A host written in C99: loads the module named on the command line
 * through the C host library, sets its values, processes a small image at
 * a caller's stride, and checks the result. Exit status 0 when all is well. */
#include <stdio.h>
#include <string.h>

#include "image_filter_host.h"

static int Check(int ok, const char* what) {
    if (!ok) fprintf(stderr, "failed: %s\n", what);
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    image_filter_module* module = NULL;
    image_filter_instance* instance = NULL;
    char error[256];
    /* Grey 50 and grey 150 with contrast 100 become grey 1 and grey 200.
     * Rows of 7 bytes: a packed row of 6 and one byte the call leaves alone. */
    uint8_t pixels[2 * 7] = {50, 50, 50, 150, 150, 150, 9, 50, 50, 50, 150, 150, 150, 9};
    const uint8_t expected[2 * 7] = {1, 1, 1, 200, 200, 200, 9, 1, 1, 1, 200, 200, 200, 9};
    char record[64];
    size_t length = 0;
    uint32_t id = 0;
    int failures = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    if (image_filter_module_open(argv[1], &module, error, sizeof error) != IMAGE_FILTER_OK) {
        fprintf(stderr, "error: %s\n", error);
        return 1;
    }
    if (image_filter_instance_create(module, &instance) != IMAGE_FILTER_OK) {
        fprintf(stderr, "error: %s\n", image_filter_module_error(module));
        image_filter_module_close(module);
        return 1;
    }
    image_filter_module_close(module);

    failures += Check(
        image_filter_instance_id(instance, &id) == IMAGE_FILTER_OK && memcmp(&id, "KOVR", 4) == 0,
        "identifier");
    failures += Check(image_filter_instance_set_settings(instance, "KOVR BRIGHTNESS0 CONTRAST100;",
                                                         NULL) == IMAGE_FILTER_OK,
                      "set settings");
    failures +=
        Check(image_filter_instance_get_settings(instance, record, sizeof record, &length) ==
                      IMAGE_FILTER_OK &&
                  strcmp(record, "KOVR BRIGHTNESS0 CONTRAST100;") == 0 && length == strlen(record),
              "get settings");
    failures += Check(image_filter_instance_process_strided(instance, 2, 2, pixels, 7, pixels, 7) ==
                          IMAGE_FILTER_OK,
                      "process");
    failures += Check(memcmp(pixels, expected, sizeof pixels) == 0, "processed pixels");
    failures += Check(image_filter_instance_process_strided(instance, 2, 2, pixels, 5, pixels, 7) ==
                              IMAGE_FILTER_ERROR_ARGUMENT &&
                          strlen(image_filter_instance_error(instance)) > 0,
                      "short stride rejected");
    image_filter_instance_destroy(instance);
    return failures == 0 ? 0 : 1;
}
