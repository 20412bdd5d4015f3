#pragma once
// A private registry and plug-in manager over the built standard module, a scratch folder, and
// comparisons of decoded bitmaps with the pixels a fixture was written from.

#include "news-scanner/documents/image_document.h"
#include "news-scanner/stdmodule/fixtures/fixture_writer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace imaging::test {

namespace fs = std::filesystem;

class DocumentTest : public testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("pixhaul_documents_" + std::to_string(::getpid()) + "_" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root / "registry");
        fs::permissions(m_root, fs::perms::owner_all);
        ::setenv("REGISTRY_DIR", (m_root / "registry").c_str(), 1);
        m_pim = std::make_unique<pixhaul::PIM>();
        m_pim->SetModuleProbe({}); // the modules are loaded here without a probe
        pixhaul::PlugInHostParams params;
        params.companyName = "Orvik Systems";
        params.productName = "Pixhaul";
        m_pim->SetHost(params);
        m_pim->ScanFolder(QVX_KIND_ALL, PIXHAUL_BIN_DIR);
        ASSERT_FALSE(m_pim->List(QVX_KIND_IDP)->empty()) << "the standard module did not load";
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string save(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = (m_root / name).string();
        EXPECT_TRUE(fixtures::SaveFile(path, bytes));
        return path;
    }

    std::unique_ptr<ImageDocument> open(const std::string& path) {
        auto doc = std::make_unique<ImageDocument>(path);
        doc->SetPlugInManager(m_pim.get());
        return doc;
    }

    fs::path m_root;
    std::unique_ptr<pixhaul::PIM> m_pim;
};

// The colour (red, green, blue) of a pixel of a decoded bitmap, from the top row.
inline std::array<int, 3> PixelAt(const platform::gfx::DibSection& b, int x, int y) {
    const std::uint8_t* row = b.scanLine(y);
    if (b.bitCount() == 24) {
        return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    }
    const auto& table = b.colorTable();
    const std::size_t i = row[x];
    if (b.bitCount() != 8 || i >= table.size()) {
        return {-1, -1, -1};
    }
    return {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue};
}

// The number of pixels whose colour differs from the expected one by more than `tolerance`.
inline int CountDifferences(const platform::gfx::DibSection& b, const int width, const int height,
                            const std::function<std::array<int, 3>(int, int)>& expected, int tolerance = 0) {
    if (b.width() != width || b.height() != height) {
        return -1;
    }
    int differences = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto got = PixelAt(b, x, y);
            const auto want = expected(x, y);
            for (int c = 0; c < 3; ++c) {
                if (std::abs(got[c] - want[c]) > tolerance) {
                    ++differences;
                    break;
                }
            }
        }
    }
    return differences;
}

// Expected colours of an RGB fixture picture.
inline std::function<std::array<int, 3>(int, int)> RgbOf(const fixtures::Picture& p) {
    return [&p](int x, int y) {
        const std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * p.width + x) * p.channels];
        if (p.channels < 3) {
            return std::array<int, 3> {px[0], px[0], px[0]};
        }
        return std::array<int, 3> {px[0], px[1], px[2]};
    };
}

// Decodes a document's picture whole, in one call or band by band; whether it worked.
inline bool DecodeWhole(ImageDocument& doc, bool stepwise) {
    if (!stepwise) {
        return doc.Decode(DecodeOptions {});
    }
    bool ok = doc.DecodeStart(DecodeOptions {});
    while (ok && doc.IsDecoding() && doc.GetDecodeProgress() < 10000) {
        ok = doc.DecodeStep(50, nullptr);
    }
    return ok;
}

// The whole text of a file ("" when it cannot be read).
inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace imaging::test
