// pixhaul-imaging with plug-ins that misbehave inside a call: one that ends the program, one that
// never returns, one that faults. Each run fails, says which plug-in it was, and ends.

#include "documents_test_support.h"

#include "platform/shell/shell.h"

namespace imaging::test {
namespace {

// Runs the real tool as a separate process, once with decode and once with thumbs for each kind of
// misbehaviour, against a plug-in folder built for this test. Every run must exit with 1, name the
// culprit in its error output and leave no x.bmp behind.
TEST_F(DocumentTest, TheImagingToolContainsPlugInsThatExitHangOrFault) {
    const fs::path modules = m_root / "modules";
    fs::create_directory(modules);
    fs::permissions(modules, fs::perms::owner_all);
    fs::copy_file(fs::path(PIXHAUL_BIN_DIR) / "IDE_OrvikStd.qvx", modules / "IDE_OrvikStd.qvx");
    for (const char* module : {"open_exits", "open_hangs", "open_crashes"}) {
        fs::copy_file(fs::path(PIXHAUL_TEST_MODULES) / (std::string(module) + ".qvx"),
                      modules / (std::string(module) + ".qvx"));
    }
    const fs::path pictures = m_root / "pictures";
    fs::create_directory(pictures);
    const std::string good = (pictures / "a.jpg").string();
    fixtures::SaveFile(good, fixtures::WriteJpeg(fixtures::Pattern(40, 30, 3), 80, false));
    // The bad samples are kept outside the pictures folder, so that each thumbnail run can be
    // given just one of them beside the good a.jpg.
    const std::string exits = save("x.exi", {'E', 0, 0, 0});
    const std::string hangs = save("x.xyz", {'H', 0, 0, 0});
    const std::string crashes = save("x.tif", {'X', 0, 0, 0});
    const fs::path out = m_root / "out";

    // goodMade is set only for the hang and fault thumbnail runs; when the plug-in ends the
    // program, the test demands nothing of a.bmp.
    struct Case {
        const char* name;
        std::string arguments;
        const char* extra;   // a picture added to the thumbnail folder, or null
        const char* message; // in the error output
        bool goodMade;       // the good picture's thumbnail is made all the same
    };
    const Case cases[] = {
        {"decode, exit", "decode " + exits + " --out " + (out / "x.bmp").string(), nullptr,
         "the plug-in open_exits.qvx ended the program during a call", false},
        {"thumbs, exit", "thumbs " + pictures.string() + " --size 16 --out " + out.string(), "x.exi",
         "the plug-in open_exits.qvx ended the program during a call", false},
        {"decode, hang", "decode " + hangs + " --out " + (out / "x.bmp").string(), nullptr,
         "the plug-in open_hangs.qvx failed and is switched off: the plug-in did not return within 1 s", false},
        {"thumbs, hang", "thumbs " + pictures.string() + " --size 16 --out " + out.string(), "x.xyz",
         "x.xyz: not decoded: its plug-in did not return", true},
        {"decode, fault", "decode " + crashes + " --out " + (out / "x.bmp").string(), nullptr,
         "the plug-in open_crashes.qvx failed and is switched off: access violation", false},
        {"thumbs, fault", "thumbs " + pictures.string() + " --size 16 --out " + out.string(), "x.tif",
         "the plug-in open_crashes.qvx failed and is switched off: access violation", true},
    };
    const std::string tool = std::string(PIXHAUL_BIN_DIR) + "/pixhaul-imaging";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Output and samples of the previous case have to go: an old a.bmp would satisfy the
        // goodMade check, and a leftover sample would bring a second bad plug-in into the run.
        fs::remove_all(out);
        for (const char* extra : {"x.exi", "x.xyz", "x.tif"}) {
            fs::remove(pictures / extra);
        }
        if (c.extra != nullptr) {
            fs::copy_file(m_root / c.extra, pictures / c.extra);
        }
        const fs::path errors = m_root / "errors.txt";
        // The timeout of 1 is what the "within 1 s" message of the hang case relies on. exec puts
        // the tool in the shell's place, so the status is the tool's own. The paths inside
        // c.arguments stand unquoted and must hold no blanks or shell characters.
        const std::string command = "PIXHAUL_CALL_TIMEOUT=1 exec '" + tool + "' --plugins '" + modules.string() + "' " +
                                    c.arguments + " 2>'" + errors.string() + "'";
        platform::shell::RunOptions options;
        // Far above the one-second call limit, this bounds a run in which the tool itself fails to
        // end.
        options.timeout = std::chrono::seconds(120);
        auto status = platform::shell::runProgramAndWait("/bin/sh", {"-c", command}, options);
        ASSERT_TRUE(status) << status.error().message;
        // A thumbnail run also ends with 1 when the good picture was made; one failed picture is
        // enough.
        EXPECT_EQ(status.value(), 1) << ReadText(errors);
        EXPECT_NE(ReadText(errors).find(c.message), std::string::npos) << ReadText(errors);
        // Covers both commands: decode names x.bmp as its output, and thumbs, which turns a.jpg
        // into a.bmp, would give the bad sample that same name.
        EXPECT_FALSE(fs::exists(out / "x.bmp"));
        if (c.goodMade) {
            EXPECT_TRUE(fs::exists(out / "a.bmp")) << ReadText(errors);
        }
    }
}

} // namespace
} // namespace imaging::test
