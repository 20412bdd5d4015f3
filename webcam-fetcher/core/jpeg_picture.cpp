#include "webcam-fetcher/core/jpeg_picture.h"

#include "platform/files/atomic_file.h"

#include <csetjmp>
#include <cstdio>
#include <filesystem>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

namespace snapwell {

namespace {

// libjpeg's error manager with a way back: error_exit jumps to the decoder instead of ending the
// process, and the library's message is kept for the Error.
struct ErrorManager {
    jpeg_error_mgr base{};
    std::jmp_buf back{};
    char message[JMSG_LENGTH_MAX] = {};
    bool damaged = false; // a warning said the data was cut short or corrupt
};

// The warnings that mean rows of the picture were made up: the data ended early (libjpeg fills
// the rest with grey; a cut scan followed by an end marker is only JWRN_HIT_MARKER) or was corrupt.
constexpr int DAMAGE_WARNINGS[] = {
    JWRN_JPEG_EOF,    JWRN_HIT_MARKER,        JWRN_EXTRANEOUS_DATA, JWRN_HUFF_BAD_CODE,
    JWRN_MUST_RESYNC, JWRN_BOGUS_PROGRESSION, JWRN_NOT_SEQUENTIAL,
#if JPEG_LIB_VERSION >= 70 || defined(D_ARITH_CODING_SUPPORTED)
    JWRN_ARITH_BAD_CODE,
#endif
};

extern "C" void jumpBack(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->back, 1);
}

extern "C" void noteWarning(j_common_ptr info, int level) {
    // Nothing goes to standard error. Trace messages (level 0 and above) mean nothing here; a
    // warning of damage keeps its text for the Error, other warnings still give a whole picture.
    if (level >= 0) {
        return;
    }
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    for (const int code : DAMAGE_WARNINGS) {
        if (info->err->msg_code == code && !manager->damaged) {
            manager->damaged = true;
            (*info->err->format_message)(info, manager->message);
        }
    }
}

platform::Error notAPicture(const std::string& why) {
    return platform::makeError(ERROR_NOT_A_PICTURE, "Not a picture that can be shown: " + why);
}

// Everything libjpeg touches lives here, made before setjmp, so the jump back skips no destructor.
struct Decoder {
    jpeg_decompress_struct info{};
    ErrorManager errors;
    RgbPicture picture;
    std::string refusal;
};

// Returns false with decoder.errors.message or decoder.refusal set. Holds no C++ object of its own
// between setjmp and the library calls that may jump back.
bool decodeInto(Decoder& d, const std::string& bytes, std::uint64_t maxPixels) {
    d.info.err = jpeg_std_error(&d.errors.base);
    d.errors.base.error_exit = jumpBack;
    d.errors.base.emit_message = noteWarning;
    if (setjmp(d.errors.back) != 0) {
        jpeg_destroy_decompress(&d.info);
        return false;
    }
    jpeg_create_decompress(&d.info);
    jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d.info, TRUE);
    const std::uint64_t pixels = static_cast<std::uint64_t>(d.info.image_width) * d.info.image_height;
    if (pixels == 0 || pixels > maxPixels) {
        d.refusal = pixels == 0 ? "the picture has no pixels"
                                : "the picture has more than " + std::to_string(maxPixels) + " pixels";
        jpeg_destroy_decompress(&d.info);
        return false;
    }
    d.info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d.info);
    const std::size_t stride = static_cast<std::size_t>(d.info.output_width) * 3;
    d.picture.width = static_cast<int>(d.info.output_width);
    d.picture.height = static_cast<int>(d.info.output_height);
    d.picture.rgb.resize(stride * d.info.output_height);
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = d.picture.rgb.data() + stride * d.info.output_scanline;
        jpeg_read_scanlines(&d.info, &row, 1);
    }
    jpeg_finish_decompress(&d.info);
    jpeg_destroy_decompress(&d.info);
    return !d.errors.damaged;
}

} // namespace

platform::Result<RgbPicture> decodeJpeg(const std::string& bytes, std::uint64_t maxPixels) {
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xD8) {
        return notAPicture("no JPEG start marker");
    }
    Decoder decoder;
    if (!decodeInto(decoder, bytes, maxPixels)) {
        return notAPicture(decoder.refusal.empty() ? std::string(decoder.errors.message) : decoder.refusal);
    }
    return std::move(decoder.picture);
}

platform::Result<RgbPicture> decodeJpegFile(const std::string& fileName, std::uint64_t maxPixels) {
    std::error_code error;
    const auto size = std::filesystem::file_size(fileName, error);
    if (!error && size > MAX_PICTURE_FILE_BYTES) {
        return platform::makeError(ERROR_PICTURE_UNREADABLE, fileName + " is larger than " +
                                                                 std::to_string(MAX_PICTURE_FILE_BYTES) +
                                                                 " bytes");
    }
    auto bytes = platform::files::readFile(fileName);
    if (!bytes) {
        return platform::makeError(ERROR_PICTURE_UNREADABLE, bytes.error().message);
    }
    if (!bytes.value()) {
        return platform::makeError(ERROR_PICTURE_UNREADABLE, fileName + " does not exist");
    }
    return decodeJpeg(**bytes, maxPixels);
}

} // namespace snapwell
