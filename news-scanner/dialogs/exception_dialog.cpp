/*
 * Carries a plug-in failure from the thread that caught it to a modal dialog, and acts on the
 * answer. The reporter's handler posts the plug-in's address through a message port; the receiver
 * passes it to OnReport, which looks it up among the manager's plug-ins before opening the dialog.
 * ShowRefusedModules opens the same dialog directly with a path and a reason. A null m_plugIn
 * tells the two uses apart in both OnInitDialog and OnOK.
 */
#include "news-scanner/dialogs/exception_dialog.h"

#include "news-scanner/plugins/helpers.h"
#include "platform/core/text.h"
#include "platform/ui/message_box.h"

#include <cstring>

namespace pixhaul {

namespace ui = platform::ui;

namespace {

constexpr int PX = ui::TWIPS_PER_PIXEL;
constexpr unsigned MSG_PLUGIN_FAILED = ui::WM_USER + 1;

struct FailureReport {
    PlugIn* plugIn;
};

// strnlen bounds the read to the array, so a name that fills it without a terminating zero is
// still copied correctly.
std::string productName(const PIM& pim) {
    const QvxHostBlock& host = pim.HostBlock();
    return std::string(host.productName, strnlen(host.productName, sizeof host.productName));
}

} // namespace

// Delegates with a null plug-in, which selects the refused-module behaviour. The box starts
// ticked, so pressing OK straight away keeps the refusal.
CPlugInExceptionDialog::CPlugInExceptionDialog(PIM& pim, std::string modulePath, std::string reason)
    : CPlugInExceptionDialog(pim, nullptr) {
    m_modulePath = std::move(modulePath);
    m_reason = std::move(reason);
    keepOff.setValue(ui::vbChecked);
}

CPlugInExceptionDialog::CPlugInExceptionDialog(PIM& pim, std::shared_ptr<PlugIn> plugIn)
    : icon(*this), message(*this), path(*this), keepOff(*this), ok(*this), cancel(*this), m_pim(pim), m_plugIn(std::move(plugIn)) {
    setCaption("Plug-in Error");
    setBorderStyle(ui::BorderStyle::FixedDialog);
    setSize(440 * PX, 190 * PX);
    // The modules carry no icons of their own: the warning a message box shows stands for the plug-in.
    icon.setMessageIcon(ui::MsgIcon::Exclamation);
    icon.Move(12 * PX, 12 * PX, 32 * PX, 32 * PX);
    message.setWordWrap(true);
    message.Move(56 * PX, 12 * PX, 372 * PX, 52 * PX);
    path.Move(12 * PX, 70 * PX, 416 * PX, 24 * PX);
    path.setLocked(true);
    keepOff.setCaption("Keep the plug-in switched off at the next start");
    keepOff.Move(12 * PX, 104 * PX, 416 * PX, 22 * PX);
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.Move(254 * PX, 148 * PX, 82 * PX, 26 * PX);
    ok.onClick = [this] { pressOK(); };
    cancel.setCaption("Cancel");
    cancel.setCancel(true);
    cancel.Move(346 * PX, 148 * PX, 82 * PX, 26 * PX);
    cancel.onClick = [this] { pressCancel(); };
}

void CPlugInExceptionDialog::OnInitDialog() {
    centerOnScreen();
    const std::string product = productName(m_pim);
    if (!m_plugIn) {
        path.setText(m_modulePath);
        message.setCaption(product + " could not start the picture plug-in below (" + platform::cleanLine(m_reason) +
                           ") and has not loaded it. To try it again at the next start, clear the box and press OK.");
        return;
    }
    path.setText(m_plugIn->Path());
    message.setCaption(product + " caught a failure inside the picture plug-in below. OK switches the plug-in off "
                                 "until the program ends; Cancel goes on using it.");
}

void CPlugInExceptionDialog::OnOK() {
    if (!m_plugIn) {
        if (keepOff.Value() != ui::vbChecked) {
            m_pim.ForgetRefusal(m_modulePath);
        }
        EndDialog(1);
        return;
    }
    // The flag must change before the caches are written, as they record the current state of the
    // plug-ins. With the box clear nothing is written here.
    m_plugIn->SetEnabled(false);
    m_plugIn->Unload();
    if (keepOff.Value() == ui::vbChecked) {
        m_pim.WriteInfoCaches(QVX_KIND_ALL);
    }
    EndDialog(1);
}

void CPlugInExceptionDialog::OnCancel() { EndDialog(0); }

int ShowPlugInException(PIM& pim, const std::shared_ptr<PlugIn>& plugIn) {
    CPlugInExceptionDialog dialog(pim, plugIn);
    return dialog.DoModal();
}

void ShowRefusedModules(PIM& pim) {
    for (const auto& [module, reason] : pim.RefusedModules()) {
        CPlugInExceptionDialog dialog(pim, module, reason);
        dialog.DoModal();
    }
}

PlugInExceptionReporter::PlugInExceptionReporter(PIM& pim)
    : m_pim(pim), m_receiver([this](unsigned message, std::uintptr_t, std::intptr_t lParam) {
          // The message carries a FailureReport, from which only the plug-in's address is taken.
          if (message == MSG_PLUGIN_FAILED) {
              OnReport(reinterpret_cast<FailureReport*>(lParam)->plugIn);
          }
      }) {
    ui::MessagePort port = m_receiver.port();
    // The port is captured by value, so a call on another thread uses its own copy and does not
    // reach into this object.
    m_pim.SetExceptionReporter([port](PlugIn& plugIn, const std::string& what) {
        DebugPrintf("PIM: %s failed: %s\n", plugIn.FileName().c_str(), platform::cleanLine(what).c_str());
        port.PostMessage(MSG_PLUGIN_FAILED, 0, std::make_unique<FailureReport>(FailureReport{&plugIn}));
    });
}

PlugInExceptionReporter::~PlugInExceptionReporter() { m_pim.SetExceptionReporter({}); }

void PlugInExceptionReporter::OnReport(PlugIn* plugIn) {
    // The manager keeps every plug-in it made; one it no longer knows has nothing left to switch off.
    for (const std::shared_ptr<PlugIn>& known : m_pim.All()) {
        // Only addresses are compared, so the posted pointer is not dereferenced before a match.
        // The dialog then takes its own shared_ptr, which keeps the plug-in alive while the modal
        // loop runs.
        if (known.get() == plugIn) {
            const int result = ShowPlugInException(m_pim, known);
            if (onReported) {
                onReported(*known, result);
            }
            return;
        }
    }
}

} // namespace pixhaul
