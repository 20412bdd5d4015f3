#pragma once
// Whole-picture neighbourhood filters (invert, despeckle, soften, sharpen) and the two
// nearest-neighbour row stretchers.

#include "news-scanner/imaging/dib.h"

namespace imaging {

// 1-, 4- and 8-bit: the table inverted, pixels copied; 24-bit: every byte inverted.
DibPtr InvertDib(const Dib& source, ProgressCallback progress, void* user);
// Crimmins speckle removal on each colour plane of a 24-bit picture.
DibPtr DespeckleDib(const Dib& source, ProgressCallback progress, void* user);
// 3 × 3 blur (level 0-100) and sharpening (level 0-100) of 24-bit pictures; borders are copied.
DibPtr SoftenDib(const Dib& source, int level, ProgressCallback progress, void* user);
DibPtr SharpenDib(const Dib& source, int level, ProgressCallback progress, void* user);

// Nearest neighbour: each target pixel copies the current source pixel.
void StretchRow24(const std::uint8_t* source, int sourceWidth, std::uint8_t* target, int targetWidth);
void StretchRow555To24(const std::uint8_t* source, int sourceWidth, std::uint8_t* target, int targetWidth);

} // namespace imaging
