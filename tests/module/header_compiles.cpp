// Built once per language standard: the contract header must stand alone.
#include "image_filter.h"

// Hosts and modules test the contract version in the preprocessor.
#if !defined(IMAGE_FILTER_CONTRACT_VERSION) || IMAGE_FILTER_CONTRACT_VERSION < 101 || \
    IMAGE_FILTER_CONTRACT_VERSION !=                                                  \
        IMAGE_FILTER_CONTRACT_VERSION_MAJOR * 100 + IMAGE_FILTER_CONTRACT_VERSION_MINOR
#error "the contract version macros are missing or inconsistent"
#endif
