// Built once per language standard: the contract header must stand alone.
#include "image_filter.h"
