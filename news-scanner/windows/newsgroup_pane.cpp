/*
 * Builds the pane that lists a news server's groups, filters them, changes subscriptions and
 * switches between servers. The engine's list is the source; one view holds all its groups, a
 * second in the same place holds filtered rows, and one of the two is shown at a time. A server
 * switch runs through ChangeServer, which saves the old list, loads the new one and calls Fill.
 * Typing in the find box starts a timer that leads to RunFind. A row's icon also serves as its
 * subscription state, and setSubscribed updates engine, icons and the host's count together.
 */
#include "news-scanner/windows/newsgroup_pane.h"

#include "news-scanner/windows/dialogs.h"
#include "news-scanner/windows/texts.h"
#include "news-scanner/windows/tool_images.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"

#include <initializer_list>
#include <iterator>

namespace pixhaul {

namespace ui = platform::ui;
using scanner::fieldText;

namespace {

// Controls are placed in twips, so pixel figures are multiplied by this. List column widths and
// icon sizes are passed unscaled.
constexpr int PX = ui::TWIPS_PER_PIXEL;
// A private message, numbered from WM_USER, with which Refill puts off the filling until the
// message loop runs.
constexpr unsigned MSG_FILL = ui::WM_USER + 1;
constexpr int FIND_TIMER = 0;
// The right edge of the pane's controls and the gap between buttons in a row, in pixels.
constexpr int RIGHT_EDGE = 210;
constexpr int BUTTON_GAP = 5;

// Sets a row of buttons, each as wide as its caption needs, flush with the right edge.
void alignRight(std::initializer_list<ui::CommandButton*> row) {
    // Works from the last button to the first. With three buttons 50 wide, the last goes to 210 -
    // 50 = 160, the next edge is 210 - 55 = 155, and the others land at 105 and 50. A wider
    // caption therefore pushes the buttons before it to the left.
    int right = RIGHT_EDGE * PX;
    for (auto it = std::rbegin(row); it != std::rend(row); ++it) {
        ui::CommandButton& button = **it;
        button.Move(right - button.Width(), button.Top(), button.Width(), button.Height());
        right -= button.Width() + BUTTON_GAP * PX;
    }
}

} // namespace

CNewsgroupPane::CNewsgroupPane(NewsgroupPaneHost& host)
    : serverLabel(*this), servers(*this, ui::ComboStyle::DropDownList), newButton(*this), editButton(*this),
      removeButton(*this), findLabel(*this), find(*this), search(*this), listLabel(*this),
      listChoice(*this, ui::ComboStyle::DropDownList), allGroups(*this), chosenGroups(*this), subscribe(*this),
      unsubscribe(*this), timers([this](int id) {
          if (id == FIND_TIMER) {
              // The timer would fire again until killed, so stopping it first gives one search for
              // each pause in typing.
              timers.KillTimer(FIND_TIMER);
              RunFind();
          }
      }),
      m_host(host), m_images(16, 16), m_receiver([this](unsigned message, std::uintptr_t, std::intptr_t) {
          // The flag decides, not the message. If a posted fill is cancelled and another
          // requested, two messages are queued: the first fills and clears the flag, the second
          // finds it false and does nothing.
          if (message == MSG_FILL && m_fillPending) {
              // Cleared before Fill, because Fill can reach ChangeServer through NewServer.
              // StopFiller would then see a fill still pending and end the wait cursor that is
              // ended again below.
              m_fillPending = false;
              Fill();
              ui::EndWaitCursor();
          }
      }),
      m_contextMenu(m_menuRouter) {
    setSize(220 * PX, 320 * PX);
    serverLabel.setCaption("Server:");
    serverLabel.Move(10 * PX, 8 * PX, 45 * PX, 18 * PX);
    servers.Move(60 * PX, 5 * PX, 150 * PX, 22 * PX);
    const struct {
        ui::CommandButton* button;
        const char* caption;
        int x;
    } buttons[] = {{&newButton, "New", 50}, {&editButton, "Edit", 105}, {&removeButton, "Remove", 160}};
    for (const auto& b : buttons) {
        b.button->setCaption(b.caption);
        b.button->Move(b.x * PX, 32 * PX, 50 * PX, 24 * PX);
    }
    alignRight({&newButton, &editButton, &removeButton});
    findLabel.setCaption("Find:");
    findLabel.Move(10 * PX, 68 * PX, 45 * PX, 18 * PX);
    find.Move(60 * PX, 65 * PX, 150 * PX, 22 * PX);
    search.setCaption("Search");
    search.setVisible(false);
    listLabel.setCaption("List:");
    listLabel.Move(10 * PX, 98 * PX, 45 * PX, 18 * PX);
    listChoice.Move(60 * PX, 95 * PX, 150 * PX, 22 * PX);
    for (const char* choice : {"All", "Subscribed", "New"}) {
        listChoice.AddItem(choice);
    }
    // Icons are added in the order 0, 1, 2, so that a GroupImage value is also the icon's index in
    // the image list.
    for (int kind = 0; kind < 3; ++kind) {
        m_images.add(groupIcon(kind));
    }
    // Both views get the same place and handlers. Each lambda captures its own view pointer by
    // value, so a click acts on the view it happened in.
    for (ui::ListView* view : {&allGroups, &chosenGroups}) {
        view->Move(10 * PX, 125 * PX, 200 * PX, 155 * PX);
        view->InsertColumn(0, "Newsgroup", 150);
        view->setSmallImageList(&m_images);
        view->setSelectionMode(ui::SelectionMode::Multiple);
        view->setFullRowSelect(true);
        view->onGetInfoTip = [view](int row) { return view->GetItemText(row, 0); };
        view->onDblClick = [this, view](int row) { ToggleSubscription(*view, row); };
        view->onRightClick = [this, view](int row, int, int) { contextMenu(*view, row); };
    }
    chosenGroups.setVisible(false);
    subscribe.setCaption("Subscribe");
    subscribe.Move(50 * PX, 288 * PX, 75 * PX, 24 * PX);
    unsubscribe.setCaption("Unsubscribe");
    unsubscribe.Move(135 * PX, 288 * PX, 75 * PX, 24 * PX);
    alignRight({&subscribe, &unsubscribe});

    subscribe.onClick = [this] { SubscribeShown(true); };
    unsubscribe.onClick = [this] { SubscribeShown(false); };
    newButton.onClick = [this] { NewServer(); };
    editButton.onClick = [this] { EditServer(); };
    removeButton.onClick = [this] { RemoveServer(); };
    // Each change sets the same timer id again, so the search waits for 1.5 seconds without
    // typing.
    find.onChange = [this] { timers.SetTimer(FIND_TIMER, 1500); };
    find.onKeyPress = [this](int& key) {
        // Enter searches at once. Zeroing the key swallows it, and killing the timer keeps the
        // same search from running a second time.
        if (key == 13) {
            key = 0;
            timers.KillTimer(FIND_TIMER);
            RunFind();
        }
    };
    listChoice.onClick = [this] {
        if (!m_changingChoice) {
            ShowListChoice();
        }
    };
    servers.onClick = [this] {
        // Choosing the server that is already current is ignored, which spares a save and reload
        // of its list. The flag keeps fillServerBox from starting a server change while it sets
        // the selection.
        if (!m_changingChoice && servers.ListIndex() != m_host.engine().Settings().options.nServerIndex) {
            ChangeServer(servers.ListIndex());
        }
    };

    m_contextMenu.addItem(ID_SUBSCRIBE_SELECTED, "Subscribe selected");
    m_contextMenu.addItem(ID_UNSUBSCRIBE_SELECTED, "Unsubscribe selected");
    m_menuCommands.on(ID_SUBSCRIBE_SELECTED, [this] { SubscribeSelected(true); });
    m_menuCommands.on(ID_UNSUBSCRIBE_SELECTED, [this] { SubscribeSelected(false); });
    m_menuRouter.add(m_menuCommands);
}

CNewsgroupPane::~CNewsgroupPane() = default;

void CNewsgroupPane::Form_Load() { Refill(true); }

// With threaded set, no thread is started: a message is posted and Fill runs from the message loop
// after this returns. Pass false when the lists must be filled on return. Either way the wait
// cursor begun here has to be ended once, by the message handler, by StopFiller or by the last
// line.
void CNewsgroupPane::Refill(bool threaded) {
    ui::BeginWaitCursor();
    StopFiller();
    if (threaded) {
        m_fillPending = true;
        m_receiver.PostMessage(MSG_FILL);
        return;
    }
    Fill();
    ui::EndWaitCursor();
}

// Cancels a posted fill and ends the wait cursor that Refill began for it. The message stays
// queued and is ignored when it arrives. Does nothing when no fill is pending.
void CNewsgroupPane::StopFiller() {
    if (m_fillPending) {
        m_fillPending = false;
        ui::EndWaitCursor();
    }
}

// Covers the controls that lead to ChangeServer and so replace the engine's list. Editing, finding
// and subscribing are not switched here.
void CNewsgroupPane::EnablePane(bool enable) {
    servers.setEnabled(enable);
    newButton.setEnabled(enable);
    removeButton.setEnabled(enable);
}

void CNewsgroupPane::FocusServerBox() { servers.SetFocus(); }

void CNewsgroupPane::fillServerBox() {
    const scanner::CScannerSettings& settings = m_host.engine().Settings();
    m_changingChoice = true;
    servers.Clear();
    for (const scanner::ServerInfo& s : settings.servers) {
        servers.AddItem(fieldText(s.szName));
    }
    // An index out of range, such as -1 for no server, leaves the emptied box without a selection.
    if (settings.options.nServerIndex >= 0 && settings.options.nServerIndex < servers.ListCount()) {
        servers.setListIndex(settings.options.nServerIndex);
    }
    m_changingChoice = false;
}

void CNewsgroupPane::Fill() {
    scanner::CScanEngine& engine = m_host.engine();
    // Setting the choice can fire its click handler, which would filter a list that is about to be
    // filled.
    m_changingChoice = true;
    listChoice.setListIndex(0);
    find.setText("");
    m_changingChoice = false;
    // The find box's change handler does not look at m_changingChoice, so a search timer started
    // by clearing the text is stopped here.
    timers.KillTimer(FIND_TIMER);
    chosenGroups.setVisible(false);
    allGroups.setVisible(true);
    // The rows already present choose the mode: none means a full fill, any other number means
    // that only the additions are appended. A caller wanting a full fill must empty allGroups
    // first, as ChangeServer does.
    const int start = allGroups.GetItemCount();
    fillServerBox();
    // Once a server has been entered, ChangeServer calls Fill again with a valid index. When
    // nobody can answer a dialog, the pane is filled without a server.
    if (engine.Settings().options.nServerIndex < 0 && m_host.interactive()) {
        NewServer();
        return; // the change to the new server filled the pane
    }
    allGroups.beginUpdate();
    int searchFrom = 0;
    for (int i = start; i < engine.GetGroupCount(); ++i) {
        if (start == 0) {
            const scanner::NewsgroupEntry* e = engine.GetGroup(i);
            allGroups.InsertItem(i, fieldText(e->szName), groupImage(*e));
            if (e->bSubscribed != 0) {
                // Adds to the count without resetting it, so it must be zero before a full fill;
                // ChangeServer sees to that.
                ++m_host.subscribedCount();
            }
            continue;
        }
        // The list grew by a NEWGROUPS update: the new entries go to the end.
        const scanner::NewsgroupEntry* found = nullptr;
        // The search goes through the whole list for entries marked new, continuing where the last
        // one was found. With 100 rows and 103 groups, rows 100 to 102 take the first three new
        // entries wherever they stand. After that a row number need not equal the engine's index,
        // so rows are matched by name.
        while (searchFrom < engine.GetGroupCount() && found == nullptr) {
            const scanner::NewsgroupEntry* e = engine.GetGroup(searchFrom++);
            if (e->bNew != 0) {
                found = e;
            }
        }
        // Fewer marked entries than missing rows: the view stays shorter than the list.
        if (found == nullptr) {
            break;
        }
        allGroups.InsertItem(i, fieldText(found->szName), IMAGE_NEW);
    }
    allGroups.endUpdate();
    // Long group names ("alt.binaries.pictures....") are shown whole; the view scrolls sideways.
    allGroups.setColumnWidth(0, ui::ListView::LVSCW_AUTOSIZE);
    m_host.updateCommandStates();
}

// Takes engine indexes and rebuilds the filtered view from nothing. Its rows are numbered from 0
// and do not keep those indexes, so later actions find the group by its name.
void CNewsgroupPane::showChosen(const std::vector<int>& indexes) {
    scanner::CScanEngine& engine = m_host.engine();
    allGroups.setVisible(false);
    chosenGroups.setVisible(true);
    chosenGroups.beginUpdate();
    chosenGroups.DeleteAllItems();
    for (int index : indexes) {
        const scanner::NewsgroupEntry* e = engine.GetGroup(index);
        chosenGroups.InsertItem(chosenGroups.GetItemCount(), fieldText(e->szName), groupImage(*e));
    }
    chosenGroups.endUpdate();
    chosenGroups.setColumnWidth(0, ui::ListView::LVSCW_AUTOSIZE);
}

void CNewsgroupPane::RunFind() {
    // No selection gives -1, which is treated as All.
    const auto choice = static_cast<ListChoice>(listChoice.ListIndex() < 0 ? 0 : listChoice.ListIndex());
    const std::string text = find.Text();
    // With nothing to filter by, the full view is shown again without rebuilding it; setSubscribed
    // has kept its icons current while it was hidden. Otherwise the text and the choice both have
    // to match.
    if (choice == ListChoice::All && text.empty()) {
        chosenGroups.setVisible(false);
        allGroups.setVisible(true);
        return;
    }
    showChosen(chooseGroups(m_host.engine().List(), text, choice));
}

// A new choice drops the find text, whereas RunFind keeps the choice. Finding within the
// subscribed groups thus means choosing first and typing afterwards.
void CNewsgroupPane::ShowListChoice() {
    m_changingChoice = true;
    find.setText("");
    m_changingChoice = false;
    timers.KillTimer(FIND_TIMER);
    const auto choice = static_cast<ListChoice>(listChoice.ListIndex() < 0 ? 0 : listChoice.ListIndex());
    if (choice == ListChoice::All) {
        chosenGroups.setVisible(false);
        allGroups.setVisible(true);
        return;
    }
    showChosen(chooseGroups(m_host.engine().List(), "", choice));
}

// Changes one row's group in the engine, then its icon and the host's count. The count moves by
// one without a look at the former state, so callers compare the row's icon with the wanted state
// first. When the engine returns null, nothing changes.
void CNewsgroupPane::setSubscribed(ui::ListView& view, int row, bool on) {
    const std::string name = view.GetItemText(row, 0);
    if (m_host.engine().SetSubscribed(name, on) == nullptr) {
        return;
    }
    const int image = on ? IMAGE_SUBSCRIBED : IMAGE_GROUP;
    view.SetItemImage(row, image);
    m_host.subscribedCount() += on ? 1 : -1;
    // The full view is hidden at this point but shown again without a refill, so its row gets the
    // same icon. The reverse is not needed, since the filtered view is rebuilt before each
    // showing.
    if (&view == &chosenGroups) {
        for (int i = 0; i < allGroups.GetItemCount(); ++i) {
            if (allGroups.GetItemText(i, 0) == name) {
                allGroups.SetItemImage(i, image);
                break;
            }
        }
    }
}

void CNewsgroupPane::ToggleSubscription(ui::ListView& view, int row) {
    // A double-click can come with a row outside the list, which is ignored.
    if (row < 0 || row >= view.GetItemCount()) {
        return;
    }
    const bool subscribed = view.GetItemImage(row) == IMAGE_SUBSCRIBED;
    setSubscribed(view, row, !subscribed);
    m_host.updateCommandStates();
}

void CNewsgroupPane::SubscribeSelected(bool on) {
    ui::ListView& view = visibleList();
    // Only icons change during the loop, no rows are added or removed, so the selected row numbers
    // stay valid. A group unsubscribed under the "Subscribed" choice therefore stays visible until
    // the next filtering.
    for (int row : view.selectedRows()) {
        if ((view.GetItemImage(row) == IMAGE_SUBSCRIBED) != on) {
            setSubscribed(view, row, on);
        }
    }
    m_host.updateCommandStates();
}

// The selection takes precedence; without one, the action covers every row of the visible view.
// After finding "pictures" with nothing selected, that is all the matches and no other group.
void CNewsgroupPane::SubscribeShown(bool on) {
    ui::ListView& view = visibleList();
    if (view.GetSelectedCount() > 0) {
        SubscribeSelected(on);
        return;
    }
    for (int row = 0; row < view.GetItemCount(); ++row) {
        if ((view.GetItemImage(row) == IMAGE_SUBSCRIBED) != on) {
            setSubscribed(view, row, on);
        }
    }
    m_host.updateCommandStates();
}

void CNewsgroupPane::contextMenu(ui::ListView& view, int) {
    if (allGroups.GetSelectedCount() > 0 || chosenGroups.GetSelectedCount() > 0) {
        (void)view;
        m_contextMenu.track();
    }
    m_host.updateCommandStates();
}

// The order matters: the list is saved under the old server's name before it is cleared and before
// the index moves. An index without a server leaves the list empty. The logon is cleared because
// it belonged to the previous server.
void CNewsgroupPane::ChangeServer(int index) {
    StopFiller();
    scanner::CScanEngine& engine = m_host.engine();
    if (const scanner::ServerInfo* server = engine.Settings().CurrentServer()) {
        engine.List().Save(fieldText(server->szName));
    }
    engine.List().Clear();
    engine.Settings().options.nServerIndex = index;
    if (const scanner::ServerInfo* server = engine.Settings().CurrentServer()) {
        engine.List().Load(fieldText(server->szName));
    }
    m_host.setLogon("", "");
    // Emptying the views and the count makes Fill do a full fill; with rows left over it would
    // only append new groups to the old server's.
    allGroups.DeleteAllItems();
    chosenGroups.DeleteAllItems();
    m_host.subscribedCount() = 0;
    Fill();
}

void CNewsgroupPane::NewServer() {
    scanner::CScanEngine& engine = m_host.engine();
    std::string user, password;
    CServerDialog dialog(engine.Settings(), CServerDialog::Mode::Add, [&](const std::string& u, const std::string& p) {
        user = u;
        password = p;
    });
    // The dialog makes the new server current; the list in memory still belongs to the old one.
    const int previous = engine.Settings().options.nServerIndex;
    if (dialog.DoModal() != ui::IDOK) {
        return;
    }
    const int added = engine.Settings().options.nServerIndex;
    // ChangeServer saves the list under the current server's name, so leaving the new index in
    // place would write the old server's groups to the new server's file.
    engine.Settings().options.nServerIndex = previous;
    engine.Settings().Save();
    // The added server is the last entry. Its file is made before ChangeServer loads from it.
    engine.List().CreateEmptyFile(fieldText(engine.Settings().servers.back().szName));
    ChangeServer(added);
    fillServerBox();
    // Changing the server cleared the run's logon; what was typed serves this run.
    m_host.setLogon(user, password);
}

void CNewsgroupPane::EditServer() {
    scanner::CScanEngine& engine = m_host.engine();
    if (engine.Settings().CurrentServer() == nullptr) {
        return;
    }
    // The logon goes straight to the host, unlike in NewServer, because no server change follows
    // that would clear it.
    CServerDialog dialog(engine.Settings(), CServerDialog::Mode::Edit,
                         [this](const std::string& u, const std::string& p) { m_host.setLogon(u, p); });
    if (dialog.DoModal() == ui::IDOK) {
        engine.Settings().Save();
    }
}

void CNewsgroupPane::RemoveServer() {
    scanner::CScanEngine& engine = m_host.engine();
    scanner::CScannerSettings& settings = engine.Settings();
    const scanner::ServerInfo* server = settings.CurrentServer();
    if (server == nullptr) {
        return;
    }
    if (ui::MsgBox("Removing this server will also delete the newsgroup list associated with it.\nAre you certain "
                   "you wish to remove this server?",
                   ui::vbYesNo | ui::vbExclamation, "Confirm Remove Server") != ui::vbYes) {
        return;
    }
    const int old = settings.options.nServerIndex;
    // Uses the entry's name, so it has to come before RemoveServer takes the entry out.
    settings.DeleteServerListFile(fieldText(server->szName));
    settings.RemoveServer(old);
    engine.List().Clear();
    // The server before the removed one comes next, or the last one when the first was removed. Of
    // three servers, removing index 2 gives 1, and removing index 0 leaves two and gives 1.
    // Removing the only server gives -1, meaning none.
    const int next = old > 0 ? old - 1 : static_cast<int>(settings.servers.size()) - 1;
    // The removed server's list is not saved under any name.
    settings.options.nServerIndex = -1;
    fillServerBox();
    settings.options.nServerIndex = next;
    settings.Save();
    ChangeServer(next);
    fillServerBox();
}

} // namespace pixhaul
