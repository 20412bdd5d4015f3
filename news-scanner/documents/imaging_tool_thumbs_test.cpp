// pixhaul-imaging thumbs decodes several pictures at once: the bitmaps, the messages (in file
// order) and the status must be those of decoding the same files one after the other.

#include "documents_test_support.h"

#include "platform/shell/shell.h"

#include <algorithm>

namespace imaging::test {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string errors;
};

// Runs the imaging tool over the plug-ins of `modules` with these arguments.
Outcome RunTool(const fs::path& root, const fs::path& modules, const std::string& arguments) {
    const fs::path out = root / "stdout.txt";
    const fs::path errors = root / "stderr.txt";
    const std::string command = "exec '" + std::string(PIXHAUL_BIN_DIR) + "/pixhaul-imaging' --plugins '" +
                                modules.string() + "' " + arguments + " >'" + out.string() + "' 2>'" +
                                errors.string() + "'";
    platform::shell::RunOptions options;
    options.timeout = std::chrono::seconds(120);
    auto status = platform::shell::runProgramAndWait("/bin/sh", {"-c", command}, options);
    EXPECT_TRUE(status) << status.error().message;
    return {status ? status.value() : -1, ReadText(out), ReadText(errors)};
}

TEST_F(DocumentTest, ThumbnailsOfManyPicturesAtOnceEqualThoseMadeOneAfterTheOther) {
    const fs::path modules = m_root / "modules";
    fs::create_directory(modules);
    fs::permissions(modules, fs::perms::owner_all);
    fs::copy_file(fs::path(PIXHAUL_BIN_DIR) / "IDE_OrvikStd.qvx", modules / "IDE_OrvikStd.qvx");

    // Pictures of several formats and sizes (so they finish out of order), with damaged, hostile
    // and unreadable files among them.
    const fs::path pictures = m_root / "pictures";
    fs::create_directory(pictures);
    const fs::path testdata = fs::path(SUITE_SOURCE_DIR) / "news-scanner/stdmodule/testdata";
    for (int i = 0; i < 24; ++i) {
        char name[32];
        const int width = 40 + 97 * (i % 7);
        const int height = 30 + 61 * (i % 5);
        fixtures::Picture picture = fixtures::Pattern(width, height, 3);
        std::vector<std::uint8_t> bytes;
        switch (i % 4) {
        case 0: bytes = fixtures::WriteJpeg(picture, 85, false); break;
        case 1: bytes = fixtures::WriteJpeg(picture, 70, true); break;
        case 2: bytes = fixtures::WritePng(picture, {}); break;
        default: bytes = fixtures::WriteBmp(picture, 24, false); break;
        }
        std::snprintf(name, sizeof name, "p%02d.%s", i, i % 4 < 2 ? "jpg" : i % 4 == 2 ? "png" : "bmp");
        ASSERT_TRUE(fixtures::SaveFile((pictures / name).string(), bytes));
    }
    // A large picture cut short fails late, after the quick failures behind it.
    std::vector<std::uint8_t> cut = fixtures::WriteJpeg(fixtures::Pattern(2400, 1800, 3), 90, true);
    cut.resize(cut.size() * 3 / 4);
    ASSERT_TRUE(fixtures::SaveFile((pictures / "p02_cut.jpg").string(), cut));
    fs::copy_file(testdata / "jpeg_truncated.jpg", pictures / "p05_damaged.jpg");
    fs::copy_file(testdata / "png_65535x65535_header.png", pictures / "p11_huge.png");
    fs::copy_file(testdata / "gif_cut_short.gif", pictures / "p14_cut.gif");
    fs::copy_file(testdata / "empty.bmp", pictures / "p17_empty.bmp");
    ASSERT_TRUE(fixtures::SaveFile((pictures / "p20_noise.jpg").string(), std::vector<std::uint8_t>(3000, 0x5A)));

    std::vector<fs::path> files(fs::directory_iterator(pictures), fs::directory_iterator {});
    std::sort(files.begin(), files.end());

    // One after the other: a decode of each file into the same box.
    const fs::path single = m_root / "single";
    fs::create_directory(single);
    Outcome oneByOne;
    oneByOne.status = 0;
    for (const fs::path& file : files) {
        const fs::path target = (single / file.filename()).replace_extension(".bmp");
        const Outcome one = RunTool(m_root, modules, "decode '" + file.string() + "' --size 48x48 --out '" +
                                                         target.string() + "'");
        ASSERT_TRUE(one.status == 0 || one.status == 1) << file << ": " << one.errors;
        oneByOne.status = std::max(oneByOne.status, one.status);
        oneByOne.errors += one.errors;
    }
    ASSERT_EQ(oneByOne.status, 1) << "the damaged files must fail";
    for (const char* failing : {"p02_cut", "p05_damaged", "p11_huge", "p14_cut", "p17_empty", "p20_noise"}) {
        EXPECT_NE(oneByOne.errors.find(failing), std::string::npos) << oneByOne.errors;
    }

    // All at once, twice (the order the pictures finish in differs between runs).
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const fs::path many = m_root / "many";
        fs::remove_all(many);
        const Outcome all = RunTool(m_root, modules, "thumbs '" + pictures.string() + "' --size 48 --out '" +
                                                         many.string() + "'");
        EXPECT_EQ(all.status, oneByOne.status);
        EXPECT_EQ(all.errors, oneByOne.errors);
        EXPECT_EQ(all.out, std::to_string(files.size()) + " thumbnails\n");
        for (const fs::path& file : files) {
            const fs::path name = fs::path(file.filename()).replace_extension(".bmp");
            ASSERT_EQ(fs::exists(many / name), fs::exists(single / name)) << name;
            if (fs::exists(single / name)) {
                EXPECT_TRUE(ReadText(many / name) == ReadText(single / name)) << name << " differs";
            }
        }
    }
}

} // namespace
} // namespace imaging::test
