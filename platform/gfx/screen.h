#pragma once
// The screen's colour depth, as the display paths of the programs ask for it. 15 bits count as 16
// and anything above 24 as 24; without a display the answer is 24. Tests set a depth of their own so
// that the 8- and 16-bit paths run on any machine.

namespace platform::gfx {

// Bits per pixel of the primary screen: 1, 4, 8, 16 or 24.
int ScreenBitsPerPixel();

// Makes ScreenBitsPerPixel() answer `bits` (after the same rounding) until it is called with 0.
void setScreenBitsPerPixelForTesting(int bits);

} // namespace platform::gfx
