/*
 * Checks a source Dib, brings it where needed to a pixel format the kernel can work on, allocates
 * a result of matching shape and hands both to a pixel kernel. The effects share this path through
 * prepare, shaped or sameShape, and run, which turns a refused or cancelled kernel into a null
 * result. Colour reduction goes its own way: it feeds stored rows to a one-pass or a median-cut
 * quantiser and then copies the palette that this produced.
 */
#include "news-scanner/imaging/dib_front_ends.h"

#include "news-scanner/imaging/gamma_table.h"
#include "news-scanner/imaging/median_cut_quantizer.h"
#include "news-scanner/imaging/one_pass_quantizer.h"
#include "news-scanner/imaging/pixel_rows.h"
#include "platform/gfx/screen.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace imaging {

namespace {

// A source in the format a worker needs: the source itself, or a converted temporary it holds.
struct Prepared {
    // Null means the preparation failed, and callers test this field rather than `temporary`.
    // Otherwise it points at the caller's source or at the Dib held below, so a Prepared must not
    // outlive the source.
    const Dib* dib = nullptr;
    DibPtr temporary;
};

// Lends the source itself when it already has the target format, and otherwise converts it into a
// temporary. An empty source and a failed or cancelled conversion both give a Prepared whose two
// pointers are null.
Prepared prepare(const Dib& source, PixelFormat target, ProgressCallback progress, void* user) {
    if (source.IsEmpty())
        return {};
    const PixelFormat format = GetDibPixelFormat(source.Info());
    if (format == target)
        return {&source, nullptr};
    ConvertedPixels out;
    if (!ConvertPixels(format, *source.Info(), source.Bits(), source.BitsSize(), target, out, progress, user))
        return {};
    DibPtr converted = Dib::Adopt(std::move(out.info), std::move(out.bits));
    // The raw pointer stays valid because the owning pointer beside it travels in the same struct.
    return {converted.get(), converted};
}

// A result of the source's depth and table in the given size (no pixels).
DibPtr shaped(const Dib& source, int width, int height) {
    // The result keeps the source's row order, so memory-row kernels see the same picture.
    const int signedHeight = source.Header()->biHeight < 0 ? -height : height;
    DibPtr result = Dib::Create(width, signedHeight, source.BitCount(), source.ColorCount(), source.Colors());
    // Create alone does not record how many table entries are in use. Without this line an 8-bit
    // result of a 236-colour source would count 256 colours.
    if (result != nullptr)
        result->Header()->biClrUsed = source.Header()->biClrUsed;
    return result;
}

DibPtr sameShape(const Dib& source) { return shaped(source, source.Width(), source.Height()); }

// Runs a kernel into `result`; none when it refuses or is cancelled.
template <typename Kernel>
DibPtr run(DibPtr result, Kernel kernel) {
    // The null check lets callers pass a freshly created Dib straight in, even when its creation
    // failed. When the kernel returns 0 the partly written result is dropped, so callers never see
    // it.
    if (result == nullptr || !kernel(*result))
        return nullptr;
    return result;
}

} // namespace

// When the format already matches, the caller gets the same object and not a copy, so later writes
// through the result also change the source.
DibPtr ConvertDibFormat(const DibPtr& source, PixelFormat target, ProgressCallback progress, void* user) {
    if (source == nullptr)
        return nullptr;
    const PixelFormat format = GetDibPixelFormat(source->Info());
    if (format == target)
        return source;
    Prepared p = prepare(*source, target, progress, user);
    // The formats differ here, so prepare cannot have lent the source: the temporary is either the
    // converted picture or null for failure.
    return p.temporary;
}

// Validates the combination of depth, mode, colour count and source depth first, then builds
// exactly one of the two quantisers; which pointer is set decides the path further down. Depth 8
// produces indices and a table, depth 16 direct colours without a table.
DibPtr ReduceDibColors(const Dib& source, int mode, int depth, int colors, ProgressCallback, void*) {
    if (source.IsEmpty() || source.Header()->biCompression != BI_RGB)
        return nullptr;
    const int bits = source.BitCount();
    const int w = source.Width(), h = source.Height();
    std::unique_ptr<OnePassQuantizer> onePass;
    std::unique_ptr<MedianCutQuantizer> medianCut;
    if (depth == 8) {
        if (colors < 2 || colors > 256 || mode < 0 || mode > 3)
            return nullptr;
        const bool palette = bits == 1 || bits == 4 || bits == 8;
        // Modes 0 and 3 take 24-bit sources only, while modes 1 and 2 also take 16-bit and palette
        // ones. Palette sources need their colour table, which is passed to the one-pass quantiser
        // below.
        if ((mode == 0 || mode == 3) && bits != 24)
            return nullptr;
        if ((mode == 1 || mode == 2) && !(bits == 24 || bits == 16 || palette))
            return nullptr;
        if (mode == 3)  // fewer colours than 236 asked for: cut only as many, so every index has an entry
            medianCut = std::make_unique<MedianCutQuantizer>(std::min(colors, 236), true, w);
        else
            onePass = std::make_unique<OnePassQuantizer>(colors, mode, w, bits, palette ? source.Colors() : nullptr);
        // A constructor cannot return failure, so a colour count of zero is taken as the
        // quantiser's refusal.
        if (onePass != nullptr && onePass->ColorCount() == 0)
            return nullptr;
    } else if (depth == 16) {
        if (colors != 0 || (mode != 0 && mode != 1) || bits != 24)
            return nullptr;
        // The mode numbers differ at this depth: the caller's mode 1 becomes the quantiser's mode
        // 3.
        onePass = std::make_unique<OnePassQuantizer>(65536, mode == 0 ? 0 : 3, w, 16);
    } else {
        return nullptr;
    }
    // The height keeps the source's sign. Rows are copied by their place in memory, so a different
    // sign would turn the picture upside down.
    DibPtr result = Dib::Create(w, source.Header()->biHeight < 0 ? -h : h, depth, depth == 8 ? colors : 0);
    if (result == nullptr)
        return nullptr;
    if (depth == 8) {
        // Makes ColorCount report the requested number, for example 236, instead of the 256 that 8
        // bits allow.
        result->Header()->biClrUsed = static_cast<std::uint32_t>(colors);
        result->Header()->biClrImportant = static_cast<std::uint32_t>(colors);
    }
    // Here y counts rows as stored, so in a bottom-up picture row 0 is the lowest one.
    const auto srcRow = [&](int y) { return source.Bits() + static_cast<std::size_t>(y) * source.Stride(); };
    const auto dstRow = [&](int y) { return result->Bits() + static_cast<std::size_t>(y) * result->Stride(); };
    int made = 0;
    RGBQUAD table[256] = {};
    if (onePass != nullptr) {
        for (int y = 0; y < h; ++y)
            onePass->ConvertRow(srcRow(y), dstRow(y), y);
        made = onePass->GetPalette(table);
    } else {
        // Median cut needs two passes over the picture: the colours of all rows must be counted
        // and the counting finished before there is a palette to map any row to.
        for (int y = 0; y < h; ++y)
            medianCut->CountRow(srcRow(y));
        medianCut->FinishCounting();
        if (medianCut->ColorCount() == 0)
            return nullptr;
        for (int y = 0; y < h; ++y)
            medianCut->MapRow(srcRow(y), dstRow(y), w);
        made = medianCut->GetPalette(table);
    }
    // The quantiser may make fewer colours than requested. With 256 asked for, median cut is
    // limited to 236, so only the entries it made are copied and the rest stay as Create left
    // them.
    if (depth == 8)
        std::copy_n(table, std::min(made, colors), result->Colors());
    return result;
}

// Chooses by screen depth and hands the source itself back when it is empty or no reduction
// applies. At depths other than 8 and 16 that is the original, even if a 24-bit copy was made on
// the way.
DibPtr AdaptDibToDisplay(const DibPtr& source, bool fine, ProgressCallback progress, void* user) {
    if (source == nullptr || source->IsEmpty())
        return source;
    const int screen = platform::gfx::ScreenBitsPerPixel();
    const Dib* from = source.get();
    // Owns the 24-bit copy that `from` may point to, so it has to live until the reduction has
    // returned.
    DibPtr wide;
    // 32-bit pictures are brought to 24 bits first, which every reduction takes.
    if (source->BitCount() == 32 && source->Header()->biCompression == BI_RGB && screen <= 16) {
        // Passing biHeight with its sign keeps the row order, which the row-by-row copy below
        // relies on.
        wide = Dib::Create(source->Width(), source->Header()->biHeight, 24, 0);
        if (wide == nullptr)
            return nullptr;
        for (int y = 0; y < source->Height(); ++y)
            Copy32To24(source->Bits() + static_cast<std::size_t>(y) * source->Stride(),
                       wide->Bits() + static_cast<std::size_t>(y) * wide->Stride(), source->Width());
        from = wide.get();
    }
    const int bits = from->BitCount();
    if (screen == 8) {
        if (bits > 8)
            return ReduceDibColors(*from, fine ? 2 : 3, 8, 236, progress, user);
        // Pictures of 8 bits or less already fit an 8-bit screen. They are dithered to the 240
        // halftone colours only when `fine` is set.
        return fine ? ReduceDibColors(*from, 2, 8, 240, progress, user) : source;
    }
    if (screen == 16)
        return bits > 16 ? ReduceDibColors(*from, 1, 16, 0, progress, user) : source;
    return source;
}

platform::gfx::Palette CreateHalftonePalette(double gamma) {
    // The quantiser is built only for its colour table; no row is converted, so the width of 1 has
    // no effect on the palette.
    OnePassQuantizer cube(240, 1, 1, 24);
    RGBQUAD table[256];
    const int n = cube.GetPalette(table);
    // A table built for gamma 1.0 is not an exact identity and can lower values by one, so the
    // correction is skipped altogether.
    if (gamma != 1.0) {
        GammaTable correction;
        correction.Build(gamma);
        correction.ApplyPalette(table, n);
    }
    platform::gfx::Palette palette;
    for (int i = 0; i < n; ++i)
        palette.entries.push_back({table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0});
    return palette;
}

DibPtr CropDib(const Dib& source, int left, int top, int right, int bottom, ProgressCallback progress, void* user) {
    if (source.IsEmpty())
        return nullptr;
    // CropPixels requires a rectangle inside the picture, so it is clipped here. In a 10 x 10
    // picture, columns -5 to 4 become 0 to 4, four wide; columns 12 to 20 become 12 to 10, which
    // the next check rejects.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, source.Width());
    bottom = std::min(bottom, source.Height());
    if (right <= left || bottom <= top)
        return nullptr;
    return run(shaped(source, right - left, bottom - top),
               [&](Dib& r) { return CropPixels(source, r, left, top, right, bottom, progress, user); });
}

DibPtr RotateDib(const Dib& source, int angle, ProgressCallback progress, void* user) {
    // Brings one negative turn into range: -90 becomes 270, and 450 becomes 90. An angle below
    // -360 can stay negative, as -450 gives -90, and is rejected below.
    angle = (angle + 360) % 360;
    if (source.IsEmpty() || angle < 0 || angle % 90 != 0)
        return nullptr;
    // A quarter turn swaps the sides, so a 640 x 480 source needs a 480 x 640 result. Angles 0 and
    // 180 keep the shape.
    const bool quarter = angle == 90 || angle == 270;
    return run(quarter ? shaped(source, source.Height(), source.Width()) : sameShape(source),
               [&](Dib& r) { return RotatePixels(source, r, angle, progress, user); });
}

DibPtr FlipDib(const Dib& source, bool horizontal, bool vertical, ProgressCallback progress, void* user) {
    if (source.IsEmpty())
        return nullptr;
    return run(sameShape(source), [&](Dib& r) { return MirrorPixels(source, r, horizontal, vertical, progress, user); });
}

DibPtr AdjustDibHsl(const Dib& source, int hue, int saturation, int lightness, ProgressCallback progress, void* user) {
    if (source.IsEmpty())
        return nullptr;
    // The source reaches the kernel in its own format; unlike AdjustDibChannels, nothing is
    // converted to 24 bits first.
    return run(sameShape(source), [&](Dib& r) { return AdjustHlsPixels(source, r, hue, saturation, lightness, progress, user); });
}

DibPtr AdjustDibChannels(const Dib& source, int red, int green, int blue, ProgressCallback progress, void* user) {
    const Prepared p = prepare(source, PF_24, progress, user);
    if (p.dib == nullptr)
        return nullptr;
    // The result is shaped after the prepared picture and not after `source`, so an 8-bit source
    // gives a 24-bit result. The conversion and the kernel both report to the same callback, one
    // after the other.
    return run(sameShape(*p.dib), [&](Dib& r) { return BalanceColorPixels(*p.dib, r, red, green, blue, progress, user); });
}

DibPtr EmbossDib(const Dib& source, int azimuth, int elevation, int depth, ProgressCallback progress, void* user) {
    const Prepared p = prepare(source, PF_GREY8, progress, user);
    if (p.dib == nullptr)
        return nullptr;
    // No colours are passed for the 256-entry table because the kernel supplies the grey ramp.
    return run(Dib::Create(p.dib->Width(), p.dib->Header()->biHeight, 8, 256),
               [&](Dib& r) { return EmbossPixels(*p.dib, r, azimuth, elevation, depth, progress, user); });
}

DibPtr AdjustDibContrast(const Dib& source, int contrast, int brightness, ProgressCallback progress, void* user) {
    const PixelFormat choices[] = {PF_GREY8, PF_24};
    // Picks between grey and 24 bits according to the source's format; any other answer means that
    // neither suits, and the call gives up.
    const PixelFormat target = ChoosePixelFormat(GetDibPixelFormat(source.Info()), choices, 2);
    if (target != PF_GREY8 && target != PF_24)
        return nullptr;
    const Prepared p = prepare(source, target, progress, user);
    if (p.dib == nullptr)
        return nullptr;
    // Contrast and brightness are run as a levels curve whose low, high and gamma keep their
    // neutral defaults of 0, 255 and 1.0.
    LevelsOptions curve;
    curve.contrast = contrast;
    curve.brightness = brightness;
    return run(sameShape(*p.dib), [&](Dib& r) { return LevelsPixels(*p.dib, r, curve, progress, user); });
}

DibPtr ApplyDibLevels(const Dib& source, const LevelsOptions& levels, ProgressCallback progress, void* user) {
    if (source.IsEmpty() || (source.BitCount() != 8 && source.BitCount() != 24))
        return nullptr;
    return run(sameShape(source), [&](Dib& r) { return LevelsPixels(source, r, levels, progress, user); });
}

DibPtr ApplyDibChannelLevels(const Dib& source, const LevelsOptions& blue, const LevelsOptions& green,
                             const LevelsOptions& red, ProgressCallback progress, void* user) {
    if (source.IsEmpty() || source.BitCount() != 24)
        return nullptr;
    // The parameters arrive as blue, green, red but the kernel takes red, green, blue. All three
    // have the same type, so the compiler would not notice a mix-up.
    return run(sameShape(source), [&](Dib& r) { return ChannelLevelsPixels(source, r, red, green, blue, progress, user); });
}

// Measures the clip limits first and then applies them as levels: one pair for 8-bit pictures, one
// pair per channel for 24-bit ones. Other depths give null.
DibPtr AutoLevelDib(const Dib& source, double lowClip, double highClip, ProgressCallback progress, void* user) {
    if (source.IsEmpty())
        return nullptr;
    if (source.BitCount() == 8) {
        LevelsOptions levels;
        if (!FindAutoLevels(source, lowClip, highClip, &levels.low, &levels.high))
            return nullptr;
        return ApplyDibLevels(source, levels, progress, user);
    }
    if (source.BitCount() == 24) {
        LevelsOptions rgb[3];
        int low[3], high[3];
        if (!FindChannelAutoLevels(source, lowClip, highClip, low, high))
            return nullptr;
        for (int c = 0; c < 3; ++c) {
            rgb[c].low = low[c];
            rgb[c].high = high[c];
        }
        // The limits were found in the order red, green, blue, while this call wants blue first,
        // so the array is passed backwards.
        return ApplyDibChannelLevels(source, rgb[2], rgb[1], rgb[0], progress, user);
    }
    return nullptr;
}

DibPtr CombineDibs(const Dib& first, const Dib& second, const OverlayOptions& options, ProgressCallback progress, void* user) {
    if (first.IsEmpty() || second.IsEmpty())
        return nullptr;
    // The first picture alone decides the format. If it is grey the second is converted to grey
    // too, even when it is coloured; otherwise both become 24-bit.
    const PixelFormat target = IsGreyPalette(*first.Info()) ? PF_GREY8 : PF_24;
    const Prepared a = prepare(first, target, progress, user);
    const Prepared b = prepare(second, target, progress, user);
    if (a.dib == nullptr || b.dib == nullptr)
        return nullptr;
    // The result has the size of the first picture, whatever the size of the second.
    return run(sameShape(*a.dib), [&](Dib& r) { return OverlayPixels(*a.dib, *b.dib, r, options, progress, user); });
}

DibPtr TransformDibColors(const Dib& source, int mode, double left, double top, double right, double bottom, int type,
                          int color, ProgressCallback progress, void* user) {
    if (source.IsEmpty())
        return nullptr;
    return run(sameShape(source), [&](Dib& r) {
        return RemoveRedEyePixels(source, r, mode, left, top, right, bottom, type, static_cast<std::uint32_t>(color), progress, user);
    });
}

} // namespace imaging
