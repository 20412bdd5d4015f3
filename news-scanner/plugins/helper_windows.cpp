#include "news-scanner/plugins/helper_windows.h"

#include "news-scanner/plugins/registry_key.h"
#include "platform/ini/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/resources/resources.h"
#include "platform/shell/shell.h"
#include "platform/ui/application.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/list_view.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window_placement.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <system_error>
#include <vector>

namespace pixhaul {

namespace reg = platform::registry;
namespace ui = platform::ui;

namespace {

constexpr int PX = ui::TWIPS_PER_PIXEL;
constexpr const char* COLUMN_KEY = "Software\\Orvik Systems\\";

// What the layer's combo box shows, in the shape the history rules work on.
ComboHistory ReadCombo(const ui::ComboBox& combo) {
    ComboHistory history;
    for (int i = 0; i < combo.ListCount(); ++i) {
        history.items.push_back(combo.List(i));
    }
    history.editText = combo.Text();
    history.selected = combo.ListIndex();
    return history;
}

// Puts a reordered history back: the items in their new order, the first selected.
void WriteCombo(ui::ComboBox& combo, const ComboHistory& history) {
    combo.Clear();
    for (const std::string& item : history.items) {
        combo.AddItem(item);
    }
    combo.setListIndex(history.selected);
}

std::string SystemErrorText(int error) {
    if (error == 0) {
        return {};
    }
    const std::string text = std::system_category().message(error);
    return text.rfind("Unknown error", 0) == 0 ? std::string() : text;
}

} // namespace

// ---- Documents and the clipboard

bool OpenWithShell(ui::Form* window, const std::string& file) {
    (void)window; // the opened program is a window of its own
    ui::BusyCursor busy;
    return platform::shell::openDocument(file).ok();
}

bool OpenResStringWithShell(ui::Form* window, int id) {
    const std::string target = platform::resources::ResString(id);
    return !target.empty() && OpenWithShell(window, target);
}

bool CopyTextToClipboard(const std::string& text) {
    if (!ui::OpenClipboard(nullptr)) {
        return false;
    }
    const bool set = ui::EmptyClipboard() &&
                     ui::SetClipboardData(ui::CF_TEXT, std::vector<std::uint8_t>(text.begin(), text.end()));
    const bool closed = ui::CloseClipboard();
    return set && closed;
}

// ---- Window places

WINDOWPLACEMENT GetWindowPlacement(ui::Form& window) {
    WINDOWPLACEMENT placement;
    placement.showCmd = ui::isMinimized(window)   ? SW_SHOWMINIMIZED
                        : ui::isMaximized(window) ? SW_SHOWMAXIMIZED
                                                  : SW_SHOWNORMAL;
    placement.left = window.Left() / PX;
    placement.top = window.Top() / PX;
    placement.right = placement.left + window.Width() / PX;
    placement.bottom = placement.top + window.Height() / PX;
    return placement;
}

void SetWindowPlacement(ui::Form& window, const WINDOWPLACEMENT& placement) {
    if (placement.right > placement.left && placement.bottom > placement.top) {
        window.Move(placement.left * PX, placement.top * PX, (placement.right - placement.left) * PX,
                    (placement.bottom - placement.top) * PX);
    }
    window.Show();
}

bool SaveWindowPlacement(const std::string& iniFile, const char* key, ui::Form& window) {
    const WINDOWPLACEMENT p = GetWindowPlacement(window);
    char text[160];
    std::snprintf(text, sizeof text, "%d %d %d %d %d %d %d %d %d %d", static_cast<int>(p.flags),
                  static_cast<int>(p.showCmd), p.minX, p.minY, p.maxX, p.maxY, p.left, p.top, p.right, p.bottom);
    return platform::ini::IniFile(iniFile).writeString("Window", key, text).ok();
}

int LoadWindowPlacement(const std::string& iniFile, const char* key, ui::Form& window, int showCommand) {
    std::string text = platform::ini::IniFile(iniFile).readString("Window", key, "");
    if (text.size() > 79) {
        text.resize(79);
    }
    if (text.empty()) {
        window.Show();
        return showCommand;
    }
    int fields[10] = {};
    std::istringstream in(text);
    for (int& field : fields) {
        if (!(in >> field)) {
            break;
        }
    }
    WINDOWPLACEMENT p;
    p.flags = static_cast<std::uint32_t>(fields[0]);
    p.showCmd = static_cast<std::uint32_t>(fields[1]);
    p.left = fields[6];
    p.top = fields[7];
    p.right = fields[8];
    p.bottom = fields[9];
    if (showCommand != SW_SHOWDEFAULT) {
        p.showCmd = static_cast<std::uint32_t>(showCommand);
    }
    SetWindowPlacement(window, p);
    return static_cast<int>(p.showCmd);
}

bool SaveWindowPlacementReg(const char* subKey, const char* name, ui::Form& window) {
    const WINDOWPLACEMENT p = GetWindowPlacement(window);
    RegistryKey key(reg::HKEY_CURRENT_USER, subKey);
    return key.SetBinary(name, &p, sizeof p) == reg::ERROR_SUCCESS;
}

int LoadWindowPlacementReg(const char* subKey, const char* name, ui::Form& window, int showCommand) {
    RegistryKey key(reg::HKEY_CURRENT_USER, subKey);
    WINDOWPLACEMENT p;
    DWORD size = sizeof p;
    DWORD type = 0;
    if (key.QueryValue(name, reinterpret_cast<BYTE*>(&p), &size, &type) != reg::ERROR_SUCCESS ||
        size != sizeof p || p.length != sizeof p) {
        window.Show();
        return showCommand;
    }
    const int stored = static_cast<int>(p.showCmd);
    if (p.showCmd == SW_SHOWMINIMIZED || p.showCmd == SW_MINIMIZE) {
        p.showCmd = SW_SHOWNORMAL;
    }
    if (showCommand != SW_SHOWDEFAULT) {
        p.showCmd = static_cast<std::uint32_t>(showCommand);
    }
    SetWindowPlacement(window, p);
    return stored;
}

// ---- List columns

bool SaveColumnWidths(const char* name, const char* valueName, ui::ListView& list, int columns) {
    if (columns <= 0) {
        return false;
    }
    std::vector<std::uint16_t> widths;
    for (int i = 0; i < columns; ++i) {
        widths.push_back(static_cast<std::uint16_t>(std::clamp(list.columnWidth(i), 0, 0xFFFF)));
    }
    RegistryKey key(reg::HKEY_CURRENT_USER, (std::string(COLUMN_KEY) + name).c_str());
    return key.SetBinary(valueName, widths.data(), static_cast<DWORD>(widths.size() * sizeof widths[0])) ==
           reg::ERROR_SUCCESS;
}

bool LoadColumnWidths(const char* name, const char* valueName, ui::ListView& list, int columns) {
    RegistryKey key(reg::HKEY_CURRENT_USER, (std::string(COLUMN_KEY) + name).c_str());
    std::vector<BYTE> data;
    if (!key.QueryValueAlloc(valueName, data)) {
        return false;
    }
    const int stored = static_cast<int>(data.size() / 2);
    for (int i = 0; i < columns && i < stored && i < list.columnCount(); ++i) {
        list.setColumnWidth(i, data[2 * static_cast<std::size_t>(i)] | data[2 * static_cast<std::size_t>(i) + 1] << 8,
                            ui::ColumnWidthSource::User);
    }
    return true;
}

// ---- Combo-box histories

LONG RegistryKey::SaveComboHistory(ui::ComboBox& combo, bool addCurrent, int itemLimit, int byteLimit,
                                   const char* name) {
    ComboHistory history = ReadCombo(combo);
    const LONG rc = SaveComboHistory(history, addCurrent, itemLimit, byteLimit, name);
    if (addCurrent) {
        WriteCombo(combo, history);
    }
    return rc;
}

LONG RegistryKey::LoadComboHistory(ui::ComboBox& combo, const char* name) const {
    ComboHistory history;
    const LONG rc = LoadComboHistory(history, name);
    for (const std::string& item : history.items) {
        combo.AddItem(item);
    }
    return rc;
}

bool SaveComboHistory(ui::ComboBox& combo, bool addCurrent, int itemLimit, int byteLimit, const char* subKey,
                      const char* name) {
    RegistryKey key(reg::HKEY_CURRENT_USER, subKey);
    return key.SaveComboHistory(combo, addCurrent, itemLimit, byteLimit, name) == reg::ERROR_SUCCESS;
}

bool LoadComboHistory(ui::ComboBox& combo, const char* subKey, const char* name) {
    RegistryKey key(reg::HKEY_CURRENT_USER, subKey);
    return key.LoadComboHistory(combo, name) == reg::ERROR_SUCCESS;
}

// ---- Message boxes

int MessageBoxResText(int textId, std::string_view caption, int style) {
    return ui::MsgBox(platform::resources::ResString(textId), style, caption);
}

int MessageBoxResCaption(std::string_view text, int captionId, int style) {
    return ui::MsgBox(text, style, platform::resources::ResString(captionId));
}

int MessageBoxRes(int textId, int captionId, int style) {
    return ui::MsgBox(platform::resources::ResString(textId), style, platform::resources::ResString(captionId));
}

int GetLastErrorText(std::string& text) {
    const int error = errno;
    text = SystemErrorText(error);
    return error;
}

bool ShowLastError(std::string_view caption) {
    std::string text;
    GetLastErrorText(text);
    if (text.empty()) {
        return false;
    }
    ui::MsgBox(text, ui::vbInformation, caption);
    return true;
}

bool ShowLastErrorRes(int captionId) { return ShowLastError(platform::resources::ResString(captionId)); }

int ShowErrorCode(int error, std::string_view caption, int style) {
    std::string text = SystemErrorText(error & 0xFFFF);
    if (text.empty()) {
        text = "An unknown error occurred";
    }
    return ui::MsgBox(text, style, caption);
}

int ShowErrorCodeRes(int error, int captionId, int style) {
    return ShowErrorCode(error, platform::resources::ResString(captionId), style);
}

} // namespace pixhaul
