// How windows open and behave as a desktop user expects: dialogs over their owner and on screen,
// Escape, restoring, painting at once, sheets sized to their pages, texts that fit, focus and
// activation events, hover moves.
#include "platform/ui/controls.h"
#include "platform/ui/custom_control.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <string>
#include <vector>

namespace platform::ui {
namespace {

// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// the environment and deletes it.
auto* const g_environment = ::testing::AddGlobalTestEnvironment(new testing::ApplicationEnvironment);

// The work area leaves out panels and task bars. As a QRect its right() and bottom() are the last
// pixels inside, which the edge comparisons below rely on.
QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Placed explicitly at 100,80 with 600x400 pixels, so that a dialog centred over it has a known
// place to be compared with.
class OwnerForm final : public Form {
public:
    OwnerForm() {
        setCaption("Owner");
        Move(100 * TWIPS_PER_PIXEL, 80 * TWIPS_PER_PIXEL, 600 * TWIPS_PER_PIXEL, 400 * TWIPS_PER_PIXEL);
    }
};

// A dialog with only an OK button, as many of the programs' small dialogs are.
class OkDialog final : public Dialog {
public:
    OkDialog() : ok(*this) {
        setCaption("Notice");
        setSize(200 * TWIPS_PER_PIXEL, 100 * TWIPS_PER_PIXEL);
        ok.setCaption("OK");
        ok.Move(60 * TWIPS_PER_PIXEL, 60 * TWIPS_PER_PIXEL, 80 * TWIPS_PER_PIXEL, 25 * TWIPS_PER_PIXEL);
        ok.setDefault(true);
        // A click goes through pressOK to OnOK, whose default ends the dialog with IDOK.
        ok.onClick = [this] { pressOK(); };
    }
    CommandButton ok;
    int cancels = 0;

protected:
    void OnCancel() override {
        // Counted before the base call, which unloads the dialog. The count tells a cancel through
        // OnCancel from a close that merely leaves IDCANCEL as the result.
        ++cancels;
        Dialog::OnCancel();
    }
};

// Sends the key straight to the window's widget and returns once it is handled, so callers can
// check the effect on the next line. The event lives on the stack because sendEvent does not take
// ownership.
void pressEscape(Form& form) {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(formWidget(form), &escape);
}

TEST(Windows, DialogOpensCentredOverItsOwnerTransientForIt) {
    OwnerForm owner;
    owner.Show();
    owner.Refresh(); // up and framed, as an owner is when it opens a dialog
    OkDialog dialog;
    dialog.setOwner(&owner);
    QRect seen;
    QWindow* transientFor = nullptr;
    // The callback runs while DoModal blocks. Place and transient parent are copied out here,
    // because the dialog is unloaded by the time DoModal returns.
    testing::ScopedModalDriver driver([&](Dialog& d) {
        d.Refresh(); // framed by the window manager, when there is one
        seen = formWidget(d)->frameGeometry();
        transientFor = formWidget(d)->windowHandle()->transientParent();
        ASSERT_TRUE(saveFormPicture(d, testing::picturePath("window_dialog_over_owner.png")).ok());
        d.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const QPoint ownerCentre = formWidget(owner)->frameGeometry().center();
    // Without decoration the owner covers x 100 to 699 and y 80 to 479, so its centre is 399,279.
    // A 200x100 dialog at 300,230 has the same centre. The 4 pixels, summed over both axes, leave
    // room for rounding and frames.
    EXPECT_LE((seen.center() - ownerCentre).manhattanLength(), 4) << "dialog at " << seen.x() << "," << seen.y();
    EXPECT_EQ(transientFor, formWidget(owner)->windowHandle());
    owner.Unload();
}

TEST(Windows, DialogWithoutOwnerTakesTheActiveWindow) {
    OwnerForm owner;
    owner.Show();
    owner.Refresh(); // up and framed, as an owner is when it opens a dialog
    // Activated by hand, so the test does not depend on a window manager doing it. No setOwner
    // follows: the active window is the only hint the dialog gets.
    QApplication::setActiveWindow(formWidget(owner));
    OkDialog dialog;
    QWindow* transientFor = nullptr;
    testing::ScopedModalDriver driver([&](Dialog& d) {
        transientFor = formWidget(d)->windowHandle()->transientParent();
        d.EndDialog(IDOK);
    });
    dialog.DoModal();
    EXPECT_EQ(transientFor, formWidget(owner)->windowHandle());
    owner.Unload();
}

TEST(Windows, ExplicitPlacesAreKeptAndEveryWindowStaysOnScreen) {
    const QRect area = available();
    struct Case {
        const char* what;
        QPoint asked; // pixels; the dialog is 200x100
        // Which edges of the frame end up on the work area's edges (else the place is kept).
        bool atRight, atBottom, atLeft, atTop;
    };
    // Take a work area of 800x600 at 0,0. The second case asks for 1299,1099 and must end at
    // 600,500, where the frame's last pixels are 799 and 599. The fourth asks for 749,30 and must
    // move only sideways, to 600,30.
    const std::vector<Case> cases = {
        {"inside the screen", {area.left() + 40, area.top() + 30}, false, false, false, false},
        {"past the bottom-right corner", {area.right() + 500, area.bottom() + 500}, true, true, false, false},
        {"above and left of the screen", {area.left() - 300, area.top() - 50}, false, false, true, true},
        {"partly off the right edge", {area.right() - 50, area.top() + 30}, true, false, false, false},
    };
    OwnerForm owner;
    owner.Show();
    owner.Refresh(); // up and framed, as an owner is when it opens a dialog
    for (const Case& c : cases) {
        // A new dialog for each case, so that no place is carried over from the one before.
        OkDialog dialog;
        dialog.setOwner(&owner);
        dialog.Move(c.asked.x() * TWIPS_PER_PIXEL, c.asked.y() * TWIPS_PER_PIXEL, 200 * TWIPS_PER_PIXEL,
                    100 * TWIPS_PER_PIXEL);
        QRect frame;
        testing::ScopedModalDriver driver([&](Dialog& d) {
            d.Refresh(); // framed by the window manager, when there is one
            frame = formWidget(d)->frameGeometry();
            d.EndDialog(IDOK);
        });
        dialog.DoModal();
        EXPECT_TRUE(area.contains(frame)) << c.what;
        // The asked coordinate is compared only on an axis where no shift is expected; the other
        // axis is covered by the edge checks below.
        if (!c.atRight && !c.atLeft) {
            EXPECT_EQ(frame.left(), c.asked.x()) << c.what;
        }
        if (!c.atBottom && !c.atTop) {
            EXPECT_EQ(frame.top(), c.asked.y()) << c.what;
        }
        // Compared with the flag in both directions: a dialog that should keep its place must not
        // touch the edge either, so a needless shift fails as well.
        EXPECT_EQ(frame.right() == area.right(), c.atRight) << c.what;
        EXPECT_EQ(frame.bottom() == area.bottom(), c.atBottom) << c.what;
        EXPECT_EQ(frame.left() == area.left(), c.atLeft) << c.what;
        EXPECT_EQ(frame.top() == area.top(), c.atTop) << c.what;
    }
    // A window larger than the screen keeps its size and opens at the work area's top-left corner.
    Form huge;
    // Asked for 300 pixels right and 200 down from the corner, a distance of 500 by
    // manhattanLength. The limit of 40 below can therefore be met only if the window was really
    // moved.
    huge.Move((area.left() + 300) * TWIPS_PER_PIXEL, (area.top() + 200) * TWIPS_PER_PIXEL,
              (area.width() + 400) * TWIPS_PER_PIXEL, (area.height() + 300) * TWIPS_PER_PIXEL);
    huge.Show();
    huge.Refresh();
    // (A window manager may put the frame of such a window partly off the screen itself.)
    EXPECT_TRUE(area.contains(formWidget(huge)->geometry().topLeft())) << "the inside's corner is off screen";
    EXPECT_LE((formWidget(huge)->frameGeometry().topLeft() - area.topLeft()).manhattanLength(), 40);
    // Only the place may change: shrinking the window to the screen would fail here.
    EXPECT_EQ(formWidget(huge)->size(), QSize(area.width() + 400, area.height() + 300));
    huge.Unload();
    owner.Unload();
}

TEST(Windows, DialogOfAWindowThatStaysOnTopStaysAboveIt) {
    OwnerForm owner;
    // Set before the owner is shown, so the flag is already there when the dialog opens.
    setAlwaysOnTop(owner, true);
    owner.Show();
    OkDialog dialog;
    dialog.setOwner(&owner);
    bool onTop = false;
    testing::ScopedModalDriver driver([&](Dialog& d) {
        onTop = formWidget(d)->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        d.EndDialog(IDOK);
    });
    dialog.DoModal();
    EXPECT_TRUE(onTop);
    // Once the owner no longer stays on top, neither does its dialog.
    setAlwaysOnTop(owner, false);
    // The same dialog object runs a second time, with the driver still in scope to end it. The
    // flag taken over in the first run must be dropped again, not just left unset on a new dialog.
    dialog.DoModal();
    EXPECT_FALSE(onTop);
    owner.Unload();
}

TEST(Windows, EscapeClosesDialogsEvenWithoutACancelButton) {
    // A Dialog without a cancel button: Escape runs OnCancel and ends it with IDCANCEL.
    OkDialog dialog;
    // Nothing but the key ends this run: there is no EndDialog call in the callback.
    testing::ScopedModalDriver driver([&](Dialog& d) { pressEscape(d); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // IDCANCEL alone would also come from a title bar close; the count of one shows that Escape
    // went through OnCancel, and only once.
    EXPECT_EQ(dialog.cancels, 1);

    // A plain form shown modally is a dialog too; shown modeless it ignores Escape.
    Form plain;
    plain.Show();
    pressEscape(plain);
    // Still loaded after Escape, because this first Show was modeless.
    EXPECT_TRUE(plain.Loaded());
    plain.Unload();
    bool closedByEscape = false;
    // A plain Form does not go through DoModal, so the modal hook is no help here. A zero timer
    // queued before the blocking Show fires inside its loop instead.
    QTimer::singleShot(0, [&] {
        pressEscape(plain);
        closedByEscape = !plain.Loaded();
        // Unloads the form if Escape did not, so that a failure is reported instead of leaving
        // Show blocked. The outcome is stored first, since this would otherwise hide it.
        if (plain.Loaded()) {
            plain.Unload();
        }
    });
    plain.Show(ShowMode::Modal);
    EXPECT_TRUE(closedByEscape);
}

TEST(Windows, ShowRestoresAMinimisedWindow) {
    OwnerForm form;
    form.Show();
    // Minimised through the widget, past the Form. The form stays loaded, so the second Show has
    // to restore an existing window instead of creating one.
    formWidget(form)->showMinimized();
    ASSERT_TRUE(formWidget(form)->isMinimized());
    form.Show();
    EXPECT_FALSE(formWidget(form)->isMinimized());
    EXPECT_TRUE(form.Visible());
    form.Unload();
}

// Counts the paints the window gets.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        // Returning false lets the event go on to the widget, so counting does not stop the
        // painting.
        return false;
    }
};

TEST(Windows, RefreshPaintsAWaitWindowBeforeTheWork) {
    Form wait;
    Label text(wait);
    text.setCaption("Loading picture modules...");
    text.Move(120, 120);
    PaintCounter counter;
    // Watches the label's widget, not the window, to show that the controls are painted too and
    // not just the background.
    controlWidget(text)->installEventFilter(&counter);
    wait.Show();
    // Without an event pass nothing is painted yet: the work would run in front of a blank window.
    const int beforeRefresh = counter.paints;
    wait.Refresh();
    EXPECT_EQ(beforeRefresh, 0);
    // Only more than none is asked for: how many paint events one refresh takes is up to the
    // toolkit.
    EXPECT_GT(counter.paints, 0);
    controlWidget(text)->removeEventFilter(&counter);
    wait.Unload();
}

// ---- sheets ----

class WidePage final : public PropertyPage {
public:
    WidePage(std::string_view caption, int rightPixels, int bottomPixels) : PropertyPage(caption), label(*this) {
        label.setCaption("Download pictures into this folder:");
        label.Move(7 * TWIPS_PER_PIXEL, 7 * TWIPS_PER_PIXEL);
        edges.emplace_back(std::make_unique<TextBox>(*this));
        // The box ends exactly at the given edges: for 620 and 480 it starts at 7,458 and is 613
        // wide and 22 high, so the page needs all of 620x480.
        edges.back()->Move(7 * TWIPS_PER_PIXEL, (bottomPixels - 22) * TWIPS_PER_PIXEL,
                           (rightPixels - 7) * TWIPS_PER_PIXEL, 22 * TWIPS_PER_PIXEL);
    }
    Label label;
    std::vector<std::unique_ptr<TextBox>> edges;
};

TEST(Sheets, SizedToTheirLargestPageAndEveryTab) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> pages; // right and bottom edge of each page's controls
    };
    // In the first case the largest page is in the middle, so sizing to the first or last page
    // fails. In the second the pages are at most 260 wide while six captions need room, so the row
    // of tabs matters.
    const std::vector<Case> cases = {
        {"window_sheet_large_page", {{300, 200}, {620, 480}, {400, 150}}},
        {"window_sheet_small_pages", {{250, 120}, {260, 140}, {200, 100}, {180, 90}, {240, 110}, {230, 100}}},
    };
    for (const Case& c : cases) {
        PropertySheet sheet("Preferences");
        // Held by pointer, so the pages given to AddPage by reference keep their addresses while
        // the vector grows.
        std::vector<std::unique_ptr<WidePage>> pages;
        const char* captions[] = {"General", "Download Folders", "Thumbnails", "Newsgroup Servers", "Notifications",
                                  "Advanced Settings"};
        int index = 0;
        for (const auto& [right, bottom] : c.pages) {
            pages.push_back(std::make_unique<WidePage>(captions[index++], right, bottom));
            sheet.AddPage(*pages.back());
        }
        sheet.Create();
        auto* stack = formWidget(sheet)->findChild<QStackedWidget*>();
        auto* tabs = formWidget(sheet)->findChild<QTabBar*>();
        ASSERT_TRUE(stack && tabs);
        // The stack is checked against each page, not just the one in front: the first case needs
        // at least 620x480.
        for (const auto& [right, bottom] : c.pages) {
            EXPECT_GE(stack->width(), right) << c.name;
            EXPECT_GE(stack->height(), bottom) << c.name;
        }
        // Tabs run from left to right, so when the last one ends inside the bar the ones before it
        // do too.
        const QRect lastTab = tabs->tabRect(tabs->count() - 1);
        EXPECT_LE(lastTab.right(), tabs->width()) << c.name << ": the last tab is cut";
        ASSERT_TRUE(saveFormPicture(sheet, testing::picturePath(std::string(c.name) + ".png")).ok());
        sheet.EndDialog(IDCANCEL);
    }
}

// ---- texts that fit ----

TEST(Controls, GrowToShowTheirWholeText) {
    Form form;
    form.setCaption("Texts that fit");
    form.setSize(520 * TWIPS_PER_PIXEL, 260 * TWIPS_PER_PIXEL);
    Label byDefault(form);
    byDefault.setCaption("A label left at its default size shows all of this");
    byDefault.Move(8 * TWIPS_PER_PIXEL, 8 * TWIPS_PER_PIXEL);
    Label narrow(form);
    // Here the size is set before the caption, for the button below the caption before the size:
    // the text must fit in either order.
    narrow.Move(8 * TWIPS_PER_PIXEL, 36 * TWIPS_PER_PIXEL, 40 * TWIPS_PER_PIXEL, 8 * TWIPS_PER_PIXEL);
    narrow.setCaption("Minutes between scans:");
    CommandButton button(form);
    // The ampersand marks the shortcut letter and is not drawn as text, so the expected text
    // further down leaves it out.
    button.setCaption("&Browse for Folder...");
    button.Move(8 * TWIPS_PER_PIXEL, 64 * TWIPS_PER_PIXEL, 50 * TWIPS_PER_PIXEL, 25 * TWIPS_PER_PIXEL);
    CheckBox check(form);
    check.Move(8 * TWIPS_PER_PIXEL, 100 * TWIPS_PER_PIXEL, 60 * TWIPS_PER_PIXEL, 20 * TWIPS_PER_PIXEL);
    check.setCaption("Delete cookies when the program starts");
    OptionButton option(form);
    option.setCaption("Keep the list sorted by name");
    option.Move(8 * TWIPS_PER_PIXEL, 128 * TWIPS_PER_PIXEL, 60 * TWIPS_PER_PIXEL, 20 * TWIPS_PER_PIXEL);
    Label wrapped(form);
    wrapped.setWordWrap(true);
    wrapped.Move(8 * TWIPS_PER_PIXEL, 160 * TWIPS_PER_PIXEL, 160 * TWIPS_PER_PIXEL, 16 * TWIPS_PER_PIXEL);
    wrapped.setCaption("A word-wrapped label keeps its width and grows downwards until every line shows.");
    // A bigger font after placing grows the control again.
    Label bigger(form);
    bigger.setCaption("Bold and larger");
    bigger.Move(300 * TWIPS_PER_PIXEL, 8 * TWIPS_PER_PIXEL);
    bigger.setFontSize(14);
    bigger.setFontBold(true);
    // A button wide enough keeps its size.
    CommandButton wide(form);
    wide.setCaption("OK");
    wide.Move(300 * TWIPS_PER_PIXEL, 64 * TWIPS_PER_PIXEL, 120 * TWIPS_PER_PIXEL, 25 * TWIPS_PER_PIXEL);

    form.Show();
    ASSERT_TRUE(saveFormPicture(form, testing::picturePath("window_texts_fit.png")).ok());
    // Measured with the control's own font, so the bold 14 point label is held to its larger text.
    const auto textWidth = [](Control& c, const QString& text) {
        return QFontMetrics(controlWidget(c)->font()).horizontalAdvance(text);
    };
    struct Expect {
        const char* what;
        Control& control;
        QString text;
    };
    const std::vector<Expect> singleLine = {
        {"default-size label", byDefault, QStringLiteral("A label left at its default size shows all of this")},
        {"narrow label", narrow, QStringLiteral("Minutes between scans:")},
        {"button", button, QStringLiteral("Browse for Folder...")},
        {"check box", check, QStringLiteral("Delete cookies when the program starts")},
        {"option button", option, QStringLiteral("Keep the list sorted by name")},
        {"bold larger label", bigger, QStringLiteral("Bold and larger")},
    };
    for (const Expect& e : singleLine) {
        QWidget* w = controlWidget(e.control);
        // A lower limit only: a check box or button also needs room for its box or border.
        EXPECT_GE(w->width(), textWidth(e.control, e.text)) << e.what;
        EXPECT_GE(w->height(), QFontMetrics(w->font()).height()) << e.what;
    }
    // Width must stay exact while height may grow. The cast relies on the widget behind a Label
    // being a QLabel, which works out the height its wrapped text needs at 160 pixels.
    EXPECT_EQ(controlWidget(wrapped)->width(), 160);
    EXPECT_GE(controlWidget(wrapped)->height(), static_cast<QLabel*>(controlWidget(wrapped))->heightForWidth(160));
    // Exact values, unlike the limits above: a control whose text already fits must not be
    // resized.
    EXPECT_EQ(controlWidget(wide)->width(), 120);
    EXPECT_EQ(controlWidget(wide)->height(), 25);
    form.Unload();
}

// ---- focus and activation ----

TEST(Events, FocusAndActivationReachTheirHandlers) {
    Form first;
    first.setCaption("First");
    TextBox name(first);
    TextBox address(first);
    name.Move(100, 100, 1500, 300);
    address.Move(100, 500, 1500, 300);
    std::vector<std::string> seen;
    name.onGotFocus = [&] { seen.push_back("name got"); };
    name.onLostFocus = [&] { seen.push_back("name lost"); };
    address.onGotFocus = [&] { seen.push_back("address got"); };
    // The handlers are set before Show, so an activation during it is recorded as well.
    first.onActivate = [&] { seen.push_back("first active"); };
    first.onDeactivate = [&] { seen.push_back("first inactive"); };
    first.Show();
    Form second;
    second.onActivate = [&] { seen.push_back("second active"); };
    second.Show();

    testing::focus(name);
    testing::focus(address);
    // Takes the focus from the address box too, but that box has no onLostFocus handler, so only
    // the two window events are added.
    QApplication::setActiveWindow(formWidget(second));
    const std::vector<std::string> expected = {"first active", "name got", "name lost", "address got"};
    // An ASSERT, because the ranges below start at the fifth entry and would run past the end of a
    // shorter list.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), expected);
    // The order of the two windows' events is the toolkit's.
    EXPECT_TRUE(std::is_permutation(seen.begin() + 4, seen.end(),
                                    std::vector<std::string>{"first inactive", "second active"}.begin()));
    second.Unload();
    first.Unload();
}

// ---- hover ----

class HoverControl final : public CustomControl {
public:
    explicit HoverControl(Form& form) : CustomControl(form) {}
    int moves = 0;

protected:
    // Counts calls and ignores button and position, so a move with no button held counts like any
    // other.
    void OnMouseMove(int, int, int) override { ++moves; }
};

TEST(Events, CustomControlsGetMovesWithNoButtonHeld) {
    Form form;
    HoverControl control(form);
    control.Move(0, 0, 1500, 1500);
    form.Show();
    // Qt reports moves without a pressed button only to widgets with mouse tracking on. The two
    // places differ, and each must arrive as exactly one move.
    testing::sendMouse(control, testing::MouseAction::Hover, 10, 10);
    testing::sendMouse(control, testing::MouseAction::Hover, 20, 12);
    EXPECT_EQ(control.moves, 2);
    form.Unload();
}

} // namespace
} // namespace platform::ui
