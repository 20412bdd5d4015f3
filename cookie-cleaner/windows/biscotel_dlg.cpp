/*
 * Connects the three column boxes to the CookieCleaner, which holds the lists. The boxes are
 * views: a user's selection is copied into the cleaner's list, the cleaner changes its lists, then
 * showLists refills the boxes and UpdateCounts sets the captions and move buttons. That order
 * matters, because UpdateCounts also copies each box's selection back through OnSelChange.
 * Start-up runs in OnInitDialog, which gathers the cookies and may end the dialog before a list is
 * shown.
 */
#include "cookie-cleaner/windows/biscotel_dlg.h"

#include "cookie-cleaner/core/biscotel_strings.h"
#include "cookie-cleaner/windows/small_dialogs.h"
#include "platform/resources/resources.h"
#include "platform/sound/sound.h"
#include "platform/ui/message_box.h"

namespace biscotel {

using namespace platform::ui;
using platform::resources::ResString;
namespace gfx = platform::gfx;

namespace {

// Longer names are cut to 255 bytes for drawing alone; the box keeps the whole text, so OnDblclk
// still passes the full name to ViewCookie.
constexpr std::size_t ENTRY_TEXT_MAX = 255;

} // namespace

CCookieListBox::CCookieListBox(CBiscotelDlg& dialog, ListId listId)
    : box(dialog, ListSelection::Extended, ListOrder::Unsorted), id(listId), menu(router, "Menu contextuel"),
      m_dialog(dialog) {
    box.onDrawItem = [this](gfx::Painter& painter, int index, const gfx::Rect& item, bool selected) {
        DrawItem(painter, index, item, selected);
    };
    box.onSelChange = [this] {
        // showList selects rows one at a time. An event let through in the middle would make
        // OnSelChange read a half-filled box back into the list being shown.
        if (!m_showing) {
            m_dialog.OnSelChange(id);
        }
    };
    box.onDblClick = [this] { OnDblclk(); };
    box.onContextMenu = [this](int index, int x, int y) { OnContextMenu(index, x, y); };
    m_commands.on(ID_VIEW_COOKIE, [this] { OnCommand(ID_VIEW_COOKIE); });
    m_commands.on(ID_REMOVE_FROM_LIST, [this] { OnCommand(ID_REMOVE_FROM_LIST); });
    router.add(m_commands);
    menu.addItem(ID_VIEW_COOKIE, "&Voir le contenu");
    menu.addItem(ID_REMOVE_FROM_LIST, "&Effacer de cette liste");
}

void CCookieListBox::showList(const CookieList& list) {
    // The box follows the list here: its selection events do not go back into the list.
    m_showing = true;
    box.ResetContent();
    // Rows are added in list order to an unsorted box just emptied, so row i stands for list entry
    // i. readSelection relies on this.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const int at = box.AddString(list.at(i).name);
        box.SetItemData(at, list.at(i).fileIndex);
        box.SetSel(at, list.at(i).selected);
    }
    m_showing = false;
}

// List and box must hold the same entries in the same order: call it before the cleaner changes
// the list or after showList, not between.
void CCookieListBox::readSelection(CookieList& list) const {
    for (std::size_t i = 0; i < list.size(); ++i) {
        list.setSelected(i, box.GetSel(static_cast<int>(i)));
    }
}

void CCookieListBox::DrawItem(gfx::Painter& painter, int index, const gfx::Rect& item, bool selected) {
    const bool absent = box.GetItemData(index) == NO_FILE;
    const gfx::Color back = gfx::GetSysColor(selected ? gfx::COLOR_HIGHLIGHT : gfx::COLOR_WINDOW);
    // Selection wins over absence: a selected entry without a file is drawn in highlight colours,
    // not in grey.
    const gfx::Color text = gfx::GetSysColor(selected ? gfx::COLOR_HIGHLIGHTTEXT
                                                      : (absent ? gfx::COLOR_GRAYTEXT : gfx::COLOR_WINDOWTEXT));
    std::string entry = box.GetText(index);
    if (entry.size() > ENTRY_TEXT_MAX) {
        entry.resize(ENTRY_TEXT_MAX);
    }
    // Opaque, exactly as large as the text: the rest of the row is left as it is.
    const gfx::Rect extent{item.left, item.top, item.left + painter.textWidth(entry), item.top + painter.textHeight()};
    painter.setClip(extent);
    painter.fillRect(extent, back);
    painter.setTextColor(text);
    painter.drawText(item.left, item.top, entry);
    painter.clearClip();
}

// Brings selection and caret in line with the clicked entry before the menu opens: viewing takes
// the caret entry, removing takes the selection. In an empty box a negative index stays negative,
// so neither is touched and viewing is disabled.
void CCookieListBox::OnContextMenu(int index, int x, int y) {
    if (index < 0 && box.GetCount() > 0) {
        index = box.GetCount() - 1; // the nearest entry to a point below the last one
    }
    if (index >= 0 && !box.GetSel(index)) {
        // A plain click: this entry alone is selected.
        box.SelItemRange(false, 0, box.GetCount() - 1);
        box.SetSel(index, true);
        box.SetCaretIndex(index);
        m_dialog.OnSelChange(id);
    } else if (index >= 0) {
        // The entry is already selected, so the whole selection is kept for a removal; the caret
        // moves so that viewing opens the clicked one.
        box.SetCaretIndex(index);
    }
    router.setEnabled(ID_VIEW_COOKIE, index >= 0 && box.GetItemData(index) != NO_FILE);
    router.setEnabled(ID_REMOVE_FROM_LIST, m_bRemovable != 0);
    menu.track(x, y);
}

void CCookieListBox::OnCommand(int command) {
    if (command == ID_VIEW_COOKIE) {
        OnDblclk();
    } else if (command == ID_REMOVE_FROM_LIST) {
        m_dialog.RemoveFromList(id);
    }
}

// Uses the caret, not the selection, because several rows can be selected at once and one cookie
// is to be opened.
void CCookieListBox::OnDblclk() {
    const int caret = box.GetCaretIndex();
    if (caret >= 0) {
        m_dialog.ViewCookie(box.GetText(caret));
    }
}

// Places the controls and stores the handlers; no cleaner method is called until OnInitDialog. The
// cleaner and host are kept by reference, so both must outlive the dialog.
CBiscotelDlg::CBiscotelDlg(CookieCleaner& cleaner, CleanerHost& host, std::string commandLine)
    : m_keepList(*this, ListId::Keep), m_newList(*this, ListId::New), m_deleteList(*this, ListId::Delete),
      m_keepCount(*this), m_newCount(*this), m_deleteCount(*this), m_emptyKeep(*this, "empty.png"),
      m_refresh(*this, "refresh.png"), m_emptyDelete(*this, "empty.png"), m_keepToNew(*this), m_newToKeep(*this),
      m_newToDelete(*this), m_deleteToNew(*this), m_selectKeep(*this), m_selectNew(*this), m_selectDelete(*this),
      m_about(*this), m_howTo(*this), m_ok(*this), m_cancel(*this), m_cleaner(cleaner), m_host(host),
      m_commandLine(std::move(commandLine)) {
    registerBiscotelStrings();
    setCaption("Configuration de Biscotel");
    sizeDialog(*this, 430, 199);
    setMinButton(true);

    // Controls are placed from their column's x, and columns start 147 units apart. For the new
    // cookies x is 154: the icon goes to 151, the count to 177, and the list spans 154 to 276. The
    // gap up to the next column at 301 holds move buttons, at 280 to 298.
    const struct {
        int x;
        ListId list;
        Label& count;
        const char* caption;
        int countWidth;
        Control& button;
        CommandButton& selectAll;
    } columns[] = {
        {7, ListId::Keep, m_keepCount, "à conserver :", 75, m_emptyKeep, m_selectKeep},
        {154, ListId::New, m_newCount, "nouveau(x)  :", 71, m_refresh, m_selectNew},
        {301, ListId::Delete, m_deleteCount, "à supprimer :", 81, m_emptyDelete, m_selectDelete},
    };
    for (const auto& c : columns) {
        auto icon = std::make_unique<PictureBox>(*this);
        (void)icon->setPicture("biscotel.png");
        // Above the list, not reaching into it.
        placeDialogUnits(*icon, c.x - 3, 2, 20, 20);
        m_icons.push_back(std::move(icon));
        c.count.setCaption(c.caption);
        placeDialogUnits(c.count, c.x + 23, 10, c.countWidth, 8);
        placeDialogUnits(c.button, c.x + 105, 7, 17, 14);
        placeDialogUnits(listBox(c.list).box, c.x, 22, 122, 130);
        c.selectAll.setCaption("Tout sélectionner");
        placeDialogUnits(c.selectAll, c.x, 152, 121, 14);
        // The list id is copied into the handler, because c refers to a row of a local table that
        // is gone when the constructor returns.
        c.selectAll.onClick = [this, list = c.list] { OnSelectAll(list); };
    }
    const struct {
        CommandButton& button;
        const char* caption;
        int x;
        int y;
        ListId from;
        ListId to;
    } moves[] = {
        {m_keepToNew, ">>", 133, 67, ListId::Keep, ListId::New},
        {m_newToKeep, "<<", 133, 86, ListId::New, ListId::Keep},
        {m_newToDelete, ">>", 280, 67, ListId::New, ListId::Delete},
        {m_deleteToNew, "<<", 280, 86, ListId::Delete, ListId::New},
    };
    for (const auto& m : moves) {
        m.button.setCaption(m.caption);
        placeDialogUnits(m.button, m.x, m.y, 18, 14);
        m.button.onClick = [this, from = m.from, to = m.to] { MoveSelected(from, to); };
    }
    // Gives six icons, at 135, 160, 185, 210, 235 and 260, between the help and OK buttons; the
    // next step, 285, is past the limit.
    for (int x = 135; x <= 262; x += 25) {
        auto icon = std::make_unique<PictureBox>(*this);
        (void)icon->setPicture("biscotel.png");
        placeDialogUnits(*icon, x, 175, 20, 20);
        m_icons.push_back(std::move(icon));
    }
    const struct {
        CommandButton& button;
        const char* caption;
        int x;
    } bottom[] = {{m_about, "&A propos...", 7}, {m_howTo, "Ai&de...", 63}, {m_ok, "OK", 309}, {m_cancel, "Annuler", 371}};
    for (const auto& b : bottom) {
        b.button.setCaption(b.caption);
        placeDialogUnits(b.button, b.x, 178, 52, 14);
    }
    m_ok.setDefault(true);
    m_cancel.setCancel(true);
    m_ok.onClick = [this] { pressOK(); };
    m_cancel.onClick = [this] { pressCancel(); };
    m_about.onClick = [this] { OnAbout(); };
    m_howTo.onClick = [this] { OnHowTo(); };
    m_emptyKeep.onClick = [this] { OnEmptyList(ListId::Keep, IDS_EMPTY_KEEP_QUESTION); };
    m_emptyDelete.onClick = [this] { OnEmptyList(ListId::Delete, IDS_EMPTY_DELETE_QUESTION); };
    m_refresh.onClick = [this] { OnRefresh(); };
    for (auto* button : {&m_keepToNew, &m_newToKeep, &m_newToDelete, &m_deleteToNew}) {
        button->setEnabled(false);
    }
}

CBiscotelDlg::~CBiscotelDlg() = default;

CCookieListBox& CBiscotelDlg::listBox(ListId id) {
    switch (id) {
    case ListId::Keep:
        return m_keepList;
    case ListId::New:
        return m_newList;
    case ListId::Delete:
        break;
    }
    return m_deleteList;
}

void CBiscotelDlg::OnInitDialog() {
    m_keepList.m_bRemovable = 1;
    m_newList.m_bRemovable = 0;
    m_deleteList.m_bRemovable = 1;
    const struct {
        Control& control;
        int id;
    } tips[] = {{m_emptyDelete, control::EMPTY_DELETE}, {m_keepList.box, control::KEEP_LIST},
                {m_newList.box, control::NEW_LIST},      {m_deleteList.box, control::DELETE_LIST},
                {m_emptyKeep, control::EMPTY_KEEP},      {m_refresh, control::REFRESH}};
    for (const auto& t : tips) {
        t.control.setToolTipText(CookieCleaner::toolTipText(t.id));
    }
    // Only a press of Shift during the gathering counts: this query clears an earlier one.
    (void)m_host.shiftPressedSinceLastQuery();
    m_outcome = m_cleaner.gatherCookies(m_commandLine);
    if (m_outcome != CookieCleaner::StartOutcome::ShowDialog) {
        // endWhenCacheEmpty closes with the same IDCANCEL, so the result alone does not tell why
        // the dialog ended; m_outcome, read through startOutcome(), keeps the start-up's answer.
        EndDialog(IDCANCEL);
        return;
    }
    // Also the first filling of all three boxes, their counts and the move buttons, through
    // showLists and UpdateCounts.
    OnSelectAll(ListId::New);
}

void CBiscotelDlg::OnOK() {
    m_cleaner.ok();
    EndDialog(IDOK);
}

void CBiscotelDlg::showLists() {
    for (ListId id : {ListId::Keep, ListId::New, ListId::Delete}) {
        listBox(id).showList(m_cleaner.lists().list(id));
    }
}

// Copies the selection first, so that canMove is asked about a list that has the new flags. The
// buttons updated are those that take cookies out of this list.
void CBiscotelDlg::OnSelChange(ListId id) {
    listBox(id).readSelection(m_cleaner.lists().list(id));
    const struct {
        ListId list;
        std::vector<CommandButton*> buttons;
    } enables[] = {{ListId::Keep, {&m_keepToNew}}, {ListId::New, {&m_newToKeep, &m_newToDelete}},
                   {ListId::Delete, {&m_deleteToNew}}};
    for (const auto& e : enables) {
        if (e.list == id) {
            for (auto* button : e.buttons) {
                button->setEnabled(m_cleaner.canMove(id));
            }
        }
    }
}

// Call it after showLists whenever the cleaner's lists have changed. OnSelChange copies the boxes'
// selection into the lists, so with boxes not yet refilled, old flags would land on new entries:
// had row 0 been selected and moved away, the entry taking its place would become selected.
void CBiscotelDlg::UpdateCounts() {
    m_keepCount.setCaption(m_cleaner.countText(ListId::Keep));
    m_newCount.setCaption(m_cleaner.countText(ListId::New));
    m_deleteCount.setCaption(m_cleaner.countText(ListId::Delete));
    for (ListId id : {ListId::Keep, ListId::New, ListId::Delete}) {
        OnSelChange(id);
    }
}

// Reads the box once more, so the move works on what is selected on the screen even if no
// selection event came before.
void CBiscotelDlg::MoveSelected(ListId from, ListId to) {
    listBox(from).readSelection(m_cleaner.lists().list(from));
    m_cleaner.moveSelected(from, to);
    showLists();
    UpdateCounts();
}

void CBiscotelDlg::RemoveFromList(ListId id) {
    listBox(id).readSelection(m_cleaner.lists().list(id));
    m_cleaner.removeFromList(id);
    showLists();
    UpdateCounts();
}

// Here the selection starts in the cleaner and the boxes follow, so nothing is read from the box
// first.
void CBiscotelDlg::OnSelectAll(ListId id) {
    m_cleaner.selectAll(id);
    showLists();
    UpdateCounts();
}

// The argument is the result of a cleaner call, so the lists have already changed when the body
// runs and the boxes must be refilled.
void CBiscotelDlg::endWhenCacheEmpty(bool cached) {
    showLists();
    UpdateCounts();
    if (!cached) {
        // No cookie left in the cache: the program ends, as at start.
        EndDialog(IDCANCEL);
    }
}

void CBiscotelDlg::OnEmptyList(ListId id, int questionId) {
    if (MsgBox(ResString(questionId), vbYesNo | vbQuestion, ResString(IDS_CAPTION)) != vbYes) {
        return;
    }
    endWhenCacheEmpty(m_cleaner.emptyList(id));
}

void CBiscotelDlg::OnRefresh() { endWhenCacheEmpty(m_cleaner.scanCookieCache()); }

// A double click brings grey entries here too, as the NO_FILE test guards the menu command alone.
void CBiscotelDlg::ViewCookie(const std::string& name) {
    if (m_cleaner.viewCookie(name) == CookieCleaner::ViewResult::NotFound) {
        platform::sound::MessageBeep(platform::sound::MB_ICONEXCLAMATION);
    }
}

void CBiscotelDlg::OnAbout() {
    CAboutDlg about;
    about.DoModal();
}

void CBiscotelDlg::OnHowTo() {
    CHelpDlg help;
    help.DoModal();
}

} // namespace biscotel
