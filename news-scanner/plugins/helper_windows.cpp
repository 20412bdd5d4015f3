/*
 * Connects the platform layer's windows, lists and combo boxes with the stores that outlive them,
 * and wraps the shell, clipboard, folder dialog and message boxes in single calls. Window places
 * travel as a WINDOWPLACEMENT: read from the form, written as ini text or as a raw registry
 * record, and on loading checked and handed to SetWindowPlacement. Combo contents pass through a
 * ComboHistory, so the RegistryKey overloads working on that type apply the limits without
 * touching a control. The message helpers fetch string-table texts by id, and the error helpers
 * turn errno or a given code into text first.
 */
#include "news-scanner/plugins/helper_windows.h"

#include "news-scanner/plugins/helper_texts.h"
#include "news-scanner/plugins/registry_key.h"
#include "platform/gfx/screen.h"
#include "platform/ini/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/resources/resources.h"
#include "platform/shell/shell.h"
#include "platform/ui/application.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/ext_list_box.h"
#include "platform/ui/form.h"
#include "platform/ui/list_view.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "platform/ui/window_placement.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

namespace pixhaul {

namespace reg = platform::registry;
namespace ui = platform::ui;

namespace {

// Form::Move and ListView::Height work in twips, whereas placements, screen metrics and row
// heights are in pixels; this factor converts between the two.
constexpr int PX = ui::TWIPS_PER_PIXEL;
// Ends in a backslash because the caller's name is appended directly to form the subkey.
constexpr const char* COLUMN_KEY = "Software\\Orvik Systems\\";

// What the layer's combo box shows, in the shape the history rules work on.
ComboHistory ReadCombo(const ui::ComboBox& combo) {
    // The result is a copy, so rules applied to it leave the control alone until WriteCombo puts
    // it back.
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
    // Clearing comes first because AddItem appends, and the selection comes last because its index
    // refers to the refilled list.
    combo.Clear();
    for (const std::string& item : history.items) {
        combo.AddItem(item);
    }
    combo.setListIndex(history.selected);
}

// An empty result means "nothing to report": it is returned for 0, which would otherwise give a
// success message, and for numbers the C library only answers with "Unknown error N".
// ShowLastError then shows no box, while ShowErrorCode puts its own wording in.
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
    // Lives until the function returns, so the busy cursor covers the whole shell call.
    ui::BusyCursor busy;
    return platform::shell::openDocument(file).ok();
}

// An empty string-table text counts as a missing id and never reaches the shell.
bool OpenResStringWithShell(ui::Form* window, int id) {
    const std::string target = platform::resources::ResString(id);
    return !target.empty() && OpenWithShell(window, target);
}

// The clipboard has to be open before it can be emptied and filled. The text goes in as CF_TEXT
// bytes.
bool CopyTextToClipboard(const std::string& text) {
    if (!ui::OpenClipboard(nullptr)) {
        return false;
    }
    // The && skips setting the data when emptying failed, but the close below runs in either case,
    // so the clipboard doesn't stay open for other programs.
    const bool set = ui::EmptyClipboard() &&
                     ui::SetClipboardData(ui::CF_TEXT, std::vector<std::uint8_t>(text.begin(), text.end()));
    const bool closed = ui::CloseClipboard();
    return set && closed;
}

// ---- Window places

WINDOWPLACEMENT GetWindowPlacement(ui::Form& window) {
    // Flags and the minimised and maximised positions keep the struct's defaults (0 and -1); just
    // the show command and the normal rectangle come from the window.
    WINDOWPLACEMENT placement;
    const ui::WindowState state = ui::windowState(window);
    placement.showCmd = state == ui::WindowState::Minimized   ? SW_SHOWMINIMIZED
                        : state == ui::WindowState::Maximized ? SW_SHOWMAXIMIZED
                                                              : SW_SHOWNORMAL;
    // A minimised or maximised window keeps the place it comes back to.
    const platform::gfx::Rect normal = ui::normalRect(window);
    placement.left = normal.left;
    placement.top = normal.top;
    placement.right = normal.right;
    placement.bottom = normal.bottom;
    return placement;
}

// The order matters: back to the normal state, move, show, and only then minimise or maximise, so
// that the rectangle becomes the place the window later returns to.
void SetWindowPlacement(ui::Form& window, const WINDOWPLACEMENT& placement) {
    if (ui::windowState(window) != ui::WindowState::Normal) {
        ui::setWindowState(window, ui::WindowState::Normal); // the rectangle is the normal one
    }
    // An empty or inverted rectangle, such as the all-zero default or one from a text with missing
    // fields, leaves the window where it is; only the show command then takes effect.
    if (placement.right > placement.left && placement.bottom > placement.top) {
        window.Move(placement.left * PX, placement.top * PX, (placement.right - placement.left) * PX,
                    (placement.bottom - placement.top) * PX);
    }
    window.Show();
    switch (placement.showCmd) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        ui::setWindowState(window, ui::WindowState::Minimized);
        break;
    case SW_SHOWMAXIMIZED:
        ui::setWindowState(window, ui::WindowState::Maximized);
        break;
    default:
        break; // shown normally (also a command that would hide it: the window is never lost)
    }
}

bool SaveWindowPlacement(const std::string& iniFile, const char* key, ui::Form& window) {
    const WINDOWPLACEMENT p = GetWindowPlacement(window);
    char text[160];
    // Ten 32-bit numbers take at most 11 characters each, plus nine blanks, which makes 119 and
    // fits the buffer. The field order must match the indexes used in LoadWindowPlacement.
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
    // Starts at zero, so fields after the first unreadable one stay 0; a show command of 0 ends up
    // in SetWindowPlacement's default case and shows the window normally.
    int fields[10] = {};
    std::istringstream in(text);
    for (int& field : fields) {
        if (!(in >> field)) {
            break;
        }
    }
    // Fields 2 to 5, the minimised and maximised positions, are read but not taken over. For
    // example "0 3 -1 -1 -1 -1 100 80 900 680" with SW_SHOWDEFAULT gives an 800 by 600 normal
    // rectangle at 100, 80, then maximises the window and returns 3.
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
    // The struct is stored byte for byte, so changing its layout makes records already saved
    // unreadable; the 44-byte assertion in the header guards the size.
    return key.SetBinary(name, &p, sizeof p) == reg::ERROR_SUCCESS;
}

int LoadWindowPlacementReg(const char* subKey, const char* name, ui::Form& window, int showCommand) {
    RegistryKey key(reg::HKEY_CURRENT_USER, subKey);
    WINDOWPLACEMENT p;
    // Goes in as the room available and is compared afterwards as the number of bytes delivered.
    DWORD size = sizeof p;
    DWORD type = 0;
    // The record counts only if the read succeeds, exactly 44 bytes came back and its own length
    // field says 44 too; otherwise the window is merely shown where it is.
    if (key.QueryValue(name, reinterpret_cast<BYTE*>(&p), &size, &type) != reg::ERROR_SUCCESS ||
        size != sizeof p || p.length != sizeof p) {
        window.Show();
        return showCommand;
    }
    // Remembered before the changes below, because the caller gets the stored command and not the
    // one applied. With 2 stored and SW_SHOWDEFAULT given, the window opens normally but 2 is
    // returned, so the caller can still tell that it was minimised.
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
        // Clamped before the cast, since a wider value would wrap around in 16 bits: 65546 would
        // turn into 10.
        widths.push_back(static_cast<std::uint16_t>(std::clamp(list.columnWidth(i), 0, 0xFFFF)));
    }
    RegistryKey key(reg::HKEY_CURRENT_USER, (std::string(COLUMN_KEY) + name).c_str());
    // The value has no header or count; its byte size alone tells the loader how many columns it
    // holds.
    return key.SetBinary(valueName, widths.data(), static_cast<DWORD>(widths.size() * sizeof widths[0])) ==
           reg::ERROR_SUCCESS;
}

bool LoadColumnWidths(const char* name, const char* valueName, ui::ListView& list, int columns) {
    RegistryKey key(reg::HKEY_CURRENT_USER, (std::string(COLUMN_KEY) + name).c_str());
    std::vector<BYTE> data;
    if (!key.QueryValueAlloc(valueName, data)) {
        return false;
    }
    // Two bytes per column; an odd byte at the end is ignored.
    const int stored = static_cast<int>(data.size() / 2);
    // Bounded by the caller's count, the stored data and the columns the list really has, so a
    // value saved with another number of columns can be loaded. Columns beyond these bounds keep
    // their widths.
    for (int i = 0; i < columns && i < stored && i < list.columnCount(); ++i) {
        // Low byte first, and << binds tighter than |: the bytes 0x2C, 0x01 give 44 + 256 = 300
        // pixels.
        list.setColumnWidth(i, data[2 * static_cast<std::size_t>(i)] | data[2 * static_cast<std::size_t>(i) + 1] << 8,
                            ui::ColumnWidthSource::User);
    }
    return true;
}

// ---- Combo-box histories

LONG RegistryKey::SaveComboHistory(ui::ComboBox& combo, bool addCurrent, int itemLimit, int byteLimit,
                                   const char* name) {
    // The overload called next takes the history by reference and may change it, so the same
    // object serves for saving and for refilling the box.
    ComboHistory history = ReadCombo(combo);
    const LONG rc = SaveComboHistory(history, addCurrent, itemLimit, byteLimit, name);
    // Without addCurrent the control stays untouched. With it the box is refilled whatever the
    // registry write returned; the result code only goes to the caller.
    if (addCurrent) {
        WriteCombo(combo, history);
    }
    return rc;
}

LONG RegistryKey::LoadComboHistory(ui::ComboBox& combo, const char* name) const {
    ComboHistory history;
    const LONG rc = LoadComboHistory(history, name);
    // Items are appended to what the combo box already holds, and neither the edit text nor the
    // selection is set, so a caller wanting only the stored history must start with an empty box.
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

// ---- Windows and controls

namespace {

// Centres the window's outer rectangle over `over`, then moves it back onto the primary screen.
void CenterOver(ui::Form& window, const platform::gfx::Rect& over) {
    const platform::gfx::Rect own = ui::windowRect(window);
    const int screenWidth = ui::GetSystemMetrics(ui::SM_CXSCREEN);
    const int screenHeight = ui::GetSystemMetrics(ui::SM_CYSCREEN);
    // The right and bottom limits are applied first and 0 last, so a window larger than the screen
    // still shows its top left corner. On a 1920-pixel screen, a 400-pixel window over a 200-pixel
    // one at 1800 would start at 1700 and is pulled back to 1520.
    const int left = std::max(0, std::min(over.left + (over.width() - own.width()) / 2, screenWidth - own.width()));
    const int top = std::max(0, std::min(over.top + (over.height() - own.height()) / 2, screenHeight - own.height()));
    ui::setWindowRect(window, {left, top, left + own.width(), top + own.height()});
}

} // namespace

void CenterWindowOnScreen(ui::Form& window) {
    CenterOver(window, {0, 0, ui::GetSystemMetrics(ui::SM_CXSCREEN), ui::GetSystemMetrics(ui::SM_CYSCREEN)});
}

void CenterWindowOnParent(ui::Form& window, ui::Form& parent) { CenterOver(window, ui::windowRect(parent)); }

void InvalidateChildren(ui::Form& window) { ui::invalidateWindow(window); }

int GetScreenDepth() { return platform::gfx::ScreenBitsPerPixel(); }

int ListBoxItemFromCursor(ui::ExtListBox& list) { return list.ItemFromPoint(ui::cursorPosition()); }

void ListBoxSelectCaret(ui::ExtListBox& list) {
    // A negative index means that no entry has the caret.
    if (const int caret = list.GetCaretIndex(); caret >= 0) {
        list.SetSel(caret, true);
    }
}

void ListBoxInvalidateItem(ui::ExtListBox& list, int index) { list.InvalidateItem(index); }

void MakeFullScreenWindow(ui::Form& window) {
    window.Show();
    ui::setFullScreen(window, true);
}

// Works by two scrolls: the first brings the focused row into view, the second a row half a page
// further down, which pushes the focused row up towards the middle.
void ListViewEnsureFocusCentered(ui::ListView& list) {
    const int focused = list.focusedRow();
    if (focused < 0) {
        return;
    }
    list.EnsureVisible(focused);
    // Measured after the first scroll; a height of 0 has to be ruled out because it is the divisor
    // below.
    const int rowHeight = list.GetItemRect(focused).height();
    if (list.viewMode() != ui::ListViewMode::Report || rowHeight <= 0) {
        return;
    }
    // Height is in twips, hence the division by PX. A 300-pixel list with 20-pixel rows has a page
    // of 15, so with row 40 focused row 47 is made visible too. The max keeps the page at 1 when
    // the list is lower than one row.
    const int page = std::max(1, list.Height() / PX / rowHeight);
    list.EnsureVisible(std::min(focused + page / 2, list.GetItemCount() - 1));
}

void AddResStringToCombo(ui::ComboBox& combo, int id) {
    const std::string text = platform::resources::ResString(id);
    if (!text.empty()) {
        combo.AddItem(text);
    }
}

bool BrowseForFolder(ui::Form* owner, std::string& path, std::string_view title) {
    (void)owner; // the layer's dialog belongs to the active window
    std::error_code ec;
    // An empty path stands for the current directory. The error_code forms here and in the loop
    // report failure without throwing.
    std::filesystem::path start = std::filesystem::absolute(path.empty() ? "." : path, ec).lexically_normal();
    // Cut back to the nearest folder that exists.
    while (!start.empty() && !std::filesystem::is_directory(start, ec) && start != start.parent_path()) {
        start = start.parent_path();
    }
    std::string folder = start.string();
    // Normalising keeps a trailing slash; it is dropped here, except for "/" itself, which would
    // become empty.
    if (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    const std::optional<std::string> chosen = ui::BrowseForFolder(title, folder);
    if (!chosen) {
        return false;
    }
    // Assigned only after a choice, so a cancelled dialog leaves the caller's path as it was.
    path = *chosen;
    return true;
}

void ShowStopwatch() { ui::MsgBox(StopwatchText(), ui::vbOKOnly, "Elapsed Time"); }

platform::gfx::Rect NormalizeRect(platform::gfx::Point a, platform::gfx::Point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// The corners are put in order first, since the max and min below need left <= right and top <=
// bottom. Corners (50, 40) and (10, 10) with bounds 0, 0, 30, 100 give 10, 10, 30, 40.
platform::gfx::Rect ClipRect(platform::gfx::Point a, platform::gfx::Point b, const platform::gfx::Rect& bounds) {
    const platform::gfx::Rect r = NormalizeRect(a, b);
    const platform::gfx::Rect cut {std::max(r.left, bounds.left), std::max(r.top, bounds.top),
                                   std::min(r.right, bounds.right), std::min(r.bottom, bounds.bottom)};
    // With no overlap the cut has crossed edges, such as left 50 and right 30; returning zeros
    // spares callers negative sizes.
    return cut.empty() ? platform::gfx::Rect {} : cut;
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
    // Copied before anything else runs, because later library calls may overwrite errno.
    const int error = errno;
    text = SystemErrorText(error);
    return error;
}

// The false result lets a caller report the failure in its own way; it also comes back when errno
// is set but the system has no text for it.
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

bool ShowLastErrorResTop(int captionId) { return ShowLastErrorRes(captionId); }

int ShowErrorCode(int error, std::string_view caption, int style) {
    // Only the low 16 bits are looked up, so a code such as 0x80070002 is treated as error 2. A
    // code whose low half is 0 has no text and gets the fallback wording, so unlike ShowLastError
    // this always shows a box.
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
