/*
 * Shows the about box and starts the system information program on request. The constructor lays
 * out the controls and ties one button to unloading the form and the other to StartSysInfo. That
 * call asks sysInfoPath for a path, which reads up to two registry values through GetKeyValue and
 * accepts a result only if it is an executable file. An empty path and a failed start end in the
 * same message.
 */
#include "mail-server/administration/frm_about.h"

#include "mail-server/administration/settings_window.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/mail_main.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window_icon.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace mail {

namespace reg = platform::registry;
namespace ui = platform::ui;

namespace {

// In bytes. A value with longer data makes the query fail, so GetKeyValue reports it as not read
// instead of returning a shortened text.
constexpr reg::DWORD VALUE_BUFFER = 1024;

// Uses the error_code overloads, so a missing or unreadable path gives false instead of an
// exception. The test looks at the owner's execute bit, not at the rights of the current user.
bool isProgram(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec) &&
           (std::filesystem::status(path, ec).permissions() & std::filesystem::perms::owner_exec) !=
               std::filesystem::perms::none;
}

} // namespace

frmAbout::frmAbout(MailForms& forms) : m_forms(forms) {
    setCaption(std::string("About ") + PROGRAM_TITLE);
    setBorderStyle(ui::BorderStyle::FixedDialog);
    setShowInTaskbar(false);
    (void)ui::setWindowIcon(*this, WINDOW_PICTURE);
    setSize(5730, 3600);
    (void)picIcon.setPicture(WINDOW_PICTURE);
    picIcon.Move(240, 240, 960, 960);
    lblTitle.Move(1515, 180, 2055, 240);
    lblTitle.setCaption("Tarvex Mail Server");
    lblTitle.setFontBold(true);
    lblTitle.setFontSize(9.75);
    lblVersion.Move(1515, 420, 1500, 195);
    lblVersion.setCaption(PROGRAM_VERSION_TEXT);
    lblVersion.setFontBold(true);
    lblVersion.setFontSize(8.25);
    lblDescription.Move(1515, 630, 4005, 195);
    lblDescription.setCaption("The Complete Messaging Solution");
    lineGrey.setEnds(75, 2055, 5639, 2055);
    lineWhite.setEnds(90, 2130, 5639, 2130);
    lblDisclaimer.Move(255, 2205, 3870, 1305);
    lblDisclaimer.setWordWrap(true);
    lblDisclaimer.setCaption("Warning: this program is protected by copyright law. Unauthorised reproduction or "
                             "distribution of this program, or any portion of it, may result in severe civil and "
                             "criminal penalties, and will be prosecuted.");
    cmdOK.Move(4245, 2250, 1260, 345);
    cmdOK.setCaption("OK");
    cmdOK.setDefault(true);
    cmdOK.setCancel(true);
    cmdSysInfo.Move(4290, 2865, 1245, 345);
    cmdSysInfo.setCaption("&System Info...");
    cmdOK.onClick = [this] { Unload(); };
    cmdSysInfo.onClick = [this] { StartSysInfo(); };
    centerOnScreen();
}

// KeyVal is emptied first, so a failed read never leaves the caller's old text in it. A value of a
// type other than text or DWORD still returns true, with KeyVal empty.
bool frmAbout::GetKeyValue(std::uintptr_t KeyRoot, const std::string& KeyName, const std::string& SubKeyRef,
                           std::string& KeyVal) {
    KeyVal.clear();
    reg::HKEY key = nullptr;
    // Reading needs no more than read rights.
    if (reg::RegOpenKeyEx(reinterpret_cast<reg::HKEY>(KeyRoot), KeyName.c_str(), 0, reg::KEY_READ, &key) !=
        reg::ERROR_SUCCESS) {
        return false;
    }
    std::vector<reg::BYTE> buffer(VALUE_BUFFER, 0);
    // Goes in as the buffer's capacity and comes back as the number of bytes stored, which the
    // conversion below relies on.
    reg::DWORD size = VALUE_BUFFER;
    reg::DWORD type = 0;
    // The outcome is kept in a variable so that the key is closed on both paths before returning.
    const bool read =
        reg::RegQueryValueEx(key, SubKeyRef.c_str(), nullptr, &type, buffer.data(), &size) == reg::ERROR_SUCCESS;
    reg::RegCloseKey(key);
    if (!read) {
        return false;
    }
    // Built from the stored size, because registry text need not end in a zero. When one is there,
    // it is dropped: seven bytes "tarvex\0" give six characters.
    std::string text(reinterpret_cast<const char*>(buffer.data()), size);
    if (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    if (type == reg::REG_SZ || type == reg::REG_EXPAND_SZ) {
        KeyVal = text;
    } else if (type == reg::REG_DWORD && size == 4) {
        // The DWORD lies in memory with its lowest byte first, so the bytes are printed from last
        // to first: 10, stored as 0A 00 00 00, becomes "&h0000000A". That is ten characters and a
        // zero, within the 16 available.
        char hex[16];
        std::snprintf(hex, sizeof hex, "&h%02X%02X%02X%02X", buffer[3], buffer[2], buffer[1], buffer[0]);
        KeyVal = hex;
    }
    return true;
}

// The PATH value decides alone once it can be read: if it names no program, the result is "" and
// the second key is not tried. Only when PATH cannot be read is the folder in MSINFO used, with
// the program's file name added.
std::string frmAbout::sysInfoPath() {
    const auto root = reinterpret_cast<std::uintptr_t>(reg::HKEY_LOCAL_MACHINE);
    std::string value;
    if (GetKeyValue(root, SYSINFO_KEY, "PATH", value)) {
        return isProgram(value) ? value : std::string();
    }
    if (!GetKeyValue(root, SYSINFO_LOCATION_KEY, "MSINFO", value)) {
        return {};
    }
    const std::string path = value + "/MSINFO32.EXE";
    return isProgram(path) ? path : std::string();
}

void frmAbout::StartSysInfo() {
    const std::string path = sysInfoPath();
    // The empty path is tested first, so startProgram is never called without one.
    if (path.empty() || !platform::shell::startProgram(path)) {
        ui::MsgBox(SYSINFO_UNAVAILABLE_TEXT, ui::vbOKOnly);
    }
}

} // namespace mail
