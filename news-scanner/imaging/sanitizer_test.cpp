// Runs the pixel converters and bitmap operations over pictures of random sizes, depths, tables
// and contents; built with AddressSanitizer and UndefinedBehaviorSanitizer, so any read or write
// outside a row or table, and any undefined arithmetic, ends the run.

#include "news-scanner/imaging/dib.h"
#include "news-scanner/imaging/filters.h"
#include "news-scanner/imaging/pixel_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

namespace imaging {
namespace {

// Rounds per test; IMAGING_SANITIZER_ROUNDS raises it for a longer run by hand.
int rounds() {
    const char* env = std::getenv("IMAGING_SANITIZER_ROUNDS");
    const int n = env != nullptr ? std::atoi(env) : 0;
    return n > 0 ? n : 40;
}

class RandomPictures {
public:
    explicit RandomPictures(unsigned seed) : m_rng(seed) {}

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

    DibPtr next() {
        static constexpr int DEPTHS[] = {1, 4, 8, 16, 24};
        const int depth = DEPTHS[pick(0, 4)];
        auto dib = Dib::Create(pick(1, 67), pick(1, 37), depth, depth <= 8 ? 1 << depth : 0);
        if (depth <= 8) {
            const bool grey = pick(0, 1) == 1;
            for (int i = 0; i < (1 << depth); ++i) {
                const auto v = static_cast<std::uint8_t>(pick(0, 255));
                dib->Colors()[i] = grey ? RGBQUAD{v, v, v, 0}
                                        : RGBQUAD{v, static_cast<std::uint8_t>(pick(0, 255)), static_cast<std::uint8_t>(pick(0, 255)), 0};
            }
            if (pick(0, 3) == 0)
                dib->Header()->biClrUsed = static_cast<std::uint32_t>(pick(1, 300));
        }
        for (std::size_t i = 0; i < dib->BitsSize(); ++i)
            dib->Bits()[i] = static_cast<std::uint8_t>(pick(0, 255));
        return dib;
    }

private:
    std::mt19937 m_rng;
};

TEST(Sanitized, ConvertersOnRandomPictures) {
    RandomPictures pictures(19);
    const PixelFormat targets[] = {PF_555, PF_24, PF_GREY1, PF_GREY4, PF_GREY8, PF_PALETTE1, PF_PALETTE4, PF_PALETTE8};
    for (int round = 0; round < rounds(); ++round) {
        const DibPtr dib = pictures.next();
        const PixelFormat source = GetDibPixelFormat(dib->Info());
        ASSERT_NE(source, PF_UNKNOWN);
        for (PixelFormat target : targets) {
            SCOPED_TRACE(testing::Message() << dib->Width() << "x" << dib->Height() << " " << source << " to " << target);
            ConvertedPixels out;
            ASSERT_EQ(ConvertPixels(source, *dib->Info(), dib->Bits(), dib->BitsSize(), target, out, nullptr, nullptr), 1);
            if (out.sameAsSource)
                continue;
            EXPECT_EQ(out.bits.size(), DibStride(out.info->header) * static_cast<std::size_t>(dib->Height()));
        }
    }
}

TEST(Sanitized, ResizingAndFiltersOnRandomPictures) {
    RandomPictures pictures(106);
    for (int round = 0; round < rounds(); ++round) {
        const DibPtr dib = pictures.next();
        const int w = pictures.pick(1, 80), h = pictures.pick(1, 50);
        SCOPED_TRACE(testing::Message() << dib->Width() << "x" << dib->Height() << "x" << dib->BitCount() << " to " << w << "x" << h);
        EXPECT_NE(ResizeDib(*dib, w, h, pictures.pick(0, 6), nullptr, nullptr), nullptr);
        for (int mode = 0; mode < 3; ++mode)
            EXPECT_NE(ShrinkDib(*dib, std::min(w, dib->Width()), std::min(h, dib->Height()), mode, nullptr, nullptr), nullptr);
        EXPECT_NE(InvertDib(*dib, nullptr, nullptr) != nullptr, dib->BitCount() == 16);
        if (dib->BitCount() == 24) {
            EXPECT_NE(SoftenDib(*dib, pictures.pick(0, 100), nullptr, nullptr), nullptr);
            EXPECT_NE(SharpenDib(*dib, pictures.pick(0, 100), nullptr, nullptr), nullptr);
            EXPECT_NE(DespeckleDib(*dib, nullptr, nullptr), nullptr);
        }
    }
}

} // namespace
} // namespace imaging
