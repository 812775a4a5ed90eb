// <immintrin.h> for the files compiled for wider x86 instruction sets.
// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined register, which its own uninitialised-use warning then flags in
// every caller (fixed in later GCC); the warning says nothing about our code.
#ifndef BC_X86_INTRINSICS_H
#define BC_X86_INTRINSICS_H

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
