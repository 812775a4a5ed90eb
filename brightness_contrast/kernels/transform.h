// Kernels of the brightness-contrast transform. Each takes a valid, non-empty
// image geometry and returns false, with the destination untouched, only when
// it cannot get memory it needs.
#ifndef BC_TRANSFORM_H
#define BC_TRANSFORM_H

#include <stddef.h>
#include <stdint.h>

#include "block_scan.h"
#include "image_geometry.h"
#include "kernel_report.h"
#include "transform_arithmetic.h"

namespace bc {

// The plain two-pass kernel with its work buffer, written as the transform
// is defined. Every faster kernel is checked byte for byte against it.
bool TransformReference(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                        int32_t brightness, int32_t contrast);

// The fast kernels need no memory: they recompute each pixel's luminance
// from its source bytes in the second pass instead of keeping it, so they
// always succeed. Each is three functions per instruction set, run by
// RunKernel (transform_dispatch.cpp): the constant shift where contrast 0
// makes one shift exact for every pixel (HasConstantShift); otherwise the
// first pass, unless contrast is 0 (larger brightness: the mean is then
// multiplied by 0 and not needed), then the second pass.

// Every pixel moved by `d` (|d| <= 255, see ConstantShift).
void ShiftConstantPortable(const ImageGeometry& geometry, const uint8_t* source,
                           uint8_t* destination, int32_t d);
// The fast kernels' first passes: the sum of every pixel's L added to
// `start` in memory order, equal to the bit to sequential double addition.
SumResult SumLuminancePortable(const ImageGeometry& geometry, const uint8_t* source,
                               int32_t brightness, double start);

// The block scanners of the threaded first pass (block_scan.h): n <=
// kMaxBlockPixels consecutive pixels on the grid 2^shift.
BlockScan ScanBlockPortable(const uint8_t* pixels, size_t n, int shift);

// The fast kernels' second passes, given the set-up from the first pass's
// sum over the whole image: every pixel's shift applied, for any contrast;
// each fills `report`'s path and exact-pixel count. `geometry` may be a
// band of the image's rows: rows are independent once the mean is known.
void ShiftPixelsPortable(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                         int32_t brightness, const ShiftParameters& parameters,
                         KernelReport* report);

#if BC_HAVE_NEON_KERNEL
void ShiftPixelsNeon(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                     int32_t brightness, const ShiftParameters& parameters, KernelReport* report);
BlockScan ScanBlockNeon(const uint8_t* pixels, size_t n, int shift);
SumResult SumLuminanceNeon(const ImageGeometry& geometry, const uint8_t* source, int32_t brightness,
                           double start);
void ShiftConstantNeon(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                       int32_t d);
#endif

#if BC_HAVE_X86_KERNELS
void ShiftPixelsSse41(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                      int32_t brightness, const ShiftParameters& parameters, KernelReport* report);
void ShiftPixelsAvx2(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                     int32_t brightness, const ShiftParameters& parameters, KernelReport* report);
void ShiftPixelsAvx512(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                       int32_t brightness, const ShiftParameters& parameters, KernelReport* report);
BlockScan ScanBlockAvx512(const uint8_t* pixels, size_t n, int shift);
SumResult SumLuminanceAvx512(const ImageGeometry& geometry, const uint8_t* source,
                             int32_t brightness, double start);
void ShiftConstantAvx512(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                         int32_t d);
BlockScan ScanBlockSse41(const uint8_t* pixels, size_t n, int shift);
BlockScan ScanBlockAvx2(const uint8_t* pixels, size_t n, int shift);
SumResult SumLuminanceSse41(const ImageGeometry& geometry, const uint8_t* source,
                            int32_t brightness, double start);
SumResult SumLuminanceAvx2(const ImageGeometry& geometry, const uint8_t* source, int32_t brightness,
                           double start);
void ShiftConstantSse41(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                        int32_t d);
void ShiftConstantAvx2(const ImageGeometry& geometry, const uint8_t* source, uint8_t* destination,
                       int32_t d);
#endif

}  // namespace bc

#endif
