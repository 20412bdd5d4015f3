/*
 * Exercises a desktop UI layer from the outside: windows and menus, docking, splitters, timers,
 * dialogs, list views, property sheets, wizards and a tray icon. Small fixture classes record what
 * reaches them in counters and flags, and the tests drive them through helpers that choose menu
 * items, press buttons, drag rows or run inside a modal loop. A global test environment is
 * registered first, during static initialisation. Layout and timer callbacks arrive through the
 * event loop, so several tests pump it with DoEvents before they look at results. Tests that load
 * a window unload it themselves, and some save pictures of what was drawn.
 */
#include "platform/ui/controls.h"
#include "platform/ui/frame_window.h"
#include "platform/ui/list_view.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"
#include "platform/ui/tray_icon.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QPixmap>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform::ui {
namespace {

// Registered during static initialisation, so it is known before the tests run. GoogleTest takes
// ownership of the environment and the pointer must not be deleted; the variable exists to make
// the call happen.
auto* const g_environment = ::testing::AddGlobalTestEnvironment(new testing::ApplicationEnvironment);


constexpr int ID_START = 32780;
constexpr int ID_STOP = 32798;
constexpr int ID_OPTIONS = 32775;
constexpr int ID_VIEW_PANE = 32801;
// SampleFrame registers no handler for this id, so the tests use it for the unhandled case.
constexpr int ID_SELECT_ALL = 32804;

// A pane form: what a dock pane or splitter hosts.
class PaneForm final : public Form {
public:
    PaneForm() : label(*this) {
        label.setCaption("Newsgroups");
        label.Move(60, 60, 1500, 300);
    }
    Label label;
};

// Routes four commands and keeps plain counters for the tests to read. The member order matters:
// paneForm is declared before pane, which hosts it, so pane is destroyed first and its content
// afterwards.
class SampleFrame final : public FrameWindow {
public:
    SampleFrame() : list(*this), pane(*this, "Newsgroups", "newsgroups") {
        setCaption("Sample frame");
        CommandMenu& server = addMenu("&Server");
        server.addItem(ID_START, "Start Scanning");
        server.addItem(ID_STOP, "Stop Scanning");
        CommandMenu& view = addMenu("&View");
        view.addItem(ID_VIEW_PANE, "&Newsgroup List");
        view.addSubmenu("More").addItem(ID_OPTIONS, "Options...\tCtrl+O");
        addAccelerator("Ctrl+O", ID_OPTIONS);
        // The flag and the counter answer different questions: scanning would stay true after a
        // second run, while starts would show it.
        frameCommands().on(ID_START, [this] {
            scanning = true;
            ++starts;
        });
        frameCommands().on(ID_STOP, [this] { scanning = false; });
        frameCommands().on(ID_OPTIONS, [this] { ++options; });
        // One command serves the menu item and the pane's close button, because it inverts
        // whatever the pane shows now.
        frameCommands().on(ID_VIEW_PANE, [this] { pane.setVisible(!pane.Visible()); });
        // This hook and the next read the same flag in opposite senses, so exactly one of Start
        // and Stop is enabled at a time.
        frameCommands().onUpdate(ID_START, [this](CommandState& s) { s.enabled = !scanning; });
        frameCommands().onUpdate(ID_STOP, [this](CommandState& s) { s.enabled = scanning; });
        list.InsertColumn(0, "Title", 200);
        list.InsertColumn(1, "Size", 80, LVCFMT_RIGHT);
        setClient(list);
        pane.setContent(paneForm);
        // Ties the command's check mark to the pane's visibility; no update hook here sets the
        // check for this id.
        pane.setToggleCommand(ID_VIEW_PANE);
        pane.setCloseCommand(ID_VIEW_PANE);
        // Makes two panes, with indexes 0 and 1. Text for an index beyond them is dropped, as the
        // status test shows with index 5.
        setStatusPanes({0, 80});
    }
    bool scanning = false;
    int starts = 0;
    int options = 0;
    ListView list;
    PaneForm paneForm;
    DockPane pane;
};

TEST(Frame, MenusRouteCommandsAndFollowUpdateHooks) {
    SampleFrame frame;
    frame.Show();
    EXPECT_TRUE(testing::chooseMenuCommand(frame, ID_START));
    EXPECT_TRUE(frame.scanning);
    // Start is now disabled by its update hook: choosing it again does nothing.
    EXPECT_FALSE(testing::chooseMenuCommand(frame, ID_START));
    // Still 1 after two choices: the refused one never reached the handler.
    EXPECT_EQ(frame.starts, 1);
    EXPECT_TRUE(testing::chooseMenuCommand(frame, ID_STOP));
    EXPECT_FALSE(frame.scanning);
    // Sub-menu items and accelerators reach the same command.
    EXPECT_TRUE(testing::chooseMenuCommand(frame, ID_OPTIONS));
    EXPECT_TRUE(testing::pressAccelerator(frame, "Ctrl+O"));
    // One count from the menu item inside the More sub-menu and one from the key.
    EXPECT_EQ(frame.options, 2);
    // An explicitly greyed command is refused everywhere; an unhandled one is greyed.
    frame.EnableCommand(ID_OPTIONS, false);
    EXPECT_FALSE(testing::pressAccelerator(frame, "Ctrl+O"));
    EXPECT_FALSE(frame.commands().isEnabled(ID_SELECT_ALL));
    // A key name that cannot be parsed is reported by the return value. The id has no handler
    // either, but the name is what is tried here.
    EXPECT_FALSE(frame.addAccelerator("Ctrl+NoSuchKey", ID_SELECT_ALL));
    frame.Unload();
}

// Commands are executed on the router directly, so no window needs to be shown. The first map with
// a handler for the id takes the command and later maps do not see it.
TEST(Frame, ViewCommandsComeBeforeTheFramesOwn) {
    SampleFrame frame;
    CommandMap view;
    int viewStarts = 0;
    view.on(ID_START, [&] { ++viewStarts; });
    frame.commands().addFirst(view);
    EXPECT_TRUE(frame.commands().execute(ID_START));
    EXPECT_EQ(viewStarts, 1);
    // The view's handler consumed the command, so the frame's own count did not move.
    EXPECT_EQ(frame.starts, 0);
    // The view's map is a local declared after the frame and is destroyed before it, so it is
    // taken out while both still exist. From here the frame's handler gets the id again.
    frame.commands().remove(view);
    EXPECT_TRUE(frame.commands().execute(ID_START));
    EXPECT_EQ(frame.starts, 1);
}

TEST(Frame, PopupMenuItemsRemovedAtRunTimeCannotBeChosen) {
    SampleFrame frame;
    CommandMenu tray(frame.commands());
    tray.addItem(ID_START, "Start Scanning...");
    tray.addSeparator();
    tray.addItem(ID_STOP, "Stop Scanning...");
    CommandMenu copy(frame.commands());
    copy.copyFrom(tray);
    EXPECT_TRUE(copy.removeItem(ID_STOP));
    // A separator is listed as id 0. It stays when the item after it is removed, so {START, 0,
    // STOP} becomes {START, 0}.
    EXPECT_EQ(copy.itemIds(), (std::vector<int>{ID_START, 0}));
    // The copy has its own items: removing one there leaves the source menu as it was.
    EXPECT_TRUE(tray.hasItem(ID_STOP));
    std::vector<int> offered;
    // Stands in for the person at the pop-up: the callback sees the menu that would open and
    // returns the id to pick, so track() does not wait for input.
    testing::ScopedMenuChoice choice([&](const CommandMenu& menu) {
        offered = menu.itemIds();
        return ID_START;
    });
    // track() both returns the chosen id and runs its command, which the starts count on the next
    // line proves.
    EXPECT_EQ(copy.track(), ID_START);
    EXPECT_EQ(frame.starts, 1);
    EXPECT_EQ(offered, (std::vector<int>{ID_START, 0}));
}

TEST(Frame, StatusPanesDockPaneAndLayout) {
    SampleFrame frame;
    frame.Show();
    setMinimumSize(frame, 600, 350);
    // The rectangle asked for is narrower than the minimum set above, so the minimum has to win.
    setWindowRect(frame, {10, 10, 300, 200});
    EXPECT_GE(windowRect(frame).width(), 600);

    frame.setStatusText(0, "Stopped scanning.");
    frame.setStatusText(1, "12 items");
    frame.setStatusText(5, "ignored");
    EXPECT_EQ(frame.statusText(0), "Stopped scanning.");
    EXPECT_EQ(frame.statusText(1), "12 items");

    // The pane's close button runs its command, which hides it and clears the View check.
    EXPECT_TRUE(frame.pane.Visible());
    EXPECT_TRUE(frame.commands().isChecked(ID_VIEW_PANE));
    frame.pane.close();
    EXPECT_FALSE(frame.pane.Visible());
    EXPECT_FALSE(frame.commands().isChecked(ID_VIEW_PANE));
    EXPECT_TRUE(testing::chooseMenuCommand(frame, ID_VIEW_PANE));
    EXPECT_TRUE(frame.pane.Visible());

    frame.pane.floatAt({100, 120, 300, 420});
    // Taken while the pane floats. The pane is identified by its third constructor argument,
    // \"newsgroups\", and not by its caption \"Newsgroups\".
    FrameLayout saved = frame.saveLayout();
    ASSERT_EQ(saved.panes.size(), 1u);
    EXPECT_TRUE(saved.panes[0].floating);
    EXPECT_EQ(saved.panes[0].name, "newsgroups");

    // Docks the pane so that restoring has something to undo; otherwise the floating check below
    // would pass without any restore.
    frame.pane.dock(DockRight);
    EXPECT_FALSE(frame.pane.isFloating());
    EXPECT_EQ(frame.pane.area(), DockRight);
    frame.restoreLayout(saved);
    EXPECT_TRUE(frame.pane.isFloating());
    // Compares with the width that was saved and not with the numbers passed to floatAt, so the
    // check is about the round trip alone.
    EXPECT_EQ(frame.pane.rect().width(), saved.panes[0].rect.width());

    frame.pane.dock(DockLeft);
    frame.list.InsertItem(0, "alt.binaries.pictures");
    frame.list.SetItemText(0, 1, "1,204");
    ASSERT_TRUE(saveFormPicture(frame, testing::picturePath("sample_frame.png")).ok());
    frame.Unload();
}

// A splitter made before its panes goes after them, and one made after them goes first: both
// orders must leave every window to its owner.
class SplitFrame final : public FrameWindow {
public:
    SplitFrame() : upper(*this), lower(*this, SplitOrientation::Vertical) {
        lower.addPane(upper);
        lower.addPane(messages);
        setClient(lower);
    }
    ListView upper;
    Splitter lower;
    // Declared after the splitter and so destroyed before it, while upper is declared before the
    // splitter and destroyed after it. One frame thus covers both orders.
    PaneForm messages;
};

// Each half runs in its own block, so that the windows are destroyed inside the test and a wrong
// owner would show up there.
TEST(Frame, SplitterHoldsControlsAndForms) {
    {
        SplitFrame frame;
        frame.Show();
        setWindowRect(frame, {0, 0, 500, 400});
        EXPECT_EQ(frame.lower.paneCount(), 2);
        // Adding a form as a pane loads it along with the frame; nothing here shows it by itself.
        EXPECT_TRUE(frame.messages.Loaded());
        const std::vector<int> sizes = frame.lower.sizes();
        ASSERT_EQ(sizes.size(), 2u);
        // Collapsing the lower pane, as a message pane starts.
        frame.lower.setSizes({sizes[0] + sizes[1], 0});
        EXPECT_EQ(frame.lower.sizes()[1], 0);
        frame.Unload();
    }
    {
        // The same with a plain form as owner. Both panes are declared after the splitter, so
        // right and left are destroyed first, then the splitter, then the form.
        Form form;
        Splitter first(form, SplitOrientation::Horizontal);
        ListView left(form);
        PaneForm right;
        first.addPane(left);
        first.addPane(right);
        form.Show();
        form.Unload();
    }
    SUCCEED(); // no window freed twice
}

// In Qt, changing the flags of a shown window with setWindowFlags hides it, so visibility is
// checked after switching on and again after switching off.
TEST(Frame, AlwaysOnTopKeepsTheWindowShown) {
    Form form;
    form.Show();
    setAlwaysOnTop(form, true);
    EXPECT_TRUE(isAlwaysOnTop(form));
    EXPECT_TRUE(form.Visible());
    setAlwaysOnTop(form, false);
    EXPECT_FALSE(isAlwaysOnTop(form));
    EXPECT_TRUE(form.Visible());
    form.Unload();
}

TEST(Frame, MinimiseCanHideToTheTray) {
    SampleFrame frame;
    bool asked = false;
    // Returning true means the program has dealt with the minimise request, and the frame ends up
    // hidden instead of minimised.
    frame.onMinimize = [&] {
        asked = true;
        return true;
    };
    frame.Show();
    // Minimises the Qt widget itself rather than calling a method of the frame, so the hook has to
    // notice the window's change of state.
    formWidget(frame)->showMinimized();
    DoEvents();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(frame.Visible());
    frame.Unload();
}

TEST(Timers, FireByIdUntilKilled) {
    std::vector<int> fired;
    TimerSet timers([&](int id) { fired.push_back(id); });
    // The caller picks the ids, and 0 is as valid as any other.
    timers.SetTimer(0, 1000);
    timers.SetTimer(1, 750);
    EXPECT_TRUE(timers.isActive(1));
    EXPECT_EQ(timers.interval(1), 750);
    EXPECT_TRUE(timers.KillTimer(0));
    // The return value tells whether a timer was running under that id, so the second call gives
    // false.
    EXPECT_FALSE(timers.KillTimer(0));
    EXPECT_FALSE(timers.isActive(0));
    timers.SetTimer(1, 1); // restarted with the new interval
    // The callback runs from the event loop, so events are pumped until it has come. Timer 0 was
    // killed before, which is why the first id recorded must be 1.
    while (fired.empty()) {
        DoEvents();
    }
    EXPECT_EQ(fired.front(), 1);
    timers.KillAll();
    EXPECT_FALSE(timers.isActive(1));
}

// Both ways of showing the cursor share one nesting depth: Begin makes it 1, the scoped object 2,
// End 1 again, and leaving the block 0. The extra End must leave it at 0, not below.
TEST(Timers, WaitCursorCallsNestWithBusyCursor) {
    EXPECT_FALSE(BusyCursor::shown());
    BeginWaitCursor();
    {
        BusyCursor scoped;
        EndWaitCursor();
        EXPECT_TRUE(BusyCursor::shown());
    }
    EXPECT_FALSE(BusyCursor::shown());
    EndWaitCursor(); // unbalanced: ignored
    EXPECT_FALSE(BusyCursor::shown());
}

// ---- dialogs ----

class NameDialog final : public Dialog {
public:
    NameDialog() : text(*this) {}
    TextBox text;
    // Counts initialisations over the dialog's whole life, so a second run of the same object can
    // be told from the first.
    int inits = 0;

protected:
    void OnInitDialog() override { ++inits; }
};

TEST(DialogRun, DoModalReturnsTheEndDialogResult) {
    NameDialog dialog;
    {
        // The callback is run from within the modal loop, which DoModal needs because it does not
        // return until something ends the dialog.
        testing::ScopedModalDriver driver([](Dialog& d) {
            EXPECT_TRUE(d.isModal());
            d.EndDialog(IDOK);
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
    // The dialog is unloaded once DoModal returns, yet the object stays usable: the next block
    // runs it again.
    EXPECT_FALSE(dialog.Loaded());
    {
        // Closed by its title bar: Cancel.
        testing::ScopedModalDriver driver([](Dialog& d) { formWidget(d)->close(); });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
    // OnInitDialog ran once for each of the two runs, so set-up placed there is repeated at every
    // DoModal.
    EXPECT_EQ(dialog.inits, 2);
    // In Win32 dialog units 4 by 8 is an average character cell of the dialog font. The pixel size
    // therefore depends on the font, and only its sign is checked.
    const gfx::Point units = dialogUnitsToPixels(4, 8);
    EXPECT_GT(units.x, 0);
    EXPECT_GT(units.y, 0);
}

// ---- list view ----

TEST(List, HundredThousandRowsNeedNoWidgetPerRow) {
    Form form;
    ListView list(form);
    list.InsertColumn(0, "Host", 120);
    list.InsertColumn(1, "Status", 60);
    const int before = testing::widgetCount(list);
    // Brackets the bulk insert so that the list can put off its own updating until endUpdate.
    list.beginUpdate();
    for (int i = 0; i < 100000; ++i) {
        const int row = list.InsertItem(i, "host" + std::to_string(i), i % 13);
        list.SetItemText(row, 1, "OK");
        list.SetItemData(row, i);
    }
    list.endUpdate();
    form.Show();
    DoEvents();
    EXPECT_EQ(list.GetItemCount(), 100000);
    // The count was taken before the form was shown, so a few widgets made later are allowed for;
    // one per row would exceed the margin thousands of times over.
    EXPECT_LT(testing::widgetCount(list), before + 20);
    // Row data equals the row number here, so looking for the last value also proves that the
    // search reaches the final row.
    EXPECT_EQ(list.FindItemByData(99999), 99999);
    EXPECT_EQ(list.GetItemText(4242, 0), "host4242");
    form.Unload();
}

TEST(List, SortKeepsSelectionAndFindsByData) {
    Form form;
    ListView list(form);
    list.setSelectionMode(SelectionMode::Multiple);
    list.InsertColumn(0, "Name", 100);
    // The value 10 occurs twice on purpose: it makes the sort compare equal rows and gives the
    // data search a duplicate to step past.
    for (int value : {30, 10, 20, 10}) {
        const int row = list.InsertItem(list.GetItemCount(), std::to_string(value));
        list.SetItemData(row, value);
    }
    testing::selectListRows(list, {0, 2}); // "30" and "20"
    // The callback finds the rows by their data and compares texts, as report views sort.
    list.SortItems([&list](std::intptr_t a, std::intptr_t b) {
        const std::string left = list.GetItemText(list.FindItemByData(a), 0);
        const std::string right = list.GetItemText(list.FindItemByData(b), 0);
        // A row that cannot be found gives an empty text, so this catches a list whose rows are
        // out of reach while it is being sorted. The callback needs them to stay readable
        // throughout.
        EXPECT_FALSE(left.empty());
        // Compares as text, which matches the numeric order only because each value has two
        // digits.
        return left.compare(right);
    });
    EXPECT_EQ(list.GetItemText(0, 0), "10");
    EXPECT_EQ(list.GetItemText(3, 0), "30");
    // Selection belongs to the row and not to its position. The order is now 10, 10, 20, 30, so
    // \"30\" moved from row 0 to row 3 and \"20\" ended at row 2 again.
    EXPECT_EQ(list.selectedRows(), (std::vector<int>{2, 3}));
    // The search starts after the given row, so -1 means from the top.
    EXPECT_EQ(list.GetNextSelected(-1), 2);
    EXPECT_EQ(list.GetNextSelected(2), 3);
    EXPECT_EQ(list.FindItemByData(10), 0);
    // With a start row the search begins after it: past row 0, the second 10 is at row 1.
    EXPECT_EQ(list.FindItemByData(10, 0), 1);
    EXPECT_EQ(list.FindItemByData(99), -1);
    EXPECT_TRUE(list.DeleteItem(0));
    // A row out of range is refused, not clamped to the last one: the count falls from 4 to 3 and
    // no further.
    EXPECT_FALSE(list.DeleteItem(7));
    EXPECT_EQ(list.GetItemCount(), 3);
    EXPECT_EQ(list.GetItemText(9, 0), "");
}

TEST(List, CheckBoxesHeaderClicksAndEvents) {
    Form form;
    ListView list(form);
    list.setCheckBoxes(true);
    list.InsertColumn(0, "Cookie", 100);
    list.InsertColumn(1, "Site", 100);
    list.setHeaderDragDrop(true);
    list.InsertItem(0, "a");
    list.InsertItem(1, "b");
    std::vector<std::pair<int, bool>> checks;
    int clicked = -1;
    int opened = -1;
    list.onCheckChanged = [&](int row, bool on) { checks.emplace_back(row, on); };
    list.onColumnClick = [&](int column) { clicked = column; };
    list.onDblClick = [&](int row) { opened = row; };
    testing::tickListCheck(list, 1, true);
    testing::tickListCheck(list, 1, true); // no change: no event
    EXPECT_TRUE(list.GetCheck(1));
    EXPECT_FALSE(list.GetCheck(0));
    EXPECT_EQ(checks, (std::vector<std::pair<int, bool>>{{1, true}}));
    testing::clickListHeader(list, 1);
    EXPECT_EQ(clicked, 1);
    testing::doubleClickListRow(list, 0);
    EXPECT_EQ(opened, 0);
    // Changes only the order on screen. Column numbers in the other calls keep their meaning, so
    // column 1 is still \"Site\" though it is now shown first.
    list.setColumnOrder({1, 0});
    EXPECT_EQ(list.columnOrder(), (std::vector<int>{1, 0}));
    // Width 0 hides a column; the width comes back when set again.
    list.setColumnWidth(1, 0);
    EXPECT_EQ(list.columnWidth(1), 0);
    list.InsertColumn(2, "Hidden", 0);
    EXPECT_EQ(list.columnWidth(2), 0);
    list.setColumnWidth(1, 80);
    EXPECT_EQ(list.columnWidth(1), 80);
    list.SetItemText(0, 1, "a rather long site name to fit");
    // A special value in place of a width: the list measures its contents and sets the column to
    // suit.
    list.setColumnWidth(1, ListView::LVSCW_AUTOSIZE);
    EXPECT_GT(list.columnWidth(1), 80);
    // The number means the column's index, not its place on screen. \"Cookie\" goes, though
    // \"Site\" is shown first, and \"Site\" then becomes column 0.
    EXPECT_TRUE(list.DeleteColumn(0));
    EXPECT_EQ(list.columnHeading(0), "Site");
}

// A column of the program's width grows to show its heading and texts whole, up to a bound; one
// the person sized, or whose saved width came back, keeps that width; a hidden one stays hidden.
TEST(List, ColumnsOfTheProgramsWidthGrowToShowTheirTextsWhole) {
    // What happens to the column between making it and reading its width. The first two events
    // happen before the long text arrives, ShownAgain after it.
    enum class Then { Nothing, PersonDrags, SavedWidthRestored, ShownAgain };
    enum class Expect { Fits, Exactly, AtTheBound };
    struct Case {
        const char* what;
        int column; // column 0 carries the row's image and check box
        const char* heading;
        int width;
        std::string text;
        Then then;
        Expect expect;
        // Read only when expect is Exactly; the other cases leave it at 0.
        int exactly = 0;
    };
    const std::string longText = "mail.backup.branch-office.example.org";
    const Case cases[] = {
        {"heading and text fit: the program's width stays", 1, "Freq", 50, "120", Then::Nothing, Expect::Exactly, 50},
        {"a heading wider than the column", 1, "Notify Pager Sequence", 30, "", Then::Nothing, Expect::Fits},
        {"a text wider than the column", 1, "Host", 60, longText, Then::Nothing, Expect::Fits},
        {"the first column, with an image and a check box", 0, "Host", 40, "mail.example.org", Then::Nothing, Expect::Fits},
        {"a text wider than the bound", 1, "Message", 100, std::string(300, 'W'), Then::Nothing, Expect::AtTheBound},
        {"a program's width wider than its texts", 1, "Host", 300, "a", Then::Nothing, Expect::Exactly, 300},
        {"the person sized the column", 1, "Host", 60, longText, Then::PersonDrags, Expect::Exactly, 70},
        {"the person's saved width restored", 1, "Host", 60, longText, Then::SavedWidthRestored, Expect::Exactly, 70},
        {"hidden", 1, "Host", 0, longText, Then::Nothing, Expect::Exactly, 0},
        {"hidden while its text came, then shown", 1, "Host", 0, longText, Then::ShownAgain, Expect::Fits},
    };
    ImageList images(16, 16);
    images.add(gfx::Picture(16, 16, gfx::RGB(0, 160, 0)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Form form;
        ListView list(form);
        list.Move(0, 0, 600 * TWIPS_PER_PIXEL, 200 * TWIPS_PER_PIXEL);
        list.setCheckBoxes(true);
        list.setSmallImageList(&images);
        // Column 1 needs a column 0 in front of it. When column 0 is itself the one under test, it
        // is inserted directly below.
        if (c.column == 1) {
            list.InsertColumn(0, "Name", 100);
        }
        list.InsertColumn(c.column, c.heading, c.width);
        const int row = list.InsertItem(0, "name", 0);
        form.Show();
        DoEvents();
        if (c.then == Then::PersonDrags) {
            // 70 differs from the program's 60 and is still too narrow for the long text, so
            // keeping 70 shows that the list neither grew the column nor put the old width back.
            testing::dragListColumnEdge(list, c.column, 70);
            EXPECT_TRUE(list.columnSizedByUser(c.column));
        } else if (c.then == Then::SavedWidthRestored) {
            // Called without a source, the width counts as one the person chose and is kept. The
            // ShownAgain step passes ColumnWidthSource::Program and so leaves the column free to
            // grow.
            list.setColumnWidth(c.column, 70);
        }
        // The text is set after the width was dragged or restored, so the list must already know
        // whose width it is when it measures.
        list.SetItemText(row, c.column, c.text);
        DoEvents();
        // The last width the program gave. For ShownAgain it becomes 40, so that growth is
        // measured from 40 and not from the hidden column's 0.
        int given = c.width;
        if (c.then == Then::ShownAgain) {
            given = 40;
            list.setColumnWidth(c.column, given, ColumnWidthSource::Program);
            DoEvents();
        }
        const int width = list.columnWidth(c.column);
        switch (c.expect) {
        case Expect::Fits:
            // Fitting has four parts: room for the cell, room for the heading, real growth over
            // the given width, and no passing of the upper bound.
            EXPECT_GE(width, testing::listCellNeed(list, row, c.column));
            EXPECT_GE(width, testing::listHeadingNeed(list, c.column));
            EXPECT_GT(width, given);
            EXPECT_LE(width, ListView::MAX_FITTED_COLUMN_WIDTH);
            break;
        case Expect::Exactly: EXPECT_EQ(width, c.exactly); break;
        case Expect::AtTheBound: EXPECT_EQ(width, ListView::MAX_FITTED_COLUMN_WIDTH); break;
        }
        form.Unload();
    }
}

// Rows added in one batch, and rows added above a changed row before the list caught up, are all
// measured.
TEST(List, ColumnsFitRowsAddedInABatchOrAboveOthers) {
    Form form;
    ListView list(form);
    list.InsertColumn(0, "Newsgroup", 60);
    list.beginUpdate();
    for (int i = 0; i < 500; ++i) {
        // The one long text sits in the middle of the batch, so measuring just the first or last
        // row would miss it.
        list.InsertItem(i, i == 250 ? "alt.binaries.pictures.landscapes.mountains" : "alt.test");
    }
    list.endUpdate();
    DoEvents();
    EXPECT_GE(list.columnWidth(0), testing::listCellNeed(list, 250, 0));

    ListView other(form);
    other.InsertColumn(0, "Host", 60);
    other.InsertItem(0, "a-long-host-name.branch-office.example.org");
    // Inserted at row 0 before events are processed, which pushes the long name to row 1. A row
    // number noted earlier for measuring would now point at the short text.
    other.InsertItem(0, "short");
    DoEvents();
    EXPECT_GE(other.columnWidth(0), testing::listCellNeed(other, 1, 0));
    EXPECT_GT(other.columnWidth(0), 60);
    form.Unload();
}

TEST(List, ImagesInfoTipsAndDragging) {
    Form form;
    ListView list(form);
    list.Move(0, 0, 300 * TWIPS_PER_PIXEL, 200 * TWIPS_PER_PIXEL);
    list.setSelectionMode(SelectionMode::Multiple);
    list.InsertColumn(0, "Host", 200);
    ImageList levels(16, 16);
    // The strip is cut by the list's image width: 16 * 13 = 208 pixels give 13 images, numbered 0
    // to 12.
    levels.addStrip(gfx::Picture(16 * 13, 16, gfx::RGB(0, 160, 0)));
    ImageList states(12, 16);
    // 24 pixels at 12 each give two state images. Their width differs from the row images' 16, so
    // a combined width of 12 + 16 = 28 shows that both are there.
    states.addStrip(gfx::Picture(24, 16, gfx::RGB(200, 0, 0)));
    list.setSmallImageList(&levels);
    list.setStateImageList(&states);
    EXPECT_EQ(levels.count(), 13);
    list.InsertItem(0, "mail", 12);
    list.InsertItem(1, "news", 20); // no such image: none shown
    list.SetItemStateImage(0, 1);
    // Reads the Qt model behind the control, because the images a row really offers for painting
    // are visible only there.
    auto* view = controlWidget(list)->findChild<QAbstractItemView*>();
    const QVariant decoration = view->model()->data(view->model()->index(0, 0), Qt::DecorationRole);
    EXPECT_EQ(decoration.value<QPixmap>().width(), 28); // state image, then the row's image
    EXPECT_FALSE(view->model()->data(view->model()->index(1, 0), Qt::DecorationRole).isValid());
    EXPECT_EQ(list.GetItemImage(0), 12);
    EXPECT_EQ(list.GetItemStateImage(0), 1);

    // Texts given by callback for stored rows.
    list.onGetItemText = [](int row, int) { return row == 0 ? "mail.example" : "news.example"; };
    // While the callback is set it takes precedence over the stored text. The stored \"news\" is
    // not overwritten and comes back once the callback is cleared.
    EXPECT_EQ(list.GetItemText(1, 0), "news.example");
    list.onGetItemText = nullptr;
    EXPECT_EQ(list.GetItemText(1, 0), "news");

    EXPECT_EQ(testing::listInfoTip(list, 0), "");
    list.onGetInfoTip = [&](int row) { return "tip for " + list.GetItemText(row, 0); };
    EXPECT_EQ(testing::listInfoTip(list, 1), "tip for news");

    std::vector<int> dragged;
    list.onBeginDrag = [&](const std::vector<int>& rows) { dragged = rows; };
    form.Show();
    DoEvents();
    // Comes after the form is shown and events are processed, so that the row has a place on
    // screen to be dragged from.
    testing::dragListRow(list, 1);
    EXPECT_EQ(dragged, (std::vector<int>{1}));
    form.Unload();
}

TEST(List, VirtualListAsksForTextsAndIconCellsAreOwnerDrawn) {
    Form form;
    form.setSize(400 * TWIPS_PER_PIXEL, 300 * TWIPS_PER_PIXEL);
    ListView list(form, ListViewMode::Icon);
    list.Move(0, 0, 400 * TWIPS_PER_PIXEL, 300 * TWIPS_PER_PIXEL);
    // Only a count is stored. Texts and tips are asked for by row number, which is also why
    // inserting a row is refused with -1 further down.
    list.setVirtualItemCount(50);
    list.onGetItemText = [](int row, int) { return "picture " + std::to_string(row); };
    list.onGetInfoTip = [](int row) { return "tip " + std::to_string(row); };
    int drawn = 0;
    list.setCellSize(80, 60);
    list.onDrawItem = [&](gfx::Painter& painter, int row, const gfx::Rect& cell, const ListCellState&) {
        ++drawn;
        painter.fillRect(cell.deflated(2, 2), gfx::RGB(0, 0, 128));
        painter.setTextColor(gfx::RGB(255, 255, 255));
        painter.drawText(cell, "#" + std::to_string(row), gfx::DT_CENTER | gfx::DT_VCENTER | gfx::DT_SINGLELINE);
    };
    form.Show();
    DoEvents();
    EXPECT_EQ(list.GetItemCount(), 50);
    EXPECT_EQ(list.GetItemText(49, 0), "picture 49");
    EXPECT_EQ(list.InsertItem(0, "refused"), -1);
    // Saving the picture makes the list paint, so cells must have been drawn by the time the
    // counter is checked.
    ASSERT_TRUE(saveFormPicture(form, testing::picturePath("icon_list.png")).ok());
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(list.HitTest(-5, -5), -1);
    const gfx::Rect first = list.GetItemRect(0);
    // Five pixels in from the cell's corner, taken from the list's own rectangle so that the check
    // does not depend on spacing or margins.
    EXPECT_EQ(list.HitTest(first.left + 5, first.top + 5), 0);
    form.Unload();
}

// ---- property sheet and wizard ----

class CountingPage : public PropertyPage {
public:
    CountingPage(std::string_view caption) : PropertyPage(caption), value(*this) { value.Move(120, 120, 2400, 300); }
    TextBox value;
    int applies = 0;
    bool valid = true;
    bool allowCancel = true;
    bool showable = true;
    // The text as it was at the last apply. It is a copy, so it can be read whatever later happens
    // to the text box.
    std::string taken;

protected:
    // Asked when the page is about to be left; false keeps the sheet on it.
    bool OnKillActive() override { return valid; }
    bool OnApply() override {
        ++applies;
        taken = value.Text();
        return true;
    }
    bool OnQueryCancel() override { return allowCancel; }
    // The same page class serves plain sheets and wizards, so wizard buttons are set only when the
    // sheet is a wizard. Returning false makes a wizard pass the page over.
    bool OnSetActive() override {
        if (sheet() && sheet()->isWizard()) {
            sheet()->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
        }
        return showable;
    }
};

TEST(Sheet, ApplyOkAndCancelAskThePages) {
    PropertySheet sheet("Options");
    CountingPage general("General");
    CountingPage server("Server");
    sheet.AddPage(general);
    sheet.AddPage(server);
    sheet.Create();
    EXPECT_EQ(sheet.activeIndex(), 0);
    EXPECT_FALSE(sheet.isButtonEnabled(SheetButton::Apply));
    general.value.setText("abc");
    general.SetModified();
    EXPECT_TRUE(sheet.isButtonEnabled(SheetButton::Apply));
    int sheetApplies = 0;
    sheet.onApply = [&] { ++sheetApplies; };
    testing::pressSheetButton(sheet, SheetButton::Apply);
    // The page is applied before the sheet's own callback is checked; each ran once, and Apply is
    // greyed again because nothing is modified any more.
    EXPECT_EQ(general.applies, 1);
    EXPECT_EQ(general.taken, "abc");
    EXPECT_EQ(sheetApplies, 1);
    EXPECT_FALSE(sheet.isButtonEnabled(SheetButton::Apply));
    // A page refusing to be left keeps the sheet on it.
    general.valid = false;
    EXPECT_FALSE(sheet.SetActivePage(1));
    EXPECT_EQ(sheet.activeIndex(), 0);
    general.valid = true;
    EXPECT_TRUE(sheet.SetActivePage(1));
    ASSERT_TRUE(saveFormPicture(sheet, testing::picturePath("sample_sheet.png")).ok());
    // Server is the active page now. Its refusal alone keeps the sheet loaded when Cancel is
    // pressed.
    server.allowCancel = false;
    testing::pressSheetButton(sheet, SheetButton::Cancel);
    EXPECT_TRUE(sheet.Loaded());
    server.allowCancel = true;
    // Escape is Cancel, as the button.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key at once, without the event loop, so the sheet's state can be
    // checked on the next line.
    QApplication::sendEvent(formWidget(sheet), &escape);
    EXPECT_FALSE(sheet.Loaded());

    // Chosen before the run: the start page.
    EXPECT_TRUE(sheet.SetActivePage(1));
    sheet.Create();
    EXPECT_EQ(sheet.activeIndex(), 1);
    sheet.EndDialog(IDCANCEL);
    // Undoes the start page chosen above, so the modal run opens on General and that page counts
    // as shown when OK is pressed.
    sheet.setStartPage(0);

    // A modal run: OK applies every page that was shown.
    testing::ScopedModalDriver driver([&](Dialog&) {
        sheet.page(0).SetModified();
        testing::pressSheetButton(sheet, SheetButton::OK);
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    // One apply from the Apply button earlier and one from OK.
    EXPECT_EQ(general.applies, 2);
    EXPECT_EQ(sheetApplies, 2); // OK is Apply and close: the program takes the values too
    EXPECT_FALSE(general.Loaded());
}

class ExteriorPage final : public PropertyPage {
public:
    ExteriorPage(std::string_view caption, bool last) : PropertyPage(caption), m_last(last), title(*this) {
        setHideHeader(true);
        title.setCaption(last ? "You have completed the wizard." : "Welcome to the wizard");
        title.Move(150, 150, 4000, 400);
    }
    // Read when the page becomes active. Changing it while the page is showing has no effect until
    // SetWizardButtons is called again.
    bool finishAllowed = true;

protected:
    bool OnSetActive() override {
        // The first page offers Next alone. The last offers Back plus Finish, with Finish either
        // usable or shown greyed, depending on finishAllowed.
        sheet()->SetWizardButtons(m_last ? PSWIZB_BACK | (finishAllowed ? PSWIZB_FINISH : PSWIZB_DISABLEDFINISH) : PSWIZB_NEXT);
        return true;
    }

private:
    bool m_last;
    Label title;
};

TEST(Wizard, StepsWithBackNextAndFinish) {
    PropertySheet wizard("New Host Wizard");
    wizard.SetWizardMode();
    ExteriorPage start("Host Configuration Wizard", false);
    CountingPage general("General Properties");
    general.setHeaderTitle("SET HOST INFORMATION");
    general.setHeaderSubTitle("Insert the host information for the host you will be testing.");
    CountingPage skipped("Logging Options");
    skipped.showable = false;
    ExteriorPage end("Host Configuration Wizard", true);
    // The pages are of two classes, so the list names the common base pointer type explicitly.
    // Their order gives the indexes 0 to 3 used below.
    for (PropertyPage* page : std::initializer_list<PropertyPage*>{&start, &general, &skipped, &end}) {
        wizard.AddPage(*page);
    }
    gfx::Picture watermark(60, 200, gfx::RGB(0, 64, 128));
    wizard.setWatermark(watermark);
    wizard.setHeaderPicture(gfx::Picture(40, 40, gfx::RGB(200, 120, 0)));
    wizard.Create();
    EXPECT_FALSE(wizard.isButtonEnabled(SheetButton::Back));
    EXPECT_FALSE(wizard.isButtonShown(SheetButton::Apply));
    ASSERT_TRUE(saveFormPicture(wizard, testing::picturePath("sample_wizard_welcome.png")).ok());
    testing::pressSheetButton(wizard, SheetButton::Next);
    EXPECT_EQ(wizard.activeIndex(), 1);
    EXPECT_TRUE(wizard.isButtonEnabled(SheetButton::Back));
    ASSERT_TRUE(saveFormPicture(wizard, testing::picturePath("sample_wizard.png")).ok());
    // The page that refuses activation is passed over.
    testing::pressSheetButton(wizard, SheetButton::Next);
    // From index 1 the wizard tries 2, whose OnSetActive returns false, and goes on to 3. Back
    // passes over the same page in the other direction.
    EXPECT_EQ(wizard.activeIndex(), 3);
    EXPECT_TRUE(wizard.isButtonEnabled(SheetButton::Finish));
    testing::pressSheetButton(wizard, SheetButton::Back);
    EXPECT_EQ(wizard.activeIndex(), 1);
    // Invalid input keeps the wizard on its page.
    general.valid = false;
    testing::pressSheetButton(wizard, SheetButton::Next);
    EXPECT_EQ(wizard.activeIndex(), 1);
    // Must be accepted again before the modal run, which has to leave this page with Next.
    general.valid = true;
    wizard.EndDialog(IDCANCEL);

    end.finishAllowed = false;
    testing::ScopedModalDriver driver([&](Dialog&) {
        // A new run starts from the welcome page, so two presses lead from 0 to 1 and then past
        // the skipped page to 3.
        testing::pressSheetButton(wizard, SheetButton::Next);
        testing::pressSheetButton(wizard, SheetButton::Next);
        EXPECT_TRUE(wizard.isButtonShown(SheetButton::Finish));
        EXPECT_FALSE(wizard.isButtonEnabled(SheetButton::Finish));
        testing::pressSheetButton(wizard, SheetButton::Finish); // disabled: nothing
        end.finishAllowed = true;
        // Sets the buttons by hand, because the page is already active and its OnSetActive will
        // not run again for the changed flag.
        wizard.SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
        testing::pressSheetButton(wizard, SheetButton::Finish);
    });
    // A finished wizard returns its own code, where a plain sheet closed with OK returns IDOK.
    EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
}

// ---- tray ----

TEST(Tray, KeepsStateWithoutATrayAndCutsLongTips) {
    TrayIcon tray;
    EXPECT_FALSE(TrayIcon::isAvailable()); // offscreen
    tray.SetIcon(gfx::Picture(16, 16, gfx::RGB(0, 0, 255)));
    tray.SetTip(std::string(200, 'x'));
    EXPECT_EQ(tray.tip().size(), TRAY_TIP_MAX);
    tray.SetTip("News scanner");
    tray.Add();
    // Adding twice leaves one icon: a single Remove is enough to take it away.
    tray.Add();
    EXPECT_TRUE(tray.isAdded());
    tray.Remove();
    EXPECT_FALSE(tray.isAdded());

    std::vector<gfx::Picture> frames;
    for (int i = 0; i < 4; ++i) {
        frames.emplace_back(16, 16, gfx::RGB(i * 60, 0, 0));
    }
    tray.setAnimation(frames, 750);
    tray.startAnimation();
    EXPECT_TRUE(tray.isAnimating());
    // The first step lands on frame 0, so five steps over four frames give 0, 1, 2, 3 and 0 again.
    for (int i = 0; i < 5; ++i) {
        tray.stepAnimation();
    }
    EXPECT_EQ(tray.animationFrame(), 0); // wrapped after the fourth
    tray.stopAnimation();
    // -1 stands for no animation, since 0 is a real frame.
    EXPECT_EQ(tray.animationFrame(), -1);

    int left = 0;
    int right = 0;
    tray.onLeftClick = [&] { ++left; };
    tray.onRightClick = [&] { ++right; };
    testing::clickTray(tray, TrayIcon::Click::Left);
    testing::clickTray(tray, TrayIcon::Click::Right);
    testing::clickTray(tray, TrayIcon::Click::Double); // no handler: nothing
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 1);

    // Without a right-click handler the tray's own menu opens.
    CommandRouter router;
    CommandMap map;
    int restored = 0;
    map.on(1, [&] { ++restored; });
    router.add(map);
    CommandMenu menu(router);
    menu.addItem(1, "Restore");
    tray.setMenu(&menu);
    // The handler set earlier would take the click, so it is cleared to let the menu open.
    tray.onRightClick = nullptr;
    {
        testing::ScopedMenuChoice choice([](const CommandMenu&) { return 1; });
        testing::clickTray(tray, TrayIcon::Click::Right);
    }
    // The choice went through the menu's router to the map, so a tray menu works without any frame
    // window.
    EXPECT_EQ(restored, 1);

    // Without a tray a window would be lost when hidden: it is minimised instead.
    Form window;
    window.Show();
    hideToTray(window);
    EXPECT_TRUE(window.Visible());
    EXPECT_TRUE(formWidget(window)->isMinimized());
    window.Unload();
}

} // namespace
} // namespace platform::ui
