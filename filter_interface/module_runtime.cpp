// The few C++ runtime functions a filter module's code refers to, defined by
// the module itself so that it needs no C++ runtime library at load time.
// Linked into loadable modules only (image_filter_add_module): in an executable
// they would replace the program's own.
#include <stdlib.h>

#include "image_filter.h"

// The abstract classes' dispatch tables name this for their pure slots. It
// is reached only by a call through a half-constructed object.
extern "C" void __cxa_pure_virtual() { abort(); }

// ImageFilter's own deleting destructor names the global operator delete.
// No object is ever only an ImageFilter (it is abstract, and every filter is
// deleted through its own destructor, which uses BasicImageFilter's
// operator), but unoptimised builds still emit that destructor into
// ImageFilter's table. Sized for GCC, unsized for compilers without sized
// deallocation.
void operator delete(void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }
