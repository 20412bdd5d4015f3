/*
 * Copies a picture or a selection of it to the clipboard, and turns a picture file into the
 * desktop's wallpaper with a way back to the former one. The copy builds its blocks in memory and
 * opens the clipboard last, so a refusal or failed decode leaves the old contents there. The
 * wallpaper command decodes for the screen, writes a bitmap file, plans the registry change, hands
 * the picture to the desktop and then stores the plan. The plan has to come before the hand-over,
 * because it may ask the desktop which wallpaper it shows now. The registry record and the bitmap
 * file are what lasts between calls.
 */
#include "news-scanner/windows/picture_commands.h"

#include "news-scanner/dialogs/progress_dialog.h"
#include "news-scanner/documents/image_encoding.h"
#include "news-scanner/imaging/dib_front_ends.h"
#include "news-scanner/imaging/resample.h"
#include "news-scanner/plugins/helpers.h"
#include "news-scanner/plugins/registry_key.h"
#include "platform/core/text.h"
#include "platform/gfx/screen.h"
#include "platform/resources/resources.h"
#include "platform/shell/wallpaper.h"
#include "platform/ui/application.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window_placement.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace pixhaul {

namespace {

namespace ui = platform::ui;
using imaging::ImageDocument;

// Delay before the copy's progress dialog shows, so a quick copy never shows it.
constexpr int COPY_DIALOG_DELAY_MS = 500;
// Longest error text of a decoder shown in the wallpaper's box.
constexpr std::size_t DECODE_ERROR_TEXT_MAX = 80;
// The name does not depend on the picture, so each new wallpaper overwrites the bitmap of the last
// one. PlanWallpaper has to allow for that when it compares paths.
constexpr const char* WALLPAPER_FILE_FORMAT = "%s Wallpaper.bmp";
constexpr const char* WALLPAPER_MAKER = "Orvik";

void ShowError(const std::string& text, int captionId) {
    ui::MsgBox(text, ui::vbOKOnly | ui::vbExclamation, platform::resources::ResString(captionId));
}

// Whether the rectangle (edges inclusive) lies inside a page of width × height.
bool InsidePage(const imaging::Rect& rect, int width, int height) {
    // With inclusive edges, a page 6 wide and 4 high allows a right edge of at most 5 and a bottom
    // edge of at most 3. The left must be below the right and the top below the bottom, so callers
    // test for an empty rectangle before they ask here.
    return 0 <= rect.left && rect.left < rect.right && rect.right < width && 0 <= rect.top && rect.top < rect.bottom &&
           rect.bottom < height;
}

// A registry text of at most `limit` bytes with its final zero; none when it is missing or longer.
bool ReadText(const RegistryKey& key, const char* name, std::uint32_t limit, std::string& text) {
    // On failure `text` is left as it was, and ReadValues relies on this to keep its defaults.
    std::vector<BYTE> buffer(limit, 0);
    DWORD size = limit;
    DWORD type = 0;
    if (key.QueryValue(name, buffer.data(), &size, &type) != 0) {
        return false;
    }
    // The length is bounded by the size the query reports and by the first zero, so a value stored
    // without its final zero is still read correctly and one with a zero loses it.
    text.assign(reinterpret_cast<const char*>(buffer.data()), strnlen(reinterpret_cast<const char*>(buffer.data()), size));
    return true;
}

// The values as read: those that cannot be read keep the defaults.
WallpaperValues ReadValues(const RegistryKey& key, const char* wallpaper, const char* tile, const char* style) {
    // Each value falls back by itself: a readable path with a missing style gives that path with
    // style "0".
    WallpaperValues values;
    ReadText(key, wallpaper, WALLPAPER_PATH_MAX, values.wallpaper);
    ReadText(key, tile, WALLPAPER_NUMBER_MAX, values.tileWallpaper);
    ReadText(key, style, WALLPAPER_NUMBER_MAX, values.wallpaperStyle);
    return values;
}

// Writes path, tile and style in this order and stops at the first failure, whose code is
// returned; 0 means that all three were written.
LONG WriteValues(RegistryKey& key, const WallpaperValues& values, const char* wallpaper, const char* tile,
                 const char* style) {
    LONG result = key.SetString(wallpaper, values.wallpaper.c_str());
    if (result == 0) {
        result = key.SetString(tile, values.tileWallpaper.c_str());
    }
    if (result == 0) {
        result = key.SetString(style, values.wallpaperStyle.c_str());
    }
    return result;
}

// How the registry's "TileWallpaper" and "WallpaperStyle" name the placements.
struct WallpaperStyle {
    platform::shell::WallpaperPlacement placement;
    const char* tile;
    const char* style;
};
// Read in both directions: DesktopValues looks up the texts for a placement, ApplyWallpaper the
// placement for a pair of texts. Both loops run on after a match, so each placement and each pair
// may appear just once. The tile text alone is not enough, as five of the rows share "0".
constexpr WallpaperStyle WALLPAPER_STYLES[] = {
    {platform::shell::WallpaperPlacement::Tiled, "1", "0"},    {platform::shell::WallpaperPlacement::Centered, "0", "0"},
    {platform::shell::WallpaperPlacement::Stretched, "0", "2"}, {platform::shell::WallpaperPlacement::Fit, "0", "6"},
    {platform::shell::WallpaperPlacement::Fill, "0", "10"},     {platform::shell::WallpaperPlacement::Span, "0", "22"},
};

// The desktop's wallpaper in the registry's terms; the defaults when the desktop cannot tell.
WallpaperValues DesktopValues() {
    WallpaperValues values;
    auto desktop = platform::shell::desktopWallpaper();
    if (!desktop) {
        return values;
    }
    // ReadText takes at most WALLPAPER_PATH_MAX bytes with the final zero, so a path may have 260
    // characters. A longer one could be saved but not read back for a restore, and "(none)" is
    // kept instead.
    if (!desktop.value().path.empty() && desktop.value().path.size() < WALLPAPER_PATH_MAX) {
        values.wallpaper = desktop.value().path;
    }
    // A placement that is not in the table keeps "0" and "0", which ApplyWallpaper takes as
    // centred.
    for (const WallpaperStyle& style : WALLPAPER_STYLES) {
        if (style.placement == desktop.value().placement) {
            values.tileWallpaper = style.tile;
            values.wallpaperStyle = style.style;
        }
    }
    return values;
}

std::string RegistryError(LONG code) {
    return "The wallpaper could not be recorded under HKEY_CURRENT_USER\\" + std::string(DESKTOP_KEY) + " (error " +
           std::to_string(code) + ").";
}

// Decodes the picture for the screen and writes it as the wallpaper bitmap; false after a
// reported failure or a cancel.
bool WriteWallpaperFile(imaging::ProgressDialog& dialog, PIM& pim, const char* file, double gamma,
                        const imaging::Rect& rect, std::string& path) {
    auto document = ImageDocument::ForDownloadedFile(file);
    document->SetPlugInManager(&pim);
    dialog.SetText(platform::resources::ResString(IDS_WALLPAPER_DECODING) + GetFileNamePart(std::string(file)));

    imaging::DecodeOptions options;
    options.width = ui::GetSystemMetrics(ui::SM_CXSCREEN);
    options.height = ui::GetSystemMetrics(ui::SM_CYSCREEN);
    const int nativeWidth = document->GetNativeWidth();
    const int nativeHeight = document->GetNativeHeight();
    // The decode is scaled up so that the selection, not the whole picture, covers the screen. For
    // a screen 3 wide, a picture 6 wide and a selection from 2 to 3, the width asked for is 3 * 6
    // / (3 - 2 + 1) = 9. The decoder may return less than that, which is why the crop below works
    // with the decoded size.
    if (!rect.Empty()) {
        options.width = imaging::MulDiv(options.width, nativeWidth, rect.right - rect.left + 1);
        options.height = imaging::MulDiv(options.height, nativeHeight, rect.bottom - rect.top + 1);
    }
    options.bitsPerPixel = platform::gfx::ScreenBitsPerPixel();
    options.paletteMode = options.bitsPerPixel == 8 ? 3 : 1;
    options.gamma = gamma;
    options.renderVector = true;
    options.progress = imaging::ProgressDialogCallback;
    options.userData = &dialog;
    if (!document->Decode(options) || !document->GetBitmap()) {
        // The progress dialog goes away before the error box opens. A cancel was the user's own
        // choice and gets no box.
        dialog.Hide();
        if (!dialog.IsCancelled()) {
            ShowError(document->GetErrorText().substr(0, DECODE_ERROR_TEXT_MAX), IDS_WALLPAPER_CAPTION);
        }
        return false;
    }
    // The bitmap and the decoded size are taken from the document before it is closed; the crop
    // and the encoding below work on this Dib alone.
    imaging::DibPtr dib = std::make_shared<imaging::Dib>(*document->GetBitmap());
    const int decodedWidth = document->GetWidth();
    const int decodedHeight = document->GetHeight();
    document->Close(true);

    // The selection is in native pixels and the bitmap may have another size, so its edges are
    // scaled. If a picture 6 wide is decoded 3 wide, a selection from 2 to 3 becomes left 2 * 3 /
    // 6 = 1 and right (3 + 1) * 3 / 6 = 2, an exclusive edge, which leaves one column.
    if (!rect.Empty() && nativeWidth > 0 && nativeHeight > 0) {
        // The rectangle's edges are inclusive: its right and bottom pixels are kept.
        dib = imaging::CropDib(*dib, imaging::MulDiv(rect.left, decodedWidth, nativeWidth),
                               imaging::MulDiv(rect.top, decodedHeight, nativeHeight),
                               imaging::MulDiv(rect.right + 1, decodedWidth, nativeWidth),
                               imaging::MulDiv(rect.bottom + 1, decodedHeight, nativeHeight),
                               imaging::ProgressDialogCallback, &dialog);
        if (!dib) {
            dialog.Hide();
            if (!dialog.IsCancelled()) {
                ShowError("The selection lies outside the picture.", IDS_WALLPAPER_CAPTION);
            }
            return false;
        }
    }

    std::string folderError;
    path = WallpaperFilePath(folderError);
    dialog.SetTextRes(IDS_WALLPAPER_SAVING);
    dialog.SetProgress(0, 1);
    // A missing folder is turned into -1, so that it shares the failure branch with an encoder
    // that returns nonzero. The message then shows the folder's error where the path would stand.
    const int written = path.empty() ? -1
                                     : imaging::EncodeDib(pim, *dib, imaging::FORMAT_ID_BMP, nullptr, path,
                                                          imaging::ProgressDialogCallback, &dialog);
    if (written != 0) {
        dialog.Hide();
        std::string text = FormatResString(IDS_WALLPAPER_WRITE_FAILED, path.empty() ? folderError.c_str() : path.c_str());
        ShowError(text, IDS_WALLPAPER_CAPTION);
        return false;
    }
    return true;
}

} // namespace

// Has to run before either command, since captions, progress texts and messages are looked up by
// these ids. The placeholders must match what FormatResString is given: %d the decoder's result,
// %s a C string. The text "Decoding " ends in a blank because the file name is appended to it.
void RegisterPictureCommandTexts() {
    platform::resources::registerStrings({
        {IDS_DECODE_FAILED, "The picture could not be decoded (error %d)."},
        {IDS_WALLPAPER_WRITE_FAILED, "The wallpaper could not be written to %s."},
        {IDS_COPY_CAPTION, "Copy Image"},
        {IDS_COPY_TEXT, "Copying the picture to the clipboard..."},
        {IDS_WALLPAPER_DECODING, "Decoding "},
        {IDS_WALLPAPER_CAPTION, "Wallpaper"},
        {IDS_WALLPAPER_SAVING, "Saving the wallpaper..."},
        {IDS_WALLPAPER_SETTING, "Setting the wallpaper..."},
    });
}

std::vector<std::uint8_t> MakeClipboardDib(const platform::gfx::DibSection& bitmap) {
    if (bitmap.empty()) {
        return {};
    }
    std::vector<std::uint8_t> block = imaging::Dib(bitmap).ToGlobal();
    // The spare bytes are added only to a real block. An empty one must stay empty, because the
    // copy takes that as having no bitmap to offer.
    if (!block.empty()) {
        block.resize(block.size() + 4, 0);
    }
    return block;
}

std::vector<std::uint8_t> MakeDropFiles(const std::string& path) {
    const ui::DROPFILES header;
    // The block is zero-filled and two bytes longer than header and name, so a path of 6 bytes
    // takes 8 after the header.
    std::vector<std::uint8_t> block(sizeof(header) + path.size() + 2, 0);
    std::memcpy(block.data(), &header, sizeof(header));
    std::memcpy(block.data() + sizeof(header), path.data(), path.size());
    return block; // the name's zero and the list's closing zero are there already
}

int CopyPictureToClipboard(ImageDocument* document, int page, const imaging::Rect& rect, ui::Form* window, PIM* pim) {
    if (window == nullptr || document == nullptr) {
        return 0;
    }
    const std::string fileName = document->GetFileName();
    // Owns the second document until the function returns, while `picture` only points at the one
    // in use. A document without a file name has nothing to reopen and is decoded in place.
    std::unique_ptr<ImageDocument> own;
    ImageDocument* picture = document;
    if (!fileName.empty()) {
        own = ImageDocument::ForDownloadedFile(fileName);
        own->SetPlugInManager(pim != nullptr ? pim : &ThePIM());
        picture = own.get();
    }
    // The native size below is needed to check the rectangle, so the picture is probed before
    // anything is shown or decoded.
    if (!picture->Probe()) {
        return 0;
    }
    const int width = picture->GetNativeWidth(page);
    const int height = picture->GetNativeHeight(page);
    if (width <= 0 || height <= 0 || (!rect.Empty() && !InsidePage(rect, width, height))) {
        return 0;
    }

    imaging::ProgressDialog dialog(window, COPY_DIALOG_DELAY_MS);
    dialog.SetTitle(IDS_COPY_CAPTION);
    dialog.SetTextRes(IDS_COPY_TEXT);
    if (picture->GetFormatId() != FORMAT_ID_GIF) {
        picture->SelectPage(page);
    }
    // No width or height is asked for, unlike for the wallpaper: the rectangle is in picture
    // pixels and is cut from the decoded bitmap without scaling.
    imaging::DecodeOptions options;
    options.renderVector = true;
    options.progress = imaging::ProgressDialogCallback;
    options.userData = &dialog;
    bool decoded = false;
    {
        // The block ends the busy cursor's lifetime before an error box can open.
        ui::BusyCursor busy;
        decoded = picture->Decode(options);
    }
    if (!decoded) {
        if (dialog.IsCancelled()) {
            return 1;
        }
        dialog.Hide();
        ShowError(FormatResString(IDS_DECODE_FAILED, picture->GetLastResult()), IDS_COPY_CAPTION);
        return 0;
    }

    std::vector<std::vector<std::uint8_t>> blocks; // in the order they are set
    std::vector<unsigned> formats;
    // Without a bitmap, or when the part cannot be cut out, no DIB is added and the file list may
    // still go out alone. The inclusive edges give the size: a rectangle from (1, 1) to (3, 2) is
    // 3 wide and 2 high.
    if (imaging::BitmapPtr bitmap = picture->GetBitmap()) {
        std::vector<std::uint8_t> dib;
        if (rect.Empty()) {
            dib = MakeClipboardDib(*bitmap);
        } else if (auto part = imaging::CopyBitmapRect(*bitmap, rect.left, rect.top, rect.right - rect.left + 1,
                                                       rect.bottom - rect.top + 1)) {
            dib = MakeClipboardDib(part.value());
        }
        if (!dib.empty()) {
            blocks.push_back(std::move(dib));
            formats.push_back(ui::CF_DIB);
        }
    }
    // Added for a selection too; the list then still names the whole picture file.
    if (!fileName.empty()) {
        blocks.push_back(MakeDropFiles(fileName));
        formats.push_back(ui::CF_HDROP);
    }

    ui::BusyCursor busy;
    if (!ui::OpenClipboard(window)) {
        return 0;
    }
    // From here on the former contents are gone, so everything that can be refused has been
    // checked before this point.
    ui::EmptyClipboard();
    bool accepted = false;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        accepted = ui::SetClipboardData(formats[i], blocks[i]);
    }
    ui::CloseClipboard();
    return accepted ? 1 : 0;
}

WallpaperChange PlanWallpaper(const std::string* file, bool tiled) {
    RegistryKey key(platform::registry::HKEY_CURRENT_USER, DESKTOP_KEY);
    WallpaperChange change;
    // For a restore `savePrevious` stays false and `tiled` is ignored. The "Prev" values remain in
    // the registry, so a second restore gives the same wallpaper again.
    if (file == nullptr) {
        change.next = ReadValues(key, "PrevWallpaper", "PrevTileWallpaper", "PrevWallpaperStyle");
        return change;
    }
    WallpaperValues current;
    std::string recorded;
    // The path decides alone whether a wallpaper counts as recorded. If it is missing or too long,
    // tile and style are taken from the desktop as well, so that the three values belong together.
    if (ReadText(key, "Wallpaper", WALLPAPER_PATH_MAX, recorded)) {
        current = ReadValues(key, "Wallpaper", "TileWallpaper", "WallpaperStyle");
    } else {
        current = DesktopValues();
    }
    // The bitmap keeps its path from one call to the next. Saving a current value equal to the new
    // path would replace the user's former wallpaper with this program's own file, and a restore
    // could not bring it back.
    change.savePrevious = !platform::equalsIgnoreCase(current.wallpaper, *file);
    change.previous = current;
    change.next.wallpaper = *file;
    change.next.tileWallpaper = tiled ? "1" : "0";
    change.next.wallpaperStyle = "0";
    return change;
}

bool StoreWallpaper(const WallpaperChange& change, std::string& error) {
    RegistryKey key(platform::registry::HKEY_CURRENT_USER, DESKTOP_KEY);
    LONG result = 0;
    // The former values are written first. If that fails, the current record is not overwritten
    // and the only note of the old wallpaper survives.
    if (change.savePrevious) {
        result = WriteValues(key, change.previous, "PrevWallpaper", "PrevTileWallpaper", "PrevWallpaperStyle");
    }
    if (result == 0) {
        result = WriteValues(key, change.next, "Wallpaper", "TileWallpaper", "WallpaperStyle");
    }
    if (result != 0) {
        error = RegistryError(result);
        return false;
    }
    return true;
}

bool ApplyWallpaper(const WallpaperValues& values, std::string& error) {
    using platform::shell::WallpaperPlacement;
    // An empty path and "(none)" in any letter case both mean no picture, which the desktop is
    // told with an empty path.
    const bool none = values.wallpaper.empty() || platform::equalsIgnoreCase(values.wallpaper, WALLPAPER_NONE);
    WallpaperPlacement placement = WallpaperPlacement::Centered;
    // Tile "1" wins whatever the style says. Otherwise the pair must match a row: "0" with "2" is
    // stretched, while an unlisted pair such as "0" with "7" stays centred.
    if (values.tileWallpaper == "1") {
        placement = WallpaperPlacement::Tiled;
    } else {
        for (const WallpaperStyle& style : WALLPAPER_STYLES) {
            if (values.wallpaperStyle == style.style && values.tileWallpaper == style.tile) {
                placement = style.placement;
            }
        }
    }
    auto status = platform::shell::setDesktopWallpaper(none ? std::string() : values.wallpaper, placement);
    if (!status) {
        error = status.error().message;
        return false;
    }
    return true;
}

// An empty result means that there is no folder, with the reason in `error`; WriteWallpaperFile
// tests for it before it encodes.
std::string WallpaperFilePath(std::string& error) {
    auto folder = platform::shell::wallpaperFolder();
    if (!folder) {
        error = folder.error().message;
        return {};
    }
    char name[64];
    std::snprintf(name, sizeof(name), WALLPAPER_FILE_FORMAT, WALLPAPER_MAKER);
    return JoinPath(folder.value(), name);
}

int SetPictureAsWallpaper(ui::Form* window, const char* file, int tiled, double gamma, const imaging::Rect& rect,
                          PIM* pim) {
    ui::BusyCursor busy;
    imaging::ProgressDialog dialog(window, 0);
    dialog.SetTitle(IDS_WALLPAPER_CAPTION);
    // Lets the dialog paint itself before the decode keeps this thread busy.
    ui::DoEvents();

    std::string path = WALLPAPER_NONE;
    // With no file this step is skipped: nothing is decoded or written, and the saved values alone
    // decide what is shown.
    if (file != nullptr && !WriteWallpaperFile(dialog, pim != nullptr ? *pim : ThePIM(), file, gamma, rect, path)) {
        return 0;
    }

    dialog.SetTextRes(IDS_WALLPAPER_SETTING);
    // The desktop first: when it refuses the picture, the registry keeps recording the wallpaper
    // it still shows.
    const WallpaperChange change = PlanWallpaper(file != nullptr ? &path : nullptr, tiled != 0);
    std::string error;
    const bool done = ApplyWallpaper(change.next, error) && StoreWallpaper(change, error);
    dialog.SetProgress(1, 1);
    ui::DoEvents();
    if (!done) {
        dialog.Hide();
        ShowError(error, IDS_WALLPAPER_CAPTION);
        return 0;
    }
    return 1;
}

} // namespace pixhaul
