#pragma once
// The clipboard as the programs use it: open it, empty it, hand it blocks in the classic formats
// and close it; the blocks set between opening and closing are published together. A packed DIB
// becomes the desktop's picture; a file list (a DROPFILES block) becomes `text/uri-list` and
// GNOME's `x-special/gnome-copied-files` ("copy" and the file addresses), so file managers paste
// the files and picture programs the picture. Reading gives the same formats back.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

class Form;

enum ClipboardFormat : unsigned { CF_TEXT = 1, CF_DIB = 8, CF_ENHMETAFILE = 14, CF_HDROP = 15 };

// The 20-byte header of a CF_HDROP block: the file names follow at pFiles, each ended by a zero,
// the list by one more zero; narrow names are UTF-8 here.
struct DROPFILES {
    std::uint32_t pFiles = 20;
    std::int32_t ptX = 0;
    std::int32_t ptY = 0;
    std::int32_t fNC = 0;
    std::int32_t fWide = 0;
};
static_assert(sizeof(DROPFILES) == 20);

// Longest block a clipboard call takes or gives (a DIB of the largest picture fits).
constexpr std::size_t CLIPBOARD_MAX_BLOCK = std::size_t{1} << 29;
// Most files a CF_HDROP block may name.
constexpr std::size_t CLIPBOARD_MAX_FILES = 10000;

// False while the clipboard is open already (for any window of the program).
bool OpenClipboard(Form* owner);
// Drops the blocks set since opening and marks the clipboard to be emptied; false when not open.
bool EmptyClipboard();
// Keeps a block for closing. False when the clipboard is not open, the format is not one of the
// above, or the block is malformed (a DIB whose header, colour table or rows do not fit the
// block, a DROPFILES block without its final zeros, wide names, an enhanced metafile: there are
// none here). CF_TEXT is UTF-8 text, with or without a final zero.
bool SetClipboardData(unsigned format, const std::vector<std::uint8_t>& block);
// Publishes what was set (an emptied clipboard without blocks clears the desktop's clipboard) and
// closes; false when not open.
bool CloseClipboard();

bool IsClipboardFormatAvailable(unsigned format);
// CF_DIB: the clipboard's picture as a bottom-up 24-bit packed DIB; CF_HDROP: the files of its
// uri-list in a narrow DROPFILES block; CF_TEXT: its text with a final zero. Empty when absent.
std::vector<std::uint8_t> GetClipboardData(unsigned format);
// The raw bytes the clipboard holds under a MIME type ("" when none).
std::string clipboardMimeData(std::string_view mimeType);

} // namespace platform::ui
