/*
 * Wraps Qt widgets as form controls with properties and callbacks such as onClick and onChange. A
 * constructor hands its widget to Control and connects the Qt signals to small lambdas that look
 * up the callback when the signal comes, so a callback can be set or replaced at any time. Qt also
 * signals many changes made by code; where that matters the lambdas ask quiet(), and a QuietScope
 * around an internal change keeps the callbacks still. saveDesign() records a control's starting
 * state and restoreDesign() puts it back. Timers and menus have no widget and hold their Qt
 * objects themselves.
 */
#include "platform/ui/controls.h"

#include "platform/gfx/painter_bridge.h"
#include "platform/resources/resources.h"
#include "platform/ui/internal.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_bridge.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QRadioButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace platform::ui {

using internal::fromQ;
using internal::toQ;

namespace internal {

// Gives the character code a key press stands for, or 0 when it has none. The editing keys are
// listed by hand so that their codes do not depend on the text Qt attaches to the event.
int keyAsciiOf(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Escape:
        return 27;
    default:
        break;
    }
    const QString text = event.text();
    // Shortcuts such as Ctrl+C yield 0, so key handlers do not see them and cannot swallow them.
    if (text.isEmpty() || (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        return 0;
    }
    // Converted to UCS-4 first, so a character outside the basic plane comes as one code and not
    // as half of a surrogate pair.
    return static_cast<int>(text.toUcs4().value(0, 0));
}

// Lets the handler look at a key before the widget does, and change it. Returning true consumes
// the event, false passes it on. A code set to 0 cancels the key and an unchanged code goes
// through as usual. Any other printable code is inserted in place of the key: 97 ("a") changed to
// 65 puts "A" into the text.
bool KeyPressFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return QObject::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const int original = keyAsciiOf(*key);
    if (original == 0) {
        return false;
    }
    int keyAscii = original;
    if (!m_handler(keyAscii)) {
        return false; // no handler wired
    }
    if (keyAscii == 0) {
        return true;
    }
    if (keyAscii == original) {
        return false;
    }
    // Codes below 32 are control characters with no text to insert, so a key changed to one of
    // them is dropped: 65 changed to 13 types nothing.
    if (keyAscii >= 32) {
        m_insert(QString::fromUcs4(reinterpret_cast<const char32_t*>(&keyAscii), 1));
    }
    return true;
}

} // namespace internal

namespace {

using internal::KeyPressFilter;

// These two casts tell the kinds of text box apart: qobject_cast gives null for the other class,
// and the TextBox methods branch on that.
QLineEdit* lineEditOf(QWidget* widget) { return qobject_cast<QLineEdit*>(widget); }
QPlainTextEdit* plainEditOf(QWidget* widget) { return qobject_cast<QPlainTextEdit*>(widget); }

// Picks the widget for the life of the text box. For a multi-line box a horizontal scroll bar also
// decides wrapping: with the bar, long lines run on; without it they wrap at the box's width,
// since nothing could scroll to their ends.
QWidget* makeTextWidget(TextLines lines, ScrollBars bars) {
    if (lines == TextLines::Single) {
        return new QLineEdit;
    }
    auto* edit = new QPlainTextEdit;
    const bool horizontal = bars == ScrollBars::Horizontal || bars == ScrollBars::Both;
    const bool vertical = bars == ScrollBars::Vertical || bars == ScrollBars::Both;
    edit->setLineWrapMode(horizontal ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    edit->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    return edit;
}

} // namespace

// The item list and selection of a combo or list box, kept and given back at a later load.
template <typename ListControl>
void saveItems(const ListControl& control, std::vector<std::string>& items, int& index) {
    items.clear();
    for (int i = 0; i < control.ListCount(); ++i) {
        items.push_back(control.List(i));
    }
    index = control.ListIndex();
}

// Relies on AddItem leaving the selection alone, so that the saved index is the only selection
// made. The index comes last because setListIndex ignores one beyond the items present. Callers
// hold a QuietScope, as setListIndex would otherwise run onClick.
template <typename ListControl>
void restoreItems(ListControl& control, const std::vector<std::string>& items, int index) {
    control.Clear();
    for (const auto& item : items) {
        control.AddItem(item);
    }
    control.setListIndex(index);
}

// ---- TextBox ----

TextBox::TextBox(Form& form, TextLines lines, ScrollBars bars)
    : Control(form, makeTextWidget(lines, bars)), m_multi(lines == TextLines::Multi) {
    QWidget* w = widget();
    // Runs for typed text and for text set by code alike, since textChanged reports both; quiet()
    // is the way to keep it still.
    auto fire = [this] {
        if (!quiet() && onChange) {
            onChange();
        }
    };
    // Returns false when no callback is set, which tells the filter to let the key through
    // untouched.
    auto handler = [this](int& keyAscii) {
        if (!onKeyPress) {
            return false;
        }
        onKeyPress(keyAscii);
        return true;
    };
    if (auto* line = lineEditOf(w)) {
        QObject::connect(line, &QLineEdit::textChanged, line, fire);
        line->installEventFilter(new KeyPressFilter(line, handler, [line](const QString& s) { line->insert(s); }));
    } else {
        auto* edit = plainEditOf(w);
        QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [this, edit, fire] {
            // QPlainTextEdit has no length limit of its own, so text that is too long is cut after
            // the change, whether typed, pasted or set by code. With a limit of 5, "abcdefg"
            // becomes "abcde". The cut happens even while quiet, because only fire() asks for
            // that.
            if (m_maxLength > 0 && edit->toPlainText().size() > m_maxLength) {
                // Without the blocker setPlainText would signal textChanged again from inside this
                // handler and onChange would run twice. It also sends the cursor to the start, so
                // the cursor is moved back to the end for typing to go on.
                QSignalBlocker block(edit);
                edit->setPlainText(edit->toPlainText().left(m_maxLength));
                edit->moveCursor(QTextCursor::End);
            }
            fire();
        });
        edit->installEventFilter(
            new KeyPressFilter(edit, handler, [edit](const QString& s) { edit->insertPlainText(s); }));
    }
}

std::string TextBox::Text() const {
    if (auto* line = lineEditOf(widget())) {
        return fromQ(line->text());
    }
    // Lines end in CR LF, as the programs build and compare them.
    QString text = plainEditOf(widget())->toPlainText();
    // The widget keeps a single LF per line break; setText() makes the opposite change, so a text
    // read here and set again comes back the same.
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return fromQ(text);
}

void TextBox::setText(std::string_view text) {
    QString value = toQ(text);
    // Only the single-line case is cut here. A multi-line text is cut by the textChanged handler,
    // after its line ends have been reduced to LF.
    if (m_maxLength > 0 && !m_multi) {
        value = value.left(m_maxLength);
    }
    if (auto* line = lineEditOf(widget())) {
        line->setText(value);
        return;
    }
    value.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    auto* edit = plainEditOf(widget());
    // setPlainText resets the cursor and the undo history even for an equal text, so an unchanged
    // value is not set again. The comparison must come after the line ends are converted, or a
    // text of several lines would look changed.
    if (edit->toPlainText() != value) {
        edit->setPlainText(value);
    }
}

void TextBox::setMaxLength(int characters) {
    // 0 stands for no limit, and negative values count as 0. QLineEdit has no such notion, so it
    // gets its own default of 32767. A multi-line box has only the number stored, and text already
    // in it is cut at its next change.
    m_maxLength = characters < 0 ? 0 : characters;
    if (auto* line = lineEditOf(widget())) {
        line->setMaxLength(m_maxLength == 0 ? 32767 : m_maxLength);
    }
}

void TextBox::setPasswordChar(std::string_view mask) {
    if (auto* line = lineEditOf(widget())) {
        // Only whether the mask is empty matters: the character drawn is the one of the Qt style,
        // not the one passed in. Text() still returns the real text, and a multi-line box ignores
        // the call.
        line->setEchoMode(mask.empty() ? QLineEdit::Normal : QLineEdit::Password);
    }
}

bool TextBox::Locked() const {
    if (auto* line = lineEditOf(widget())) {
        return line->isReadOnly();
    }
    return plainEditOf(widget())->isReadOnly();
}

void TextBox::setLocked(bool locked) {
    if (auto* line = lineEditOf(widget())) {
        line->setReadOnly(locked);
    } else {
        plainEditOf(widget())->setReadOnly(locked);
    }
}

int TextBox::SelStart() const {
    if (auto* line = lineEditOf(widget())) {
        // selectionStart() is -1 without a selection, so the cursor position stands in for it.
        return line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
    }
    return plainEditOf(widget())->textCursor().selectionStart();
}

int TextBox::SelLength() const {
    if (auto* line = lineEditOf(widget())) {
        return static_cast<int>(line->selectedText().size());
    }
    const QTextCursor cursor = plainEditOf(widget())->textCursor();
    return cursor.selectionEnd() - cursor.selectionStart();
}

// Moves the cursor and drops any selection, so a caller who wants a range sets the start first and
// the length after it. Positions outside the text are clamped to its ends.
void TextBox::setSelStart(int position) {
    if (auto* line = lineEditOf(widget())) {
        line->setCursorPosition(std::clamp(position, 0, static_cast<int>(line->text().size())));
        return;
    }
    auto* edit = plainEditOf(widget());
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(std::clamp(position, 0, static_cast<int>(edit->toPlainText().size())));
    edit->setTextCursor(cursor);
}

void TextBox::setSelLength(int length) {
    // Read before anything moves, because the new selection is built from the old start. The
    // length is clamped to the text left: in "hello" with start 3, a length of 10 selects "lo".
    const int start = SelStart();
    if (auto* line = lineEditOf(widget())) {
        line->setSelection(start, std::clamp(length, 0, static_cast<int>(line->text().size()) - start));
        return;
    }
    auto* edit = plainEditOf(widget());
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(start);
    // KeepAnchor leaves the anchor at start and moves only the cursor, which is what makes the
    // range a selection.
    cursor.setPosition(std::clamp(start + length, start, static_cast<int>(edit->toPlainText().size())),
                       QTextCursor::KeepAnchor);
    edit->setTextCursor(cursor);
}

std::string TextBox::SelText() const {
    if (auto* line = lineEditOf(widget())) {
        return fromQ(line->selectedText());
    }
    return fromQ(plainEditOf(widget())->textCursor().selectedText());
}

void TextBox::scrollToEnd() {
    if (auto* line = lineEditOf(widget())) {
        line->end(false);
        return;
    }
    auto* edit = plainEditOf(widget());
    edit->moveCursor(QTextCursor::End);
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
}

// Counts line ends, not lines: CR LF, a lone LF and a lone CR count as one each. A CR followed by
// LF is skipped and its LF counted, so "a\r\nb\rc\n" gives 3, and a text without a line end gives
// 0.
std::size_t TextBox::countLines(std::string_view text) {
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            ++lines;
        }
    }
    return lines;
}

// Puts text at the top and cuts the bottom so that at most keepLines lines stay. It edits the
// document in place instead of rebuilding the whole text, which would cost more as a log grows. A
// single-line box has no lines to drop: there the text is just put in front and keepLines has no
// effect.
void TextBox::prependText(std::string_view text, std::size_t keepLines) {
    auto* edit = plainEditOf(widget());
    if (!edit) {
        setText(std::string(text) + Text());
        return;
    }
    QString value = toQ(text);
    value.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QTextDocument* document = edit->document();
    // A log's edits are not for undoing: the stack would only grow.
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    // The edit block joins the insertion and the cut into one change of the document, so the
    // widget is not updated for the longer text in between.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(value);
    // Blocks are numbered from 0, so block keepLines is the first one too many. With keepLines 2,
    // "new\n" put before "a\nb\n" makes "b" block 2, and the text left is "new\na\n". The limit to
    // INT_MAX keeps a huge keepLines from turning negative in the cast.
    const QTextBlock firstCut = document->findBlockByNumber(static_cast<int>(std::min<std::size_t>(keepLines, INT_MAX)));
    if (firstCut.isValid()) {
        cursor.setPosition(firstCut.position());
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
    document->setUndoRedoEnabled(undo);
}

// repaint() draws at once, so a change shows even while a long handler keeps the event loop
// waiting.
void TextBox::Refresh() { widget()->repaint(); }

void TextBox::saveDesign() {
    Control::saveDesign();
    m_designText = Text();
    m_designLocked = Locked();
}

void TextBox::restoreDesign() {
    Control::restoreDesign();
    // Putting back the design text is not a change made by the user, so onChange must not run for
    // it.
    QuietScope scope(*this);
    setText(m_designText);
    setLocked(m_designLocked);
}

// ---- Texts that fit ----

QSize internal::textNeed(const QWidget& widget) {
    // Returns the size the widget's text needs; a default QSize is invalid and tells fitText()
    // there is nothing to fit. A wrapped label gives width 0, so it keeps its width and grows only
    // in height.
    if (auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (label->text().isEmpty()) {
            return {};
        }
        return label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->sizeHint();
    }
    if (auto* button = qobject_cast<const QPushButton*>(&widget)) {
        // A button needs its caption (without the mnemonic marks) and a little room on each side;
        // the style's own minimum width would grow small buttons such as "..." for nothing.
        QString text = button->text();
        // "&&" stands for a real ampersand and a single "&" only marks the access key. The pairs
        // are parked as character 1 while the marks are removed: "Save && &Exit" is measured as
        // "Save & Exit".
        text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&')).replace(QChar(1), QLatin1Char('&'));
        const QFontMetrics metrics(button->font());
        const int iconWidth = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        // A caption 40 pixels wide in a font 14 high, without an icon, needs 52 by 20.
        return QSize(metrics.horizontalAdvance(text) + iconWidth + 12, metrics.height() + 6);
    }
    // Reached by check boxes and option buttons. A push button is a QAbstractButton as well, so
    // its own case has to come before this one.
    if (auto* box = qobject_cast<const QAbstractButton*>(&widget)) {
        return box->text().isEmpty() ? QSize() : widget.sizeHint();
    }
    return {};
}

void internal::fitText(QWidget& widget) {
    const QSize need = textNeed(widget);
    if (!need.isValid()) {
        return;
    }
    // Takes the larger of the two in each direction, so a widget only grows: 100 by 20 with a need
    // of 120 by 15 becomes 120 by 20. A shorter caption set later does not shrink it again.
    const QSize grown = widget.size().expandedTo(need);
    if (grown != widget.size()) {
        widget.resize(grown);
    }
}

void internal::fitTextIfMarked(QWidget* widget) {
    if (widget && widget->property(FIT_TEXT_PROPERTY).toBool()) {
        fitText(*widget);
    }
}

namespace {
// Marks a widget whose text should fit, for fitTextIfMarked() to find; it returns the widget so
// that it can be used inside a constructor's initializer.
QWidget* fitting(QWidget* widget) {
    widget->setProperty(internal::FIT_TEXT_PROPERTY, true);
    return widget;
}
} // namespace

// ---- Label ----

namespace {
class ClickableLabel final : public QLabel {
public:
    std::function<void()> clicked;
    // A path shown cut in the middle to the label's width ("/home/.../pictures"), whole in the tip.
    bool pathEllipsis = false;
    QString path;

    // Cuts from the full path, not from the text shown, so a label that gets wider shows more of
    // the path again. The tip appears only when something was cut.
    void showPath() {
        setText(fontMetrics().elidedText(path, Qt::ElideMiddle, std::max(contentsRect().width(), 0)));
        setToolTip(text() == path ? QString() : path);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        if (pathEllipsis) {
            showPath();
        }
    }
    // QLabel has no clicked signal, so the release of the mouse button stands for one.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (clicked) {
            clicked();
        }
    }
};
} // namespace

Label::Label(Form& form) : Control(form, fitting(new ClickableLabel)) {
    // A caption is shown as typed: "<b>" or "a < b" from a user's data is text, not markup.
    static_cast<QLabel*>(widget())->setTextFormat(Qt::PlainText);
    static_cast<ClickableLabel*>(widget())->clicked = [this] {
        if (onClick) {
            onClick();
        }
    };
}
std::string Label::Caption() const {
    // The label shows a shortened path in this mode, so callers get the stored one.
    auto* label = static_cast<ClickableLabel*>(widget());
    return fromQ(label->pathEllipsis ? label->path : label->text());
}
void Label::setCaption(std::string_view caption) {
    auto* label = static_cast<ClickableLabel*>(widget());
    if (label->pathEllipsis) {
        label->path = toQ(caption);
        label->showPath();
        return;
    }
    label->setText(toQ(caption));
    internal::fitText(*widget());
}
void Label::setPathEllipsis(bool shown) {
    // Read before the flag changes, because the flag decides whether the whole caption is in path
    // or in the label's text. Read afterwards, a path could come back cut or empty.
    const std::string caption = Caption();
    auto* label = static_cast<ClickableLabel*>(widget());
    label->pathEllipsis = shown;
    // A label that shortens its path must not also grow to fit it, so the mark is taken off in
    // this mode and set again when it ends.
    label->setProperty(internal::FIT_TEXT_PROPERTY, !shown);
    // An ordinary caption does not touch the tip, so the one left from a cut path has to be
    // cleared here.
    label->setToolTip({});
    setCaption(caption);
}
void Label::setWordWrap(bool wrap) {
    // Wrapping changes the need from one long line to a height at the present width, so the size
    // is worked out again.
    static_cast<QLabel*>(widget())->setWordWrap(wrap);
    internal::fitText(*widget());
}
void Label::saveDesign() {
    Control::saveDesign();
    m_designCaption = Caption();
}
void Label::restoreDesign() {
    Control::restoreDesign();
    setCaption(m_designCaption);
}

// ---- CommandButton ----

CommandButton::CommandButton(Form& form) : Control(form, fitting(new QPushButton)) {
    auto* button = static_cast<QPushButton*>(widget());
    // In a dialog Qt would otherwise let Enter press an auto-default button that nobody chose as
    // the default.
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, button, [this] {
        if (onClick) {
            onClick();
        }
    });
}
CommandButton::~CommandButton() = default;
std::string CommandButton::Caption() const { return fromQ(static_cast<QPushButton*>(widget())->text()); }
void CommandButton::setCaption(std::string_view caption) {
    static_cast<QPushButton*>(widget())->setText(toQ(caption));
    internal::fitText(*widget());
}
// Goes through click(), so onClick runs by the same signal as for a mouse click.
void CommandButton::press() {
    auto* button = static_cast<QPushButton*>(widget());
    if (button->isEnabled()) {
        button->click();
    }
}
void CommandButton::saveDesign() {
    Control::saveDesign();
    m_designCaption = Caption();
}
void CommandButton::restoreDesign() {
    Control::restoreDesign();
    setCaption(m_designCaption);
}

// ---- OptionButton ----

OptionButton::OptionButton(Form& form) : Control(form, fitting(new QRadioButton)) {
    auto* radio = static_cast<QRadioButton*>(widget());
    // When the choice moves, the button losing it toggles as well; testing "on" gives one onClick,
    // from the button that gained it. Selecting by setValue(true) also counts unless quiet, and a
    // button already selected signals nothing.
    QObject::connect(radio, &QRadioButton::toggled, radio, [this](bool on) {
        if (on && !quiet() && onClick) {
            onClick();
        }
    });
}
std::string OptionButton::Caption() const { return fromQ(static_cast<QRadioButton*>(widget())->text()); }
void OptionButton::setCaption(std::string_view caption) {
    static_cast<QRadioButton*>(widget())->setText(toQ(caption));
    internal::fitText(*widget());
}
bool OptionButton::Value() const { return static_cast<QRadioButton*>(widget())->isChecked(); }
void OptionButton::setValue(bool value) {
    auto* radio = static_cast<QRadioButton*>(widget());
    if (value) {
        radio->setChecked(true);
        return;
    }
    // Clearing the checked button of an exclusive group needs the group's exclusivity lifted.
    radio->setAutoExclusive(false);
    radio->setChecked(false);
    radio->setAutoExclusive(true);
}
void OptionButton::saveDesign() {
    Control::saveDesign();
    m_designValue = Value();
    m_designCaption = Caption();
}
void OptionButton::restoreDesign() {
    Control::restoreDesign();
    // Setting the value could toggle the button and run onClick during a reload, so the scope
    // comes first.
    QuietScope scope(*this);
    setValue(m_designValue);
    setCaption(m_designCaption);
}

// ---- CheckBox ----

CheckBox::CheckBox(Form& form) : Control(form, fitting(new QCheckBox)) {
    auto* box = static_cast<QCheckBox*>(widget());
    // Comes for changes by code as well as by the user, and for clearing as well as checking, so
    // handlers should read Value().
    QObject::connect(box, &QCheckBox::stateChanged, box, [this](int) {
        if (!quiet() && onClick) {
            onClick();
        }
    });
}
std::string CheckBox::Caption() const { return fromQ(static_cast<QCheckBox*>(widget())->text()); }
void CheckBox::setCaption(std::string_view caption) {
    static_cast<QCheckBox*>(widget())->setText(toQ(caption));
    internal::fitText(*widget());
}
int CheckBox::Value() const {
    switch (static_cast<QCheckBox*>(widget())->checkState()) {
    case Qt::Checked:
        return vbChecked;
    case Qt::PartiallyChecked:
        return vbGrayed;
    default:
        return vbUnchecked;
    }
}
// Any value other than vbChecked and vbGrayed clears the box. The third state is switched on only
// when it is asked for, so an ordinary check box does not offer it to the user.
void CheckBox::setValue(int value) {
    auto* box = static_cast<QCheckBox*>(widget());
    if (value == vbGrayed) {
        box->setTristate(true);
    }
    box->setCheckState(value == vbChecked ? Qt::Checked : value == vbGrayed ? Qt::PartiallyChecked : Qt::Unchecked);
}
void CheckBox::saveDesign() {
    Control::saveDesign();
    m_designValue = Value();
    m_designCaption = Caption();
}
void CheckBox::restoreDesign() {
    Control::restoreDesign();
    QuietScope scope(*this);
    setValue(m_designValue);
    setCaption(m_designCaption);
}

// ---- ComboBox ----

struct ComboPopup final : public QComboBox {
    std::function<void()> aboutToDrop;
    // Runs the callback before the list opens, so a handler can fill or change the items in time
    // for them to be shown.
    void showPopup() override {
        if (aboutToDrop) {
            aboutToDrop();
        }
        QComboBox::showPopup();
    }
};

namespace {
QComboBox* comboOf(QWidget* widget) { return static_cast<QComboBox*>(widget); }
} // namespace

ComboBox::ComboBox(Form& form, ComboStyle style) : Control(form, new ComboPopup), m_style(style) {
    auto* combo = static_cast<ComboPopup*>(widget());
    combo->aboutToDrop = [this] {
        if (onDropDown) {
            onDropDown();
        }
    };
    // Must come before lineEdit() is asked for below: a combo box has a line edit only while it is
    // editable.
    combo->setEditable(style == ComboStyle::DropDownCombo);
    // Otherwise Enter in an editable box would add the typed text to the list.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setCurrentIndex(-1);
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [this](int index) {
        // Index -1 means the selection went away, which is not a click.
        if (index >= 0 && !quiet() && onClick) {
            onClick();
        }
    });
    auto handler = [this](int& keyAscii) {
        if (!onKeyPress) {
            return false;
        }
        onKeyPress(keyAscii);
        return true;
    };
    if (QLineEdit* line = combo->lineEdit()) {
        // textEdited reports only editing by the user, unlike textChanged. setText() therefore has
        // to run onChange itself.
        QObject::connect(line, &QLineEdit::textEdited, line, [this] {
            if (!quiet() && onChange) {
                onChange();
            }
        });
        // Keys reach the box, the line's focus proxy, which hands them to the line directly
        // (past any filter on the line): the box's filter sees what a person types.
        combo->installEventFilter(new KeyPressFilter(combo, handler, [line](const QString& s) { line->insert(s); }));
    } else {
        // Without a line edit there is nowhere to insert a replaced character, so such a key is
        // just swallowed.
        combo->installEventFilter(new KeyPressFilter(combo, handler, [](const QString&) {}));
    }
}

void ComboBox::AddItem(std::string_view item) {
    // Adding to an empty list must not select the item, as the widget would on its own.
    QComboBox* combo = comboOf(widget());
    QuietScope scope(*this);
    const int index = combo->currentIndex();
    // Kept because going back to index -1 clears the edit line, which would lose what the user had
    // typed.
    const QString text = combo->currentText();
    combo->addItem(toQ(item));
    if (combo->currentIndex() != index) {
        combo->setCurrentIndex(index);
        if (combo->isEditable()) {
            combo->setEditText(text);
        }
    }
}

void ComboBox::RemoveItem(int index) {
    if (index >= 0 && index < ListCount()) {
        // Removing the selected item makes Qt move the selection; that is no choice of the user,
        // so onClick stays quiet. An index out of range is ignored.
        QuietScope scope(*this);
        comboOf(widget())->removeItem(index);
    }
}

void ComboBox::Clear() {
    QuietScope scope(*this);
    QComboBox* combo = comboOf(widget());
    combo->clear();
    if (combo->isEditable()) {
        combo->setEditText(QString());
    }
}

int ComboBox::ListCount() const { return comboOf(widget())->count(); }
std::string ComboBox::List(int index) const { return fromQ(comboOf(widget())->itemText(index)); }
int ComboBox::ListIndex() const { return comboOf(widget())->currentIndex(); }

// -1 clears the selection; other indexes outside the list are ignored. Choosing a different item
// runs onClick as a user's choice does, unless the control is quiet.
void ComboBox::setListIndex(int index) {
    if (index < -1 || index >= ListCount()) {
        return;
    }
    comboOf(widget())->setCurrentIndex(index);
}

std::string ComboBox::Text() const { return fromQ(comboOf(widget())->currentText()); }

void ComboBox::setText(std::string_view text) {
    QComboBox* combo = comboOf(widget());
    if (!combo->isEditable()) {
        // A box that cannot be edited can only show one of its items, so the text selects its
        // exact match, and a text not in the list changes nothing.
        const int found = combo->findText(toQ(text), Qt::MatchExactly);
        if (found >= 0) {
            combo->setCurrentIndex(found);
        }
        return;
    }
    if (combo->currentText() == toQ(text)) {
        return;
    }
    {
        // The inner block ends the scope before quiet() is asked below; were the scope still open,
        // it would silence this method's own onChange.
        QuietScope scope(*this);
        combo->setEditText(toQ(text));
    }
    if (!quiet() && onChange) {
        onChange();
    }
}

void ComboBox::setMaxLength(int characters) {
    if (QLineEdit* line = comboOf(widget())->lineEdit()) {
        line->setMaxLength(characters <= 0 ? 32767 : characters);
    }
}

void ComboBox::saveDesign() {
    Control::saveDesign();
    saveItems(*this, m_designItems, m_designIndex);
    m_designText = Text();
}

void ComboBox::restoreDesign() {
    Control::restoreDesign();
    QuietScope scope(*this);
    restoreItems(*this, m_designItems, m_designIndex);
    // The text of an editable box may match no item, so it is put back separately, after the
    // items, since clearing them empties it. In the other style the index alone settles the text.
    if (m_style == ComboStyle::DropDownCombo) {
        comboOf(widget())->setEditText(toQ(m_designText));
    }
}

// ---- ListBox ----

namespace {
QListWidget* listOf(QWidget* widget) { return static_cast<QListWidget*>(widget); }
} // namespace

ListBox::ListBox(Form& form) : Control(form, new QListWidget) {
    QListWidget* list = listOf(widget());
    // Reports a change of row, so clicking the row that is already current does not run onClick
    // again.
    QObject::connect(list, &QListWidget::currentRowChanged, list, [this](int row) {
        if (row >= 0 && !quiet() && onClick) {
            onClick();
        }
    });
    QObject::connect(list, &QListWidget::itemDoubleClicked, list, [this] {
        if (onDblClick) {
            onDblClick();
        }
    });
}

void ListBox::AddItem(std::string_view item) {
    QuietScope scope(*this);
    listOf(widget())->addItem(toQ(item));
}

void ListBox::RemoveItem(int index) {
    if (index >= 0 && index < ListCount()) {
        QuietScope scope(*this);
        // takeItem() hands the item over to the caller, so it has to be deleted here.
        delete listOf(widget())->takeItem(index);
    }
}

void ListBox::Clear() {
    QuietScope scope(*this);
    listOf(widget())->clear();
}

int ListBox::ListCount() const { return listOf(widget())->count(); }
std::string ListBox::List(int index) const {
    // item() gives null for an index outside the list, which is returned as an empty text.
    const QListWidgetItem* item = listOf(widget())->item(index);
    return item ? fromQ(item->text()) : std::string();
}
int ListBox::ListIndex() const { return listOf(widget())->currentRow(); }
void ListBox::setListIndex(int index) {
    if (index < -1 || index >= ListCount()) {
        return;
    }
    listOf(widget())->setCurrentRow(index);
}
std::string ListBox::Text() const { return ListIndex() < 0 ? std::string() : List(ListIndex()); }

void ListBox::saveDesign() {
    Control::saveDesign();
    saveItems(*this, m_designItems, m_designIndex);
}

void ListBox::restoreDesign() {
    Control::restoreDesign();
    QuietScope scope(*this);
    restoreItems(*this, m_designItems, m_designIndex);
}

// ---- Frame ----

Frame::Frame(Form& form) : Control(form, new QGroupBox) {}
std::string Frame::Caption() const { return fromQ(static_cast<QGroupBox*>(widget())->title()); }
void Frame::setCaption(std::string_view caption) { static_cast<QGroupBox*>(widget())->setTitle(toQ(caption)); }

// ---- PictureBox ----

PictureBox::PictureBox(Form& form) : Control(form, new ClickableLabel) {
    auto* label = static_cast<ClickableLabel*>(widget());
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->clicked = [this] {
        if (onClick) {
            onClick();
        }
    };
}

namespace {
// Keeps a picture box's drawing drawn at the box's size, in proportion and centred, whenever that
// size changes.
class DrawingFitter final : public QObject {
public:
    // The label is both parent and watched object, so the fitter goes away with it. The first
    // drawing is made here, as no resize may follow.
    DrawingFitter(QLabel* label, std::string name) : QObject(label), m_name(std::move(name)) {
        setObjectName(objectNameOf());
        label->installEventFilter(this);
        refit(*label);
    }
    // Found by this name (the class has no meta-object of its own for findChild).
    static QString objectNameOf() { return QStringLiteral("platform-drawing-fitter"); }
    // Ends the label's fitter, if it has one.
    static void remove(QLabel& label) {
        // Deleting the fitter also takes its event filter off the label; delete on the null of a
        // label without one does nothing.
        delete label.findChild<QObject*>(objectNameOf(), Qt::FindDirectChildrenOnly);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            refit(*static_cast<QLabel*>(watched));
        }
        // Only listens: the label must still get its own resize event.
        return false;
    }

private:
    void refit(QLabel& label) const {
        const QSize size = label.size();
        // A box without area has nothing to draw on; the resize that gives it one draws the
        // picture. If a drawing fails, the earlier pixmap stays.
        if (size.isEmpty()) {
            return;
        }
        if (auto drawn = gfx::Picture::fromResource(m_name, size.width(), size.height(),
                                                    gfx::Picture::Fit::KeepProportions)) {
            label.setPixmap(QPixmap::fromImage(gfx::imageOf(*drawn)));
        }
    }
    std::string m_name;
};

} // namespace

bool isDrawingName(std::string_view name) {
    // The name must have something before the ending, and case does not matter: "Logo.SVG" is a
    // drawing, ".svg" alone is not.
    return name.size() > 4 && QString::fromUtf8(name.substr(name.size() - 4)).toLower() == QStringLiteral(".svg");
}

platform::Status PictureBox::setPicture(std::string_view name) {
    auto* label = static_cast<QLabel*>(widget());
    if (isDrawingName(name)) {
        // A trial drawing at a small size finds a missing or unreadable resource before anything
        // changes, so on an error the box keeps its present picture.
        if (auto drawn = gfx::Picture::fromResource(name, 16, 16); !drawn) {
            return drawn.error();
        }
        // The old fitter must go first: a second one would have the same name, and both would draw
        // at the next resize.
        DrawingFitter::remove(*label);
        new DrawingFitter(label, std::string(name)); // owned by the label
        return {};
    }
    auto pixmap = resourcePixmap(name);
    if (!pixmap) {
        return pixmap.error();
    }
    // Done only after the pixmap has loaded, so a failure leaves an earlier drawing and its fitter
    // working.
    DrawingFitter::remove(*label);
    label->setPixmap(*pixmap);
    return {};
}

platform::Result<QPixmap> resourcePixmap(std::string_view name) {
    auto bytes = platform::resources::picture(name);
    if (!bytes) {
        return bytes.error();
    }
    QPixmap pixmap;
    // Qt recognises the image format from the data itself, so the name's ending plays no part. A
    // missing resource returns its own error above; this one means the data was found but could
    // not be decoded.
    if (!pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()))) {
        return platform::makeError(1, "The picture \"" + std::string(name) + "\" cannot be read.");
    }
    return pixmap;
}

void PictureBox::setMessageIcon(MsgIcon icon) {
    auto* label = static_cast<QLabel*>(widget());
    DrawingFitter::remove(*label); // a drawing shown before must not come back at the next resize
    QStyle::StandardPixmap standard = QStyle::SP_MessageBoxInformation;
    switch (icon) {
    case MsgIcon::None:
        label->setPixmap({});
        return;
    case MsgIcon::Critical:
        standard = QStyle::SP_MessageBoxCritical;
        break;
    case MsgIcon::Question:
        standard = QStyle::SP_MessageBoxQuestion;
        break;
    case MsgIcon::Exclamation:
        standard = QStyle::SP_MessageBoxWarning;
        break;
    case MsgIcon::Information:
        break;
    }
    // At the size message boxes give it.
    QStyle* style = label->style();
    const int size = style->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, label);
    label->setPixmap(style->standardIcon(standard, nullptr, label).pixmap(size, size));
}

void PictureBox::setStretch(bool stretch) { static_cast<QLabel*>(widget())->setScaledContents(stretch); }
bool PictureBox::hasPicture() const { return !static_cast<QLabel*>(widget())->pixmap().isNull(); }

// ---- Timer ----

Timer::Timer(Form& form) : Control(form, nullptr), m_timer(std::make_unique<QTimer>()) {
    // The QTimer is its own context object, so the connection ends with it.
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] {
        if (onTimer) {
            onTimer();
        }
    });
}

Timer::~Timer() = default;

void Timer::setInterval(int milliseconds) {
    m_interval = milliseconds < 0 ? 0 : milliseconds;
    apply();
}

void Timer::setEnabled(bool enabled) {
    m_enabled = enabled;
    apply();
}

// The one place where the timer is started: it runs only while enabled, with an interval above 0
// and on a loaded form. The test for 0 matters because a QTimer with interval 0 would fire without
// pause. Starting a running timer begins its interval afresh, so setting Enabled or Interval again
// puts off the next tick.
void Timer::apply() {
    if (m_enabled && m_interval > 0 && Parent().Loaded()) {
        m_timer->start(m_interval);
    } else {
        m_timer->stop();
    }
}

void Timer::saveDesign() {
    m_designInterval = m_interval;
    m_designEnabled = m_enabled;
}

// Sets the fields without calling apply(), so the timer itself changes only at the next
// formLoaded() or setter call.
void Timer::restoreDesign() {
    m_interval = m_designInterval;
    m_enabled = m_designEnabled;
}

// apply() asks the form, so the form must already report itself as loaded when it calls this.
void Timer::formLoaded() { apply(); }
// Leaves m_enabled as it was, so the wish to run survives until the form is loaded again.
void Timer::formUnloaded() { m_timer->stop(); }

// ---- Menu ----

Menu::Menu(Form& form, std::string_view caption) : Control(form, nullptr) {
    // A title of the menu bar has only m_menu and an item starts with only m_action; submenu() and
    // action() rely on at least one being there.
    m_menu = std::make_unique<QMenu>(toQ(caption));
    formMenuBar(form)->addMenu(m_menu.get());
    // Runs onClick just before the menu opens, when a handler can still update the items about to
    // be shown.
    QObject::connect(m_menu.get(), &QMenu::aboutToShow, m_menu.get(), [this] {
        if (onClick) {
            onClick();
        }
    });
}

Menu::Menu(Menu& parent, std::string_view caption) : Control(parent.Parent(), nullptr), m_parent(&parent) {
    // Asking for the sub-menu turns the parent into one if it was a plain item until now.
    QMenu* into = parent.submenu();
    // A separator has no text: the desktop's style would draw any text it has as a heading.
    const bool separator = caption == "-";
    m_action = std::make_unique<QAction>(separator ? QString() : toQ(caption));
    m_action->setSeparator(separator);
    // addAction() with an existing action does not take ownership; m_action keeps it.
    into->addAction(m_action.get());
    QObject::connect(m_action.get(), &QAction::triggered, m_action.get(), [this] {
        if (onClick) {
            onClick();
        }
    });
}

Menu::~Menu() = default;

QMenu* Menu::submenu() {
    if (!m_menu) {
        // An item that gets items of its own becomes a sub-menu.
        m_menu = std::make_unique<QMenu>(m_action->text());
        m_action->setMenu(m_menu.get());
    }
    return m_menu.get();
}

// For an item this is its own action, even once it has a sub-menu; for a title of the menu bar it
// is the one Qt keeps for the menu. The properties below work on either through it.
QAction* Menu::action() const { return m_action ? m_action.get() : m_menu->menuAction(); }

// A separator holds no text, so "-" is given back in its place and can be passed to setCaption()
// again.
std::string Menu::Caption() const { return action()->isSeparator() ? "-" : fromQ(action()->text()); }
void Menu::setCaption(std::string_view caption) {
    // "-" makes a separator only of an item without a sub-menu; elsewhere it is an ordinary
    // caption. Any other caption turns a separator back into an item.
    if (m_action && !m_menu) {
        m_action->setSeparator(caption == "-");
    }
    action()->setText(caption == "-" && m_action && !m_menu ? QString() : toQ(caption));
    if (m_menu) {
        m_menu->setTitle(toQ(caption));
    }
}
bool Menu::Enabled() const { return action()->isEnabled(); }
void Menu::setEnabled(bool enabled) { action()->setEnabled(enabled); }
bool Menu::Visible() const { return action()->isVisible(); }
void Menu::setVisible(bool visible) { action()->setVisible(visible); }
bool Menu::Checked() const { return action()->isChecked(); }
void Menu::setChecked(bool checked) {
    // Qt ignores a check on an action that is not checkable, so this goes first. An item becomes
    // checkable with its first check and stays so; clearing one that was not checked before leaves
    // it a plain item.
    action()->setCheckable(checked || action()->isCheckable());
    action()->setChecked(checked);
}
void Menu::trigger() {
    if (action()->isEnabled()) {
        action()->trigger();
    }
}

void Menu::saveDesign() {
    m_designChecked = Checked();
    m_designEnabled = Enabled();
    m_designVisible = Visible();
}

// The caption is not among the saved values, so a text changed at run time stays.
void Menu::restoreDesign() {
    setChecked(m_designChecked);
    setEnabled(m_designEnabled);
    setVisible(m_designVisible);
}

} // namespace platform::ui
