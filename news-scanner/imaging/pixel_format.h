#pragma once
// Pixel formats: the integer codes by which the library and the encoder plug-ins name a layout of
// pixels, the cost of turning one into another, the choice of the best target from a list, and
// ConvertPixels with its eight converters.

#include "news-scanner/imaging/dib.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace imaging {

using PixelFormat = int;

constexpr PixelFormat PF_UNKNOWN = 0;
constexpr PixelFormat PF_555 = 37;
constexpr PixelFormat PF_24 = 40;
constexpr PixelFormat PF_GREY1 = 65;
constexpr PixelFormat PF_GREY4 = 68;
constexpr PixelFormat PF_GREY8 = 72;
constexpr PixelFormat PF_PALETTE1 = 129;
constexpr PixelFormat PF_PALETTE4 = 132;
constexpr PixelFormat PF_PALETTE8 = 136;

// 64 + bits for grey palettes, 128 + bits for colour palettes, 37 for 16 bits, 40 for 24 bits; 0
// for other depths, compressed pixels and no header.
PixelFormat GetDibPixelFormat(const DibInfo* info);
// Cost of a conversion (lower is better), -1 for a pair the table does not know; `lossy` (when
// given) tells whether the conversion loses information.
int PixelFormatCost(PixelFormat source, PixelFormat target, bool* lossy = nullptr);
// The cheapest target of the list; among equal costs the entry nearer the end wins. 0 when a listed
// code is unknown, -1 for an empty list.
PixelFormat ChoosePixelFormat(PixelFormat source, const PixelFormat* list, int count);

// The result of ConvertPixels: a new header with its table and a new pixel block, or, when the
// target is the source's non-grey format, nothing (the caller keeps using its own).
struct ConvertedPixels {
    std::unique_ptr<DibInfo> info;
    std::vector<std::uint8_t> bits;
    bool sameAsSource = false;
};

// 1 on success, 0 on failure (unknown target, a source the converter cannot read, no memory, or
// cancelled). Progress counts rows; two-pass converters count 2 × height.
int ConvertPixels(PixelFormat source, const DibInfo& info, const std::uint8_t* bits, std::size_t bitsSize,
                  PixelFormat target, ConvertedPixels& out, ProgressCallback progress, void* user);

} // namespace imaging
