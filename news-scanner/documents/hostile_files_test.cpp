// Hostile and damaged files through the standard module: metadata that inflates to gigabytes,
// headers that claim huge pictures over a few bytes of data, data that ends early behind an end
// marker, variants the decoders do not read. Each is refused (or decoded, for the metadata) without
// costing the memory its header claims, and never decoded "whole" with made-up rows.

#include "documents_test_support.h"

#include <zlib.h>

#include <fstream>
#include <string>

namespace imaging::test {
namespace {

void Be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        v.push_back(static_cast<std::uint8_t>(x >> shift));
    }
}

// One PNG chunk with its length and check sum.
std::vector<std::uint8_t> PngChunk(const char* type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> chunk;
    Be32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(crc32(0L, nullptr, 0), chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    Be32(chunk, static_cast<std::uint32_t>(crc));
    return chunk;
}

std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

// A sound PNG with `count` compressed text chunks after its header, each inflating to `bytes`.
std::vector<std::uint8_t> PngWithTexts(int count, std::size_t bytes) {
    std::vector<std::uint8_t> png = fixtures::WritePng(fixtures::Pattern(8, 8, 3), {});
    std::vector<std::uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const std::vector<std::uint8_t> packed = Deflate(std::vector<std::uint8_t>(bytes, 'A'));
    text.insert(text.end(), packed.begin(), packed.end());
    const std::vector<std::uint8_t> chunk = PngChunk("zTXt", text);
    std::vector<std::uint8_t> out(png.begin(), png.begin() + 33); // signature and header
    for (int i = 0; i < count; ++i) {
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

// A PNG whose header claims width x height colour pixels over one row's worth of image data.
std::vector<std::uint8_t> PngClaiming(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    Be32(header, width);
    Be32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    for (const auto& chunk : {PngChunk("IHDR", header), PngChunk("IDAT", Deflate({0, 1, 2, 3, 4, 5, 6})),
                              PngChunk("IEND", {})}) {
        png.insert(png.end(), chunk.begin(), chunk.end());
    }
    return png;
}

// The offset of the first marker FF xx among `codes` in a JPEG file.
std::size_t FindMarker(const std::vector<std::uint8_t>& jpeg, std::initializer_list<std::uint8_t> codes) {
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && std::find(codes.begin(), codes.end(), jpeg[i + 1]) != codes.end()) {
            return i;
        }
    }
    ADD_FAILURE() << "no such marker";
    return 0;
}

// A JPEG whose frame header says width x height (the data stays that of the small picture).
std::vector<std::uint8_t> JpegClaiming(std::vector<std::uint8_t> jpeg, int width, int height) {
    const std::size_t sof = FindMarker(jpeg, {0xC0, 0xC2});
    jpeg[sof + 5] = static_cast<std::uint8_t>(height >> 8);
    jpeg[sof + 6] = static_cast<std::uint8_t>(height);
    jpeg[sof + 7] = static_cast<std::uint8_t>(width >> 8);
    jpeg[sof + 8] = static_cast<std::uint8_t>(width);
    return jpeg;
}

// A JPEG cut inside the data of its first scan, with the end marker after the cut.
std::vector<std::uint8_t> JpegCutInsideScan(std::vector<std::uint8_t> jpeg) {
    const std::size_t scan = FindMarker(jpeg, {0xDA});
    const std::size_t data = scan + 2 + (std::size_t {jpeg[scan + 2]} << 8 | jpeg[scan + 3]);
    const std::size_t next = FindMarker(std::vector<std::uint8_t>(jpeg.begin() + static_cast<std::ptrdiff_t>(data), jpeg.end()),
                                        {0xC4, 0xDA, 0xD9}) + data;
    jpeg.resize(data + (next - data) / 3);
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

// A GIF whose screen and only frame are side x side over the compressed data of one pixel.
std::vector<std::uint8_t> GifClaiming(int side) {
    fixtures::GifFrameLayout dot;
    dot.width = dot.height = 1;
    dot.indices = {1};
    std::vector<std::uint8_t> gif = fixtures::WriteGif(side, side, {0, 0, 0, 255, 0, 0}, {dot});
    const std::size_t table = std::size_t {3} << ((gif[10] & 7) + 1);
    std::size_t at = 13 + table;
    while (at < gif.size() && gif[at] == 0x21) { // extensions before the image: skip their blocks
        at += 2;
        while (gif[at] != 0) {
            at += 1 + gif[at];
        }
        ++at;
    }
    EXPECT_EQ(gif[at], 0x2C);
    for (std::size_t field : {at + 5, at + 7}) {
        gif[field] = static_cast<std::uint8_t>(side);
        gif[field + 1] = static_cast<std::uint8_t>(side >> 8);
    }
    return gif;
}

// The most memory the process has held since the last reset (VmHWM), resetting it first when
// `reset` is set.
std::uint64_t HighWaterMark(bool reset) {
    if (reset) {
        std::ofstream("/proc/self/clear_refs") << "5";
    }
    std::ifstream status("/proc/self/status");
    std::string name;
    while (status >> name) {
        if (name == "VmHWM:") {
            std::uint64_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

constexpr const char* DAMAGED = "The picture is damaged or cut short.";

TEST_F(DocumentTest, HostileFilesCostOnlyWhatTheirDataHolds) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* text; // "" when the picture decodes
    };
    const std::vector<std::uint8_t> jpeg = fixtures::WriteJpeg(fixtures::Pattern(64, 64, 3), 90, false);
    const std::vector<std::uint8_t> progressive = fixtures::WriteJpeg(fixtures::Pattern(64, 64, 3), 90, true);
    const std::vector<std::uint8_t> dot = fixtures::WriteJpeg(fixtures::Pattern(8, 8, 3), 90, false);
    const std::vector<std::uint8_t> progressiveDot = fixtures::WriteJpeg(fixtures::Pattern(8, 8, 3), 90, true);
    const Case cases[] = {
        // 48 text chunks of 4 MB each: skipped, the picture decodes.
        {"texts.png", PngWithTexts(48, 4u << 20), ""},
        {"claims_32767x4096.png", PngClaiming(32767, 4096), DAMAGED},
        {"claims_12000x4000.jpg", JpegClaiming(dot, 12000, 4000), DAMAGED},
        {"claims_12000x4000_progressive.jpg", JpegClaiming(progressiveDot, 12000, 4000), DAMAGED},
        {"claims_6000x6000.gif", GifClaiming(6000), DAMAGED},
        {"cut_inside_scan.jpg", JpegCutInsideScan(jpeg), DAMAGED},
        {"cut_inside_scan_progressive.jpg", JpegCutInsideScan(progressive), DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.bytes.size(), std::size_t {300'000});
        const std::string path = save(c.name, c.bytes);
        for (bool stepwise : {false, true}) {
            SCOPED_TRACE(stepwise ? "stepwise" : "one call");
            auto doc = open(path);
            const std::uint64_t before = HighWaterMark(true);
            const bool ok = DecodeWhole(*doc, stepwise);
            EXPECT_EQ(ok, *c.text == 0);
            EXPECT_EQ(ok ? "" : doc->GetErrorText(), c.text);
            // A stepwise decode gets the host's bitmap of the announced size before the first
            // row (a view shows rows as they come), so only the decoder's own memory is measured.
            if (!stepwise) {
                EXPECT_LT(HighWaterMark(false), before + (48u << 20));
            }
        }
    }
}

// A 12-bit JPEG is a variant the decoder does not read, not a damaged file.
TEST_F(DocumentTest, TwelveBitJpegsAreNamedUnsupported) {
    std::vector<std::uint8_t> jpeg = fixtures::WriteJpeg(fixtures::Pattern(16, 16, 3), 90, false);
    jpeg[FindMarker(jpeg, {0xC0}) + 4] = 12;
    auto doc = open(save("twelve_bits.jpg", jpeg));
    EXPECT_FALSE(doc->Probe());
    EXPECT_EQ(doc->GetErrorText(), "This variant of the format is not supported.");
}

} // namespace
} // namespace imaging::test
