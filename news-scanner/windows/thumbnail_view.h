#pragma once
// The main window's client: an icon list in which every picture the scan saved is a thumbnail
// cell with its file name and a line of size and depth, drawn by the view. It owns the thumbnail
// records (record i is cell i), adds new ones as the scan delivers them (dropping the oldest past
// the configured maximum) and carries out the picture commands: preview, move, delete to the
// trash, open and explore, properties, the author and subject filters, clearing, and dragging the
// selected files out. The preview window is made through a factory the frame installs.

#include "news-scanner/scanner/thumbnail_maker.h"
#include "news-scanner/windows/thumbnail_layout.h"
#include "news-scanner/windows/thumbnail_records.h"
#include "news-scanner/windows/texts.h"
#include "platform/ui/commands.h"
#include "platform/ui/list_view.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pixhaul {
class PIM;
}

namespace scanner {
class CScanEngine;
}

namespace pixhaul {

// What the view asks of the frame it lives in.
class ThumbnailViewHost {
public:
    virtual ~ThumbnailViewHost() = default;
    virtual scanner::CScanEngine& engine() = 0;
    // The picture viewer's program file, or "" when it is not installed.
    virtual std::string viewerPath() const = 0;
    virtual void updateCommandStates() = 0;
    // A right click over the list at screen pixels, on a cell or not.
    virtual void contextMenu(int row, int x, int y) = 0;
    virtual void showStatus(const std::string& text) = 0;
};

class CThumbnailView final : public ThumbnailRecords {
public:
    // The list is a control of the form (the frame); cells are sized by the thumbnail size option.
    CThumbnailView(platform::ui::Form& form, ThumbnailViewHost& host, PIM* pim, std::int32_t thumbnailSize);
    ~CThumbnailView() override;
    CThumbnailView(const CThumbnailView&) = delete;
    CThumbnailView& operator=(const CThumbnailView&) = delete;

    // The frame's commands go to this map first.
    platform::ui::CommandMap& commandMap() { return m_commands; }
    void setPreviewFactory(PreviewFactory factory) { m_previewFactory = std::move(factory); }

    void AddThumbnail(std::unique_ptr<scanner::ThumbnailItem> item);
    void PreviewSelected();
    // Closes the preview window, if one is open (the program is ending).
    void ClosePreview();
    void DeleteSelected();
    enum class RemoveMode { KeepFiles, DeleteFiles };
    void RemoveSelected(RemoveMode mode);
    void MoveSelected();
    void ClearView();
    void OpenSelected();
    void ExploreSelected();
    void ShowSelectedProperties();
    void AddAuthorsToFilter();
    void AddSubjectsToFilter();
    void BeginDrag();
    void SelectAll();
    void RefreshView();

    bool hasFocus() const;
    bool hasSelection() const { return list.GetSelectedCount() > 0; }
    const scanner::ThumbnailItem& record(int index) const { return m_records.at(static_cast<std::size_t>(index)); }
    // The line under a picture cell ("640x480x24b"): empty without picture modules.
    std::string DescriptionLine(int row) const;
    const CellMetrics& metrics() const { return m_metrics; }
    PreviewHost* preview() const { return m_preview.get(); }

    // ThumbnailRecords
    int RecordCount() const override { return static_cast<int>(m_records.size()); }
    std::string RecordPath(int index) const override;
    bool Trimming() const override { return m_trimming; }
    bool DeleteRecord(int index) override;
    void PreviewClosed() override;

    platform::ui::ListView list;

private:
    void drawItem(platform::gfx::Painter& painter, int row, const platform::gfx::Rect& item,
                  const platform::ui::ListCellState& state);
    // Erases record and cell at index; the preview is told first and closed when it shows it.
    void eraseRecord(int index);
    void closePreviewShowing(int index);
    PictureList selectionList() const;
    // Commands that show a box, a dialog or a drag let events run: thumbnails arriving then wait
    // until the command is done, so the positions it works on stay valid.
    class CommandScope;
    void addNow(std::unique_ptr<scanner::ThumbnailItem> item);
    int firstSelected() const { return list.GetNextSelected(-1); }
    // The viewer when one is installed, else the desktop's program for the file or folder.
    void openWithViewer(const std::string& target);

    ThumbnailViewHost& m_host;
    PIM* m_pim;
    CellMetrics m_metrics;
    platform::ui::CommandMap m_commands;
    std::vector<scanner::ThumbnailItem> m_records;
    PreviewFactory m_previewFactory;
    std::unique_ptr<PreviewHost> m_preview;
    // Previews that reported their closing, deleted once their call has returned.
    std::vector<std::unique_ptr<PreviewHost>> m_retired;
    bool m_trimming = false;
    int m_busy = 0;
    std::vector<std::unique_ptr<scanner::ThumbnailItem>> m_waiting;
};

} // namespace pixhaul
