/* The image-files library from C99: load a file, turn it into its negative
 * in the filter's rows, save it under another name, and check a failure
 * comes back as a status with the file named. Usage: PROGRAM INPUT OUTPUT */
#include <stdio.h>
#include <string.h>

#include "image_filter_files.h"

int main(int argc, char** argv) {
    image_filter_image* image = NULL;
    char error[256];
    uint32_t x, y;
    if (argc != 3) return 2;
    if (image_filter_image_load(argv[1], 0, 0, &image, error, sizeof error) !=
        IMAGE_FILTER_FILES_OK) {
        fprintf(stderr, "error: %s\n", error);
        return 1;
    }
    for (y = 0; y < image_filter_image_height(image); ++y) {
        uint8_t* row = image_filter_image_rows(image) + y * image_filter_image_stride(image);
        for (x = 0; x < 3 * image_filter_image_width(image); ++x) row[x] = (uint8_t)(255 - row[x]);
    }
    if (image_filter_image_save(image, argv[2], NULL, NULL) != IMAGE_FILTER_FILES_OK) {
        fprintf(stderr, "error: %s\n", image_filter_image_error(image));
        image_filter_image_free(image);
        return 1;
    }
    image_filter_image_free(image);
    if (image_filter_image_load("/nonexistent/x.png", 0, 0, &image, error, sizeof error) !=
            IMAGE_FILTER_FILES_ERROR_READ ||
        image != NULL || strncmp(error, "/nonexistent/x.png: ", 20) != 0) {
        fprintf(stderr, "error: a missing file gave '%s'\n", error);
        return 1;
    }
    printf("ok\n");
    return 0;
}
