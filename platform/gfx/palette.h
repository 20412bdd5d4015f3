#pragma once
// Logical palettes as plain data. A true-colour screen needs none, so realising a palette maps
// nothing there; on an 8-bit screen (real or set by a test) every entry counts as mapped.

#include <cstdint>
#include <vector>

namespace platform::gfx {

struct PALETTEENTRY {
    std::uint8_t peRed = 0;
    std::uint8_t peGreen = 0;
    std::uint8_t peBlue = 0;
    std::uint8_t peFlags = 0;
};

// A logical palette (version 0x300) of up to 256 entries.
struct Palette {
    static constexpr std::uint16_t VERSION = 0x300;
    static constexpr int MAX_ENTRIES = 256;
    std::uint16_t version = VERSION;
    std::vector<PALETTEENTRY> entries;
};

// Number of palette entries the screen took over: 0 above 8 bits per pixel.
int RealizePalette(const Palette& palette);

} // namespace platform::gfx
