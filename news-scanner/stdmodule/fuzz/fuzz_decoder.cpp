// A libFuzzer target for one decoder of the standard module (FUZZ_OPENER names its opener): open,
// read every page's information, decode each page whole and row by row.

#include "news-scanner/stdmodule/codec.h"

#include <cstddef>
#include <cstdint>

using namespace stdmodule;

namespace {
// Pages decoded per input at most, and the largest picture decoded, so one input cannot run for
// minutes under the sanitizers (pictures up to the module's own limits are sound, only slow).
constexpr int FUZZ_MAX_PAGES = 8;
constexpr std::int64_t FUZZ_MAX_PIXELS = std::int64_t {1} << 22;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<Picture> picture;
    if (FUZZ_OPENER(data, size, picture) != 0 ||
        std::int64_t {picture->info.width} * picture->info.height > FUZZ_MAX_PIXELS) {
        return 0;
    }
    for (int page = 0; page < picture->info.pageCount && page < FUZZ_MAX_PAGES; ++page) {
        QvxPageInfo info {};
        if (picture->GetPageInfo(page, &info) != 0) {
            break;
        }
        Frame frame;
        picture->Decode(page, 0, 0, frame);
        Frame shape;
        std::unique_ptr<RowStream> rows;
        if (picture->StartRows(page, 16, 16, shape, rows) == 0) {
            const std::uint8_t* row = nullptr;
            for (int y = 0; y < shape.height && rows->NextRow(&row) == 0; ++y) {
            }
        }
    }
    return 0;
}
