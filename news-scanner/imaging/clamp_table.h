#pragma once
// The range table both colour quantisers look values up in: below 0 gives 0, 0..255 themselves,
// 256..639 give 255, 640..1023 give 0 and 1024..1151 give 0..127 (indices outside -256..1151 are
// held at those ends).

#include <algorithm>
#include <cstdint>

namespace imaging {

class ClampTable final {
public:
    ClampTable() { Reset(); }

    void Reset() {
        for (int i = -256; i < 1152; ++i) {
            int v = 0;
            if (i >= 0 && i < 256)
                v = i;
            else if (i >= 256 && i < 640)
                v = 255;
            else if (i >= 1024)
                v = i - 1024;
            m_values[i + 256] = static_cast<std::uint8_t>(v);
        }
    }

    std::uint8_t operator()(int v) const { return m_values[std::clamp(v, -256, 1151) + 256]; }

private:
    std::uint8_t m_values[1408];
};

} // namespace imaging
