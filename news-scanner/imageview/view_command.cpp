/*
 * Shows one picture in a window until it closes and turns the outcome of the decode into the exit
 * code. The document is asked for its size before a window exists, so an unreadable one ends early
 * with a message. Otherwise the view gets document, box and placement before its decode thread
 * starts, and the message at the thread's end sets the result.
 */
#include "news-scanner/imageview/view_command.h"

#include "news-scanner/imageview/image_view.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "platform/ui/window_placement.h"

#include <cstdio>
#include <filesystem>

namespace imaging {

namespace {

constexpr unsigned MSG_DECODE_ENDED = platform::ui::WM_USER + 1;

// The window: its client area is the fit box, the view centred in it.
class ViewerWindow final : public platform::ui::Form {
public:
    ViewerWindow() : view(*this) {}
    ImageView view;

protected:
    void Form_Unload(int& Cancel) override {
        (void)Cancel;
        // Cleared first, so a late resize cannot reach the view while its thread is being stopped.
        platform::ui::setResizeHandler(*this, {});
        view.StopDecodeThread();
    }
};

} // namespace

int RunViewCommand(pixhaul::PIM& pim, const std::string& path, int fitWidth, int fitHeight, int& argc, char** argv) {
    platform::ui::Application application(argc, argv);
    auto document = std::make_shared<ImageDocument>(path);
    document->SetPlugInManager(&pim);
    if (document->GetNativeWidth() <= 0) {
        std::fprintf(stderr, "pixhaul-imaging: %s: %s\n", path.c_str(), document->GetErrorText().c_str());
        return 1;
    }
    // Each side falls back by itself: 200 and 0 for a 400 x 300 picture give a 200 x 300 box.
    const int width = fitWidth > 0 ? fitWidth : document->GetNativeWidth();
    const int height = fitHeight > 0 ? fitHeight : document->GetNativeHeight();

    // Closing the window before the decode ends leaves this at failure.
    int result = 1;
    // Declared before the window and so destroyed after it, which keeps the view's target alive.
    platform::ui::MessageReceiver ends([&](unsigned, std::uintptr_t completed, std::intptr_t) {
        result = completed != 0 ? 0 : 1;
        std::printf("%s\n", completed != 0 ? "decoded" : "failed");
        std::fflush(stdout);
    });
    ViewerWindow window;
    window.setCaption("pixhaul-imaging - " + std::filesystem::path(path).filename().string());
    platform::ui::setWindowRect(window, {0, 0, width, height});
    window.Show();
    window.view.SetForwardTarget(ends.port(), MSG_DECODE_ENDED);
    window.view.SetDocument(document);
    window.view.SetFitBox(width, height); // with the document: the zoom is known before the decode starts
    window.view.FitToParent();
    window.view.FollowParentSize();
    window.view.StartDecodeThread();
    platform::ui::onTerminationRequest([&] { window.Unload(); });
    application.run();
    window.view.SetDocument(nullptr);
    return result;
}

} // namespace imaging
