#pragma once
// For the windows' tests: the picture modules of the build (a plug-in manager over the standard
// module in the build's bin folder, its settings in the test's registry folder) and a frame over
// a fresh data folder.

#include "news-scanner/plugins/pim.h"
#include "news-scanner/scanner/scanner_test_support.h"
#include "news-scanner/windows/main_frame.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace pixhaul::test {

inline std::unique_ptr<PIM> loadPictureModules() {
    auto pim = std::make_unique<PIM>();
    pim->SetModuleProbe({}); // loaded here without a probe
    PlugInHostParams params;
    params.companyName = "Orvik Systems";
    params.productName = "Pixhaul";
    pim->SetHost(params);
    pim->ScanFolder(QVX_KIND_ALL, PIXHAUL_BIN_DIR);
    EXPECT_FALSE(pim->List(QVX_KIND_IDP)->empty()) << "the standard module did not load from " << PIXHAUL_BIN_DIR;
    return pim;
}

// A frame over a fresh data folder; `prepare` may seed the settings before the frame reads them.
struct FrameRun {
    explicit FrameRun(const std::function<void(scanner::CScannerSettings&)>& prepare = nullptr,
                      bool interactive = false) {
        std::filesystem::create_directories(folder / "tmp");
        ::setenv("TMPDIR", (folder / "tmp").c_str(), 1);
        if (prepare) {
            scanner::CScannerSettings settings(folder.path(), nullptr);
            settings.Load();
            prepare(settings);
            settings.Save();
        }
        pim = loadPictureModules();
        FrameSetup setup;
        setup.dataFolder = folder.path();
        setup.interactive = interactive;
        setup.pim = pim.get();
        frame = std::make_unique<CMainFrame>(std::move(setup));
        frame->Show();
        platform::ui::DoEvents();
    }
    ~FrameRun() {
        if (frame && frame->Loaded()) {
            frame->OnAppExit();
        }
        frame.reset();
        ::unsetenv("TMPDIR");
    }
    void picture(const std::string& name) {
        ASSERT_TRUE(platform::ui::saveFormPicture(*frame, platform::ui::testing::picturePath(name)).ok());
        // The main window reads fully: nothing cut, overlapping or off the window.
        EXPECT_EQ(platform::ui::testing::layoutFaults(*frame), std::vector<std::string>{}) << name;
    }
    scanner::test::TestFolder folder;
    platform::ui::ScriptedResponder boxes;
    platform::ui::ScopedResponder scoped{boxes};
    std::unique_ptr<PIM> pim;
    std::unique_ptr<CMainFrame> frame;
};

} // namespace pixhaul::test
