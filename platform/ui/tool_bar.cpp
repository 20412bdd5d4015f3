/*
 * Runs a frame's tool bar on top of a QToolBar. The arrangement, a list of command ids with 0 for
 * a separator, is the state behind it: the Qt bar is emptied and filled again from that list
 * whenever the list or the text mode changes. load turns button descriptions into actions bound to
 * the frame's command router and then resets to the loaded arrangement. Inserting, removing and
 * moving edit a copy of the list and hand it to setArrangement, which filters it, rebuilds the bar
 * and calls onChange. Icons are picked in load, so setImages and setThemeIcon have to come before
 * it. The customise dialog edits the bar directly and refills its two lists after each step.
 */
#include "platform/ui/tool_bar.h"

#include "platform/gfx/painter_bridge.h"
#include "platform/ui/controls.h"
#include "platform/ui/frames_internal.h"
#include "platform/ui/internal.h"
#include "platform/ui/qt_bridge.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QIcon>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <map>

namespace platform::ui {

using internal::toQ;

namespace {
constexpr int SEPARATOR_WIDTH = 8;

// The icon theme's pictures: the desktop's theme, or Adwaita (installed by the set-up script) when
// the desktop names none that has the common pictures (no desktop, offscreen).
void chooseIconTheme() {
    // A static initialised by a lambda, so the search of the folders runs once per process, on the
    // first icon lookup.
    static const bool chosen = [] {
        // Platforms without a desktop theme (offscreen) search no system folder: add the
        // freedesktop ones.
        QStringList paths = QIcon::themeSearchPaths();
        QStringList folders{QDir::homePath() + QStringLiteral("/.local/share")};
        const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
        // An unset or empty XDG_DATA_DIRS falls back to the two usual system folders. The user's
        // own folder stays in front of them.
        folders += QString::fromLocal8Bit(dataDirs.isEmpty() ? QByteArray("/usr/local/share:/usr/share") : dataDirs)
                       .split(QLatin1Char(':'), Qt::SkipEmptyParts);
        for (const QString& folder : folders) {
            const QString icons = folder + QStringLiteral("/icons");
            if (!paths.contains(icons) && QDir(icons).exists()) {
                paths.append(icons);
            }
        }
        // The paths have to be set before the check below, or a theme in an added folder would
        // count as missing.
        QIcon::setThemeSearchPaths(paths);
        if (!QIcon::hasThemeIcon(QStringLiteral("document-open"))) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
        return true;
    }();
    (void)chosen;
}

// The theme picture that fits a command, by its own name or the words of its label and tip.
QIcon themeIconFor(const ToolButton& button, const std::string& named) {
    chooseIconTheme();
    // A name the theme does not have is no failure: the search goes on with the words of the label
    // and tip.
    if (!named.empty()) {
        if (QIcon icon = QIcon::fromTheme(toQ(named)); !icon.isNull()) {
            return icon;
        }
    }
    static const std::map<QString, const char*> byWord = {
        {QStringLiteral("start"), "media-playback-start"}, {QStringLiteral("stop"), "media-playback-stop"},
        {QStringLiteral("pause"), "media-playback-pause"}, {QStringLiteral("update"), "view-refresh"},
        {QStringLiteral("refresh"), "view-refresh"},       {QStringLiteral("delete"), "edit-delete"},
        {QStringLiteral("remove"), "list-remove"},         {QStringLiteral("add"), "list-add"},
        {QStringLiteral("options"), "preferences-system"}, {QStringLiteral("preferences"), "preferences-system"},
        {QStringLiteral("settings"), "preferences-system"}, {QStringLiteral("configure"), "preferences-system"},
        {QStringLiteral("help"), "help-browser"},          {QStringLiteral("about"), "help-about"},
        {QStringLiteral("open"), "document-open"},         {QStringLiteral("save"), "document-save"},
        {QStringLiteral("new"), "document-new"},           {QStringLiteral("print"), "document-print"},
        {QStringLiteral("copy"), "edit-copy"},             {QStringLiteral("cut"), "edit-cut"},
        {QStringLiteral("paste"), "edit-paste"},           {QStringLiteral("find"), "edit-find"},
        {QStringLiteral("exit"), "application-exit"},      {QStringLiteral("quit"), "application-exit"},
        {QStringLiteral("properties"), "document-properties"}, {QStringLiteral("move"), "go-jump"},
        {QStringLiteral("preview"), "zoom-in"},            {QStringLiteral("zoom"), "zoom-in"},
        {QStringLiteral("camera"), "camera-photo"},        {QStringLiteral("snapshot"), "camera-photo"},
        {QStringLiteral("send"), "mail-send"},
    };
    // The label's words come before the tip's, and the first word with a picture in the theme
    // wins. Dropping the & first keeps a word whole: "E&xit" becomes "exit", where splitting at
    // the & would give "e" and "xit".
    QString words = toQ(button.label + " " + button.tip).toLower();
    words.remove(QLatin1Char('&'));
    for (const QString& word : words.split(QRegularExpression(QStringLiteral("[^a-z]+")), Qt::SkipEmptyParts)) {
        const auto found = byWord.find(word);
        if (found != byWord.end()) {
            if (QIcon icon = QIcon::fromTheme(QString::fromLatin1(found->second)); !icon.isNull()) {
                return icon;
            }
        }
    }
    // A null icon tells load to try the program's image list.
    return {};
}

// The tooltip: the tip, else the command's name from its label.
QString toolTipFor(const ToolButton& button) {
    QString tip = toQ(button.tip.empty() ? button.label : button.tip);
    tip.remove(QLatin1Char('&'));
    return tip;
}
} // namespace

// Three lists work together here: known holds the descriptions of the loaded buttons, loaded the
// starting order, arrangement the present order. Ids in arrangement have an entry in known and in
// actions, except 0.
struct ToolBar::Impl {
    FrameWindow& frame;
    QToolBar* bar = nullptr; // owned by the frame's window
    // Borrowed, not owned: the image list must outlive its use by load, rebuild and buttonWidth.
    const ImageList* images = nullptr;
    std::vector<ToolButton> known;
    std::map<int, std::string> themeIcons; // command -> icon name given by the program
    std::vector<int> loaded;      // the arrangement Reset brings back
    std::vector<int> arrangement; // ids on the bar, 0 for separators
    // Owned here and kept across loads, so a command loaded again gets the same action. Actions of
    // commands that are off the bar stay here too.
    std::map<int, std::unique_ptr<QAction>> actions;
    // Made by the bar in rebuild, which also deletes them the next time round.
    std::vector<QAction*> separators;
    ToolTextMode mode = ToolTextMode::Below;
    bool floating = false;

    explicit Impl(FrameWindow& f) : frame(f) {}
    // Never finds id 0, so a null result for an entry of the arrangement means a separator.
    const ToolButton* find(int id) const {
        for (const ToolButton& button : known) {
            if (button.id == id && id != 0) {
                return &button;
            }
        }
        return nullptr;
    }
    void rebuild(ToolBar& owner);
};

// Makes the Qt bar match the arrangement by starting from nothing. Removing an action from the bar
// does not delete it, so command actions survive in the map, while separators must be deleted by
// hand or they would pile up with each rebuild.
void ToolBar::Impl::rebuild(ToolBar& owner) {
    for (QAction* action : bar->actions()) {
        bar->removeAction(action);
    }
    for (QAction* separator : separators) {
        delete separator;
    }
    separators.clear();
    bar->setToolButtonStyle(mode == ToolTextMode::None    ? Qt::ToolButtonIconOnly
                            : mode == ToolTextMode::Right ? Qt::ToolButtonTextBesideIcon
                                                          : Qt::ToolButtonTextUnderIcon);
    // Without an image list, pictures are taken as 16 by 16 pixels.
    const int imageWidth = images ? images->width() : 16;
    const int imageHeight = images ? images->height() : 16;
    bar->setIconSize(QSize(imageWidth, imageHeight));
    const int textHeight = QFontMetrics(bar->font()).height();
    // With 16-pixel images and text 15 pixels high, buttons are 16 + 6 + 15 = 37 pixels high with
    // text below and 22 without text. With text at the right they are the larger of 22 and 15 + 6
    // = 21, so 22.
    const int height = imageHeight + 6 + (mode == ToolTextMode::Below ? textHeight : 0);
    for (std::size_t position = 0; position < arrangement.size(); ++position) {
        const int id = arrangement[position];
        if (id == 0) {
            separators.push_back(bar->addSeparator());
            continue;
        }
        // at() would throw for an unknown id. setArrangement lets only known ids through, and load
        // makes an action for each of those.
        QAction* action = actions.at(id).get();
        bar->addAction(action);
        // The bar makes a new button widget when an action is added, so the size has to be set
        // again on each rebuild.
        if (QWidget* button = bar->widgetForAction(action)) {
            button->setFixedSize(owner.buttonWidth(static_cast<int>(position)),
                                 mode == ToolTextMode::Right ? std::max(height, textHeight + 6) : height);
        }
    }
}

ToolBar::ToolBar(FrameWindow& frame, std::string_view name) : m_impl(std::make_unique<Impl>(frame)) {
    // The cast is unchecked: the frame's widget must be a QMainWindow.
    auto* window = static_cast<QMainWindow*>(formWidget(frame));
    m_impl->bar = window->addToolBar(toQ(name));
    // QMainWindow tells its tool bars apart by object name when it saves and restores their
    // places, so names should differ within a frame.
    m_impl->bar->setObjectName(toQ(name));
    QObject::connect(m_impl->bar, &QToolBar::topLevelChanged, m_impl->bar, [this](bool floating) { m_impl->floating = floating; });
}

// Takes the actions off the bar before the map destroys them. The bar belongs to the window and
// must still exist at this point, so this object has to go before the frame's window.
ToolBar::~ToolBar() {
    for (QAction* action : m_impl->bar->actions()) {
        m_impl->bar->removeAction(action);
    }
}

// Keeps the address only. Pictures already given to actions do not change until the next load.
void ToolBar::setImages(const ImageList& images) { m_impl->images = &images; }

// An empty name has a meaning of its own: load then skips the theme for this command and uses the
// image list.
void ToolBar::setThemeIcon(int id, std::string_view iconName) { m_impl->themeIcons[id] = std::string(iconName); }

// Replaces the set of known buttons and the arrangement Reset returns to. A button hidden at load
// is still known, so the customise dialog can offer it.
void ToolBar::load(std::vector<ToolButton> buttons) {
    m_impl->known.clear();
    m_impl->loaded.clear();
    CommandRouter& router = m_impl->frame.commands();
    for (ToolButton& button : buttons) {
        if (button.id == 0) {
            m_impl->loaded.push_back(0);
            continue;
        }
        // An action is made and bound once per command. A later load only updates its text, tip
        // and icon, so the command is not bound twice.
        if (!m_impl->actions.count(button.id)) {
            auto action = std::make_unique<QAction>();
            router.impl().bind(action.get(), button.id, router);
            m_impl->actions[button.id] = std::move(action);
        }
        QAction* action = m_impl->actions[button.id].get();
        action->setText(toQ(button.label.empty() ? button.tip : button.label));
        action->setToolTip(toolTipFor(button));
        action->setCheckable(button.style == ToolButton::Style::Check);
        const auto named = m_impl->themeIcons.find(button.id);
        // Three cases: no entry lets the theme be searched by the button's words, a name is tried
        // before those words, and an empty name rules the theme out.
        const bool ownImage = named != m_impl->themeIcons.end() && named->second.empty();
        if (QIcon themed = ownImage ? QIcon()
                                    : themeIconFor(button, named == m_impl->themeIcons.end() ? std::string() : named->second);
            !themed.isNull()) {
            action->setIcon(themed);
        } else if (m_impl->images && m_impl->images->has(button.image)) {
            QIcon icon(QPixmap::fromImage(gfx::imageOf(m_impl->images->image(button.image))));
            // The On picture is the one Qt shows while the action is checked; otherwise the normal
            // picture serves for both states.
            if (button.style == ToolButton::Style::Check && m_impl->images->has(button.checkedImage)) {
                icon.addPixmap(QPixmap::fromImage(gfx::imageOf(m_impl->images->image(button.checkedImage))),
                               QIcon::Normal, QIcon::On);
            }
            action->setIcon(icon);
        }
        // The first button always stays on the bar.
        if (!button.hiddenAtLoad || m_impl->loaded.empty()) {
            m_impl->loaded.push_back(button.id);
        }
        // The move comes last because the id, style and images are read from the button up to
        // here.
        m_impl->known.push_back(std::move(button));
    }
    // Goes through setArrangement, so an onChange handler that is already set is called during
    // load as well.
    reset();
}

// The style, height and widths of the buttons all depend on the mode, hence the full rebuild. The
// arrangement stays as it was, so onChange is not called.
void ToolBar::setTextMode(ToolTextMode mode) {
    m_impl->mode = mode;
    m_impl->rebuild(*this);
}
ToolTextMode ToolBar::textMode() const { return m_impl->mode; }

std::vector<int> ToolBar::arrangement() const { return m_impl->arrangement; }

// Accepts lists that no longer fit, such as one saved with other buttons: unknown ids and repeats
// are dropped, while separators may repeat. With only 3 known, {3, 0, 3, 99, 0} becomes {3, 0, 0}.
void ToolBar::setArrangement(const std::vector<int>& ids) {
    std::vector<int> kept;
    for (int id : ids) {
        const bool onBar = std::find(kept.begin(), kept.end(), id) != kept.end();
        if (id == 0 || (m_impl->find(id) && !onBar)) {
            kept.push_back(id);
        }
    }
    m_impl->arrangement = std::move(kept);
    m_impl->rebuild(*this);
    // Called last, so the handler sees the new arrangement and a finished bar.
    if (onChange) {
        onChange();
    }
}

// Gives the known buttons that are off the bar, in load order. Separators are not among them; the
// customise dialog adds that entry itself.
std::vector<int> ToolBar::availableButtons() const {
    std::vector<int> ids;
    for (const ToolButton& button : m_impl->known) {
        if (std::find(m_impl->arrangement.begin(), m_impl->arrangement.end(), button.id) == m_impl->arrangement.end()) {
            ids.push_back(button.id);
        }
    }
    return ids;
}

// Puts the button in front of the one now at position; a position equal to the size appends.
// Inserting 7 at 2 into {5, 0} gives {5, 0, 7}. A floating bar, an unknown id or a button already
// on the bar is refused without any change.
bool ToolBar::insertButton(int position, int id) {
    auto& ids = m_impl->arrangement;
    if (isFloating() || position < 0 || position > static_cast<int>(ids.size()) || (id != 0 && !m_impl->find(id)) ||
        (id != 0 && std::find(ids.begin(), ids.end(), id) != ids.end())) {
        return false;
    }
    std::vector<int> next = ids;
    next.insert(next.begin() + position, id);
    setArrangement(next);
    return true;
}

// Unlike insertButton, a position equal to the size is refused, as there is nothing there to
// remove.
bool ToolBar::removeButton(int position) {
    auto& ids = m_impl->arrangement;
    if (isFloating() || position < 0 || position >= static_cast<int>(ids.size())) {
        return false;
    }
    std::vector<int> next = ids;
    next.erase(next.begin() + position);
    setArrangement(next);
    return true;
}

// The target is the index the button has afterwards. Moving 0 to 2 in {1, 2, 3} first leaves {2,
// 3} and then inserts at the end, giving {2, 3, 1}. The list is one shorter by then, so the
// highest allowed target is still a valid place to insert.
bool ToolBar::moveButton(int from, int to) {
    std::vector<int> next = m_impl->arrangement;
    const int count = static_cast<int>(next.size());
    if (from < 0 || from >= count || to < 0 || to >= count) {
        return false;
    }
    const int id = next[static_cast<std::size_t>(from)];
    next.erase(next.begin() + from);
    next.insert(next.begin() + to, id);
    setArrangement(next);
    return true;
}

void ToolBar::reset() { setArrangement(m_impl->loaded); }

const ToolButton* ToolBar::knownButton(int id) const { return m_impl->find(id); }

// Works out the width that rebuild fixes for a button: 0 outside the arrangement, SEPARATOR_WIDTH
// for a separator. With 16-pixel images the picture part is 16 + 7 = 23. A label 40 pixels wide
// needs 40 + 10 = 50, so the button is 23 wide without text, 50 with text below and 73 with text
// at the right. A drop-down adds 16 for its arrow.
int ToolBar::buttonWidth(int position) const {
    if (position < 0 || position >= static_cast<int>(m_impl->arrangement.size())) {
        return 0;
    }
    const ToolButton* button = m_impl->find(m_impl->arrangement[static_cast<std::size_t>(position)]);
    if (!button) {
        return SEPARATOR_WIDTH;
    }
    const int imageButton = (m_impl->images ? m_impl->images->width() : 16) + 7;
    const std::string& label = button->label.empty() ? button->tip : button->label;
    const int text = QFontMetrics(m_impl->bar->font()).horizontalAdvance(toQ(label)) + 10;
    int width = imageButton;
    if (m_impl->mode == ToolTextMode::Right) {
        width = imageButton + text;
    } else if (m_impl->mode == ToolTextMode::Below) {
        width = std::max(imageButton, text);
    }
    return width + (button->style == ToolButton::Style::DropDown ? 16 : 0);
}

void ToolBar::setFloating(bool floating) {
    auto* window = static_cast<QMainWindow*>(formWidget(m_impl->frame));
    if (floating == isFloating()) {
        return;
    }
    if (floating) {
        window->removeToolBar(m_impl->bar);
        // The Qt::Tool flag turns the bar into a small window of its own, still owned by the
        // frame's window. Changing the parent hides a widget, so show has to follow.
        m_impl->bar->setParent(window, Qt::Tool);
        m_impl->bar->show();
    } else {
        window->addToolBar(m_impl->bar);
        m_impl->bar->show();
    }
    m_impl->floating = floating;
}

// Either sign is enough: the flag kept here or Qt's own state. insertButton and removeButton
// refuse to work while this is true.
bool ToolBar::isFloating() const { return m_impl->floating || m_impl->bar->isFloating(); }
// Asks whether the bar itself is hidden. isVisible would also be false while the frame's window is
// not on screen.
bool ToolBar::Visible() const { return !m_impl->bar->isHidden(); }
void ToolBar::setVisible(bool visible) { m_impl->bar->setVisible(visible); }

// Changes reach the bar while the dialog is open, so its result is not needed afterwards.
void ToolBar::customize() {
    ToolBarCustomizer dialog(*this);
    dialog.DoModal();
}

// Brings the command states up to date first, so that the enabled check is not made on an old
// state. The action is triggered directly, which works even when the bar is not on screen.
bool ToolBar::click(int id) {
    m_impl->frame.UpdateCommandStates();
    auto found = m_impl->actions.find(id);
    if (found == m_impl->actions.end() || !m_impl->bar->actions().contains(found->second.get()) || !found->second->isEnabled()) {
        return false;
    }
    found->second->trigger();
    return true;
}

bool ToolBar::clickWithMouse(int id) {
    m_impl->frame.UpdateCommandStates();
    auto found = m_impl->actions.find(id);
    if (found == m_impl->actions.end() || !found->second->isEnabled()) {
        return false;
    }
    // Null when the command is known but not on the bar.
    QWidget* button = m_impl->bar->widgetForAction(found->second.get());
    if (button == nullptr || !button->isVisible()) {
        return false;
    }
    const QPointF local = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(local);
    // A press counts the left button among those held, a release no longer does. sendEvent
    // delivers at once and does not take ownership, so events on the stack will do. The button
    // reacts to the release, so the command has run by the time this returns.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &release);
    return true;
}

// Draws the icon for the command's present checked state, also for a button that is off the bar.
// An unknown command or one without an icon gives an empty picture.
gfx::Picture ToolBar::buttonPicture(int id) const {
    m_impl->frame.UpdateCommandStates();
    auto found = m_impl->actions.find(id);
    if (found == m_impl->actions.end() || found->second->icon().isNull()) {
        return {};
    }
    // A theme picture keeps its proportions: centred on a transparent image of the bar's size.
    const QSize size = m_impl->bar->iconSize();
    const QImage icon =
        found->second->icon().pixmap(size, QIcon::Normal, found->second->isChecked() ? QIcon::On : QIcon::Off).toImage();
    QImage shown(size, QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    QPainter painter(&shown);
    // The icon may come back smaller than asked for: one of 24 by 16 in a 24 by 24 image is drawn
    // at 0, 4.
    painter.drawImage((size.width() - icon.width()) / 2, (size.height() - icon.height()) / 2, icon);
    // The painter must let go of the image before it is moved away.
    painter.end();
    return gfx::pictureFrom(std::move(shown));
}

std::string ToolBar::buttonTip(int id) const {
    auto found = m_impl->actions.find(id);
    return found == m_impl->actions.end() ? std::string() : found->second->toolTip().toStdString();
}

// ---- customise dialog ----

struct ToolBarCustomizer::Impl {
    // Row 0 is the separator, so row n above it stands for entry n - 1 of the bar's
    // availableButtons.
    ListBox available;
    ListBox current;
    CommandButton add;
    CommandButton remove;
    CommandButton up;
    CommandButton down;
    CommandButton reset;
    CommandButton close;
    explicit Impl(Form& form)
        : available(form), current(form), add(form), remove(form), up(form), down(form), reset(form), close(form) {}
};

ToolBarCustomizer::ToolBarCustomizer(ToolBar& bar) : m_bar(bar), m_impl(std::make_unique<Impl>(*this)) {
    setCaption("Customize Toolbar");
    setSize(7200, 4800);
    // The places below are written in pixels and multiplied into the twips that Move is given.
    const int px = TWIPS_PER_PIXEL;
    m_impl->available.Move(8 * px, 8 * px, 170 * px, 280 * px);
    m_impl->current.Move(270 * px, 8 * px, 170 * px, 280 * px);
    struct Place {
        CommandButton& button;
        const char* caption;
        int top;
    };
    const Place buttons[] = {
        {m_impl->add, "&Add ->", 8},   {m_impl->remove, "<- &Remove", 40}, {m_impl->up, "Move &Up", 100},
        {m_impl->down, "Move &Down", 132}, {m_impl->reset, "R&eset", 192},  {m_impl->close, "&Close", 256},
    };
    for (const Place& place : buttons) {
        place.button.setCaption(place.caption);
        place.button.Move(186 * px, place.top * px, 76 * px, 26 * px);
    }
    m_impl->close.setCancel(true);
    // The new button goes in front of the selected one on the bar, or to the front when the index
    // is negative because nothing is selected.
    m_impl->add.onClick = [this] { add(m_impl->available.ListIndex(), std::max(m_impl->current.ListIndex(), 0)); };
    m_impl->remove.onClick = [this] { remove(m_impl->current.ListIndex()); };
    m_impl->up.onClick = [this] { moveUp(m_impl->current.ListIndex()); };
    m_impl->down.onClick = [this] { moveDown(m_impl->current.ListIndex()); };
    m_impl->reset.onClick = [this] { reset(); };
    m_impl->close.onClick = [this] { EndDialog(IDOK); };
}

ToolBarCustomizer::~ToolBarCustomizer() = default;

void ToolBarCustomizer::OnInitDialog() { refresh(); }

// An id without a known button, which here means 0, reads as a separator.
static std::string buttonText(const ToolBar& bar, int id) {
    const ToolButton* button = bar.knownButton(id);
    if (!button) {
        return "Separator";
    }
    return button->label.empty() ? button->tip : button->label;
}

// Both lists are filled in the order the bar gives, because add, remove and the moves use row
// numbers as positions.
void ToolBarCustomizer::refresh() {
    m_impl->available.Clear();
    m_impl->available.AddItem("Separator");
    for (int id : m_bar.availableButtons()) {
        m_impl->available.AddItem(buttonText(m_bar, id));
    }
    m_impl->current.Clear();
    for (int id : m_bar.arrangement()) {
        m_impl->current.AddItem(buttonText(m_bar, id));
    }
}

bool ToolBarCustomizer::add(int availableIndex, int position) {
    const std::vector<int> available = m_bar.availableButtons();
    // The upper limit is the size itself, since the separator shifts the rows by one: with two
    // available buttons, rows 0 to 2 are valid and row 2 is available[1].
    if (availableIndex < 0 || availableIndex > static_cast<int>(available.size())) {
        return false;
    }
    // Entry 0 of the list is a separator, which is always available.
    const int id = availableIndex == 0 ? 0 : available[static_cast<std::size_t>(availableIndex - 1)];
    const bool done = m_bar.insertButton(position, id);
    refresh();
    return done;
}

bool ToolBarCustomizer::remove(int position) {
    const bool done = m_bar.removeButton(position);
    refresh();
    return done;
}
// On the first row the target is -1, which moveButton refuses, so nothing moves.
bool ToolBarCustomizer::moveUp(int position) {
    const bool done = m_bar.moveButton(position, position - 1);
    refresh();
    return done;
}
// On the last row the target equals the count and is refused in the same way.
bool ToolBarCustomizer::moveDown(int position) {
    const bool done = m_bar.moveButton(position, position + 1);
    refresh();
    return done;
}
void ToolBarCustomizer::reset() {
    m_bar.reset();
    refresh();
}

// Reads the rows of the list box rather than the bar, so it shows what the last refresh put there.
std::vector<std::string> ToolBarCustomizer::availableTexts() const {
    std::vector<std::string> texts;
    for (int i = 0; i < m_impl->available.ListCount(); ++i) {
        texts.push_back(m_impl->available.List(i));
    }
    return texts;
}
std::vector<std::string> ToolBarCustomizer::barTexts() const {
    std::vector<std::string> texts;
    for (int i = 0; i < m_impl->current.ListCount(); ++i) {
        texts.push_back(m_impl->current.List(i));
    }
    return texts;
}

} // namespace platform::ui
