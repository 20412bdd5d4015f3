#pragma once
// CPreviewWindow: shows a picture full size in a top-level window, either one thumbnail of the
// thumbnail view (next and previous walk the whole thumbnail list; "Delete Image" deletes it) or
// a list of selected pictures (next and previous walk that list). The picture is drawn by a
// CPreviewImageView. The window zooms by steps, fits the picture to the screen or to the window,
// goes full screen, zooms to a rubber-band selection, copies the picture or the selection to the
// clipboard and makes it the desktop's wallpaper. The thumbnail view makes it through the factory
// below, re-uses it and closes it.

#include "news-scanner/imageview/image_view.h"
#include "news-scanner/windows/preview_logic.h"
#include "news-scanner/windows/thumbnail_records.h"
#include "platform/ui/frame_window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scanner {
class CScannerSettings;
}

namespace pixhaul {

class CPreviewWindow;

// Command numbers of the preview's context menu and keys.
enum PreviewCommand : int {
    ID_PREVIEW_COPY = 40014,
    ID_WALLPAPER_TILED = 40015,
    ID_WALLPAPER_CENTERED = 40016,
    ID_WALLPAPER_RESTORE = 40017,
    ID_ZOOM_REDUCE = 40018,
    ID_ZOOM_ENLARGE = 40019,
    ID_ZOOM_100 = 40020,
    ID_ZOOM_FIT_SCREEN = 40021,
    ID_FULL_SCREEN = 40022,
    ID_PREV_IMAGE = 40023,
    ID_PREVIEW_CLOSE = 40024,
    ID_NEXT_IMAGE = 40025,
    ID_FIT_TO_WINDOW = 40031,
    ID_DELETE_IMAGE = 40032,
    // Keys only: the arrows scroll by a tenth of the client area, with Shift by all of it.
    ID_SCROLL_LEFT = 40101,
    ID_SCROLL_RIGHT,
    ID_SCROLL_UP,
    ID_SCROLL_DOWN,
    ID_SCROLL_PAGE_LEFT,
    ID_SCROLL_PAGE_RIGHT,
    ID_SCROLL_PAGE_UP,
    ID_SCROLL_PAGE_DOWN,
    ID_PREVIEW_CONTEXT_MENU,
};

// The picture view of the preview: a click inside the selection zooms to it.
class CPreviewImageView final : public imaging::ImageView {
public:
    CPreviewImageView(platform::ui::Form& parent, CPreviewWindow& preview);

protected:
    void OnRefresh() override {}
    void OnSelectionChanged() override {}
    void OnSelectionClick() override;
    bool OnMouseWheel(int delta, int keys, int x, int y) override;

private:
    CPreviewWindow& m_preview;
};

class CPreviewWindow final : public platform::ui::FrameWindow, public PreviewHost {
public:
    // One-thumbnail mode on record `index`, or list mode on `pictures` (index -1). IsOpen() is
    // false when the picture cannot be opened: no window is shown then.
    // Pictures are decoded by `pim`'s modules (null: the program's).
    CPreviewWindow(ThumbnailRecords& records, scanner::CScannerSettings& settings, int index, PictureList pictures,
                   PIM* pim = nullptr);
    ~CPreviewWindow() override;

    bool IsOpen() const { return m_open; }

    // PreviewHost
    bool ShowThumbnail(int index) override;
    void ShowList(PictureList pictures) override;
    void Close() override;
    void RecordsRemoved(int first, int count) override;
    int ShownIndex() const override { return m_index; }

    void Next();
    void Previous();
    void SetZoomPercent(int percent);
    void Enlarge();
    void Reduce();
    void FitToScreen();
    void FitToWindow();
    void ToggleFitToWindow();
    void SetFullScreen(bool on);
    bool IsFullScreen();
    void ToggleFullScreen();
    void ZoomToSelection();
    void LayoutWindow();
    void UpdateTitle();
    void DeleteImage();
    void CopyImage();
    // Tiled, centred, or (restore) the wallpaper saved before.
    enum class WallpaperAction { Tiled, Centered, Restore };
    void SetWallpaper(WallpaperAction action);
    // Wheel input: delta in units of 120 per notch, MK_* keys.
    void OnWheel(int delta, int keys);

    int ZoomPercent() const { return m_zoomPercent; }
    bool FitToWindowOn() const { return m_fitToWindow; }
    CPreviewImageView& View() { return *m_view; }
    imaging::ImageDocument* Document() const { return m_document.get(); }
    std::string ShownPath() const { return m_path; }
    platform::ui::CommandMenu& ContextMenu() { return m_menu; }

protected:
    void Form_Unload(int& Cancel) override;

private:
    void Build();
    void BuildCommands();
    void ShowDocument(std::shared_ptr<imaging::ImageDocument> document, const std::string& path);
    std::shared_ptr<imaging::ImageDocument> OpenRecord(int index) const;
    std::shared_ptr<imaging::ImageDocument> OpenFile(const std::string& path) const;
    std::shared_ptr<imaging::ImageDocument> TakeDocument(PictureListNode& node) const;
    void ShowNode(std::size_t node);
    void OnResize(int width, int height, bool minimized);
    void ScrollByStep(int command);
    PreviewMetrics Metrics() const;
    imaging::Rect SelectionForCommands() const;
    void TrackContextMenu(int x, int y);

    // What the title and the sizes need of the shown picture, read before its decode starts.
    struct PictureFacts {
        std::uint32_t formatId = 0;
        int width = 0;
        int height = 0;
        int depth = 0;
        int pages = 0;
    };

    ThumbnailRecords& m_records;
    scanner::CScannerSettings& m_settings;
    PIM* m_pim;
    int m_index = -1;
    // List mode: the pictures, their documents shared with the view, and the one shown.
    PictureList m_list;
    std::vector<std::shared_ptr<imaging::ImageDocument>> m_listDocuments;
    std::size_t m_current = 0;
    std::shared_ptr<imaging::ImageDocument> m_document;
    std::string m_path;
    platform::ui::CommandMap m_commands;
    platform::ui::CommandMenu m_menu;
    std::unique_ptr<CPreviewImageView> m_view;
    PictureFacts m_facts;
    bool m_inLayout = false;
    platform::gfx::Point m_layoutSize; // the window size LayoutWindow gave last
    bool m_open = false;
    bool m_closed = false;
    int m_zoomPercent = 100;
    bool m_fullScreenAtOpen = false;
    bool m_fitToWindow = false;
};

// The factory the frame installs into the thumbnail view: previews that read and write their
// two flags (full screen, fit to window) in the settings and decode with `pim`'s modules (null:
// the program's).
PreviewFactory MakePreviewFactory(scanner::CScannerSettings& settings, PIM* pim = nullptr);

} // namespace pixhaul
