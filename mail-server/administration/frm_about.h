#pragma once
// The about box: the program's name, version and description, a legal notice, and a button that
// starts the system information program the registry names.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <cstdint>
#include <string>

namespace mail {

struct MailForms;

inline constexpr const char* PROGRAM_VERSION_TEXT = "Version 1.0";
inline constexpr const char* SYSINFO_UNAVAILABLE_TEXT = "System Information Is Unavailable At This Time";
inline constexpr const char* SYSINFO_KEY = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
inline constexpr const char* SYSINFO_LOCATION_KEY = "SOFTWARE\\Microsoft\\Shared Tools Location";

class frmAbout final : public platform::ui::Form {
public:
    explicit frmAbout(MailForms& forms);

    platform::ui::PictureBox picIcon{*this};
    platform::ui::Label lblTitle{*this};
    platform::ui::Label lblVersion{*this};
    platform::ui::Label lblDescription{*this};
    platform::ui::Line lineGrey{*this};
    platform::ui::Line lineWhite{*this};
    platform::ui::Label lblDisclaimer{*this};
    platform::ui::CommandButton cmdOK{*this};
    platform::ui::CommandButton cmdSysInfo{*this};

    void StartSysInfo();
    // Reads one text (or DWORD) value under a predefined key; true when it was read.
    static bool GetKeyValue(std::uintptr_t KeyRoot, const std::string& KeyName, const std::string& SubKeyRef,
                            std::string& KeyVal);
    // The path StartSysInfo would start, or "" when the registry names none that exists.
    static std::string sysInfoPath();

private:
    MailForms& m_forms;
};

} // namespace mail
