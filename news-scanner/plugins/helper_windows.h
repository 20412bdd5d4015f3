#pragma once
// The helper routines that work on windows and the desktop: opening documents with the user's
// program, the clipboard, window places and list column widths kept between runs, combo-box
// histories, and message boxes with texts from the string table.

#include "platform/gfx/painter.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::ui {
class ComboBox;
class ExtListBox;
class Form;
class ListView;
} // namespace platform::ui

namespace pixhaul {

// ---- Documents and the clipboard
// Opens a file, folder or address with the user's program for it, with the busy cursor meanwhile.
bool OpenWithShell(platform::ui::Form* window, const std::string& file);
// The same for the string table's text of the id (false for a missing id).
bool OpenResStringWithShell(platform::ui::Form* window, int id);
// Replaces the clipboard's contents with the text.
bool CopyTextToClipboard(const std::string& text);

// ---- Window places
enum ShowCommand : int { SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3, SW_MINIMIZE = 6,
                         SW_SHOWDEFAULT = 10 };
// A window's place as the settings keep it (44 bytes, little-endian): the normal rectangle in
// pixels (left, top, right, bottom; the place a minimised or maximised window comes back to) and
// the show command; the minimised and maximised positions are kept for the record's shape only.
struct WINDOWPLACEMENT {
    std::uint32_t length = 44;
    std::uint32_t flags = 0;
    std::uint32_t showCmd = SW_SHOWNORMAL;
    std::int32_t minX = -1, minY = -1, maxX = -1, maxY = -1;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
static_assert(sizeof(WINDOWPLACEMENT) == 44);
WINDOWPLACEMENT GetWindowPlacement(platform::ui::Form& window);
// Moves the window to the normal rectangle and shows it in the state of the show command
// (minimised, maximised, else normal).
void SetWindowPlacement(platform::ui::Form& window, const WINDOWPLACEMENT& placement);

// Section "Window" of the ini file, the key's value "flags show minX minY maxX maxY left top right
// bottom".
bool SaveWindowPlacement(const std::string& iniFile, const char* key, platform::ui::Form& window);
// An empty value only shows the window; otherwise the fields are read in order (missing ones 0)
// and applied, the given show command replacing the stored one unless it is SW_SHOWDEFAULT.
// Returns the show command used.
int LoadWindowPlacement(const std::string& iniFile, const char* key, platform::ui::Form& window, int showCommand);
// The record as a binary value under HKEY_CURRENT_USER\subKey.
bool SaveWindowPlacementReg(const char* subKey, const char* name, platform::ui::Form& window);
// A stored placement is applied, a stored minimised command becoming SW_SHOWNORMAL and the given
// command replacing it unless that is SW_SHOWDEFAULT; returns the stored show command. Without a
// stored value the window is shown and the given command returned.
int LoadWindowPlacementReg(const char* subKey, const char* name, platform::ui::Form& window, int showCommand);

// ---- List columns: widths in pixels as 16-bit values under "Software\Orvik Systems\<name>" of
// HKEY_CURRENT_USER. Loading fails when the value is missing and sets only the columns it holds.
bool SaveColumnWidths(const char* name, const char* valueName, platform::ui::ListView& list, int columns);
bool LoadColumnWidths(const char* name, const char* valueName, platform::ui::ListView& list, int columns);

// ---- Combo-box histories under HKEY_CURRENT_USER\subKey (the rules of RegistryKey's histories).
bool SaveComboHistory(platform::ui::ComboBox& combo, bool addCurrent, int itemLimit, int byteLimit,
                      const char* subKey, const char* name);
bool LoadComboHistory(platform::ui::ComboBox& combo, const char* subKey, const char* name);

// ---- Windows and controls
// Centres the window (its outer rectangle) over the screen, kept on the screen.
void CenterWindowOnScreen(platform::ui::Form& window);
// Centres the window over its parent (the window it belongs to), kept on the screen.
void CenterWindowOnParent(platform::ui::Form& window, platform::ui::Form& parent);
// Repaints every control of the window (with its background) at the next event pass.
void InvalidateChildren(platform::ui::Form& window);
// Bits per pixel of the screen: 15 counts as 16, more than 24 as 24.
int GetScreenDepth();
// The entry of the list under the mouse pointer; -1 when the pointer is over another window, below
// the last entry, or the list is empty.
int ListBoxItemFromCursor(platform::ui::ExtListBox& list);
// Selects the entry that has the caret (nothing without one).
void ListBoxSelectCaret(platform::ui::ExtListBox& list);
// Draws one entry again.
void ListBoxInvalidateItem(platform::ui::ExtListBox& list, int index);
// Shows the window without caption and frame over the whole screen (the layer's full screen).
void MakeFullScreenWindow(platform::ui::Form& window);
// Makes the focused row visible and, in report mode, the row half a page below it (at most the
// last), so that the focused row stays near the middle.
void ListViewEnsureFocusCentered(platform::ui::ListView& list);
// Adds the string table's text of the id to the combo box (nothing for a missing id).
void AddResStringToCombo(platform::ui::ComboBox& combo, int id);
// The folder dialog starting at the path's nearest existing folder (the path made absolute); the
// chosen folder replaces the path. False when cancelled.
bool BrowseForFolder(platform::ui::Form* owner, std::string& path, std::string_view title);
// Shows "N ms" since StartStopwatch in a box captioned "Elapsed Time".
void ShowStopwatch();
// The rectangle two corners span, whatever their order.
platform::gfx::Rect NormalizeRect(platform::gfx::Point a, platform::gfx::Point b);
// The rectangle two corners span, cut to the bounds (all zero when nothing of it is inside).
platform::gfx::Rect ClipRect(platform::gfx::Point a, platform::gfx::Point b, const platform::gfx::Rect& bounds);

// ---- Message boxes (style: platform::ui::MsgStyle bits; results: MsgResult)
int MessageBoxResText(int textId, std::string_view caption, int style);
int MessageBoxResCaption(std::string_view text, int captionId, int style);
int MessageBoxRes(int textId, int captionId, int style);
// The system's text of the calling thread's last error (errno); returns the error number.
int GetLastErrorText(std::string& text);
// The last error's text in an information box; false (and no box) when there is no error.
bool ShowLastError(std::string_view caption);
bool ShowLastErrorRes(int captionId);
// The same in a box of its own, above no window (the layer's boxes have no owner: as above).
bool ShowLastErrorResTop(int captionId);
// The system's text of an error number, "An unknown error occurred" when it has none.
int ShowErrorCode(int error, std::string_view caption, int style);
int ShowErrorCodeRes(int error, int captionId, int style);

} // namespace pixhaul
