/*
 * Shows which plug-in file the manager is working on, in a single modeless window held by a
 * function-local static. CreateProgressWindow builds and centres it, then installs a handler that
 * leads through ShowProgressFor to ShowFor. DestroyProgressWindow undoes both, and can be called
 * when no window exists.
 */
#include "news-scanner/dialogs/plugin_progress.h"

#include "news-scanner/dialogs/center_window.h"
#include "news-scanner/plugins/helpers.h"
#include "platform/ui/application.h"

#include <cstring>
#include <memory>

namespace pixhaul {

namespace ui = platform::ui;

namespace {

constexpr int PX = ui::TWIPS_PER_PIXEL;

// One window per program, as there is one manager.
std::unique_ptr<CPlugInProgressWindow>& theWindow() {
    static std::unique_ptr<CPlugInProgressWindow> window;
    return window;
}

} // namespace

CPlugInProgressWindow::CPlugInProgressWindow(const std::string& productName)
    : heading(*this), fileName(*this), folder(*this) {
    setCaption(productName);
    setBorderStyle(ui::BorderStyle::FixedDialog);
    setControlBox(false);
    setShowInTaskbar(false);
    setSize(420 * PX, 100 * PX);
    heading.setCaption(productName + " is identifying its picture plug-ins:");
    heading.Move(12 * PX, 10 * PX, 396 * PX, 20 * PX);
    fileName.setFontBold(true);
    fileName.Move(12 * PX, 36 * PX, 396 * PX, 20 * PX);
    folder.setLocked(true);
    folder.Move(12 * PX, 62 * PX, 396 * PX, 24 * PX);
}

void CPlugInProgressWindow::ShowFor(const PlugIn& plugIn) {
    Show(ui::ShowMode::Modeless);
    fileName.setCaption(plugIn.FileName());
    folder.setText(GetFolderPart(plugIn.Path()));
    // The scan runs before the event loop: draw the names now.
    ui::DoEvents();
}

void CreateProgressWindow(PIM& pim, ui::Form* parent) {
    // Clears the old window and its handler first, so two windows never exist together.
    DestroyProgressWindow(pim);
    const QvxHostBlock& host = pim.HostBlock();
    auto window = std::make_unique<CPlugInProgressWindow>(
        std::string(host.productName, strnlen(host.productName, sizeof host.productName)));
    // Loaded before centring, which needs the window's rectangle.
    window->Load();
    imaging::CenterWindowOver(*window, parent);
    theWindow() = std::move(window);
    // The handler captures nothing and looks the window up at each call, so it holds no pointer
    // that could outlive it.
    pim.SetProgressHandler([](const PlugIn& plugIn) { ShowProgressFor(plugIn); });
}

void DestroyProgressWindow(PIM& pim) {
    // Detached before the window goes, so no report arrives during its teardown.
    pim.SetProgressHandler({});
    if (theWindow()) {
        theWindow()->Unload();
        theWindow().reset();
    }
}

CPlugInProgressWindow* ProgressWindow() { return theWindow().get(); }

void ShowProgressFor(const PlugIn& plugIn) {
    if (CPlugInProgressWindow* window = ProgressWindow()) {
        window->ShowFor(plugIn);
    }
}

} // namespace pixhaul
