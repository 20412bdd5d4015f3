#pragma once
// The main dialog: three columns (cookies to keep, new cookies, cookies to delete) with the
// buttons that move cookies between them. CCookieListBox is one column: it draws absent cookies
// in grey, offers a context menu and opens a cookie on double click. The dialog holds the
// controls and forwards every event to the CookieCleaner, then shows its lists again.

#include "cookie-cleaner/core/cookie_cleaner.h"
#include "cookie-cleaner/windows/small_controls.h"
#include "platform/ui/commands.h"
#include "platform/ui/controls.h"
#include "platform/ui/ext_list_box.h"
#include "platform/ui/window.h"

#include <memory>
#include <string>
#include <vector>

namespace biscotel {

class CBiscotelDlg;

// Commands of the lists' context menu (menu 136).
inline constexpr int ID_VIEW_COOKIE = 32773;
inline constexpr int ID_REMOVE_FROM_LIST = 32776;

class CCookieListBox final {
public:
    CCookieListBox(CBiscotelDlg& dialog, ListId id);

    // Shows the list's entries, their file indices as item data and their selection.
    void showList(const CookieList& list);
    // Copies the box's selection into the list.
    void readSelection(CookieList& list) const;

    void DrawItem(platform::gfx::Painter& painter, int index, const platform::gfx::Rect& item, bool selected);
    void OnContextMenu(int index, int x, int y);
    void OnCommand(int id);
    void OnDblclk();

    platform::ui::ExtListBox box;
    const ListId id;
    int m_bRemovable = 0;

    // The context menu, filled when it opens (tests read it).
    platform::ui::CommandRouter router;
    platform::ui::CommandMenu menu;

private:
    CBiscotelDlg& m_dialog;
    platform::ui::CommandMap m_commands;
    bool m_showing = false;
};

class CBiscotelDlg final : public platform::ui::Dialog {
public:
    CBiscotelDlg(CookieCleaner& cleaner, CleanerHost& host, std::string commandLine);
    ~CBiscotelDlg() override;

    // Moves the selection of one list to another and shows the counts.
    void MoveSelected(ListId from, ListId to);
    void UpdateCounts();
    void ViewCookie(const std::string& name);
    // "Effacer de cette liste" of a list.
    void RemoveFromList(ListId id);
    // A list's selection changed in its box.
    void OnSelChange(ListId id);
    CCookieListBox& listBox(ListId id);

    // Controls, by their ids.
    CCookieListBox m_keepList;   // 1000
    CCookieListBox m_newList;    // 1001
    CCookieListBox m_deleteList; // 1002
    platform::ui::Label m_keepCount;   // 1008
    platform::ui::Label m_newCount;    // 1009
    platform::ui::Label m_deleteCount; // 1010
    IconButton m_emptyKeep;   // 9
    IconButton m_refresh;     // 10
    IconButton m_emptyDelete; // 1011
    platform::ui::CommandButton m_keepToNew;    // 1003 ">>"
    platform::ui::CommandButton m_newToKeep;    // 1004 "<<"
    platform::ui::CommandButton m_newToDelete;  // 1005 ">>"
    platform::ui::CommandButton m_deleteToNew;  // 1006 "<<"
    platform::ui::CommandButton m_selectKeep;   // 6
    platform::ui::CommandButton m_selectNew;    // 5
    platform::ui::CommandButton m_selectDelete; // 4
    platform::ui::CommandButton m_about;        // 3
    platform::ui::CommandButton m_howTo;        // 7
    platform::ui::CommandButton m_ok;           // 1
    platform::ui::CommandButton m_cancel;       // 2

    // How the start-up ended (ShowDialog while the dialog stands).
    CookieCleaner::StartOutcome startOutcome() const { return m_outcome; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void showLists();
    void OnSelectAll(ListId id);
    void OnEmptyList(ListId id, int questionId);
    void OnRefresh();
    void OnAbout();
    void OnHowTo();
    void endWhenCacheEmpty(bool cached);

    CookieCleaner& m_cleaner;
    CleanerHost& m_host;
    std::string m_commandLine;
    CookieCleaner::StartOutcome m_outcome = CookieCleaner::StartOutcome::ShowDialog;
    std::vector<std::unique_ptr<platform::ui::PictureBox>> m_icons;
};

} // namespace biscotel
