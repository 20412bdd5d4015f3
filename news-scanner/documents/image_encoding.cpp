/*
 * Turns a picture in memory into a file by way of an encoder plug-in. EncodeDib, EncodeBitmap and
 * EncodeGlobalDib check their kind of input, reduce it to a header and a pixel block and pass that
 * on to EncodeImage, which settles the pixel format with the encoder, converts, encodes and moves
 * the result into place. One AdapterState serves both conversion and encoding, so the caller sees
 * a single progress run.
 */
#include "news-scanner/documents/image_encoding.h"

#include "news-scanner/imaging/pixel_format.h"
#include "platform/files/atomic_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace imaging {

namespace {

// half counts the stages already finished and divisor the stages in all; EncodeImage moves half on
// between its two stages.
struct AdapterState {
    ProgressCallback callback;
    void* user;
    int half;
    int divisor;
};

// Maps the progress of one stage to the whole run: with divisor 2, 30 of 100 becomes 30 of 200
// while converting (half 0) and 130 of 200 while encoding (half 1). The callback's answer goes
// back unchanged; without a callback the answer is 1.
std::int32_t EncodeProgressAdapter(void* state, std::int32_t done, std::int32_t total) {
    auto* s = static_cast<AdapterState*>(state);
    if (s->callback == nullptr) {
        return 1;
    }
    return s->callback(s->user, done + s->half * total, total * s->divisor);
}

std::int32_t ConversionProgress(void* state, std::int32_t done, std::int32_t total) {
    return EncodeProgressAdapter(state, done, total);
}

constexpr int MAX_ENCODER_FORMATS = 20;

} // namespace

int EncodeImage(pixhaul::PIM& pim, const DibInfo& info, const std::uint8_t* pixels, std::size_t pixelsSize,
                std::uint32_t formatId, const void* params, const std::string& fileName, ProgressCallback progress,
                void* user) {
    auto encoder = pixhaul::FindEncoder(pim, formatId, nullptr);
    if (encoder == nullptr) {
        return -1;
    }
    const PixelFormat source = GetDibPixelFormat(&info);
    std::uint32_t formats[MAX_ENCODER_FORMATS] = {};
    std::int32_t count = MAX_ENCODER_FORMATS;
    if (int rc = encoder->GetValidPixelFormats(formatId, params, &count, formats); rc != 0) {
        return rc;
    }
    // The count comes back from a plug-in, so it is forced into 0 to 20 before it bounds the loop
    // over the two arrays.
    count = std::clamp(count, 0, MAX_ENCODER_FORMATS);
    PixelFormat list[MAX_ENCODER_FORMATS];
    for (int i = 0; i < count; ++i) {
        list[i] = static_cast<PixelFormat>(formats[i]);
    }
    const PixelFormat chosen = ChoosePixelFormat(source, list, count);
    if (chosen <= 0) {
        return -1;
    }
    AdapterState state {progress, user, 0, 2};
    ConvertedPixels converted;
    if (ConvertPixels(source, info, pixels, pixelsSize, chosen, converted, ConversionProgress, &state) == 0) {
        return -1;
    }
    // When no conversion was needed the caller's own header and pixels are handed over; otherwise
    // the pointers lead into converted, which must live until ImageEncode returns.
    const void* header = converted.sameAsSource ? static_cast<const void*>(&info) : converted.info.get();
    const void* bits = converted.sameAsSource ? static_cast<const void*>(pixels) : converted.bits.data();

    const std::string temporary = fileName + ".part";
    QvxImageEncodeTarget target {};
    target.formatId = formatId;
    target.fileName = temporary.c_str();
    QvxImageEncodePages pages {};
    pages.pageCount = 1;
    QvxImageEncodePicture picture {};
    picture.header = header;
    picture.pixels = bits;
    picture.pixelFormat = static_cast<std::uint32_t>(chosen);
    picture.allBits = 0xFFFFFFFFu;
    // Has to precede ImageEncode, or the reported progress would start again from zero.
    state.half = 1;
    QvxImageEncodeProgress adapter {EncodeProgressAdapter, &state};
    const int rc = encoder->ImageEncode(&target, params, &pages, &picture, &adapter);
    std::error_code ignored;
    // The encoder's code is returned even when the partial file can't be removed, hence the
    // ignored error.
    if (rc != 0) {
        std::filesystem::remove(temporary, ignored);
        return rc;
    }
    if (!platform::files::moveFile(temporary, fileName)) {
        std::filesystem::remove(temporary, ignored);
        return -1;
    }
    return 0;
}

int EncodeDib(pixhaul::PIM& pim, const Dib& dib, std::uint32_t formatId, const void* params,
              const std::string& fileName, ProgressCallback progress, void* user) {
    if (dib.IsEmpty()) {
        return -1;
    }
    return EncodeImage(pim, *dib.Info(), dib.Bits(), dib.BitsSize(), formatId, params, fileName, progress, user);
}

int EncodeBitmap(pixhaul::PIM& pim, const platform::gfx::DibSection& bitmap, std::uint32_t formatId,
                 const void* params, const std::string& fileName, ProgressCallback progress, void* user) {
    if (bitmap.empty()) {
        return -1;
    }
    DibInfo info;
    info.header = bitmap.header();
    info.header.biCompression = BI_RGB;
    // Only depths up to 8 bits carry a colour table; a table that yields no entries fails the
    // call.
    const int colors = bitmap.bitCount() <= 8 ? platform::gfx::dibColorCount(bitmap.header()) : 0;
    if (colors > 0 && bitmap.GetDIBColorTable(0, colors, info.colors) == 0) {
        return -1;
    }
    // Asks the bitmap's own header, since the copy in info was already set to BI_RGB.
    if (bitmap.header().biCompression == platform::gfx::BI_BITFIELDS) {
        const Dib plain(bitmap); // bit-field pixels become plain 5-5-5 or blue-green-red
        return EncodeDib(pim, plain, formatId, params, fileName, progress, user);
    }
    return EncodeImage(pim, info, bitmap.bits(), bitmap.bitsSize(), formatId, params, fileName, progress, user);
}

int EncodeGlobalDib(pixhaul::PIM& pim, const std::vector<std::uint8_t>& packed, std::uint32_t formatId,
                    const void* params, const std::string& fileName, ProgressCallback progress, void* user) {
    auto dib = Dib::FromPacked(packed.data(), packed.size());
    if (!dib || dib.value() == nullptr) {
        return -1;
    }
    return EncodeDib(pim, *dib.value(), formatId, params, fileName, progress, user);
}

} // namespace imaging
