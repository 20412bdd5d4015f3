/*
 * Tests forms, controls, menus, message boxes and the event loop through their public calls and
 * through the Qt widgets beneath them. Most in-process tests build a fresh form, act on it and
 * then compare its values, its event log or its drawn pixels; a scripted responder stands in for
 * the person at message and input boxes. Behaviour that ends the process or depends on its
 * environment or signals runs in a helper program, judged by its exit code and output. The tests
 * share one application and one UI thread, so forms a test loads are unloaded or destroyed before
 * it ends.
 */
#include "platform/resources/resources.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing_windows.h"
#include "platform/ui/window_icon.h"

#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace platform::ui {
namespace {

// Registered during static initialisation, before the tests run. Googletest takes ownership of the
// environment, so this pointer is only for access and must not be deleted.
auto* const g_environment = static_cast<testing::ApplicationEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new testing::ApplicationEnvironment));

Application& app() { return g_environment->application(); }

// Runs events until the condition holds; the deadline is only a safety net against a hang.
bool spinUntil(const std::function<bool()>& condition) {
    // The condition is tested before events are run, so one that already holds returns at once. It
    // is tested again for the result, so a change made by the last round of events still counts
    // even if the 30 seconds have just passed.
    QDeadlineTimer deadline(30000);
    while (!condition() && !deadline.hasExpired()) {
        DoEvents();
        std::this_thread::yield();
    }
    return condition();
}

// A form with a control of each kind the tests use. Its handlers write the event's name into a
// log, so a test can compare which events were raised, how often and in what order. Sizes and
// places are in twips, 15 to a pixel: the width of 6000 is 400 pixels.
class frmTest final : public Form {
public:
    frmTest() {
        setCaption("Test Window");
        setSize(6000, 4500);
        txtName.Move(120, 120, 2400, 300);
        txtLog.Move(120, 2400, 4000, 1200);
        cmdOK.setCaption("&OK");
        cmdOK.Move(3000, 120, 1200, 360);
        // The default button answers Enter and the cancel button Escape, even while the focus is
        // elsewhere; the key cases press both keys in txtName.
        cmdOK.setDefault(true);
        cmdCancel.setCaption("Cancel");
        cmdCancel.Move(3000, 600, 1200, 360);
        cmdCancel.setCancel(true);
        fraGroup.setCaption("Kind");
        fraGroup.Move(120, 600, 2400, 900);
        // Both options move into the frame and so form one group there: setting one clears the
        // other.
        optA.setContainer(fraGroup);
        optB.setContainer(fraGroup);
        optA.setCaption("A");
        optB.setCaption("B");
        optA.Move(120, 240, 1000, 300);
        optB.Move(1200, 240, 1000, 300);
        optA.setValue(true);
        chkFlag.setCaption("Flag");
        chkFlag.Move(120, 1600, 2000, 300);
        cboList.AddItem("one");
        cboList.AddItem("two");
        cboList.Move(3000, 1100, 1500, 300);
        cboEdit.Move(3000, 1500, 1500, 300);
        lstItems.AddItem("first");
        lstItems.AddItem("second");
        lstItems.Move(4600, 120, 1200, 1200);
        tmrTick.setInterval(0);

        // The handlers are attached after the design values are set, so setting optA and filling
        // the lists above leaves the log empty.
        txtName.onChange = [this] { log("txtName_Change"); };
        txtName.onKeyPress = [this](int& key) { txtName_KeyPress(key); };
        cmdOK.onClick = [this] { log("cmdOK_Click"); };
        cmdCancel.onClick = [this] { log("cmdCancel_Click"); };
        optA.onClick = [this] { log("optA_Click"); };
        optB.onClick = [this] { log("optB_Click"); };
        chkFlag.onClick = [this] { log("chkFlag_Click"); };
        cboList.onClick = [this] { log("cboList_Click"); };
        cboEdit.onChange = [this] { log("cboEdit_Change"); };
        cboEdit.onClick = [this] { log("cboEdit_Click"); };
        lstItems.onClick = [this] { log("lstItems_Click"); };
        mnuOpen.onClick = [this] { log("mnuOpen_Click"); };
        tmrTick.onTimer = [this] { ++ticks; };
    }

    TextBox txtName{*this};
    TextBox txtLog{*this, TextLines::Multi, ScrollBars::Both};
    CommandButton cmdOK{*this};
    CommandButton cmdCancel{*this};
    Frame fraGroup{*this};
    OptionButton optA{*this};
    OptionButton optB{*this};
    CheckBox chkFlag{*this};
    ComboBox cboList{*this, ComboStyle::DropDownList};
    ComboBox cboEdit{*this};
    ListBox lstItems{*this};
    PictureBox picLogo{*this};
    Timer tmrTick{*this};
    // The entries are built from a reference to mnuFile, so it has to be declared before them. The
    // declaration order is also the order in the menu, Open, separator, Quit, and the separator
    // test reads the entries by index.
    Menu mnuFile{*this, "&File"};
    Menu mnuOpen{mnuFile, "&Open"};
    Menu mnuSep{mnuFile, "-"};
    Menu mnuQuit{mnuFile, "&Quit"};

    // A property set by callers; it survives unloading.
    std::string UserName;
    // Names of the raised events, oldest first. Tests clear it before the action they want to
    // judge.
    std::vector<std::string> events;
    int loads = 0;
    int unloads = 0;
    int ticks = 0;
    bool refuseUnload = false;

protected:
    void Form_Load() override { ++loads; }
    // Counts every request to unload, the refused ones too. Setting Cancel to a nonzero value
    // keeps the form loaded.
    void Form_Unload(int& Cancel) override {
        ++unloads;
        if (refuseUnload) {
            Cancel = 1;
        }
    }

private:
    void log(std::string event) { events.push_back(std::move(event)); }
    // Names show in capitals; '#' is refused.
    void txtName_KeyPress(int& key) {
        // The key is passed by reference: 0 swallows the character and another value replaces it.
        // For 'c' that is 99 - 97 + 65 = 67, which is 'C'.
        if (key == '#') {
            key = 0;
        } else if (key >= 'a' && key <= 'z') {
            key = key - 'a' + 'A';
        }
    }
};

// Sends each character as text with key code 0, so the box sees what was typed and not which key
// was pressed. sendEvent delivers at once, so the text has been handled when this returns.
void typeInto(QWidget* target, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
    }
}

// The counterpart of typeInto: a key code without text, for keys such as Enter and Escape that
// type no character.
void pressKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

class UiTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
};

TEST_F(UiTest, ValuesSetFromCodeRaiseTheEventsAUserChangeWould) {
    struct Case {
        const char* name;
        std::function<void(frmTest&)> act;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"text raises Change", [](frmTest& f) { f.txtName.setText("abc"); }, {"txtName_Change"}},
        {"same text raises nothing",
         [](frmTest& f) {
             f.txtName.setText("abc");
             // The first setText raises a Change of its own. Clearing it here leaves only the
             // repeated text to be judged.
             f.events.clear();
             f.txtName.setText("abc");
         },
         {}},
        {"check value raises Click", [](frmTest& f) { f.chkFlag.setValue(vbChecked); }, {"chkFlag_Click"}},
        {"option value raises Click", [](frmTest& f) { f.optB.setValue(true); }, {"optB_Click"}},
        {"list index raises Click", [](frmTest& f) { f.cboList.setListIndex(1); }, {"cboList_Click"}},
        {"adding items selects nothing",
         [](frmTest& f) {
             f.cboList.AddItem("three");
             f.cboEdit.AddItem("x");
             f.lstItems.AddItem("third");
         },
         {}},
        {"editable combo text raises Change", [](frmTest& f) { f.cboEdit.setText("typed"); }, {"cboEdit_Change"}},
        {"list box index raises Click", [](frmTest& f) { f.lstItems.setListIndex(0); }, {"lstItems_Click"}},
        {"menu item raises Click", [](frmTest& f) { f.mnuOpen.trigger(); }, {"mnuOpen_Click"}},
        {"disabled menu item raises nothing",
         [](frmTest& f) {
             f.mnuOpen.setEnabled(false);
             f.mnuOpen.trigger();
         },
         {}},
        {"Enter presses the default button",
         [](frmTest& f) { pressKey(controlWidget(f.txtName), Qt::Key_Return); },
         {"cmdOK_Click"}},
        {"Escape presses the cancel button",
         [](frmTest& f) { pressKey(controlWidget(f.txtName), Qt::Key_Escape); },
         {"cmdCancel_Click"}},
    };
    for (const Case& c : cases) {
        // Every case gets a new form, and the log is emptied after Show, so the expected list
        // holds just what the action itself raised. Without the new form a disabled menu item or a
        // changed selection would carry over into the next case.
        SCOPED_TRACE(c.name);
        frmTest form;
        form.Show();
        form.events.clear();
        c.act(form);
        EXPECT_EQ(form.events, c.expected);
    }
}

TEST_F(UiTest, ControlsHoldTheirValues) {
    frmTest form;
    form.Load();
    // Adding items in the constructor selected none of them, hence -1 with two items in the list.
    // Indexes count from 0, so List(1) is the second item.
    EXPECT_EQ(form.cboList.ListIndex(), -1);
    EXPECT_EQ(form.cboList.ListCount(), 2);
    EXPECT_EQ(form.cboList.List(1), "two");
    form.cboList.setListIndex(1);
    EXPECT_EQ(form.cboList.Text(), "two");
    form.cboList.setListIndex(5); // out of range: unchanged
    EXPECT_EQ(form.cboList.ListIndex(), 1);

    // optA was set in the constructor, so it is this assignment that clears it.
    form.optB.setValue(true);
    EXPECT_FALSE(form.optA.Value()) << "option buttons of one frame exclude each other";

    form.txtLog.setText("line 1\r\nline 2");
    EXPECT_EQ(form.txtLog.Text(), "line 1\r\nline 2");

    form.txtName.setText("abcdef");
    // SelStart counts from 0: in "abcdef" a start of 1 and a length of 3 select "bcd".
    form.txtName.setSelStart(1);
    form.txtName.setSelLength(3);
    EXPECT_EQ(form.txtName.SelStart(), 1);
    EXPECT_EQ(form.txtName.SelLength(), 3);
    EXPECT_EQ(form.txtName.SelText(), "bcd");
    // The limit also cuts text set from code, not only typed text: "123456" becomes "123".
    form.txtName.setMaxLength(3);
    form.txtName.setText("123456");
    EXPECT_EQ(form.txtName.Text(), "123");

    form.mnuQuit.setChecked(true);
    EXPECT_TRUE(form.mnuQuit.Checked());
    EXPECT_EQ(form.cmdOK.Caption(), "&OK");

    // The values are multiples of 15 twips, so they are whole pixels (150 is 10, 1500 is 100) and
    // can be compared exactly after the round trip.
    form.txtName.Move(150, 300, 1500, 450);
    EXPECT_EQ(form.txtName.Left(), 150);
    EXPECT_EQ(form.txtName.Top(), 300);
    EXPECT_EQ(form.txtName.Width(), 1500);
}

TEST_F(UiTest, PrependedTextGoesOnTopAndOnlyTheFirstLinesStay) {
    struct Case {
        const char* name;
        const char* before;
        const char* added;
        std::size_t keepLines;
        const char* after;
    };
    // keepLines counts lines from the top of the joined text, the added ones included. With three
    // old lines, two new ones and a limit of 3, both new lines and "old 1" stay; with three new
    // lines and a limit of 2 even the last new line goes. The last case also expects bare CR and
    // LF ends to come back as CR LF pairs.
    const Case cases[] = {
        {"an empty box", "", "new\r\n", 5, "new\r\n"},
        {"everything kept", "old 1\r\nold 2\r\n", "new\r\n", 3, "new\r\nold 1\r\nold 2\r\n"},
        {"the oldest lines go", "old 1\r\nold 2\r\nold 3\r\n", "new 1\r\nnew 2\r\n", 3,
         "new 1\r\nnew 2\r\nold 1\r\n"},
        {"only new lines stay", "old\r\n", "new 1\r\nnew 2\r\nnew 3\r\n", 2, "new 1\r\nnew 2\r\n"},
        {"nothing stays", "old\r\n", "new\r\n", 0, ""},
        {"a bare CR or LF ends a line too", "old 1\nold 2\r\n", "new\rmore\r\n", 3, "new\r\nmore\r\nold 1\r\n"},
    };
    for (const Case& c : cases) {
        frmTest form;
        form.Load();
        form.txtLog.setText(c.before);
        form.txtLog.prependText(c.added, c.keepLines);
        EXPECT_EQ(form.txtLog.Text(), c.after) << c.name;
        std::string expected = c.added;
        expected += c.before;
        // Where nothing is cut, prepending must give the same text as setting the joined text in
        // one go. That holds for the first two cases (1 line against 5, 3 against 3); the others
        // cut something and are judged by their expected text alone.
        if (c.keepLines >= TextBox::countLines(expected)) {
            // What setText of the same text shows.
            frmTest other;
            other.Load();
            other.txtLog.setText(expected);
            EXPECT_EQ(form.txtLog.Text(), other.txtLog.Text()) << c.name;
        }
    }
    // countLines counts line ends: CR LF is one, and the lone LF and lone CR are one each. The "d"
    // after the last end adds nothing, so the result is 3.
    EXPECT_EQ(TextBox::countLines("a\r\nb\nc\rd"), 3u);
}

TEST_F(UiTest, MenuSeparatorsAreDrawnAsSeparators) {
    frmTest form;
    form.Show();
    auto* window = static_cast<QMainWindow*>(formWidget(form));
    // The File menu is the first entry of the form's menu bar, and its actions appear in the order
    // in which the Menu members were declared.
    QMenu* file = window->menuBar()->actions().front()->menu();
    ASSERT_NE(file, nullptr);
    const QList<QAction*> items = file->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items[1]->isSeparator());
    // A line alone: the desktop's style draws any text a separator has beside its line ("- ---").
    EXPECT_TRUE(items[1]->text().isEmpty());
    // Only the Qt action's text is emptied; the caption the program reads back is still "-".
    EXPECT_EQ(form.mnuSep.Caption(), "-");
    EXPECT_TRUE(file->grab().save(QString::fromStdString(testing::picturePath("platform_ui_menu_separator.png"))));
    // An item made a separator later is drawn as one too.
    form.mnuOpen.setCaption("-");
    // The items list was taken before the caption changed, so this also shows that the existing
    // action is changed in place and not replaced by a new one.
    EXPECT_TRUE(items[0]->isSeparator());
    EXPECT_TRUE(items[0]->text().isEmpty());
}

TEST_F(UiTest, KeyPressMayRewriteOrSwallowTypedCharacters) {
    frmTest form;
    form.Show();
    form.events.clear();
    // Each character passes txtName_KeyPress before it reaches the box: the letters become
    // capitals and '#' is dropped, which leaves three changes for four keys.
    typeInto(controlWidget(form.txtName), "ab#c");
    EXPECT_EQ(form.txtName.Text(), "ABC");
    // Three characters reached the box, each one Change.
    EXPECT_EQ(form.events, (std::vector<std::string>(3, "txtName_Change")));

    form.txtName.setText("");
    // The length limit and the key handler work together: "x" and "y" go in as capitals and "z"
    // finds the box full.
    form.txtName.setMaxLength(2);
    typeInto(controlWidget(form.txtName), "xyz");
    EXPECT_EQ(form.txtName.Text(), "XY");
}

TEST_F(UiTest, FormLoadsOnceAndUnloadRestoresDesignValuesButKeepsProperties) {
    frmTest& form = defaultInstance<frmTest>();
    // Both calls give the same object, which this test does not own. What is set on it would
    // therefore still be there for a later user of the default instance.
    EXPECT_EQ(&form, &defaultInstance<frmTest>());
    form.UserName = "ALICE";
    form.Show();
    form.Show();
    EXPECT_EQ(form.loads, 1);
    EXPECT_TRUE(form.Visible());

    form.txtName.setText("typed");
    form.cboList.AddItem("added");
    form.cboList.setListIndex(0);
    form.chkFlag.setValue(vbChecked);
    form.tmrTick.setInterval(1);

    form.refuseUnload = true;
    // A refused unload returns false and leaves the form loaded. Form_Unload ran all the same, so
    // the count of 2 below is one refused and one accepted unload.
    EXPECT_FALSE(form.Unload());
    EXPECT_TRUE(form.Loaded());
    form.refuseUnload = false;
    EXPECT_TRUE(form.Unload());
    EXPECT_FALSE(form.Loaded());
    EXPECT_FALSE(form.Visible());
    EXPECT_EQ(form.unloads, 2);

    // An unloaded form's timer does not run.
    const int ticks = form.ticks;
    // The interval was 1 ms when the form was unloaded, so a timer still running would have events
    // to deliver in these rounds.
    for (int i = 0; i < 20; ++i) {
        DoEvents();
    }
    EXPECT_EQ(form.ticks, ticks);

    form.events.clear();
    // Loading again brings back what the constructor set: two list items without "added", no
    // selection, an empty name and interval 0. UserName is a plain member and not a control's
    // value, so it keeps "ALICE".
    form.Load();
    EXPECT_EQ(form.loads, 2);
    EXPECT_EQ(form.txtName.Text(), "");
    EXPECT_EQ(form.cboList.ListCount(), 2);
    EXPECT_EQ(form.cboList.ListIndex(), -1);
    EXPECT_EQ(form.chkFlag.Value(), vbUnchecked);
    EXPECT_EQ(form.tmrTick.Interval(), 0);
    EXPECT_TRUE(form.events.empty()) << "restoring design values raises no events";
    EXPECT_EQ(form.UserName, "ALICE");
    // The default instance is not destroyed when the test ends, so it has to be unloaded here.
    // Left loaded, it would keep run() from returning in the test that expects it to end with its
    // own last form.
    form.Unload();
}

TEST_F(UiTest, ScriptedResponderAnswersWhileTimersAndPostedMessagesRun) {
    setAppTitle("Test Program");
    frmTest form;
    form.Load();
    form.tmrTick.setInterval(1);
    bool messageRan = false;
    MessageReceiver receiver([&](unsigned message, std::uintptr_t, std::intptr_t) {
        messageRan = message == WM_USER + 1;
    });
    ScriptedResponder responder;
    // Declared after the responder it refers to, so it is destroyed before it.
    ScopedResponder installed(responder);
    // Runs while MsgBox is still waiting for its answer. The message is posted only here and the
    // answer is held back until both the message and a timer tick have come, so both must have run
    // while the box was open.
    responder.onMessageBox = [&](const MessageBoxRequest&) {
        receiver.PostMessage(WM_USER + 1);
        spinUntil([&] { return messageRan && form.ticks > 0; });
        return vbNo;
    };
    EXPECT_EQ(MsgBox("Delete the user?", vbYesNo | vbQuestion), vbNo);
    EXPECT_TRUE(messageRan);
    EXPECT_GT(form.ticks, 0);
    ASSERT_EQ(responder.boxes().size(), 1u);
    const MessageBoxRequest& box = responder.boxes()[0];
    EXPECT_EQ(box.text, "Delete the user?");
    // No caption was passed to MsgBox, so the box carries the application title.
    EXPECT_EQ(box.caption, "Test Program");
    EXPECT_EQ(box.icon, MsgIcon::Question);
    EXPECT_EQ(box.buttons, (std::vector<int>{vbYes, vbNo}));
    form.Unload();
}

TEST_F(UiTest, MessageBoxStylesGiveButtonsIconAndDefault) {
    setAppTitle("Test Program");
    struct Case {
        int style;
        const char* caption;
        std::vector<int> buttons;
        MsgIcon icon;
        int defaultButton;
        std::string expectedCaption;
    };
    // One style number combines the button set, the icon and the default button. An empty caption
    // falls back to the application title. A default beyond the last button means the last one:
    // vbYesNo with vbDefaultButton3 has only two buttons and gives vbNo.
    const Case cases[] = {
        {vbOKOnly, "", {vbOK}, MsgIcon::None, vbOK, "Test Program"},
        {vbOKCancel | vbInformation, "Info", {vbOK, vbCancel}, MsgIcon::Information, vbOK, "Info"},
        {vbAbortRetryIgnore | vbDefaultButton3, "", {vbAbort, vbRetry, vbIgnore}, MsgIcon::None, vbIgnore,
         "Test Program"},
        {vbYesNoCancel | vbExclamation | vbDefaultButton2, "", {vbYes, vbNo, vbCancel}, MsgIcon::Exclamation, vbNo,
         "Test Program"},
        {vbYesNo | vbDefaultButton3, "Please confirm", {vbYes, vbNo}, MsgIcon::None, vbNo, "Please confirm"},
        {vbRetryCancel | vbCritical, "Cannot Save", {vbRetry, vbCancel}, MsgIcon::Critical, vbRetry, "Cannot Save"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        const MessageBoxRequest request = makeMessageBoxRequest("text", c.style, c.caption);
        EXPECT_EQ(request.buttons, c.buttons);
        EXPECT_EQ(request.icon, c.icon);
        EXPECT_EQ(request.defaultButton, c.defaultButton);
        EXPECT_EQ(request.caption, c.expectedCaption);
    }

    ScriptedResponder responder;
    ScopedResponder installed(responder);
    responder.answer(vbYes); // not a button of an OK box: the default counts
    EXPECT_EQ(MsgBox("Saved", vbOKOnly), vbOK);
    // The unsuitable vbYes was used up by the OK box before. Had it stayed queued, this box would
    // return vbYes instead of its second button.
    EXPECT_EQ(MsgBox("Again?", vbYesNo | vbDefaultButton2), vbNo) << "no scripted answer left";
    // An answer of nullopt is a cancelled input box: it returns an empty string and not the
    // default "def". The default is returned only once the scripted answers have run out, as the
    // third call shows.
    responder.answerInput(std::nullopt);
    responder.answerInput("bob");
    EXPECT_EQ(InputBox("Name?", "", "def"), "");
    EXPECT_EQ(InputBox("Name?"), "bob");
    EXPECT_EQ(InputBox("Name?", "", "def"), "def");
    ASSERT_EQ(responder.inputBoxes().size(), 3u);
    EXPECT_EQ(responder.inputBoxes()[0].caption, "Test Program");
}

// Unloads a target form from a 1 ms timer, so that a test can end a call that blocks until that
// form is gone. The target may be the closer itself. Loading it is enough to start the timer; it
// need not be shown.
class Closer final : public Form {
public:
    Closer() {
        tmrClose.setInterval(1);
        tmrClose.onTimer = [this] {
            if (target) {
                target->Unload();
            }
        };
    }
    Form* target = nullptr;
    Timer tmrClose{*this};
};

TEST_F(UiTest, ModalShowReturnsWhenTheFormUnloadsWhileOtherEventsRun) {
    frmTest modal;
    Closer closer;
    closer.target = &modal;
    bool messageRan = false;
    MessageReceiver receiver([&](unsigned, std::uintptr_t, std::intptr_t) { messageRan = true; });
    // Posted before any events run, so the message can only arrive inside the modal loop.
    receiver.PostMessage(WM_USER);
    // The closer has to be loaded first, because the modal Show below returns only when the form
    // has been unloaded and the closer's timer is what does that.
    closer.Load();
    modal.Show(ShowMode::Modal);
    EXPECT_FALSE(modal.Loaded());
    EXPECT_TRUE(messageRan);
    // Its timer goes on after the target is gone, until this unload.
    closer.Unload();
}

TEST_F(UiTest, RunEndsWhenTheLastFormUnloads) {
    Closer closer;
    // The closer unloads itself and is never shown, so it is loaded forms, not visible ones, that
    // keep run() going.
    closer.target = &closer;
    closer.Load();
    EXPECT_EQ(app().run(), 0);
    EXPECT_FALSE(closer.Loaded());
    EXPECT_EQ(app().run(), 0) << "with no form loaded run returns at once";
}

TEST_F(UiTest, MessageBoxesFromWorkerThreadsAreShownByTheUiThread) {
    ScriptedResponder responder;
    ScopedResponder scoped(responder);
    const auto uiThread = std::this_thread::get_id();
    std::thread::id answeredOn;
    responder.onMessageBox = [&](const MessageBoxRequest&) {
        answeredOn = std::this_thread::get_id();
        return static_cast<int>(vbNo);
    };
    responder.answerInput(std::string("typed"));
    std::atomic<bool> done{false};
    int answer = 0;
    std::string input;
    EXPECT_TRUE(isUiThread());
    // The worker blocks in each call until the UI thread has answered. answer and input are read
    // only after the join; done is atomic because the UI thread reads it while the worker is still
    // running.
    std::thread decoder([&] {
        EXPECT_FALSE(isUiThread());
        answer = MsgBox("The decoder stopped on part 3.", vbYesNo | vbCritical, "Decoder");
        input = InputBox("Name?");
        done = true;
    });
    // Events have to run here: the UI thread answers the boxes from its event loop, so joining
    // straight away would leave both threads waiting for each other.
    ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    decoder.join();
    EXPECT_EQ(answer, vbNo);
    EXPECT_EQ(answeredOn, uiThread);
    EXPECT_EQ(input, "typed");
    ASSERT_EQ(responder.boxes().size(), 1u);
    EXPECT_EQ(responder.boxes()[0].text, "The decoder stopped on part 3.");
}

TEST_F(UiTest, WindowsTouchedFromAWorkerThreadStopTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, and the text is matched against what that child
    // writes to standard error. The "threadsafe" style starts the test program anew for it instead
    // of going on from a fork, which suits a process that may already have threads.
    EXPECT_DEATH(
        {
            std::thread worker([] { Closer form; });
            worker.join();
        },
        "other than the UI thread");
}

TEST_F(UiTest, FormRendersToAPictureWithItsEmbeddedImage) {
    // The picture is made and encoded as PNG in memory and then registered under a name, so the
    // test needs no image file.
    QImage red(8, 6, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    platform::resources::registerPicture("logo", std::vector<unsigned char>(png.begin(), png.end()));

    frmTest form;
    form.picLogo.Move(4600, 1500, 600, 600);
    ASSERT_TRUE(form.picLogo.setPicture("logo").ok());
    EXPECT_TRUE(form.picLogo.hasPicture());
    // An unknown name is an error and leaves the earlier picture in place: the red pixel below is
    // read after this call.
    EXPECT_FALSE(form.picLogo.setPicture("no such picture").ok());
    form.txtLog.setText("Server Started");
    form.Show();

    QTemporaryDir dir;
    const std::string path = dir.filePath("form.png").toStdString();
    ASSERT_TRUE(saveFormPicture(form, path).ok());
    QImage shot(QString::fromStdString(path));
    ASSERT_FALSE(shot.isNull());
    // The form's 6000 twips at 15 to the pixel.
    EXPECT_EQ(shot.width(), 400);
    // The picture box shows the red picture at its place (4600 twips = 306 px from the left).
    const QPoint inPicture = controlWidget(form.picLogo)->mapTo(formWidget(form), QPoint(2, 2));
    // The point lies 2 pixels inside the box and is mapped to the form's coordinates, because the
    // saved picture shows the whole form.
    EXPECT_EQ(shot.pixelColor(inPicture), QColor(Qt::red));
    EXPECT_FALSE(saveFormPicture(form, "/nonexistent-folder/x.png").ok());
}

TEST_F(UiTest, DrawingsAreDrawnAtTheSizeOfTheirBoxAndWindowIcon) {
    const std::string square = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)"
                               R"(<rect width="10" height="10" fill="#0000ff"/></svg>)";
    platform::resources::registerPicture("square mark.svg", std::vector<unsigned char>(square.begin(), square.end()));
    frmTest form;
    ASSERT_TRUE(form.picLogo.setPicture("square mark.svg").ok());
    form.picLogo.Move(4600, 1500, 600, 300); // 40 x 20 pixels: the square is drawn 20 x 20 in the middle
    form.Show();
    DoEvents();
    // Reads the label's pixmap anew on each call, so it shows the drawing as it is after the
    // latest resize or refused picture.
    const auto shown = [&] { return static_cast<QLabel*>(controlWidget(form.picLogo))->pixmap().toImage(); };
    QImage wide = shown();
    // In 40 x 20 the square is 20 wide and starts at x = 10, so x = 20 is inside it while x = 3
    // and x = 36 lie in the transparent margins.
    ASSERT_EQ(wide.size(), QSize(40, 20));
    EXPECT_EQ(wide.pixelColor(20, 10), QColor(Qt::blue));
    EXPECT_EQ(wide.pixelColor(3, 10).alpha(), 0);
    EXPECT_EQ(wide.pixelColor(36, 10).alpha(), 0);
    // A new size draws it again.
    form.picLogo.Move(4600, 1500, 300, 600);
    DoEvents();
    QImage tall = shown();
    // Now the margins are above and below: the square covers y = 10 to 29, so (10, 3) is
    // transparent and (10, 20) is blue.
    ASSERT_EQ(tall.size(), QSize(20, 40));
    EXPECT_EQ(tall.pixelColor(10, 20), QColor(Qt::blue));
    EXPECT_EQ(tall.pixelColor(10, 3).alpha(), 0);
    // As the window's icon it is drawn at the sizes title and task bars ask for.
    ASSERT_TRUE(setWindowIcon(form, "square mark.svg").ok());
    const QIcon icon = formWidget(form)->windowIcon();
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(64, 64)));
    EXPECT_EQ(icon.pixmap(32, 32).toImage().pixelColor(16, 16), QColor(Qt::blue));
    // A drawing that cannot be read is refused and the box keeps what it showed.
    platform::resources::registerPicture("broken.svg", {'<', 's', 'v', 'g'});
    EXPECT_FALSE(form.picLogo.setPicture("broken.svg").ok());
    EXPECT_EQ(shown().pixelColor(10, 20), QColor(Qt::blue));
    EXPECT_FALSE(setWindowIcon(form, "broken.svg").ok());
    form.Unload();
}

// Controls that partly cover one another or stand partly off their window are named; a control
// standing wholly inside another, and hidden ones, are not.
TEST_F(UiTest, LayoutFaultsNameOverlapsAndControlsOffTheWindow) {
    Form form;
    form.setSize(3000, 2000);
    Frame group(form);
    group.Move(60, 60, 2400, 900);
    Label inside(form);
    inside.setCaption("Inside");
    inside.Move(240, 300, 900, 255);
    // Left ends at 120 + 1200 = 1320 and Right begins at 1200, so they overlap by 120 twips.
    // Hidden has the same place as Right but is not visible. Off ends at 2400 + 1200 = 3600 on a
    // form 3000 wide, and its top at 1600 is below the row's end at 1575. That makes two faults,
    // one overlap and one control off the window.
    CommandButton left(form);
    left.setCaption("Left");
    left.Move(120, 1200, 1200, 375);
    CommandButton right(form);
    right.setCaption("Right");
    right.Move(1200, 1200, 1200, 375);
    CommandButton hidden(form);
    hidden.setCaption("Hidden");
    hidden.Move(1200, 1200, 1200, 375);
    hidden.setVisible(false);
    CommandButton off(form);
    off.setCaption("Off");
    off.Move(2400, 1600, 1200, 375);
    form.Show();
    const std::vector<std::string> faults = testing::layoutFaults(form);
    ASSERT_EQ(faults.size(), 2u) << ::testing::PrintToString(faults);
    EXPECT_NE(faults[0].find("\"Left\""), std::string::npos);
    EXPECT_NE(faults[0].find("overlaps QPushButton \"Right\""), std::string::npos);
    EXPECT_NE(faults[1].find("\"Off\""), std::string::npos);
    EXPECT_NE(faults[1].find("stands outside"), std::string::npos);

    // Off now ends at 2700, inside the form, and Right begins at 1400, past Left's end at 1320, so
    // both faults are gone.
    off.Move(1500, 1600, 1200, 375);
    right.Move(1400, 1200, 1200, 375);
    EXPECT_EQ(testing::layoutFaults(form), std::vector<std::string>{});
    form.Unload();
}

TEST_F(UiTest, APathLabelCutsItsPathInTheMiddleInsteadOfGrowing) {
    Form form;
    form.setSize(3000, 2000);
    Label folder(form);
    folder.Move(60, 60, 1500, 255);
    folder.setPathEllipsis(true);
    const std::string path = "/home/someone/pictures/cameras/harbour/2026/december/evening";
    folder.setCaption(path);
    // Only the text on the widget is shortened. Caption gives back the whole path and the width
    // stays at 1500 twips, which is 100 pixels.
    EXPECT_EQ(folder.Caption(), path);
    EXPECT_EQ(folder.Width(), 1500);
    auto* shown = static_cast<QLabel*>(controlWidget(folder));
    // Both ends stay; the middle gives way.
    EXPECT_TRUE(shown->text().startsWith("/h")) << shown->text().toStdString();
    EXPECT_TRUE(shown->text().endsWith("ing")) << shown->text().toStdString();
    EXPECT_TRUE(shown->text().contains(QChar(0x2026)));
    // While the path is cut the tooltip carries it in full; a path that fits, as "/tmp" below, has
    // none.
    EXPECT_EQ(shown->toolTip().toStdString(), path);
    folder.setCaption("/tmp");
    EXPECT_EQ(shown->text(), "/tmp");
    EXPECT_TRUE(shown->toolTip().isEmpty());
}

struct ChildRun {
    int exitCode;
    QString out;
    QString err;
};

// Runs the helper program to its end, for at most 60 seconds, and returns its exit code and both
// outputs. UI_TEST_HELPER has to be a string literal, as QStringLiteral needs one at compile time.
// The environment defaults to that of the test itself.
ChildRun runHelper(const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(UI_TEST_HELPER), arguments);
    child.waitForFinished(60000);
    return {child.exitCode(), QString::fromUtf8(child.readAllStandardOutput()),
            QString::fromUtf8(child.readAllStandardError())};
}

TEST_F(UiTest, EndStopsAtOnceWithoutUnloadSteps) {
    // Ending stops the whole process, so it has to happen in a child. "ending" shows that the
    // helper got that far; "unload" or "returned" after it would mean that forms were still closed
    // or that the call came back.
    const ChildRun run = runHelper({"end"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains("ending")) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("unload")) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("returned")) << run.out.toStdString();
}

TEST_F(UiTest, HeadlessBoxWithoutResponderGoesToStandardErrorWithItsDefault) {
    const ChildRun run = runHelper({"msgbox"});
    EXPECT_EQ(run.exitCode, 0);
    // The box's text goes to standard error and the helper's own output to standard out, so a
    // program's output is not mixed with its boxes.
    EXPECT_TRUE(run.out.contains(QString("answer %1").arg(vbNo))) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("[Helper Title] Proceed?")) << run.err.toStdString();
}

TEST_F(UiTest, HeadlessBoxPrintsNoTerminalControlSequences) {
    const ChildRun run = runHelper({"msgbox-escapes"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains("[Mail] From <b>Eve</b> red")) << run.err.toStdString();
    // 0x1b is the escape character that begins terminal control sequences. The words around it
    // must still be readable, and the "<b>" marks are printed as plain text.
    EXPECT_FALSE(run.err.contains(QChar(0x1b))) << run.err.toStdString();
}

TEST_F(UiTest, TerminationSignalsCloseModalWindowsThenRunTheShutDownAndCloseEveryWindow) {
    // The box is the innermost window: it goes first, with its Cancel answer; the modal form
    // next; the program's handler runs only once the code that opened them has gone on; then the
    // windows still open, newest first.
    const QString expected = "box open\n"
                             "unload modal\n"
                             "box answered " + QString::number(vbCancel) + "\n"
                             "next box answered " + QString::number(vbYes) + "\n"
                             "modal returned\n"
                             "unload late\n"
                             "late returned unloaded\n"
                             "handler\n"
                             "unload second\n"
                             "unload main\n"
                             "run returned 0\n";
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QProcess child;
        child.start(QStringLiteral(UI_TEST_HELPER), {"signal-modal"});
        ASSERT_TRUE(child.waitForStarted(60000));
        QString out;
        const QDeadlineTimer deadline(60000);
        // The signal may be sent only once the box is open, or the order of closing would differ.
        // Output is read in steps of at most 100 ms and appended, because each read takes away
        // what it returns; the loop also ends if the child stops early.
        while (!out.contains("box open\n") && !deadline.hasExpired() && child.state() == QProcess::Running) {
            child.waitForReadyRead(100);
            out += QString::fromUtf8(child.readAllStandardOutput());
        }
        ASSERT_TRUE(out.contains("box open\n")) << child.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(child.processId()), signal), 0);
        const bool ended = child.waitForFinished(60000);
        // A child that did not end is killed before the assertion below leaves the test, so none
        // is left running.
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        ASSERT_TRUE(ended) << "the signal did not end the program; it said:\n" << out.toStdString();
        out += QString::fromUtf8(child.readAllStandardOutput());
        // A process killed by a signal would be reported as a crash. A normal exit with code 0
        // shows that the program handled the signal and left through its own end.
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        // The whole output is compared, so a step that is missing, repeated or out of order fails
        // the test.
        EXPECT_EQ(out, expected) << child.readAllStandardError().toStdString();
    }
}

TEST_F(UiTest, AWindowProgramWithoutADisplaySaysSoUnlessOffscreenIsAskedFor) {
    // A copy of the environment without the variables that name a display or a Qt platform; the
    // test's own environment stays as it is.
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        noDisplay.remove(QString::fromLatin1(name));
    }
    const ChildRun refused = runHelper({"window"}, noDisplay);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "started\n") << "it ends at its first window";
    EXPECT_TRUE(refused.err.startsWith("ui_test_helper: no display")) << refused.err.toStdString();

    // Built from the copy without a display, so the two runs below differ only in where the
    // offscreen platform is asked for: as an argument or as a variable.
    QProcessEnvironment offscreenAsked = noDisplay;
    offscreenAsked.insert("QT_QPA_PLATFORM", "offscreen");
    const struct {
        const char* what;
        QStringList arguments;
        QProcessEnvironment environment;
    } asked[] = {{"on the command line", {"window", "-platform", "offscreen"}, noDisplay},
                 {"in the environment", {"window"}, offscreenAsked}};
    for (const auto& run : asked) {
        SCOPED_TRACE(run.what);
        const ChildRun shown = runHelper(run.arguments, run.environment);
        EXPECT_EQ(shown.exitCode, 0) << shown.err.toStdString();
        EXPECT_EQ(shown.out, "started\nshown\n");
    }
}

TEST_F(UiTest, ModalWindowOfAHeadlessRunIsClosedInsteadOfWaiting) {
    // No display and no platform asked for: a head-less run, as from cron.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    // A modal window waits for a person, who cannot be there in such a run. Where the plain window
    // above ends the program with code 1, here the modal call returns with the form unloaded, and
    // the program goes on to exit with 0.
    const ChildRun headless = runHelper({"modal"}, environment);
    EXPECT_EQ(headless.exitCode, 0);
    EXPECT_EQ(headless.out, "returned, unloaded\n");
    // The notice names the program's title and the window's caption, so a log shows which window
    // was closed. It is the only text on standard error.
    EXPECT_EQ(headless.err, "Helper Title: the window \"Settings\" needs a display; it is closed without an answer\n");
}

} // namespace
} // namespace platform::ui
