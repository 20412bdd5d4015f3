#pragma once
// The report of a picture plug-in that failed inside a call (an exception or a processor fault
// caught by the plug-in manager's guard). It names the plug-in's file; OK switches the plug-in
// off for this run and, with "Keep the plug-in switched off at the next start" ticked, stores that
// in the information caches; Cancel leaves the plug-in as it is.
//
// The same window reports a module that failed while the manager first started it (in the probe
// process, so no plug-in object exists): the module is not loaded in this run whatever the answer;
// OK with the box cleared forgets the verdict so that the next start tries the module again,
// while the box ticked, or Cancel, keeps it refused until the file changes.
//
// The manager reports on the thread that caught the failure, often a decode thread;
// PlugInExceptionReporter hands the report to the user-interface thread, which shows the dialog.

#include "news-scanner/plugins/pim.h"
#include "platform/ui/controls.h"
#include "platform/ui/messages.h"
#include "platform/ui/window.h"

#include <memory>
#include <string>

namespace pixhaul {

class CPlugInExceptionDialog final : public platform::ui::Dialog {
public:
    CPlugInExceptionDialog(PIM& pim, std::shared_ptr<PlugIn> plugIn);
    // A module refused at start-up: its file and what happened.
    CPlugInExceptionDialog(PIM& pim, std::string modulePath, std::string reason);

    platform::ui::Image icon;      // the large warning icon
    platform::ui::Label message;   // what happened and what the buttons do
    platform::ui::TextBox path;    // the plug-in's file, read only
    platform::ui::CheckBox keepOff; // store the switch-off for later starts
    platform::ui::CommandButton ok;
    platform::ui::CommandButton cancel;

protected:
    void OnInitDialog() override;
    // Switches the plug-in off; ends with 1.
    void OnOK() override;
    // Ends with 0, the plug-in unchanged.
    void OnCancel() override;

private:
    PIM& m_pim;
    std::shared_ptr<PlugIn> m_plugIn; // none for a module refused at start-up
    std::string m_modulePath;
    std::string m_reason;
};

// Runs the dialog modally: 1 when the plug-in was switched off, 0 when left.
int ShowPlugInException(PIM& pim, const std::shared_ptr<PlugIn>& plugIn);
// Shows the dialog for each module the manager refused while it started (PIM::RefusedModules).
void ShowRefusedModules(PIM& pim);

// Installs itself as the manager's exception reporter while it lives (made and destroyed on the
// user-interface thread): each report, from any thread, shows the dialog on this thread.
class PlugInExceptionReporter final {
public:
    explicit PlugInExceptionReporter(PIM& pim);
    ~PlugInExceptionReporter();
    PlugInExceptionReporter(const PlugInExceptionReporter&) = delete;
    PlugInExceptionReporter& operator=(const PlugInExceptionReporter&) = delete;

    // Runs after each dialog with the plug-in and the dialog's result (the program's tests).
    std::function<void(PlugIn& plugIn, int result)> onReported;

private:
    void OnReport(PlugIn* plugIn);

    PIM& m_pim;
    platform::ui::MessageReceiver m_receiver;
};

} // namespace pixhaul
