#pragma once
// The stored text of one InMail row (InMailID), as plain text, read-only.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

namespace mail {

class AdminWindows;

class frmViewer final : public platform::ui::Form {
public:
    explicit frmViewer(AdminWindows& windows);

    long InMailID = 0;

    platform::ui::TextBox txtInMail;

protected:
    void Form_Load() override;

private:
    AdminWindows& m_windows;
};

} // namespace mail
