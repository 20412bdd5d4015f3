/*
 * Drives custom-drawn controls, tool bars, list boxes, small controls, common dialogs and file
 * drags with synthetic input and direct calls, then compares what they report. Canvas and
 * ToolFrame are the fixtures: one logs its input hooks as text, the other owns a loaded tool bar
 * and counts runs of its start command. Calls that would wait for a person are answered by scripts
 * or drivers that must be in place before the call. The tests share no state except the
 * application environment registered here, and each builds its own forms. Layout and queued work
 * are let through with DoEvents() where a result depends on them.
 */
#include "platform/ui/common_dialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/custom_control.h"
#include "platform/ui/drag.h"
#include "platform/ui/ext_list_box.h"
#include "platform/ui/frame_window.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/small_controls.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"
#include "platform/ui/tool_bar.h"
#include "platform/core/test_requirement.h"

#include <gtest/gtest.h>

#include <QToolBar>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace platform::ui {
namespace {

// Static initialisation registers the environment before the tests run. GoogleTest takes ownership
// of the object, so it must not be deleted here; the variable exists only to make the call happen.
auto* const g_environment = ::testing::AddGlobalTestEnvironment(new testing::ApplicationEnvironment);

// ---- custom-drawn control ----

class Canvas final : public CustomControl {
public:
    explicit Canvas(Form& form) : CustomControl(form) {}
    // One line of text per input hook, in arrival order, so a single comparison checks both order
    // and arguments.
    std::vector<std::string> events;
    // Sum of the wheel deltas received.
    int wheel = 0;
    // Last vertical position passed to OnScroll; -1 means no such call has arrived.
    int scrolled = -1;

protected:
    void OnPaint(gfx::Painter& painter, const gfx::Rect&) override {
        const gfx::Point size = clientSize();
        painter.fillRect({0, 0, size.x, size.y}, gfx::RGB(255, 255, 255));
        // Has to follow the white fill, which would otherwise cover this 10 by 10 corner.
        painter.fillRect({0, 0, 10, 10}, gfx::RGB(255, 0, 0));
    }
    void OnMouseDown(MouseButton b, int keys, int x, int y) override {
        // Logs button, key mask and position as numbers: a right press at 20,30 with Control gives
        // "down 1 10 20,30", where 10 is MK_CONTROL (8) plus MK_RBUTTON (2).
        events.push_back("down " + std::to_string(static_cast<int>(b)) + " " + std::to_string(keys) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    void OnMouseUp(MouseButton, int, int x, int y) override { events.push_back("up " + std::to_string(x) + "," + std::to_string(y)); }
    void OnDoubleClick(MouseButton, int, int, int) override { events.push_back("double"); }
    void OnMouseMove(int keys, int x, int y) override {
        events.push_back("move " + std::to_string(keys) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    bool OnMouseWheel(int delta, int, int, int) override {
        wheel += delta;
        return true;
    }
    void OnScroll(ScrollBar bar, int position) override {
        // Horizontal scrolling is ignored, so it leaves the recorded position alone.
        if (bar == ScrollBar::Vertical) {
            scrolled = position;
        }
    }
    void OnKeyDown(int key, int keys) override { events.push_back("key " + std::to_string(key) + " " + std::to_string(keys)); }
    // The shape depends on x: 0 to 49 gives the cross, 50 and above the hand. It lets the test
    // tell that the mouse position reaches this hook.
    CursorShape OnSetCursor(int x, int) override { return x < 50 ? CursorShape::Cross : CursorShape::Hand; }
};

TEST(CustomDrawn, PaintsAndReceivesMouseWheelScrollAndKeys) {
    Form form;
    Canvas canvas(form);
    movePixels(canvas, {0, 0, 200, 100});
    form.Show();
    // Pixel 5,5 falls in the red corner and 50,50 in the white rest, so the two samples check both
    // fills and their order.
    const gfx::Picture picture = canvas.render();
    EXPECT_EQ(picture.pixel(5, 5), gfx::RGB(255, 0, 0));
    EXPECT_EQ(picture.pixel(50, 50), gfx::RGB(255, 255, 255));

    testing::sendMouse(canvas, testing::MouseAction::Press, 20, 30, MouseButton::Right, MK_CONTROL);
    testing::sendMouse(canvas, testing::MouseAction::Move, 25, 35, MouseButton::Right);
    testing::sendMouse(canvas, testing::MouseAction::Release, 25, 35, MouseButton::Right);
    testing::sendMouse(canvas, testing::MouseAction::DoubleClick, 25, 35);
    testing::pressKey(canvas, testing::Key::Delete);
    // The move shows 2, not 10, because Control was passed only with the press while the right
    // button is still down. Key 46 is the Windows code for Delete.
    const std::vector<std::string> expected = {"down 1 10 20,30", "move 2 25,35", "up 25,35", "double", "key 46 0"};
    EXPECT_EQ(canvas.events, expected);
    // The cursor is read from the scroll area's viewport, not from the outer widget. The last
    // mouse event was at x 25, below 50, hence the cross.
    EXPECT_EQ(controlWidget(canvas)->findChild<QWidget*>("qt_scrollarea_viewport")->cursor().shape(), Qt::CrossCursor);

    testing::sendWheel(canvas, -240, 10, 10);
    EXPECT_EQ(canvas.wheel, -240);

    // 1000 rows seen 100 at a time: the last position is 901.
    canvas.setScrollRange(ScrollBar::Vertical, 0, 1000, 100);
    // A position past the end is clamped to 1000 - 100 + 1 = 901. OnScroll also runs for a
    // position set by the program and receives the clamped value, not 5000.
    canvas.setScrollPos(ScrollBar::Vertical, 5000);
    EXPECT_EQ(canvas.scrollPos(ScrollBar::Vertical), 901);
    EXPECT_EQ(canvas.scrolled, 901);
    form.Unload();
}

// ---- tool bar ----

constexpr int ID_UPDATE = 32781;
// Command ids must be distinct and not 0, because 0 stands for a separator in the button lists and
// arrangements.
constexpr int ID_START = 32780;
constexpr int ID_STOP = 32798;
constexpr int ID_OPTIONS = 32775;
constexpr int ID_HELP = 32777;
constexpr int ID_THUMBNAILS = 32790;

// A frame whose tool bar starts with three buttons and a separator showing and two further buttons
// held back. Its members are built in declaration order, images before the bar.
class ToolFrame final : public FrameWindow {
public:
    ToolFrame() : images(16, 16), bar(*this, "Standard") {
        // An 80 by 16 strip is cut into five 16 pixel images, numbered 0 to 4, which the buttons
        // below refer to by index.
        gfx::Picture strip(16 * 5, 16, gfx::RGB(0, 128, 0));
        images.addStrip(strip);
        bar.setImages(images);
        // Each entry gives id, image index, label, tip, a hidden flag and style. Entries flagged
        // true (Stop and Help) start off the bar but can be added later; id 0 with image -1 is a
        // separator.
        bar.load({
            {ID_UPDATE, 0, "Update", "Update List", false, ToolButton::Style::Button},
            {ID_START, 1, "Start Scan", "Start Scanning", false, ToolButton::Style::Button},
            {ID_STOP, 2, "Stop Scan", "Stop Scanning", true, ToolButton::Style::Button},
            {0, -1, "", "", false, ToolButton::Style::Button},
            {ID_OPTIONS, 3, "", "Options", false, ToolButton::Style::DropDown},
            {ID_HELP, 4, "Help", "Help", true, ToolButton::Style::Button},
        });
        // Only Start counts its runs, which lets a test tell a click that ran the command from one
        // that did not.
        frameCommands().on(ID_START, [this] { ++starts; });
        frameCommands().on(ID_UPDATE, [] {});
        frameCommands().on(ID_STOP, [] {});
        frameCommands().on(ID_OPTIONS, [] {});
    }
    ImageList images;
    ToolBar bar;
    int starts = 0;
};

TEST(ToolBarTest, HiddenButtonsStayAvailableAndWidthsFollowTheLabels) {
    ToolFrame frame;
    frame.Show();
    // The arrangement lists ids from left to right with 0 for the separator; hidden buttons are
    // reported by availableButtons() instead.
    EXPECT_EQ(frame.bar.arrangement(), (std::vector<int>{ID_UPDATE, ID_START, 0, ID_OPTIONS}));
    EXPECT_EQ(frame.bar.availableButtons(), (std::vector<int>{ID_STOP, ID_HELP}));

    frame.bar.setTextMode(ToolTextMode::None);
    // buttonWidth() takes a position, not a command id: 0 is Update, 2 the separator, 3 Options.
    // Without text a button with a 16 pixel image is 23 wide, and the drop-down is 23 + 16 = 39.
    EXPECT_EQ(frame.bar.buttonWidth(0), 23);
    EXPECT_EQ(frame.bar.buttonWidth(2), 8);  // separator
    EXPECT_EQ(frame.bar.buttonWidth(3), 39); // drop-down: +16
    frame.bar.setTextMode(ToolTextMode::Below);
    // The text width depends on the font, so it is measured here and reused below instead of being
    // written as a fixed number.
    const int label = frame.bar.buttonWidth(1) ; // "Start Scan" is wider than the image button
    EXPECT_GT(label, 23);
    DoEvents(); // lays the bar out
    ASSERT_TRUE(saveFormPicture(frame, testing::picturePath("tool_bar.png")).ok());
    frame.bar.setTextMode(ToolTextMode::Right);
    // With the text beside the image the widths add up: 23 for the image button plus the label
    // width measured in the Below mode.
    EXPECT_EQ(frame.bar.buttonWidth(1), 23 + label);

    EXPECT_TRUE(testing::clickToolButton(frame.bar, ID_START));
    EXPECT_EQ(frame.starts, 1);
    frame.EnableCommand(ID_START, false);
    // A disabled command makes the click report false, as does a button that is not on the bar.
    EXPECT_FALSE(testing::clickToolButton(frame.bar, ID_START));
    EXPECT_FALSE(testing::clickToolButton(frame.bar, ID_STOP)); // not on the bar
    frame.Unload();
}

TEST(ToolBarTest, ButtonsShowThemePicturesAndTheCommandsName) {
    // The icon names expected below can only be found when this theme is installed, so the test
    // states it as a requirement.
    SUITE_REQUIRE(std::filesystem::exists("/usr/share/icons/Adwaita/index.theme"),
                  "the Adwaita icon theme (adwaita-icon-theme)");
    class IconFrame final : public FrameWindow {
    public:
        IconFrame() : images(16, 16), bar(*this, "Standard") {
            images.addStrip(gfx::Picture(16 * 4, 16, gfx::RGB(0, 128, 0)));
            bar.setImages(images);
            // Only Options is given a picture name. Update and Stop get none, so the names
            // expected for them come from the bar's own choice.
            bar.setThemeIcon(ID_OPTIONS, "document-properties");
            bar.load({
                {ID_UPDATE, 0, "", "Update List", false, ToolButton::Style::Button},
                {ID_STOP, 1, "&Stop", "", false, ToolButton::Style::Button},
                {ID_OPTIONS, 2, "", "Options", false, ToolButton::Style::Button},
                {ID_THUMBNAILS, 3, "", "Thumbnails", false, ToolButton::Style::Button},
            });
            for (int id : {ID_UPDATE, ID_STOP, ID_OPTIONS, ID_THUMBNAILS}) {
                frameCommands().on(id, [] {});
            }
        }
        ImageList images;
        ToolBar bar;
    } frame;
    frame.Show();
    DoEvents();
    auto* bar = formWidget(frame)->findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    struct Expect {
        int id;
        QString themeName; // "" for the strip's own image
        QString tip;
    };
    // In button order, since the loop below pairs entries with the bar's actions by index. The
    // ampersand in "&Stop" marks a keyboard shortcut and must not appear in the tip.
    const std::vector<Expect> expected = {
        {ID_UPDATE, QStringLiteral("view-refresh"), QStringLiteral("Update List")},
        {ID_STOP, QStringLiteral("media-playback-stop"), QStringLiteral("Stop")}, // no tip: the name
        {ID_OPTIONS, QStringLiteral("document-properties"), QStringLiteral("Options")},
        {ID_THUMBNAILS, QString(), QStringLiteral("Thumbnails")}, // no theme picture fits
    };
    const QList<QAction*> actions = bar->actions();
    // Must stop the test on a mismatch, because the loop indexes both lists with the same counter.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QAction* action = actions[static_cast<qsizetype>(i)];
        EXPECT_EQ(action->icon().name(), expected[i].themeName) << i;
        // An icon from the strip has no theme name, so this check is what shows that Thumbnails
        // still has a picture.
        EXPECT_FALSE(action->icon().isNull()) << i;
        EXPECT_EQ(action->toolTip(), expected[i].tip) << i;
    }
    ASSERT_TRUE(saveFormPicture(frame, testing::picturePath("tool_bar_theme_icons.png")).ok());
    frame.Unload();
}

TEST(ToolBarTest, OwnDrawingsAndTheDownImageOfCheckButtons) {
    constexpr int ID_AUTO = 40010;
    class CheckFrame final : public FrameWindow {
    public:
        CheckFrame() : images(16, 16), bar(*this, "Standard") {
            images.add(gfx::Picture(16, 16, gfx::RGB(200, 0, 0)));  // 0: up
            images.add(gfx::Picture(16, 16, gfx::RGB(0, 0, 200)));  // 1: down
            images.add(gfx::Picture(16, 16, gfx::RGB(0, 150, 0))); // 2: a drawing of its own
            bar.setImages(images);
            // "Update" would choose the theme's refresh picture.
            bar.setThemeIcon(ID_AUTO, "");
            bar.setThemeIcon(ID_UPDATE, "");
            // The trailing 1 on the check button is the index of its down image: image 0 shows
            // while the command is unchecked, image 1 while it is checked.
            bar.load({
                {ID_AUTO, 0, "", "Auto Update", false, ToolButton::Style::Check, 1},
                {ID_UPDATE, 2, "", "Update List", false, ToolButton::Style::Button},
            });
            // The handler flips the checked state in the router, and the button's picture follows
            // that state.
            frameCommands().on(ID_AUTO, [this] { commands().setChecked(ID_AUTO, !commands().isChecked(ID_AUTO)); });
            frameCommands().on(ID_UPDATE, [] {});
        }
        ImageList images;
        ToolBar bar;
    } frame;
    frame.Show();
    // Each image is one solid colour, so its centre pixel is enough to tell which of the three the
    // button shows.
    EXPECT_EQ(frame.bar.buttonPicture(ID_UPDATE).pixel(8, 8), gfx::RGB(0, 150, 0));
    EXPECT_EQ(frame.bar.buttonPicture(ID_AUTO).pixel(8, 8), gfx::RGB(200, 0, 0));
    ASSERT_TRUE(testing::clickToolButton(frame.bar, ID_AUTO));
    EXPECT_EQ(frame.bar.buttonPicture(ID_AUTO).pixel(8, 8), gfx::RGB(0, 0, 200));
    ASSERT_TRUE(testing::clickToolButton(frame.bar, ID_AUTO));
    EXPECT_EQ(frame.bar.buttonPicture(ID_AUTO).pixel(8, 8), gfx::RGB(200, 0, 0));
    // An id that is not on the bar yields an empty picture.
    EXPECT_TRUE(frame.bar.buttonPicture(4711).empty());
    EXPECT_EQ(frame.bar.buttonTip(ID_AUTO), "Auto Update");
    frame.Unload();
}

TEST(ToolBarTest, CustomiseAddsRemovesReordersAndResets) {
    ToolFrame frame;
    int changes = 0;
    frame.bar.onChange = [&] { ++changes; };
    std::vector<std::string> shown;
    // The driver must exist before customize() is called, because that call stays in the dialog's
    // modal loop until the driver presses OK.
    testing::ScopedModalDriver driver([&](Dialog& dialog) {
        auto& customizer = dynamic_cast<ToolBarCustomizer&>(dialog);
        // The separator is first in the available list, so Stop Scan has index 1 and Help index 2.
        EXPECT_EQ(customizer.availableTexts(), (std::vector<std::string>{"Separator", "Stop Scan", "Help"}));
        // The first argument indexes the available list, the second the bar. From Update, Start,
        // Separator, Options this gives Update, Start, Stop, Separator, Options; removing 0 drops
        // Update, and moving 0 down swaps Start with Stop.
        EXPECT_TRUE(customizer.add(1, 2));      // Stop Scan after Start Scan
        EXPECT_TRUE(customizer.remove(0));      // Update
        EXPECT_TRUE(customizer.moveDown(0));    // Start Scan below Stop Scan
        // The first entry cannot move up, and index 7 lies past the available list; both calls
        // report false and leave the bar unchanged.
        EXPECT_FALSE(customizer.moveUp(0));
        EXPECT_FALSE(customizer.add(7, 0));
        // Copied while the dialog is still open; the checks after customize() use this copy.
        shown = customizer.barTexts();
        customizer.pressOK();
    });
    frame.bar.customize();
    EXPECT_EQ(shown, (std::vector<std::string>{"Stop Scan", "Start Scan", "Separator", "Options"}));
    EXPECT_EQ(frame.bar.arrangement(), (std::vector<int>{ID_STOP, ID_START, 0, ID_OPTIONS}));
    // The add, the removal and the move each have to be announced at least once; further
    // notifications are allowed.
    EXPECT_GE(changes, 3);

    // Restoring drops unknown ids and duplicates; Reset brings the loaded arrangement back.
    frame.bar.setArrangement({ID_HELP, 4711, ID_HELP, 0, ID_UPDATE});
    EXPECT_EQ(frame.bar.arrangement(), (std::vector<int>{ID_HELP, 0, ID_UPDATE}));
    frame.bar.reset();
    EXPECT_EQ(frame.bar.arrangement(), (std::vector<int>{ID_UPDATE, ID_START, 0, ID_OPTIONS}));

    frame.bar.setFloating(true);
    EXPECT_TRUE(frame.bar.isFloating());
    // While the bar floats, inserting and removing are both refused; once it is docked again the
    // same insert succeeds.
    EXPECT_FALSE(frame.bar.insertButton(0, ID_HELP));
    EXPECT_FALSE(frame.bar.removeButton(0));
    frame.bar.setFloating(false);
    EXPECT_TRUE(frame.bar.insertButton(0, ID_HELP));
}

// ---- list box ----

TEST(ListBoxTest, SortedInsertIgnoresCaseAndSelectionIsExtended) {
    Form form;
    ExtListBox list(form);
    for (const char* name : {"pear.com", "Apple.com", "banana.org", "apple.com"}) {
        list.AddString(name);
    }
    std::vector<std::string> texts;
    for (int i = 0; i < list.GetCount(); ++i) {
        texts.push_back(list.GetText(i));
    }
    // "Apple.com" and "apple.com" compare equal without case, so they keep the order in which they
    // were added.
    EXPECT_EQ(texts, (std::vector<std::string>{"Apple.com", "apple.com", "banana.org", "pear.com"}));
    // The search ignores case and returns the first match. With a start index it looks after that
    // entry, so starting from 0 finds the second match at 1.
    EXPECT_EQ(list.FindStringExact("APPLE.COM"), 0);
    EXPECT_EQ(list.FindStringExact("apple.com", 0), 1);
    EXPECT_EQ(list.FindStringExact("kiwi"), -1);
    // -1 is valid item data, so success is told by the return value; index 9 does not exist and
    // gives false.
    EXPECT_TRUE(list.SetItemData(2, -1));
    EXPECT_EQ(list.GetItemData(2), -1);
    EXPECT_FALSE(list.SetItemData(9, 1));

    int changes = 0;
    list.onSelChange = [&] { ++changes; };
    testing::selectListBoxItems(list, {1, 3});
    EXPECT_EQ(list.GetSelItems(), (std::vector<int>{1, 3}));
    // The caret rests on the last entry selected.
    EXPECT_EQ(list.GetCaretIndex(), 3);
    EXPECT_GT(changes, 0);
    // An end index past the list is cut to the last entry, which leaves all four selected.
    list.SelItemRange(true, 0, 99);
    EXPECT_EQ(list.GetSelCount(), 4);
    EXPECT_TRUE(list.DeleteString(0));
    // Three entries remain after the deletion above, so index 5 is refused.
    EXPECT_FALSE(list.DeleteString(5));

    int opened = -1;
    // The handler learns which entry was opened from the caret, so the double click must have
    // moved the caret before this runs.
    list.onDblClick = [&] { opened = list.GetCaretIndex(); };
    testing::doubleClickListBox(list, 1);
    EXPECT_EQ(opened, 1);

    ExtListBox plain(form, ListSelection::Single, ListOrder::Unsorted);
    plain.AddString("b");
    plain.AddString("a");
    EXPECT_EQ(plain.GetText(0), "b");
    plain.SetSel(0, true);
    // In a single-selection list, selecting entry 1 drops the selection of entry 0.
    plain.SetSel(1, true);
    EXPECT_EQ(plain.GetSelItems(), (std::vector<int>{1}));
}

TEST(ListBoxTest, OwnerDrawingGreysEntriesByTheirData) {
    Form form;
    ExtListBox list(form);
    movePixels(list, {0, 0, 200, 100});
    // AddString() returns the index where the sorted list placed the text. It is used at once,
    // since a later insertion could shift it.
    list.SetItemData(list.AddString("cached"), 0);
    list.SetItemData(list.AddString("gone"), -1);
    std::vector<std::pair<int, bool>> drawn;
    list.onDrawItem = [&](gfx::Painter& painter, int index, const gfx::Rect& item, bool selected) {
        drawn.emplace_back(index, selected);
        painter.setTextColor(list.GetItemData(index) == -1 ? gfx::RGB(128, 128, 128) : gfx::RGB(0, 0, 0));
        painter.drawText(item.left, item.top, list.GetText(index));
    };
    list.SetSel(1, true);
    form.Show();
    // Grabbing the widget forces it to paint, so onDrawItem has run by the next line.
    controlWidget(list)->grab();
    EXPECT_FALSE(drawn.empty());
    bool sawSelected = false;
    // Entries may be painted more than once, so the test looks for one call with entry 1 selected
    // and not for an exact list.
    for (const auto& [index, selected] : drawn) {
        sawSelected = sawSelected || (index == 1 && selected);
    }
    EXPECT_TRUE(sawSelected);
    form.Unload();
}

// ---- small controls ----

TEST(SmallControls, SliderSpinAndEditsKeepTheirRules) {
    Form form;
    Slider slider(form);
    slider.SetRange(1, 11);
    int scrolls = 0;
    slider.onScroll = [&] { ++scrolls; };
    // 40 is clamped to the upper limit 11, and setting the position from code calls onScroll once.
    slider.SetPos(40);
    EXPECT_EQ(slider.GetPos(), 11);
    EXPECT_EQ(scrolls, 1);

    SpinEdit spin(form);
    // The limits may be given in reverse: 10 and 1 still mean 1 to 10, so -3 becomes 1.
    spin.SetRange(10, 1);
    spin.SetPos(-3);
    EXPECT_EQ(spin.GetPos(), 1);

    NumericEdit port(form);
    // Characters that are not digits are dropped, leaving 8080.
    port.setText("80a8-0");
    EXPECT_EQ(port.Text(), "8080");
    EXPECT_EQ(port.value(), 8080);
    port.setText("99999999999");
    // The argument of value() is the fallback, returned when the text is empty or too large for an
    // int.
    EXPECT_EQ(port.value(-1), -1); // past 32 bits
    port.setText("");
    EXPECT_EQ(port.value(25), 25);
    port.setMaxLength(5);
    // Text over the limit is cut to its first five digits.
    port.setText("1234567");
    EXPECT_EQ(port.Text(), "12345");

    // Pairs of edit mask and the Qt input mask it turns into. Required and optional digits trade
    // symbols: 0 becomes 9 and 9 becomes 0. The middle field ";1" is dropped while the blank
    // character stays. A literal N gets a backslash because Qt would read it as a mask character,
    // and an escaped 0 stays a literal.
    struct Case {
        const char* mask;
        const char* widget;
    } const masks[] = {
        {"000.000.000.000;1;_", "999.999.999.999;_"},
        {"!99/99/0000;1; ", "!00/00/9999; "},
        {"LLl-Aa-Cc", "AAa-Nn-Xx"},
        {"No. 0", "\\No. 9"},
        {"\\0 0", "\\0 9"},
    };
    for (const Case& c : masks) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(toWidgetMask(c.mask), c.widget);
    }
    MaskedEdit address(form);
    address.setMask("000.000.000.000;1;_");
    address.setText("12");
    EXPECT_FALSE(address.complete());
    // The mask has four groups of three required digits, so exactly twelve digits fill it and the
    // two given before do not.
    address.setText("127000000001");
    EXPECT_TRUE(address.complete());
}

TEST(SmallControls, ProgressBarsHandleTheWhole32BitRange) {
    Form form;
    ProgressBar bar(form);
    // The span is 4294967295, more than an int can hold, so the share must be computed in a wider
    // type: 2147483648 of it lies below 0, which is 500 per mille.
    bar.SetRange32(INT_MIN, INT_MAX);
    EXPECT_EQ(bar.SetPos(0), 0);
    EXPECT_EQ(bar.permille(), 500);
    bar.SetPos(INT_MAX);
    EXPECT_EQ(bar.permille(), 1000);
    bar.SetRange32(5, 5); // empty range: nothing done
    EXPECT_EQ(bar.permille(), 0);

    LabelledProgressBar labelled(form);
    movePixels(labelled, {0, 0, 200, 20});
    form.Show();
    labelled.SetRange32(0, 4);
    // 1 of 4 is 25%, and a quarter of the 200 pixel width is 50.
    labelled.SetPos(1);
    EXPECT_EQ(labelled.shownText(), "25%");
    EXPECT_EQ(labelled.filledWidth(), 50);
    labelled.setLabel("alt.binaries.pictures");
    EXPECT_EQ(labelled.shownText(), "alt.binaries.pictures");
    labelled.SetBarColour(gfx::RGB(0, 0, 128));
    // Setting the background returns the colour it replaces, here the initial light grey.
    EXPECT_EQ(labelled.SetBgColour(gfx::RGB(200, 200, 200)), gfx::RGB(240, 240, 240));
    const gfx::Picture picture = labelled.render();
    // x 2 lies inside the 50 filled pixels and x 198 beyond them, so the samples show the bar
    // colour and the background.
    EXPECT_EQ(picture.pixel(2, 2), gfx::RGB(0, 0, 128));
    EXPECT_EQ(picture.pixel(198, 2), gfx::RGB(200, 200, 200));
    form.Unload();
}

class PageForm final : public Form {
public:
    PageForm() : label(*this) {}
    Label label;
};

TEST(SmallControls, TabPagesAnimationAndSplash) {
    Form form;
    TabPages tabs(form);
    PageForm first;
    PageForm second;
    EXPECT_EQ(tabs.addPage(first, "Cameras"), 0);
    EXPECT_EQ(tabs.addPage(second, "Folders"), 1);
    int changes = 0;
    tabs.onChange = [&] { ++changes; };
    tabs.setCurrentIndex(1);
    // An index without a page is ignored: page 1 stays current and onChange is not called again.
    tabs.setCurrentIndex(9);
    EXPECT_EQ(tabs.currentIndex(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(tabs.pageCaption(0), "Cameras");
    // Adding a page loads its form, so the caller need not call Load().
    EXPECT_TRUE(first.Loaded());

    // Pages added while the window is hidden show their tabs once it shows.
    Form tabbed;
    tabbed.setSize(300 * 15, 200 * 15);
    TabPages strip(tabbed);
    strip.Move(4 * 15, 4 * 15, 280 * 15, 180 * 15);
    PageForm third;
    strip.addPage(third, "Address Book");
    tabbed.Show();
    DoEvents();
    EXPECT_GT(testing::tabStripHeight(strip), 10);
    tabbed.Unload();

    AnimationControl animation(form);
    // Nothing has been opened yet, so there are no frames to play.
    EXPECT_FALSE(animation.Play());
    ImageList frames(8, 8);
    // 24 by 8 pixels cut into 8 by 8 images gives frames 0, 1 and 2.
    frames.addStrip(gfx::Picture(24, 8));
    animation.Open(frames, 100);
    // Plays from frame 1 to the last (-1) for two rounds. The steps below show 2, then 1 and 2
    // again, and the fourth step ends the playing.
    EXPECT_TRUE(animation.Play(1, -1, 2));
    EXPECT_EQ(animation.currentFrame(), 1);
    animation.step();
    EXPECT_EQ(animation.currentFrame(), 2);
    animation.step(); // second round
    EXPECT_EQ(animation.currentFrame(), 1);
    animation.step();
    animation.step(); // two rounds done
    EXPECT_FALSE(animation.isPlaying());
    form.Show();
    form.Unload();

    SplashWindow splash;
    int hidden = 0;
    splash.onHidden = [&] { ++hidden; };
    // The long display time ensures that the key press below, not the timeout, removes the splash.
    splash.show(gfx::Picture(100, 60, gfx::RGB(0, 0, 80)), 60000, &form);
    EXPECT_TRUE(splash.isShown());
    // A key anywhere removes it and is not passed on.
    QWidget target;
    // The key goes to a widget unrelated to the splash or its form, so the splash must watch the
    // keys of the whole application.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_TRUE(QApplication::sendEvent(&target, &key));
    EXPECT_FALSE(splash.isShown());
    EXPECT_EQ(hidden, 1);
    splash.show(gfx::Picture(), 10); // no picture: no splash
    EXPECT_FALSE(splash.isShown());

    // Showing a splash runs the events already waiting; a window that one of them keeps open (a
    // modal loop, here one that waits for the splash to go, at most 5 s) does not keep the splash
    // up past its time.
    SplashWindow early;
    int earlyHidden = 0;
    early.onHidden = [&] { ++earlyHidden; };
    bool ranWhileShowing = false;
    // The queued call waits until early.show() processes events. It captures locals by reference,
    // which requires it to run before the test returns.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            ranWhileShowing = true;
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                // Polling every 10 ms ends the inner loop soon after the splash has gone.
                if (earlyHidden > 0) {
                    loop.quit();
                }
            });
            poll.start(10);
            // Bounds the wait, so a splash that never hides lets the test go on to its checks and
            // does not hang it.
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
        },
        Qt::QueuedConnection);
    // The order inside this call is: waiting events run, the lambda enters its loop, the 50 ms
    // pass there, the splash hides, the loop quits and show() returns. The checks below therefore
    // need no further waiting.
    early.show(gfx::Picture(100, 60, gfx::RGB(0, 0, 80)), 50, &form);
    EXPECT_TRUE(ranWhileShowing);
    EXPECT_EQ(earlyHidden, 1);
    EXPECT_FALSE(early.isShown());
}

// The splash lies over the frame at start-up: a click on a tool-bar button beside it takes the
// splash away and still presses the button; a click on the splash only takes it away.
TEST(SmallControls, AClickBesideTheSplashStillReachesItsButton) {
    ToolFrame frame;
    frame.Show();
    DoEvents();
    SplashWindow splash;
    splash.show(gfx::Picture(100, 60, gfx::RGB(0, 0, 80)), 60000, &frame);
    ASSERT_TRUE(splash.isShown());
    EXPECT_TRUE(testing::mouseClickToolButton(frame.bar, ID_START));
    EXPECT_EQ(frame.starts, 1);
    EXPECT_FALSE(splash.isShown());

    splash.show(gfx::Picture(100, 60, gfx::RGB(0, 0, 80)), 60000, &frame);
    QWidget* shown = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // The splash does not hand out its widget, so it is found among the top-level windows by
        // type; the visibility test passes over hidden ones.
        if (window->windowType() == Qt::SplashScreen && window->isVisible()) {
            shown = window;
        }
    }
    // Must stop the test when no window was found, since the pointer is used below.
    ASSERT_NE(shown, nullptr);
    const QPointF centre = QRectF(shown->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, shown->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    EXPECT_TRUE(QApplication::sendEvent(shown, &press)); // swallowed
    EXPECT_FALSE(splash.isShown());
    // Still 1 from the click beside the first splash, so this press did not reach the button.
    EXPECT_EQ(frame.starts, 1);
    frame.Unload();
}

// ---- common dialogs ----

TEST(CommonDialogs, FiltersAndDefaultExtensions) {
    // Names and patterns alternate between bars. Semicolons become spaces, "*.*" becomes "*", and
    // pairs are joined with ";;". A name without a pattern yields no filter.
    struct Case {
        const char* filter;
        const char* desktop;
    } const cases[] = {
        {"Pictures|*.jpg;*.png|All files|*.*||", "Pictures (*.jpg *.png);;All files (*)"},
        {"Wave files (*.wav)|*.wav||", "Wave files (*.wav) (*.wav)"},
        {"", ""},
        {"Broken|", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(toDesktopFilter(c.filter), c.desktop);
    }
    EXPECT_EQ(withDefaultExtension("/tmp/alarm", "wav"), "/tmp/alarm.wav");
    EXPECT_EQ(withDefaultExtension("/tmp/alarm.mp3", "wav"), "/tmp/alarm.mp3");
    // Only the last path component counts: the dot in the folder "v1.2" is not taken for an
    // extension.
    EXPECT_EQ(withDefaultExtension("/tmp/v1.2/alarm", "wav"), "/tmp/v1.2/alarm.wav");
}

TEST(CommonDialogs, AnsweredByTheScriptedResponder) {
    ScriptedFileResponder script;
    // Routes the file dialogs to the script until the end of the scope. Answers are used up in
    // order, one per dialog, so their sequence must match the calls below.
    ScopedFileDialogResponder scoped(script);
    script.answer({"/data/alarm"});
    script.answerCancel();
    script.answer({"/pictures/a.jpg", "/pictures/b.jpg"});
    script.answer({"/downloads"});
    FileDialogRequest save;
    save.title = "Sound File";
    save.defaultExtension = "wav";
    // The scripted answer has no extension, so the default one is added.
    EXPECT_EQ(GetSaveFileName(save), std::optional<std::string>("/data/alarm.wav"));
    EXPECT_EQ(GetOpenFileName(save), std::nullopt);
    EXPECT_EQ(GetOpenFileNames(save).size(), 2u);
    EXPECT_EQ(BrowseForFolder("Download folder", "/tmp"), std::optional<std::string>("/downloads"));
    EXPECT_EQ(BrowseForFolder("again"), std::nullopt); // script ran out: cancelled
    // The request made after the answers ran out is recorded as well, giving five.
    ASSERT_EQ(script.requests().size(), 5u);
    EXPECT_EQ(script.requests()[0].kind, FileDialogRequest::Kind::Save);
    // One request object serves several calls, so kind and multiple are set by the function called
    // and are checked on the recorded copies.
    EXPECT_TRUE(script.requests()[2].multiple);
    EXPECT_EQ(script.requests()[3].folder, "/tmp");
}

TEST(CommonDialogs, OffscreenWithoutResponderCancels) {
    FileDialogRequest request;
    request.title = "Open";
    // With no responder installed and no screen to show a dialog on, the call has to return as
    // cancelled and not wait.
    EXPECT_EQ(GetOpenFileName(request), std::nullopt);
}

// ---- dragging files out ----

TEST(DragFiles, OffersFileUrlsThatATargetReadsBack) {
    Form form;
    form.Load();
    Label source(form);
    // A space, a percent sign and UTF-8 letters each need escaping in a URL. The t after \xa9 is
    // no hex digit, so it ends the escape.
    const std::vector<std::string> paths = {"/pictures/sun set.jpg", "/pictures/100%.png", "/pictures/\xc3\xa9t\xc3\xa9.gif"};
    ScriptedDragResponder script;
    ScopedDragResponder scoped(script);
    // What the pretend target answers; dragFiles() returns it to the caller.
    script.answer = DropEffect::Move;
    EXPECT_EQ(dragFiles(source, paths, DROPEFFECT_COPY | DROPEFFECT_MOVE), DropEffect::Move);
    ASSERT_EQ(script.offers.size(), 1u);
    const DragOffer& offer = script.offers[0];
    EXPECT_EQ(offer.allowedEffects, DROPEFFECT_COPY | DROPEFFECT_MOVE);
    // Stops the test here when the format is absent, as at() below would throw.
    ASSERT_TRUE(offer.formats.count("text/uri-list"));
    const std::string& uris = offer.formats.at("text/uri-list");
    // Escaped as URLs, one a line: a target splitting lines and decoding gets the paths back.
    EXPECT_NE(uris.find("file:///pictures/sun%20set.jpg"), std::string::npos) << uris;
    // The percent sign itself becomes %25; left as it is, a reader would take it for the start of
    // an escape.
    EXPECT_NE(uris.find("file:///pictures/100%25.png"), std::string::npos) << uris;
    EXPECT_EQ(filesOfUriList(uris), paths);
    // Comment lines and URLs that are not files are skipped, and %20 is decoded to a space.
    EXPECT_EQ(filesOfUriList("# comment\r\nhttp://example.org/a.jpg\r\nfile:///a%20b\r\n"),
              std::vector<std::string>{"/a b"});
    // Nothing to drag: no drag at all.
    EXPECT_EQ(dragFiles(source, {}), DropEffect::None);
    // The count is unchanged, so the empty list never reached the responder.
    EXPECT_EQ(script.offers.size(), 1u);
    form.Unload();
}

TEST(DragFiles, OffscreenWithoutResponderDropsNowhere) {
    Form form;
    form.Load();
    Label source(form);
    // Without a responder the offscreen drag ends at once and reports that nothing was dropped.
    EXPECT_EQ(dragFiles(source, {"/pictures/a.jpg"}), DropEffect::None);
    form.Unload();
}

} // namespace
} // namespace platform::ui
