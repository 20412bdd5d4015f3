#pragma once
// Writing pictures through encoder plug-ins: the encoder of the format says which pixel formats it
// takes, the picture is converted to the best of them and handed over. The encoder writes a
// temporary file beside the target, which replaces the target only when the encoder succeeded.

#include "news-scanner/imaging/dib.h"
#include "news-scanner/plugins/pim.h"

#include <string>

namespace imaging {

// 0 success; -1 no encoder for the format, no accepted pixel format fits, the conversion failed or
// the file could not be put in place; otherwise the encoder's own code.
int EncodeImage(pixhaul::PIM& pim, const DibInfo& info, const std::uint8_t* pixels, std::size_t pixelsSize,
                std::uint32_t formatId, const void* params, const std::string& fileName, ProgressCallback progress,
                void* user);
int EncodeDib(pixhaul::PIM& pim, const Dib& dib, std::uint32_t formatId, const void* params,
              const std::string& fileName, ProgressCallback progress, void* user);
int EncodeBitmap(pixhaul::PIM& pim, const platform::gfx::DibSection& bitmap, std::uint32_t formatId,
                 const void* params, const std::string& fileName, ProgressCallback progress, void* user);
int EncodeGlobalDib(pixhaul::PIM& pim, const std::vector<std::uint8_t>& packed, std::uint32_t formatId,
                    const void* params, const std::string& fileName, ProgressCallback progress, void* user);

// The format id of bitmap files (the letters "BMP").
constexpr std::uint32_t FORMAT_ID_BMP = 5262658;

} // namespace imaging
