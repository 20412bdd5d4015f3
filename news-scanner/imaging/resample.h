#pragma once
// ResampleImage: a separable filtered resampler with per-column and per-row contributor lists over
// seven kernels: 0 box, 1 triangle, 2 Hermite, 3 bell, 4 B-spline, 5 Lanczos3, 6 Mitchell.

#include "news-scanner/imaging/dib.h"

#include <cstdint>

namespace imaging {

constexpr int FILTER_TYPE_COUNT = 7;

// The kernel of a filter type at x, and its support; false for an unknown type.
bool FilterKernel(int type, float x, float* value);
float FilterSupport(int type);

// Resamples the source into the target (8-bit grey or 24-bit, any size). An 8-bit target first
// gets the grey ramp as its table. Progress is in percent (total 100). False for compressed or
// 32-bit sources, a target of another depth, an unknown filter type, or when cancelled.
bool ResampleImage(const DibInfo& source, const std::uint8_t* sourceBits, DibInfo& target, std::uint8_t* targetBits,
                   int filterType, ProgressCallback progress, void* user);

// Windows' MulDiv: a × b / c in 64 bits, rounded to the nearest; -1 when c is 0.
int MulDiv(int a, int b, int c);

} // namespace imaging
