#pragma once
// The identification progress window: while the plug-in manager loads plug-in files it does not
// know from its caches (the first start, a changed module), this window names each file. The
// manager shows it through its progress handler only while the window exists, so a start whose
// plug-ins are all cached shows nothing.

#include "news-scanner/plugins/pim.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"

namespace pixhaul {

class CPlugInProgressWindow final : public platform::ui::Dialog {
public:
    explicit CPlugInProgressWindow(const std::string& productName);
    platform::ui::Label heading;  // "<product> is identifying its picture plug-ins:"
    platform::ui::Label fileName;
    platform::ui::TextBox folder; // read only: a long folder can be scrolled
    // Names the plug-in's file and folder and draws them at once.
    void ShowFor(const PlugIn& plugIn);
};

// Makes the window (replacing one that exists) centred over `parent` (may be null) and has the
// manager show it for each file it loads.
void CreateProgressWindow(PIM& pim, platform::ui::Form* parent);
// Destroys the window and detaches it from the manager.
void DestroyProgressWindow(PIM& pim);
// The window while it exists, else null.
CPlugInProgressWindow* ProgressWindow();
// Shows the window for the plug-in when the window exists.
void ShowProgressFor(const PlugIn& plugIn);

} // namespace pixhaul
