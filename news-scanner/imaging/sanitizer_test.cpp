// Runs the pixel converters and bitmap operations over pictures of random sizes, depths, tables
// and contents; built with AddressSanitizer and UndefinedBehaviorSanitizer, so any read or write
// outside a row or table, and any undefined arithmetic, ends the run.

#include "news-scanner/imaging/dib.h"
#include "news-scanner/imaging/dib_front_ends.h"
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
    // atoi gives 0 for text that is no number, so an unset, unreadable, zero or negative setting
    // falls back to 40 rounds.
    const char* env = std::getenv("IMAGING_SANITIZER_ROUNDS");
    const int n = env != nullptr ? std::atoi(env) : 0;
    return n > 0 ? n : 40;
}

// A fixed seed makes a failing round repeatable with the same compiler and standard library. Every
// pick advances the one generator, so adding, removing or reordering a pick in a test changes all
// the pictures and values drawn after it.
class RandomPictures {
public:
    explicit RandomPictures(unsigned seed) : m_rng(seed) {}

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

    // The small odd sizes give many widths that do not fill a whole byte or a whole aligned row,
    // which is where reads past a row's end are likeliest.
    DibPtr next() {
        static constexpr int DEPTHS[] = {1, 4, 8, 16, 24};
        const int depth = DEPTHS[pick(0, 4)];
        auto dib = Dib::Create(pick(1, 67), pick(1, 37), depth, depth <= 8 ? 1 << depth : 0);
        if (depth <= 8) {
            // Half of the tables are grey, with the three components equal, so that code taking a
            // special path for grey tables is reached as well as the general one.
            const bool grey = pick(0, 1) == 1;
            for (int i = 0; i < (1 << depth); ++i) {
                const auto v = static_cast<std::uint8_t>(pick(0, 255));
                dib->Colors()[i] = grey ? RGBQUAD{v, v, v, 0}
                                        : RGBQUAD{v, static_cast<std::uint8_t>(pick(0, 255)), static_cast<std::uint8_t>(pick(0, 255)), 0};
            }
            // One indexed picture in four claims a colour count unrelated to its real table. It
            // may be 300 where 256 entries exist, or 1 while the pixels use far higher indexes, so
            // readers must bound both the count and the indexes.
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

// Each picture goes to all eight target formats, so the default 40 rounds make 320 conversions.
// The trace names the size and the format pair, which is enough to find the failing combination.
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
            // When the formats already agree the caller goes on using the source pixels, so the
            // output's size is not checked.
            if (out.sameAsSource)
                continue;
            EXPECT_EQ(out.bits.size(), DibStride(out.info->header) * static_cast<std::size_t>(dib->Height()));
        }
    }
}

// Nothing is asserted about results, because a damaged block may load or be refused. What counts
// is that loading, converting and shrinking end without a sanitizer report.
TEST(Sanitized, PackedBlocksWithDamagedHeaders) {
    RandomPictures pictures(101);
    for (int round = 0; round < rounds() * 4; ++round) {
        // The damage stays within the first 40 bytes, the size of the bitmap info header, so it
        // hits sizes, depth and colour count rather than pixels. The cut may fall anywhere, down
        // to an empty block.
        std::vector<std::uint8_t> packed = pictures.next()->ToGlobal();
        // Damage a few header bytes and cut the block somewhere.
        for (int n = pictures.pick(0, 4); n > 0; --n)
            packed[static_cast<std::size_t>(pictures.pick(0, 39))] = static_cast<std::uint8_t>(pictures.pick(0, 255));
        packed.resize(static_cast<std::size_t>(pictures.pick(0, static_cast<int>(packed.size()))));
        auto dib = Dib::FromPacked(packed.data(), packed.size());
        if (!dib)
            continue;
        ConvertedPixels out;
        ConvertPixels(GetDibPixelFormat((*dib)->Info()), *(*dib)->Info(), (*dib)->Bits(), (*dib)->BitsSize(), PF_24, out, nullptr, nullptr);
        ShrinkDib(**dib, 3, 3, 0, nullptr, nullptr);
    }
}

TEST(Sanitized, ResizingAndFiltersOnRandomPictures) {
    RandomPictures pictures(106);
    for (int round = 0; round < rounds(); ++round) {
        const DibPtr dib = pictures.next();
        // Targets up to 80 by 50 against sources up to 67 by 37 cover enlarging, reducing and
        // mixtures of both in one call.
        const int w = pictures.pick(1, 80), h = pictures.pick(1, 50);
        SCOPED_TRACE(testing::Message() << dib->Width() << "x" << dib->Height() << "x" << dib->BitCount() << " to " << w << "x" << h);
        EXPECT_NE(ResizeDib(*dib, w, h, pictures.pick(0, 6), nullptr, nullptr), nullptr);
        // Shrinking only reduces, so each side is capped at the source's own size.
        for (int mode = 0; mode < 3; ++mode)
            EXPECT_NE(ShrinkDib(*dib, std::min(w, dib->Width()), std::min(h, dib->Height()), mode, nullptr, nullptr), nullptr);
        // The two truth values must differ: inverting has to succeed at every depth except 16
        // bits, where it has to return null.
        EXPECT_NE(InvertDib(*dib, nullptr, nullptr) != nullptr, dib->BitCount() == 16);
        if (dib->BitCount() == 24) {
            EXPECT_NE(SoftenDib(*dib, pictures.pick(0, 100), nullptr, nullptr), nullptr);
            EXPECT_NE(SharpenDib(*dib, pictures.pick(0, 100), nullptr, nullptr), nullptr);
            EXPECT_NE(DespeckleDib(*dib, nullptr, nullptr), nullptr);
        }
    }
}

// Results are checked only where success is expected for any arguments in the range. The other
// calls may decline, and there only the memory accesses and the arithmetic are under test.
TEST(Sanitized, FrontEndsOnRandomPictures) {
    RandomPictures pictures(102);
    for (int round = 0; round < rounds(); ++round) {
        const DibPtr dib = pictures.next();
        const DibPtr other = pictures.next();
        SCOPED_TRACE(testing::Message() << dib->Width() << "x" << dib->Height() << "x" << dib->BitCount());
        for (int mode = 0; mode < 4; ++mode) {
            ReduceDibColors(*dib, mode, 8, pictures.pick(2, 256), nullptr, nullptr);
            ReduceDibColors(*dib, mode, 16, 0, nullptr, nullptr);
        }
        const int w = dib->Width(), h = dib->Height();
        // The crop values reach 5 pixels outside the picture on each side and are drawn
        // independently, so empty and partly outside areas occur.
        CropDib(*dib, pictures.pick(-5, w), pictures.pick(-5, h), pictures.pick(0, w + 5), pictures.pick(0, h + 5), nullptr, nullptr);
        EXPECT_NE(RotateDib(*dib, 90 * pictures.pick(-4, 4), nullptr, nullptr), nullptr);
        EXPECT_NE(FlipDib(*dib, pictures.pick(0, 1) == 1, pictures.pick(0, 1) == 1, nullptr, nullptr), nullptr);
        AdjustDibHsl(*dib, pictures.pick(-100, 100), pictures.pick(-100, 100), pictures.pick(-100, 100), nullptr, nullptr);
        EXPECT_NE(AdjustDibChannels(*dib, pictures.pick(-100, 100), 0, pictures.pick(-100, 300), nullptr, nullptr), nullptr);
        EXPECT_NE(EmbossDib(*dib, pictures.pick(0, 360), pictures.pick(0, 90), pictures.pick(1, 40), nullptr, nullptr), nullptr);
        EXPECT_NE(AdjustDibContrast(*dib, pictures.pick(-100, 100), pictures.pick(-100, 100), nullptr, nullptr), nullptr);
        AutoLevelDib(*dib, pictures.pick(0, 10), pictures.pick(0, 10), nullptr, nullptr);
        OverlayOptions overlay;
        overlay.strength = pictures.pick(0, 100);
        overlay.tile = pictures.pick(0, 1) == 1;
        overlay.transparent = pictures.pick(0, 1) == 1;
        overlay.takeColor = pictures.pick(0, 1) == 1;
        // The offsets can put the second picture partly or wholly outside the first: x = 70 lies
        // beyond the widest picture of 67, and y = 40 beyond the tallest of 37.
        overlay.x = pictures.pick(-20, 70);
        overlay.y = pictures.pick(-20, 40);
        EXPECT_NE(CombineDibs(*dib, *other, overlay, nullptr, nullptr), nullptr);
        // The four fractions run from -0.2 to 1.2, so values on both sides of the 0 to 1 range are
        // tried.
        TransformDibColors(*dib, pictures.pick(0, 255), pictures.pick(-20, 120) / 100.0, pictures.pick(-20, 120) / 100.0,
                           pictures.pick(-20, 120) / 100.0, pictures.pick(-20, 120) / 100.0, pictures.pick(0, 5),
                           pictures.pick(0, 0xFFFFFF), nullptr, nullptr);
    }
}

} // namespace
} // namespace imaging
