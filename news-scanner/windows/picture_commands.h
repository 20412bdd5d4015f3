#pragma once
// Two commands of the preview on the shown picture, or on the part of it inside the selection:
// copying it to the clipboard (the picture as a packed DIB, and its file as a file list), and
// making it the desktop's wallpaper, tiled or centred, remembering the former wallpaper so that
// it can be restored. Both decode the picture afresh at the size they need with a progress dialog
// and report failures in message boxes.

#include "news-scanner/documents/image_document.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ui {
class Form;
}

namespace pixhaul {

// String ids of the commands' texts (registered by RegisterPictureCommandTexts).
enum PictureCommandText : int {
    IDS_DECODE_FAILED = 1005,
    IDS_WALLPAPER_WRITE_FAILED = 1021,
    IDS_COPY_CAPTION = 1117,
    IDS_COPY_TEXT = 1118,
    IDS_WALLPAPER_DECODING = 1123,
    IDS_WALLPAPER_CAPTION = 1126,
    IDS_WALLPAPER_SAVING = 1127,
    IDS_WALLPAPER_SETTING = 1128,
};
void RegisterPictureCommandTexts();

// The format id of GIF pictures (the letters "GIF"): their pages are animation frames, and the
// copy takes the picture as it is.
constexpr std::uint32_t FORMAT_ID_GIF = 'G' | ('I' << 8) | ('F' << 16);

// The packed DIB block of a bitmap: header, colour table, rows, and 4 spare bytes. Bit-field
// pixels become plain 5-5-5 or blue-green-red. Empty when the bitmap is.
std::vector<std::uint8_t> MakeClipboardDib(const platform::gfx::DibSection& bitmap);
// The CF_HDROP block naming one file.
std::vector<std::uint8_t> MakeDropFiles(const std::string& path);

// Copies page `page` of the document, or the rectangle of it (picture pixels, edges inclusive;
// an empty rectangle is the whole page), to the clipboard. A picture with a file is decoded from
// a second document on that file, so the caller's document is left alone. Nonzero on success and
// after a cancelled decode; 0 without a window or document, for a rectangle outside the page, or
// when the decode failed (reported) or the clipboard took nothing.
// The picture modules are `pim`'s (null: the program's).
int CopyPictureToClipboard(imaging::ImageDocument* document, int page, const imaging::Rect& rect,
                           platform::ui::Form* window, PIM* pim = nullptr);

// The registry key (under the current user) and values that record the desktop's wallpaper.
inline constexpr const char* DESKTOP_KEY = "Control Panel\\desktop";
inline constexpr const char* WALLPAPER_NONE = "(none)";
// Longest values read: the path and the two numbers.
constexpr std::uint32_t WALLPAPER_PATH_MAX = 261;
constexpr std::uint32_t WALLPAPER_NUMBER_MAX = 10;

struct WallpaperValues {
    std::string wallpaper = WALLPAPER_NONE;
    std::string tileWallpaper = "0";
    std::string wallpaperStyle = "0";
    bool operator==(const WallpaperValues&) const = default;
};

// A change of the recorded wallpaper: the values to write, and the former ones to save as
// "PrevWallpaper", "PrevTileWallpaper" and "PrevWallpaperStyle" (none when the current wallpaper
// is the new file already, and for a restore).
struct WallpaperChange {
    WallpaperValues next;
    bool savePrevious = false;
    WallpaperValues previous;
};
// Works out the change for a new wallpaper file, or (file null) the restore of the saved one,
// whose values that cannot be read keep the defaults. The current values are the recorded ones;
// before anything is recorded, the desktop's own wallpaper.
WallpaperChange PlanWallpaper(const std::string* file, bool tiled);
// Hands the new values to the desktop; the error text when it cannot take them.
bool ApplyWallpaper(const WallpaperValues& values, std::string& error);
// Writes the change to the registry; the error text when it cannot.
bool StoreWallpaper(const WallpaperChange& change, std::string& error);

// The file the wallpaper is written to: "Orvik Wallpaper.bmp" in the wallpaper folder.
std::string WallpaperFilePath(std::string& error);

// Makes the picture file (or the rectangle of it, picture pixels, edges inclusive) the desktop's
// wallpaper, decoded for the screen, written as a bitmap file, tiled or centred; with no file the
// wallpaper saved before comes back. Nonzero on success; failures are reported in a message box
// and leave the registry and the desktop as they were.
int SetPictureAsWallpaper(platform::ui::Form* window, const char* file, int tiled, double gamma,
                          const imaging::Rect& rect, PIM* pim = nullptr);

} // namespace pixhaul
