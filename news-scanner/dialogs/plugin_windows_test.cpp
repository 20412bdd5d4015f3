// The plug-in manager's windows over real test modules in a private folder and registry: the
// settings sheet's order and switches surviving a restart, the identification progress window and
// the report of a plug-in that fails inside a call.

#include "news-scanner/dialogs/exception_dialog.h"
#include "news-scanner/dialogs/plugin_progress.h"
#include "news-scanner/dialogs/plugin_settings.h"
#include "news-scanner/plugins/plugins_test_support.h"
#include "platform/ui/application.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"

#include <chrono>
#include <thread>

namespace pixhaul {
namespace {

namespace ui = platform::ui;
namespace fs = std::filesystem;
using test::RecordingRequest;

class PlugInWindows : public test::PlugInFolderTest {
protected:
    // File names of a kind's list, in plug-in order.
    static std::vector<std::string> order(PIM& pim, std::uint32_t kind) {
        std::vector<std::string> names;
        for (const auto& plugIn : *pim.List(kind)) {
            names.push_back(plugIn->FileName());
        }
        return names;
    }
    static std::shared_ptr<PlugIn> named(PIM& pim, std::uint32_t kind, const std::string& file) {
        for (const auto& plugIn : *pim.List(kind)) {
            if (plugIn->FileName() == file) {
                return plugIn;
            }
        }
        return nullptr;
    }
    // Runs the sheet over every kind; drive works the pages and ends it.
    static int runSheet(PIM& pim, const std::function<void(CPlugInSettingsSheet&)>& drive) {
        ui::testing::ScopedModalDriver driver([&](ui::Dialog& d) { drive(dynamic_cast<CPlugInSettingsSheet&>(d)); });
        return ShowPlugInSettings(pim, nullptr, {}, QVX_KIND_ALL);
    }
    static int rowOf(CPlugInPage& page, const std::string& file) {
        for (int row = 0; row < page.list.GetItemCount(); ++row) {
            if (page.PlugInAt(row)->FileName() == file) {
                return row;
            }
        }
        return -1;
    }
    static void focus(CPlugInPage& page, int row) {
        page.list.setFocusedRow(row);
        ui::testing::selectListRows(page.list, {row});
    }

    ui::ScriptedResponder boxes;
    ui::ScopedResponder scopedBoxes{boxes};
};

TEST_F(PlugInWindows, ReorderedAndSwitchedOffDecodersHoldAfterARestart) {
    for (const char* module : {"dec_alpha", "dec_beta", "dec_gif", "codec_both"}) {
        install(module);
    }
    auto pim = start();
    ASSERT_EQ(order(*pim, QVX_KIND_IDP),
              (std::vector<std::string>{"codec_both.qvx", "dec_alpha.qvx", "dec_beta.qvx", "dec_gif.qvx"}));

    const int result = runSheet(*pim, [&](CPlugInSettingsSheet& sheet) {
        CPlugInPage& page = *sheet.PageFor(QVX_KIND_IDP);
        ASSERT_EQ(sheet.activePage(), &page);
        EXPECT_EQ(page.list.GetItemText(1, 0), "dec_alpha.qvx");
        EXPECT_EQ(page.list.GetItemText(1, 1), "Alpha decoder");
        EXPECT_EQ(page.list.GetItemText(1, 2), "JPEG");
        // The first row cannot move up, the last not down.
        EXPECT_FALSE(page.moveUp.Enabled());
        EXPECT_TRUE(page.moveDown.Enabled());
        focus(page, 3);
        EXPECT_TRUE(page.moveUp.Enabled());
        EXPECT_FALSE(page.moveDown.Enabled());
        // The GIF decoder goes to the top; the beta decoder asked before the alpha one.
        page.moveUp.press();
        page.moveUp.press();
        page.moveUp.press();
        EXPECT_EQ(page.list.focusedRow(), 0);
        EXPECT_FALSE(page.moveUp.Enabled());
        focus(page, rowOf(page, "dec_beta.qvx"));
        page.moveUp.press();
        ui::testing::tickListCheck(page.list, rowOf(page, "dec_alpha.qvx"), false);
        std::vector<std::string> shown;
        for (int row = 0; row < page.list.GetItemCount(); ++row) {
            shown.push_back(page.list.GetItemText(row, 0));
        }
        EXPECT_EQ(shown, (std::vector<std::string>{"dec_gif.qvx", "codec_both.qvx", "dec_beta.qvx", "dec_alpha.qvx"}));
        ASSERT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("pixhaul_plugin_settings.png")).ok());
        ui::testing::pressSheetButton(sheet, ui::SheetButton::OK);
    });
    EXPECT_EQ(result, ui::IDOK);
    const std::vector<std::string> expected{"dec_gif.qvx", "codec_both.qvx", "dec_beta.qvx", "dec_alpha.qvx"};
    EXPECT_EQ(order(*pim, QVX_KIND_IDP), expected);
    EXPECT_FALSE(named(*pim, QVX_KIND_IDP, "dec_alpha.qvx")->IsEnabled());
    EXPECT_EQ(FindDecoderByExtension(*pim, "jpeg", nullptr), nullptr); // only the alpha decoder reads .jpeg

    // The next start reads order and switch from the caches, without loading a module.
    pim.reset();
    takeDebug();
    auto again = start();
    EXPECT_EQ(takeDebug().find("PIM: Loading"), std::string::npos);
    EXPECT_EQ(order(*again, QVX_KIND_IDP), expected);
    EXPECT_FALSE(named(*again, QVX_KIND_IDP, "dec_alpha.qvx")->IsEnabled());
    EXPECT_TRUE(named(*again, QVX_KIND_IDP, "dec_beta.qvx")->IsEnabled());
    EXPECT_EQ(FindDecoderByExtension(*again, "jpeg", nullptr), nullptr);
    int index = -1;
    EXPECT_EQ(FindDecoderByExtension(*again, "jpg", &index), named(*again, QVX_KIND_IDP, "dec_beta.qvx"));
}

TEST_F(PlugInWindows, EveryKindsSwitchIsStoredWhicheverPageItIsOn) {
    install("codec_both");
    install("other_kinds");
    struct Case {
        std::uint32_t kind;
        const char* file;
    };
    const Case cases[] = {
        {QVX_KIND_IDP, "codec_both.qvx"}, {QVX_KIND_IEP, "codec_both.qvx"}, {QVX_KIND_AMP, "other_kinds.qvx"},
        {QVX_KIND_DCP, "other_kinds.qvx"}, {QVX_KIND_CXP, "other_kinds.qvx"}, {QVX_KIND_PXP, "other_kinds.qvx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto pim = start();
        ASSERT_NE(named(*pim, c.kind, c.file), nullptr);
        runSheet(*pim, [&](CPlugInSettingsSheet& sheet) {
            CPlugInPage& page = *sheet.PageFor(c.kind);
            ASSERT_TRUE(sheet.SetActivePage([&] {
                for (int i = 0; i < sheet.pageCount(); ++i) {
                    if (&sheet.page(i) == &page) {
                        return i;
                    }
                }
                return -1;
            }()));
            ASSERT_EQ(page.list.GetItemCount(), 1);
            EXPECT_TRUE(page.list.GetCheck(0));
            ui::testing::tickListCheck(page.list, 0, false);
            ui::testing::pressSheetButton(sheet, ui::SheetButton::OK);
        });
        pim.reset();
        auto again = start();
        EXPECT_FALSE(named(*again, c.kind, c.file)->IsEnabled());
        // Ticked again for the next case.
        named(*again, c.kind, c.file)->SetEnabled(true);
        again->WriteInfoCaches(QVX_KIND_ALL);
    }
}

TEST_F(PlugInWindows, CancelKeepsTheSwitchesAndNoKindShowsNoSheet) {
    install("dec_alpha");
    auto pim = start();
    bool shown = false;
    EXPECT_EQ(runSheet(*pim,
                       [&](CPlugInSettingsSheet& sheet) {
                           shown = true;
                           ui::testing::tickListCheck(sheet.PageFor(QVX_KIND_IDP)->list, 0, false);
                           // The switches take effect at OK only: there is no Apply button.
                           EXPECT_FALSE(sheet.isButtonShown(ui::SheetButton::Apply));
                           EXPECT_FALSE(sheet.isButtonEnabled(ui::SheetButton::Apply));
                           EXPECT_TRUE(sheet.isButtonShown(ui::SheetButton::OK));
                           ui::testing::pressSheetButton(sheet, ui::SheetButton::Cancel);
                       }),
              ui::IDCANCEL);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(named(*pim, QVX_KIND_IDP, "dec_alpha.qvx")->IsEnabled());

    shown = false;
    ui::testing::ScopedModalDriver driver([&](ui::Dialog& d) {
        shown = true;
        d.EndDialog(ui::IDOK);
    });
    EXPECT_EQ(ShowPlugInSettings(*pim, nullptr, {}, 0), -1);
    EXPECT_FALSE(shown);
}

TEST_F(PlugInWindows, ThePlugInsOwnSettingsAndTheFolderChoice) {
    install("dec_alpha");
    install("other_kinds");
    const fs::path other = m_root / "more";
    fs::create_directories(other);
    fs::permissions(other, fs::perms::owner_all);
    fs::copy_file(fs::path(PIXHAUL_TEST_MODULES) / "dec_gif.qvx", other / "dec_gif.qvx");
    fs::permissions(other / "dec_gif.qvx", fs::perms::owner_all);

    auto pim = start();
    ui::ScriptedFileResponder files;
    ui::ScopedFileDialogResponder scopedFiles(files);
    files.answer(std::vector<std::string>{other.string()});
    runSheet(*pim, [&](CPlugInSettingsSheet& sheet) {
        // The decoder has no settings of its own; the camera module has.
        CPlugInPage& decoders = *sheet.PageFor(QVX_KIND_IDP);
        EXPECT_FALSE(decoders.settings.Enabled());
        ASSERT_TRUE(sheet.SetActivePage(3));
        CPlugInPage& cameras = *sheet.PageFor(QVX_KIND_DCP);
        ASSERT_EQ(sheet.activePage(), &cameras);
        ASSERT_TRUE(cameras.settings.Enabled());
        // Cameras are found by name: their order is not the user's to change.
        EXPECT_FALSE(cameras.moveUp.Enabled());
        EXPECT_FALSE(cameras.moveDown.Enabled());
        std::shared_ptr<PlugIn> camera = cameras.PlugInAt(0);
        EXPECT_FALSE(camera->IsLoaded());
        cameras.settings.press();
        // The module ran its dialog and gave its information again.
        EXPECT_TRUE(camera->IsLoaded());
        ASSERT_NE(camera->Info(), nullptr);
        EXPECT_EQ(cameras.list.GetItemText(0, 1), "Other kinds");

        cameras.browse.press();
        EXPECT_EQ(cameras.folder.Text(), other.string());
        ui::testing::pressSheetButton(sheet, ui::SheetButton::OK);
    });
    ASSERT_EQ(files.requests().size(), 1u);
    EXPECT_EQ(files.requests()[0].kind, ui::FileDialogRequest::Kind::Folder);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_NE(boxes.boxes()[0].text.find("next start"), std::string::npos);

    // The next start looks in the chosen folder.
    pim.reset();
    auto pimAgain = std::make_unique<PIM>();
    pimAgain->SetModuleProbe({});
    PlugInHostParams params;
    params.productName = "Pixhaul";
    pimAgain->SetHost(params);
    pimAgain->ScanPlugInFolder(QVX_KIND_ALL);
    EXPECT_EQ(order(*pimAgain, QVX_KIND_IDP), (std::vector<std::string>{"dec_gif.qvx"}));
}

TEST_F(PlugInWindows, ProgressWindowNamesOnlyTheFilesItMustLoad) {
    install("dec_alpha");
    install("dec_gif");
    auto scan = [&] {
        auto pim = std::make_unique<PIM>();
        pim->SetModuleProbe({});
        pim->PlugInsKey().SetString("PIFolder", folder().c_str());
        PlugInHostParams params;
        params.productName = "Pixhaul";
        pim->SetHost(params);
        CreateProgressWindow(*pim, nullptr);
        pim->ScanPlugInFolder(QVX_KIND_ALL);
        const bool shown = ProgressWindow()->Visible();
        const std::string file = ProgressWindow()->fileName.Caption();
        if (shown) {
            EXPECT_EQ(ProgressWindow()->folder.Text(), folder().string());
            EXPECT_EQ(ProgressWindow()->heading.Caption(), "Pixhaul is identifying its picture plug-ins:");
            EXPECT_TRUE(ui::saveFormPicture(*ProgressWindow(), ui::testing::picturePath("pixhaul_plugin_progress.png")).ok());
        }
        DestroyProgressWindow(*pim);
        EXPECT_EQ(ProgressWindow(), nullptr);
        return std::make_pair(shown, file);
    };
    // First start: each file is loaded and named; the last one stays on show.
    EXPECT_EQ(scan(), std::make_pair(true, std::string("dec_gif.qvx")));
    // Next start: everything comes from the caches and the window never shows.
    EXPECT_EQ(scan(), std::make_pair(false, std::string()));
}

// Pumps events until the reporter has shown its dialog; the limit only guards against a hang.
bool waitForReport(const bool& reported) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!reported && std::chrono::steady_clock::now() < limit) {
        ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return reported;
}

TEST_F(PlugInWindows, FailingPlugInIsReportedAndSwitchedOffAsTheUserChooses) {
    struct Case {
        const char* module;
        const char* data; // what the module fails on
        bool pressOK;
        bool keepOff;
        bool enabledNow;
        bool enabledAfterRestart;
    };
    const Case cases[] = {
        {"open_throws", "T", true, true, false, false},
        {"open_throws", "T", true, false, false, true},
        {"open_throws", "T", false, true, true, true},
        {"open_crashes", "X", true, true, false, false},
        // A module that faulted is not called again in this run, whatever the user answers.
        {"open_crashes", "X", false, false, false, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module) + (c.pressOK ? " OK" : " Cancel") + (c.keepOff ? " kept off" : ""));
        // A file of its own per case, so no case sees another's cache value.
        for (const auto& entry : fs::directory_iterator(folder())) {
            fs::remove(entry.path());
        }
        const std::string file = "case" + std::to_string(++number) + "_" + c.module + ".qvx";
        install(c.module, file);
        auto pim = start();
        PlugInExceptionReporter reporter(*pim);
        bool reported = false;
        int dialogResult = -1;
        reporter.onReported = [&](PlugIn& plugIn, int result) {
            EXPECT_EQ(plugIn.FileName(), file);
            dialogResult = result;
            reported = true;
        };
        ui::testing::ScopedModalDriver driver([&](ui::Dialog& d) {
            auto& dialog = dynamic_cast<CPlugInExceptionDialog&>(d);
            EXPECT_EQ(dialog.path.Text(), (folder() / file).string());
            EXPECT_NE(dialog.message.Caption().find("Pixhaul"), std::string::npos);
            EXPECT_TRUE(dialog.icon.hasPicture());
            dialog.keepOff.setValue(c.keepOff ? ui::vbChecked : ui::vbUnchecked);
            if (c.module == std::string("open_throws") && c.pressOK && c.keepOff) {
                EXPECT_TRUE(ui::saveFormPicture(dialog, ui::testing::picturePath("pixhaul_plugin_exception.png")).ok());
            }
            (c.pressOK ? dialog.ok : dialog.cancel).press();
        });
        // The decode runs on a worker thread, as the scanner's decoding does.
        std::shared_ptr<PlugIn> plugIn = named(*pim, QVX_KIND_IDP, file);
        ASSERT_NE(plugIn, nullptr);
        std::thread worker([&] {
            RecordingRequest request(c.data, "picture.tif");
            void* image = nullptr;
            EXPECT_EQ(std::static_pointer_cast<DecoderPlugIn>(plugIn)->OpenImage(&request.request, &image), -14);
        });
        worker.join();
        ASSERT_TRUE(waitForReport(reported));
        EXPECT_EQ(dialogResult, c.pressOK ? 1 : 0);
        EXPECT_EQ(plugIn->IsEnabled(), c.enabledNow);
        pim.reset();
        auto again = start();
        EXPECT_EQ(named(*again, QVX_KIND_IDP, file)->IsEnabled(), c.enabledAfterRestart);
    }
}

// A module that fails while the manager first starts it (in the probe) is reported in the same
// window with its file and what happened; the box decides whether the next start tries it again.
TEST_F(PlugInWindows, ModulesRefusedAtStartAreReportedInTheFailureWindow) {
    struct Case {
        const char* module;
        bool keepOff;
        bool pressOK;
        bool probedAgain; // the next start starts the module again (and refuses it again)
    };
    const Case cases[] = {
        {"load_crashes", true, true, false},
        {"load_crashes", false, true, true},
        {"load_crashes", false, false, false},
        {"init_exits", false, true, true},
    };
    auto scan = [&](const std::string& probe) {
        auto pim = std::make_unique<PIM>();
        pim->PlugInsKey().SetString("PIFolder", folder().c_str());
        pim->SetModuleProbe(probe, std::chrono::seconds(5));
        pim->SetHost(PlugInHostParams {nullptr, "Orvik Systems", "Pixhaul", 1, 0});
        pim->ScanPlugInFolder(QVX_KIND_ALL);
        return pim;
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module) + (c.keepOff ? " kept off" : " cleared") + (c.pressOK ? " OK" : " Cancel"));
        for (const auto& entry : fs::directory_iterator(folder())) {
            fs::remove(entry.path());
        }
        const std::string file = "start" + std::to_string(++number) + "_" + c.module + ".qvx";
        install(c.module, file);
        auto pim = scan(PIXHAUL_MODULE_PROBE);
        ASSERT_EQ(pim->RefusedModules().size(), 1u);
        int shown = 0;
        {
            ui::testing::ScopedModalDriver driver([&](ui::Dialog& d) {
                auto& dialog = dynamic_cast<CPlugInExceptionDialog&>(d);
                ++shown;
                EXPECT_EQ(dialog.Caption(), "Plug-in Error");
                EXPECT_TRUE(dialog.icon.hasPicture());
                EXPECT_EQ(dialog.path.Text(), (folder() / file).string());
                const std::string text = dialog.message.Caption();
                EXPECT_NE(text.find("Pixhaul could not start the picture plug-in"), std::string::npos) << text;
                EXPECT_NE(text.find(pim->RefusedModules().front().second), std::string::npos) << text;
                // Ticked from the start: by default the module stays refused.
                EXPECT_EQ(dialog.keepOff.Value(), ui::vbChecked);
                if (number == 1) {
                    EXPECT_TRUE(ui::saveFormPicture(dialog, ui::testing::picturePath("pixhaul_plugin_refused.png")).ok());
                }
                dialog.keepOff.setValue(c.keepOff ? ui::vbChecked : ui::vbUnchecked);
                (c.pressOK ? dialog.ok : dialog.cancel).press();
            });
            ShowRefusedModules(*pim);
        }
        EXPECT_EQ(shown, 1);
        pim.reset();
        // A probe that refuses everything shows whether the module is started again.
        auto again = scan("/bin/false");
        EXPECT_EQ(again->RefusedModules().size(), c.probedAgain ? 1u : 0u);
        EXPECT_EQ(named(*again, QVX_KIND_IDP, file), nullptr);
    }
}

} // namespace
} // namespace pixhaul
