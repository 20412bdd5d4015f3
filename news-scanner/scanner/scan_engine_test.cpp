/*
 * Runs the engine on real files in a temporary folder, without any network. One test hands
 * pictures straight to OnPictureDecoded and checks counters, files and thumbnails; the other
 * destroys an engine and builds a second on the same folder to see what was kept. Both rely on the
 * destructor to write the files.
 */
#include "news-scanner/scanner/scan_engine.h"

#include "news-scanner/scanner/scanner_test_support.h"

#include <gtest/gtest.h>

namespace scanner {
namespace {

using test::TestFolder;
namespace fs = std::filesystem;

// A 2 x 1 BMP file with the given pixel bytes.
std::string bmp(char pixel) {
    std::string b = "BM";
    // The length is given because the literal contains NUL bytes and would otherwise end at the
    // first one.
    b += std::string("\x3E\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x01\0\0\0\x01\0\x18\0", 28);
    b += std::string(24, '\0');
    // Two pixels of 3 bytes make 6, and BMP rows are padded to a multiple of 4, hence 8. The whole
    // file is 2 + 28 + 24 + 8 = 62 bytes.
    b += std::string(8, pixel);
    return b;
}

// Each make() opens the same folder, so a second engine finds what the first one saved. Thumbnails
// are appended to the fixture's vector, which outlives the engines local to a test.
class EngineFixture : public ::testing::Test {
protected:
    std::unique_ptr<CScanEngine> make() {
        ScanEngineHooks hooks;
        hooks.dataFolder = folder.path();
        hooks.newThumbnail = [this](std::unique_ptr<ThumbnailItem> item) { thumbnails.push_back(std::move(item)); };
        return std::make_unique<CScanEngine>(std::move(hooks));
    }

    TestFolder folder;
    std::vector<std::unique_ptr<ThumbnailItem>> thumbnails;
};

TEST_F(EngineFixture, DecodedPicturesBecomeThumbnailsUnlessSeenBefore) {
    for (const bool check : {true, false}) {
        SCOPED_TRACE(check);
        thumbnails.clear();
        auto engine = make();
        ScanOptions options;
        engine->GetOptions(&options);
        options.bDuplicateCheck = check;
        engine->SetOptions(&options);
        test::writeFile(folder / "a.bmp", bmp('\x11'));
        // The same bytes under another name, so only the content can mark it as a duplicate.
        test::writeFile(folder / "a0001.bmp", bmp('\x11'));
        test::writeFile(folder / "notes.txt", "plain text");
        engine->OnPictureDecoded(folder / "a.bmp", "Ann", "alt.test", "first");
        engine->OnPictureDecoded(folder / "a0001.bmp", "Ann", "alt.test", "again");
        engine->OnPictureDecoded(folder / "notes.txt", "Ann", "alt.test", "text");
        const ScanProgress& p = engine->Connection().Progress();
        EXPECT_EQ(fs::exists(folder / "a0001.bmp"), !check);
        EXPECT_EQ(p.nDuplicates, check ? 1 : 0);
        // With the check on, the second picture is dropped before it reaches the thumbnail maker,
        // so it counts as a duplicate and not as an image.
        EXPECT_EQ(p.nImages, check ? 1 : 2);
        EXPECT_EQ(p.nNonImages, 1);
        EXPECT_TRUE(fs::exists(folder / "notes.txt"));
        ASSERT_EQ(thumbnails.size(), check ? 1u : 2u);
        EXPECT_EQ(thumbnails[0]->title, "a.bmp");
        EXPECT_EQ(thumbnails[0]->width, 2);
        EXPECT_EQ(thumbnails[0]->height, 1);
        EXPECT_EQ(thumbnails[0]->bitsPerPixel, 24);
        EXPECT_EQ(thumbnails[0]->subject, "first");
        fs::remove(folder / "Pixhaul.htf"); // each round starts without history
    }
}

TEST_F(EngineFixture, KeepsEverythingAcrossARestart) {
    {
        auto engine = make();
        ServerInfo server;
        setField(server.szName, "news.example.test");
        engine->Settings().servers = {server};
        ScanOptions options;
        engine->GetOptions(&options);
        // Index 0 makes the server added above the current one; at -1 the destructor would have no
        // server name to save the list under.
        options.nServerIndex = 0;
        options.nThumbnailSize = 2;
        engine->SetOptions(&options);
        engine->List().AddFromListLine("alt.test");
        engine->SetSubscribed("alt.test", true);
        engine->AddAuthorFilter("Spammer");
        engine->AddKeyword("CATS");
    }
    EXPECT_TRUE(fs::exists(folder / "news.example.test.ngl"));
    EXPECT_TRUE(fs::exists(folder / "Pixhaul.htf"));
    EXPECT_TRUE(fs::exists(folder / "Pixhaul.hff"));
    auto engine = make();
    ScanOptions options;
    engine->GetOptions(&options);
    EXPECT_EQ(options.nThumbnailSize, 2);
    // The group can only be found if the server, its index and the list file all survived, since
    // the constructor loads the list by the current server's name.
    ASSERT_EQ(engine->GetGroupCount(), 1);
    EXPECT_EQ(engine->GetGroup(0)->bSubscribed, 1);
    EXPECT_EQ(engine->GetAuthorFilter(0), "Spammer");
    // Keywords come back in lower case, while the author filter above keeps its capitals.
    EXPECT_EQ(engine->GetKeyword(0), "cats");
}

} // namespace
} // namespace scanner
