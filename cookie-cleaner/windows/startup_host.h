#pragma once
// The program's CleanerHost: the real progress windows, the Shift key and the calendar clock.

#include "cookie-cleaner/core/cookie_cleaner.h"
#include "cookie-cleaner/windows/small_dialogs.h"

#include <memory>

namespace biscotel {

class StartupHost final : public CleanerHost {
public:
    void showProgress(ProgressKind kind) override;
    void closeProgress(ProgressKind kind) override;
    bool shiftPressedSinceLastQuery() override;
    long long nowSeconds() override;
    void pause() override;
    // A message box; without a display the box goes to standard error.
    void tell(const std::string& text) override;
    // The progress window standing now, or nullptr.
    const ProgressDlg* progressWindow(ProgressKind kind) const { return m_window[static_cast<int>(kind)].get(); }

private:
    std::unique_ptr<ProgressDlg> m_window[2];
};

} // namespace biscotel
