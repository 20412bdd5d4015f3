// Dib::Draw: the picture's rows in 24 bits handed to the painter, which draws them from memory.

#include "news-scanner/imaging/dib.h"
#include "news-scanner/imaging/dib_front_ends.h"
#include "news-scanner/imaging/pixel_format.h"
#include "platform/gfx/painter.h"

namespace imaging {

bool Dib::Draw(platform::gfx::Painter& painter, const platform::gfx::Rect& rect) const {
    if (IsEmpty() || Bits() == nullptr) {
        return false;
    }
    using platform::gfx::Picture;
    const Dib* source = this;
    DibPtr converted;
    if (BitCount() != 24) {
        DibPtr copy = Dib::Adopt(std::make_unique<DibInfo>(*Info()),
                                 std::vector<std::uint8_t>(Bits(), Bits() + BitsSize()));
        converted = copy ? ConvertDibFormat(copy, PF_24, nullptr, nullptr) : nullptr;
        if (converted == nullptr || converted->IsEmpty()) {
            return false;
        }
        source = converted.get();
    }
    const auto order = source->Header()->biHeight < 0 ? Picture::RowOrder::TopDown : Picture::RowOrder::BottomUp;
    // Stretched pictures repeat or drop pixels, as the screen shows a zoomed picture.
    return painter.drawPixels(rect, source->Bits(), source->Width(), source->Height(),
                              static_cast<int>(source->Stride()), 24, order, {0, 0, source->Width(), source->Height()});
}

} // namespace imaging
