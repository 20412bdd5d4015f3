#pragma once
// Small helpers the effect kernels share: input checks, row access and pixel access at any depth.

#include "news-scanner/imaging/dib.h"

#include <cstdint>
#include <cstring>

namespace imaging {

inline bool sameSize(const Dib& a, const Dib& b) { return a.Width() == b.Width() && a.Height() == b.Height(); }

// Both pictures uncompressed, of `bits` bits and of the same size.
inline bool samePlain(const Dib& src, const Dib& dst, int bits) {
    return !src.IsEmpty() && !dst.IsEmpty() && src.Header()->biCompression == BI_RGB && src.BitCount() == bits &&
           dst.BitCount() == bits && sameSize(src, dst);
}

// Memory row y.
inline const std::uint8_t* rowOf(const Dib& dib, int y) { return dib.Bits() + static_cast<std::size_t>(y) * dib.Stride(); }
inline std::uint8_t* rowOf(Dib& dib, int y) { return dib.Bits() + static_cast<std::size_t>(y) * dib.Stride(); }

inline void setGreyRamp(Dib& dib) {
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        dib.Colors()[i] = {v, v, v, 0};
    }
}

// Calls fn(source pixel, destination pixel) for every 24-bit pixel, reporting rows.
template <typename Fn>
int forEachPixel24(const Dib& src, Dib& dst, ProgressCallback progress, void* user, Fn fn) {
    const int w = src.Width();
    for (int y = 0; y < src.Height(); ++y) {
        const std::uint8_t* in = rowOf(src, y);
        std::uint8_t* out = rowOf(dst, y);
        for (int x = 0; x < w; ++x)
            fn(in + 3 * x, out + 3 * x);
        if (!reportProgress(progress, user, y + 1, src.Height()))
            return 0;
    }
    return 1;
}

// Pixel x of a row at any depth: 1 and 4 bits by shifting, larger pixels as bytes.
inline void copyPixel(const std::uint8_t* from, int fx, std::uint8_t* to, int tx, int bits) {
    if (bits >= 8) {
        const int bytes = bits / 8;
        std::memcpy(to + static_cast<std::size_t>(tx) * bytes, from + static_cast<std::size_t>(fx) * bytes, static_cast<std::size_t>(bytes));
        return;
    }
    const int perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    const unsigned v = (from[fx / perByte] >> ((perByte - 1 - fx % perByte) * bits)) & mask;
    const int shift = (perByte - 1 - tx % perByte) * bits;
    std::uint8_t& out = to[tx / perByte];
    out = static_cast<std::uint8_t>((out & ~(mask << shift)) | (v << shift));
}

} // namespace imaging
