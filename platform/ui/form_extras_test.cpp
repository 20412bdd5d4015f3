/*
 * These tests build a real form and check what reaches the screen: window flags, label text, typed
 * keys, colours read from a saved picture, the busy cursor and message boxes. The form is the
 * fixture of the first two tests, and its constructor sets the frame, colours and controls that
 * they measure. Sizes are given in twips and compared in pixels, at 15 twips to the pixel. A
 * message box blocks its caller, so those tests start a timer first and let it inspect and close
 * the box from inside the box's own event loop.
 */
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing.h"
#include "platform/ui/testing_windows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace platform::ui {
namespace {

namespace fs = std::filesystem;

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it.
auto* const g_environment = ::testing::AddGlobalTestEnvironment(new testing::ApplicationEnvironment);

fs::path picturePath(const std::string& name) { return testing::picturePath("platform_ui_" + name + ".png"); }

// The controls are members with initialisers, so they already exist when the constructor's body
// places them, and they are destroyed before the Form base they were made on.
class frmDetails final : public Form {
public:
    frmDetails() {
        setCaption("Personal Details for User: alice");
        setSize(4800, 2400);
        // The border fixes the window at its present size, so the size is set first: 4800 by 2400
        // twips, or 320 by 160 pixels.
        setBorderStyle(BorderStyle::FixedDialog);
        setShowInTaskbar(false);
        setBackColor(0x00C0FFFF); // light yellow (red C0... in the low byte: 0xFF red, 0xFF green, 0xC0 blue)
        lblName.Move(120, 120, 4500, 300);
        lblName.setFontSize(9.75);
        lblPlain.Move(120, 600, 4500, 300);
        // Equal y values make a horizontal rule: 4440 twips across is 296 pixels, and y 1200 is
        // pixel row 80.
        linRule.setEnds(120, 1200, 4560, 1200);
        txtLogin.Move(120, 1500, 2400, 300);
        // The key arrives by reference, so the handler changes the character that is entered: 'B'
        // (66) plus 32 becomes 'b' (98). Keys outside A to Z pass unchanged.
        txtLogin.onKeyPress = [](int& key) {
            if (key >= 'A' && key <= 'Z') {
                key += 'a' - 'A';
            }
        };
        txtOther.Move(120, 1900, 2400, 300);
    }
    Label lblName{*this};
    Label lblPlain{*this};
    Line linRule{*this};
    TextBox txtLogin{*this};
    TextBox txtOther{*this};
};

TEST(FormExtras, LabelsShowMarkupAsTypedAndFormsTakeTheirFrameAndColours) {
    frmDetails form;
    form.lblName.setCaption("<b>HERE</b> a < b > c");
    form.lblPlain.setCaption("HERE a < b > c");
    form.Show();
    EXPECT_EQ(form.lblName.Caption(), "<b>HERE</b> a < b > c");
    // Shown as text, the tags take room of their own: the marked-up caption is the wider one.
    auto* name = static_cast<QLabel*>(controlWidget(form.lblName));
    auto* plain = static_cast<QLabel*>(controlWidget(form.lblPlain));
    // Read as markup, the seven characters of the two tags would vanish and both labels would show
    // the same words. Kept as text, they have to add more than 20 pixels.
    EXPECT_GT(name->sizeHint().width(), plain->sizeHint().width() + 20);
    EXPECT_DOUBLE_EQ(name->font().pointSizeF(), 9.75);

    QWidget* window = formWidget(form);
    EXPECT_EQ(window->minimumSize(), window->maximumSize()); // a fixed dialog frame
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    // Asked for by name, so that no window manager takes "no buttons" for "every button".
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    // Qt::Tool is made of several bits, some shared with Window and Dialog, so the whole mask is
    // compared; a plain non-zero test would pass for an ordinary window too.
    EXPECT_TRUE((window->windowFlags() & Qt::Tool) == Qt::Tool); // no task bar entry
    form.setSize(5400, 2400);
    // 5400 twips divided by 15 is 360 pixels. The fixed limits have to follow the new size, which
    // the next line checks.
    EXPECT_EQ(window->width(), 360);
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    form.setControlBox(false);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);
    // Changing the flags hides the window, so this shows that the form was put back on screen
    // afterwards.
    EXPECT_TRUE(window->isVisible());
    form.setBorderStyle(BorderStyle::FixedDialog); // a later border keeps the control box hidden
    EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);

    const fs::path png = picturePath("form_extras");
    ASSERT_TRUE(saveFormPicture(form, png.string()).ok());
    const QImage shot(QString::fromStdString(png.string()));
    ASSERT_FALSE(shot.isNull());
    // Pixel (330, 150) is bare form: the labels end at x 308, the rule at 304 and the text boxes
    // at 168.
    EXPECT_EQ(shot.pixelColor(330, 150), QColor(0xFF, 0xFF, 0xC0)); // the back colour
    // The text boxes on it keep their own white.
    const QPoint inBox = controlWidget(form.txtLogin)->mapTo(window, QPoint(40, 10));
    // The box is 160 by 20 pixels and empty, so the point (40, 10) lies inside it, away from its
    // border and from any text.
    EXPECT_EQ(shot.pixelColor(inBox), QColor(Qt::white));
    // The etched rule: a dark line above a light one, 80 px from the top.
    const QPoint rule = controlWidget(form.linRule)->mapTo(window, QPoint(20, 0));
    // The shades depend on the widget style, so the two rows are compared by lightness and not
    // with fixed colours.
    EXPECT_LT(shot.pixelColor(rule).lightness(), shot.pixelColor(rule + QPoint(0, 1)).lightness());
}

TEST(FormExtras, TestDriverTypesThroughKeyPressAndFollowsTheFocus) {
    frmDetails form;
    form.Show();
    testing::focus(form.txtLogin);
    EXPECT_EQ(testing::focusedControl(form), &form.txtLogin);
    // The typed text must pass through onKeyPress, or the capitals A and B would survive.
    testing::typeText(form.txtLogin, "Alice B");
    EXPECT_EQ(form.txtLogin.Text(), "alice b");
    testing::pressKey(form.txtLogin, testing::Key::Home);
    testing::pressKey(form.txtLogin, testing::Key::Delete);
    EXPECT_EQ(form.txtLogin.Text(), "lice b");
    testing::focus(form.txtOther);
    EXPECT_EQ(testing::focusedControl(form), &form.txtOther);
    // This box has no key handler, so its capitals stay.
    testing::typeText(form.txtOther, "Keeps Case");
    EXPECT_EQ(form.txtOther.Text(), "Keeps Case");
}

// The depth goes 0, 1, 2, 1, 0. The inner scope's end must leave the wait cursor up, because the
// outer scope still holds it.
TEST(FormExtras, BusyCursorScopesNest) {
    EXPECT_FALSE(testing::busyCursorShown());
    {
        BusyCursor outer;
        {
            BusyCursor inner;
            EXPECT_TRUE(testing::busyCursorShown());
        }
        EXPECT_TRUE(testing::busyCursorShown());
    }
    EXPECT_FALSE(testing::busyCursorShown());
}

TEST(FormExtras, MessageBoxShowsAUsersNameAsTyped) {
    const std::string text = "Delete user: <img src=x> <b>Bob</b> & a < b";
    QString shownText;
    Qt::TextFormat format = Qt::AutoText;
    bool seen = false;
    // Looks until the box is open, however long the machine takes to show it.
    QTimer finder;
    finder.setInterval(10);
    QObject::connect(&finder, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No modal widget yet means the box is still to come, so the timer tries again 10 ms
        // later.
        if (!box || seen) {
            return;
        }
        finder.stop();
        seen = true;
        // This is the object name Qt gives the label with the message's text. If it isn't found,
        // the text stays empty and the format stays AutoText, and the checks at the end fail.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (label) {
            shownText = label->text();
            format = label->textFormat();
        }
        box->grab().save(QString::fromStdString(picturePath("message_box").string()));
        // The click ends the box's event loop, so the blocked messageBox call below returns with
        // vbNo.
        box->button(QMessageBox::No)->click();
    });
    finder.start();
    const MessageBoxRequest request = makeMessageBoxRequest(text, vbYesNo, "Please confirm");
    EXPECT_EQ(dialogResponder().messageBox(request), vbNo);
    ASSERT_TRUE(seen);
    EXPECT_EQ(shownText.toStdString(), text);
    EXPECT_EQ(format, Qt::PlainText);
}

TEST(FormExtras, MessageBoxIsWideEnoughForItsWholeCaption) {
    // Both texts are shorter than their captions, so a box sized by its text alone could come out
    // too narrow.
    const struct {
        const char* caption;
        const char* text;
        int style;
    } boxes[] = {{"Please confirm", "Quit?", vbYesNo}, {"Quit the program", "Sure?", vbOKCancel}};
    for (const auto& asked : boxes) {
        SCOPED_TRACE(asked.caption);
        int width = 0;
        // The timer can't fire until the box runs its event loop. The width stays 0 if no message
        // box is found, which fails the check below.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                return;
            }
            width = box->width();
            box->grab().save(QString::fromStdString(picturePath(std::string("message_box_") + asked.caption).string()));
            box->reject();
        });
        (void)dialogResponder().messageBox(makeMessageBoxRequest(asked.text, asked.style, asked.caption));
        QFont bold = QApplication::font();
        bold.setBold(true);
        // The caption, with room for the title bar's icon and close button.
        EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(QString::fromLatin1(asked.caption)) + 100);
    }
}

} // namespace
} // namespace platform::ui
