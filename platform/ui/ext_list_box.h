#pragma once
// A list box of texts with extended (multiple) selection, an optional case-insensitive sorted
// insert, a number of item data per entry, owner drawing on a gfx::Painter, a tool tip, and
// double-click and right-click events (the cookie lists). Indexes count from 0; -1 is "none".

#include "platform/gfx/painter.h"
#include "platform/ui/form.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

enum class ListSelection { Single, Extended };
enum class ListOrder { Unsorted, Sorted };

class ExtListBox final : public Control {
public:
    ExtListBox(Form& form, ListSelection selection = ListSelection::Extended, ListOrder order = ListOrder::Sorted);
    ~ExtListBox() override;

    // Sorted lists insert by case-insensitive order (after equal entries); unsorted ones append.
    // Returns the entry's index.
    int AddString(std::string_view text);
    // At an index (-1: the end), whatever the order.
    int InsertString(int index, std::string_view text);
    bool DeleteString(int index);
    void ResetContent();
    int GetCount() const;
    std::string GetText(int index) const;
    // The first entry equal to text ignoring case, searching after start (-1: all); -1 for none.
    int FindStringExact(std::string_view text, int start = -1) const;
    bool SetItemData(int index, std::intptr_t data);
    std::intptr_t GetItemData(int index) const;

    bool SetSel(int index, bool selected);
    // Selects (or clears) first..last.
    void SelItemRange(bool selected, int first, int last);
    bool GetSel(int index) const;
    std::vector<int> GetSelItems() const;
    int GetSelCount() const;
    // The entry with the caret, -1 for none.
    int GetCaretIndex() const;
    void SetCaretIndex(int index);
    // The entry shown at a point of the screen (pixels); -1 when another window is there, the
    // point lies below the last entry or the box is empty.
    int ItemFromPoint(gfx::Point screenPoint) const;
    // Where the entry shows on the screen, in pixels; empty for an index out of range.
    gfx::Rect GetItemRect(int index) const;
    // Draws the entry again.
    void InvalidateItem(int index);

    // Draws each entry when set: the entry's rectangle in the control and its state.
    std::function<void(gfx::Painter& painter, int index, const gfx::Rect& item, bool selected)> onDrawItem;
    std::function<void()> onSelChange;
    std::function<void()> onDblClick;
    // The screen point of a right click (context menu), and the entry under it (-1: none).
    std::function<void(int index, int x, int y)> onContextMenu;

    struct Impl;

private:
    void saveDesign() override;
    void restoreDesign() override;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::ui
