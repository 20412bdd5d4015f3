/*
 * Runs a set of forms as one dialog, behind tabs or as a wizard, using widgets that are built once
 * and shown or hidden by mode. AddPage registers the pages, OnInitDialog sizes the dialog and
 * opens the start page, and showPage embeds a page's window when it is first reached. Buttons,
 * Enter and Escape all go through press, which asks the active page before it moves on, applies or
 * closes. Mode, flags and page marks take effect through refreshButtons, because press obeys the
 * state of the button widgets. OnDestroy gives the windows back, so the dialog can run again.
 */
#include "platform/ui/property_sheet.h"

#include "platform/gfx/painter_bridge.h"
#include "platform/ui/frames_internal.h"
#include "platform/ui/internal.h"
#include "platform/ui/qt_bridge.h"

#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <map>

namespace platform::ui {

using internal::toQ;

// ---- PropertyPage ----

PropertyPage::PropertyPage(std::string_view caption) { setCaption(caption); }
PropertyPage::~PropertyPage() = default;

// The -1 leaves the wizard flags alone, so the call only refreshes the buttons. Without a sheet
// the mark is just stored, and the start of a run clears it.
void PropertyPage::SetModified(bool changed) {
    m_modified = changed;
    if (m_sheet) {
        m_sheet->SetWizardButtons(-1);
    }
}

// ---- PropertySheet ----

namespace {
// Room left around a page's controls, as dialog templates leave it.
constexpr int PAGE_MARGIN = 7;

// What a page needs: the size the program gave it, grown to hold all its controls.
QSize pageExtent(PropertyPage& page) {
    QWidget* window = formWidget(page);
    QSize extent = window->property(internal::SIZE_SET_PROPERTY).toBool() ? window->size() : QSize(0, 0);
    for (QWidget* child : formClientArea(page)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow()) {
            // right() and bottom() name the last pixel inside, hence the 1: a control at x 10 that
            // is 100 wide has right() 109 and needs 109 + 1 + 7 = 117.
            const QRect r = child->geometry();
            extent = extent.expandedTo(QSize(r.right() + 1 + PAGE_MARGIN, r.bottom() + 1 + PAGE_MARGIN));
        }
    }
    return extent;
}

// Enter presses the default button (OK, or Finish or Next in a wizard) and Escape Cancel, when the
// control with the focus leaves the key to the window.
class SheetKeys final : public QObject {
public:
    explicit SheetKeys(PropertySheet& sheet) : m_sheet(sheet) {}

protected:
    // Keys handled here stop here, even when press() then ignores them because the button is
    // disabled.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            m_sheet.press(SheetButton::Cancel);
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (!m_sheet.isWizard()) {
                m_sheet.press(SheetButton::OK);
            } else if (m_sheet.isButtonShown(SheetButton::Finish)) {
                m_sheet.press(SheetButton::Finish);
            } else {
                m_sheet.press(SheetButton::Next);
            }
            return true;
        }
        return false;
    }

private:
    PropertySheet& m_sheet;
};
} // namespace

// pages, hosts and embedded run in parallel: one index names the same page in all three, in the
// tab strip and in the stack. Qt parents own the widgets; the pages remain the caller's and must
// outlive their use here.
struct PropertySheet::Impl {
    std::vector<PropertyPage*> pages;
    std::vector<QWidget*> hosts; // one per page, holding the page's window once shown
    // Null until the page is first reached in a run, and null again afterwards. Apply and Cancel
    // use this to tell which pages take part.
    std::vector<QPointer<QWidget>> embedded;
    int active = -1;
    // Kept from run to run, and brought into range only when a run starts.
    int start = 0;
    bool wizard = false;
    int wizardFlags = PSWIZB_NEXT;
    bool helpShown = false;
    bool applyShown = true;
    QTabBar* tabs = nullptr;
    QStackedWidget* stack = nullptr;
    QWidget* header = nullptr;
    QLabel* headerTitle = nullptr;
    QLabel* headerSubTitle = nullptr;
    QLabel* headerPicture = nullptr;
    QLabel* watermark = nullptr;
    std::map<SheetButton, QPushButton*> buttons;
    std::unique_ptr<SheetKeys> keys;
};

// Builds the widgets of both modes; refreshButtons and showPage choose later which of them are
// visible.
PropertySheet::PropertySheet(std::string_view caption) : m_sheet(std::make_unique<Impl>()) {
    setCaption(caption);
    QWidget* client = formClientArea(*this);
    auto* outer = new QVBoxLayout(client);

    m_sheet->header = new QWidget(client);
    auto* headerLayout = new QHBoxLayout(m_sheet->header);
    auto* headerTexts = new QVBoxLayout;
    m_sheet->headerTitle = new QLabel(m_sheet->header);
    QFont bold = m_sheet->headerTitle->font();
    bold.setBold(true);
    m_sheet->headerTitle->setFont(bold);
    m_sheet->headerSubTitle = new QLabel(m_sheet->header);
    m_sheet->headerSubTitle->setWordWrap(true);
    // Indented from the left only (a label's indent would push top-aligned text down as well).
    m_sheet->headerSubTitle->setContentsMargins(16, 0, 0, 0);
    // Room for two lines of subtitle on every page, as wizard headers have: the sheet is sized
    // before a later page's longer subtitle is shown.
    m_sheet->headerSubTitle->setMinimumHeight(2 * m_sheet->headerSubTitle->fontMetrics().lineSpacing());
    m_sheet->headerSubTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    headerTexts->addWidget(m_sheet->headerTitle);
    headerTexts->addWidget(m_sheet->headerSubTitle);
    headerLayout->addLayout(headerTexts, 1);
    m_sheet->headerPicture = new QLabel(m_sheet->header);
    headerLayout->addWidget(m_sheet->headerPicture);
    m_sheet->header->setAutoFillBackground(true);
    m_sheet->header->setBackgroundRole(QPalette::Base);
    outer->addWidget(m_sheet->header);

    m_sheet->tabs = new QTabBar(client);
    m_sheet->tabs->setExpanding(false);
    // The sheet is made wide enough for every tab: no scroll arrows.
    m_sheet->tabs->setUsesScrollButtons(false);
    outer->addWidget(m_sheet->tabs);
    auto* middle = new QHBoxLayout;
    m_sheet->watermark = new QLabel(client);
    m_sheet->watermark->setAlignment(Qt::AlignTop);
    middle->addWidget(m_sheet->watermark);
    m_sheet->stack = new QStackedWidget(client);
    middle->addWidget(m_sheet->stack, 1);
    outer->addLayout(middle, 1);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    const std::pair<SheetButton, const char*> labels[] = {
        {SheetButton::Back, "< &Back"}, {SheetButton::Next, "&Next >"}, {SheetButton::Finish, "Finish"},
        {SheetButton::OK, "OK"},        {SheetButton::Cancel, "Cancel"}, {SheetButton::Apply, "&Apply"},
        {SheetButton::Help, "Help"},
    };
    for (const auto& [button, label] : labels) {
        auto* push = new QPushButton(QString::fromUtf8(label), client);
        // A focused auto-default button would take Enter as its own click; without it the key goes
        // on to the window and SheetKeys.
        push->setAutoDefault(false);
        QObject::connect(push, &QPushButton::clicked, push, [this, b = button] { press(b); });
        buttonRow->addWidget(push);
        m_sheet->buttons[button] = push;
    }
    outer->addLayout(buttonRow);

    // The strip reports a click before it changes tab, with -1 where there is no tab. After a
    // refusal it still moves on to the clicked tab, and the handler below brings it back.
    QObject::connect(m_sheet->tabs, &QTabBar::tabBarClicked, m_sheet->tabs, [this](int index) {
        if (index >= 0 && index != m_sheet->active && !SetActivePage(index)) {
            m_sheet->tabs->setCurrentIndex(m_sheet->active);
        }
    });
    // showPage sets active before it moves the strip, so its own changes pass. While active is -1
    // nothing is put back, because adding the first tab makes it current at once.
    QObject::connect(m_sheet->tabs, &QTabBar::currentChanged, m_sheet->tabs, [this](int index) {
        // A refused change puts the tab back.
        if (index != m_sheet->active && m_sheet->active >= 0) {
            m_sheet->tabs->setCurrentIndex(m_sheet->active);
        }
    });
    refreshButtons();
    m_sheet->keys = std::make_unique<SheetKeys>(*this);
    formWidget(*this)->installEventFilter(m_sheet->keys.get());
}

// The filter comes off while the window still exists, and pages still embedded are released before
// the sheet's widgets are destroyed around them.
PropertySheet::~PropertySheet() {
    formWidget(*this)->removeEventFilter(m_sheet->keys.get());
    for (QPointer<QWidget>& window : m_sheet->embedded) {
        detail::releaseForm(window);
    }
}

// Adds one entry to each parallel list and one tab, keeping the indexes equal. The host stays
// empty until showPage fills it, and the tab takes the caption as it is now.
void PropertySheet::AddPage(PropertyPage& page) {
    page.m_sheet = this;
    m_sheet->pages.push_back(&page);
    auto* host = new QWidget(m_sheet->stack);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    m_sheet->stack->addWidget(host);
    m_sheet->hosts.push_back(host);
    m_sheet->embedded.emplace_back();
    m_sheet->tabs->addTab(toQ(page.Caption()));
}

int PropertySheet::pageCount() const { return static_cast<int>(m_sheet->pages.size()); }
// at() throws for an index out of range; a negative one becomes a huge unsigned value and throws
// too.
PropertyPage& PropertySheet::page(int index) const { return *m_sheet->pages.at(static_cast<std::size_t>(index)); }
int PropertySheet::activeIndex() const { return m_sheet->active; }
PropertyPage* PropertySheet::activePage() const {
    return m_sheet->active >= 0 ? m_sheet->pages[static_cast<std::size_t>(m_sheet->active)] : nullptr;
}

bool PropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= pageCount()) {
        return false;
    }
    // Not running yet: the page is only remembered, and no page is asked.
    if (!Loaded()) {
        m_sheet->start = index;
        return true;
    }
    // Choosing the page already active skips OnKillActive, but showPage still runs its OnSetActive
    // again.
    if (PropertyPage* current = activePage(); current && index != m_sheet->active && !current->OnKillActive()) {
        return false;
    }
    return showPage(index);
}

// Does not ask the page being left, so callers run OnKillActive first; they also guarantee that
// index is in range. On false the former page is still the one shown.
bool PropertySheet::showPage(int index) {
    const auto i = static_cast<std::size_t>(index);
    PropertyPage& next = *m_sheet->pages[i];
    // A page that refuses below stays embedded, so it counts as shown for OnApply and OnCancel.
    if (!m_sheet->embedded[i]) {
        m_sheet->embedded[i] = detail::embedForm(next, m_sheet->hosts[i]);
        m_sheet->hosts[i]->layout()->addWidget(m_sheet->embedded[i]);
    }
    const int previous = m_sheet->active;
    // Set first so that OnSetActive, and whatever it calls on the sheet, already finds this page
    // active.
    m_sheet->active = index;
    if (!next.OnSetActive()) {
        m_sheet->active = previous;
        return false;
    }
    m_sheet->stack->setCurrentIndex(index);
    m_sheet->tabs->setCurrentIndex(index);
    const bool exterior = m_sheet->wizard && next.hidesHeader();
    m_sheet->header->setVisible(m_sheet->wizard && !exterior);
    m_sheet->headerTitle->setText(toQ(next.headerTitle()));
    m_sheet->headerSubTitle->setText(toQ(next.headerSubTitle()));
    m_sheet->watermark->setVisible(exterior && !m_sheet->watermark->pixmap().isNull());
    refreshButtons();
    // The header and watermark come and go with the page: laid out now, not when the event loop
    // next turns, so that the page never shows (or is drawn) with the last page's layout.
    if (QLayout* layout = formClientArea(*this)->layout()) {
        layout->activate();
    }
    return true;
}

void PropertySheet::SetWizardMode() {
    m_sheet->wizard = true;
    refreshButtons();
}
bool PropertySheet::isWizard() const { return m_sheet->wizard; }

// A negative value only refreshes. Bits combine: PSWIZB_BACK | PSWIZB_FINISH is 5, which enables
// Back and Finish and hides Next.
void PropertySheet::SetWizardButtons(int flags) {
    if (flags >= 0) {
        m_sheet->wizardFlags = flags;
    }
    refreshButtons();
}

void PropertySheet::setWatermark(const gfx::Picture& picture) { m_sheet->watermark->setPixmap(QPixmap::fromImage(gfx::imageOf(picture))); }
void PropertySheet::setHeaderPicture(const gfx::Picture& picture) {
    m_sheet->headerPicture->setPixmap(QPixmap::fromImage(gfx::imageOf(picture)));
}
void PropertySheet::setHelpButton(bool shown) {
    m_sheet->helpShown = shown;
    refreshButtons();
}
void PropertySheet::setApplyButton(bool shown) {
    m_sheet->applyShown = shown;
    refreshButtons();
}
void PropertySheet::setStartPage(int index) { m_sheet->start = index; }

// Derives each button from the mode, the flags and the page marks and remembers nothing itself, so
// it can be called again after any change.
void PropertySheet::refreshButtons() {
    const bool wizard = m_sheet->wizard;
    const int flags = m_sheet->wizardFlags;
    bool modified = false;
    for (const PropertyPage* page : m_sheet->pages) {
        modified = modified || page->isModified();
    }
    auto set = [this](SheetButton b, bool shown, bool enabled) {
        m_sheet->buttons[b]->setVisible(shown);
        m_sheet->buttons[b]->setEnabled(enabled);
    };
    // Finish takes the place of Next. PSWIZB_BACK | PSWIZB_DISABLEDFINISH is 9: Finish is shown,
    // but disabled for want of the PSWIZB_FINISH bit.
    const bool finishShown = wizard && (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH));
    set(SheetButton::Back, wizard, (flags & PSWIZB_BACK) != 0);
    set(SheetButton::Next, wizard && !finishShown, (flags & PSWIZB_NEXT) != 0);
    set(SheetButton::Finish, finishShown, (flags & PSWIZB_FINISH) != 0);
    set(SheetButton::OK, !wizard, true);
    set(SheetButton::Cancel, true, true);
    set(SheetButton::Apply, !wizard && m_sheet->applyShown, modified && m_sheet->applyShown);
    set(SheetButton::Help, m_sheet->helpShown, m_sheet->helpShown);
    m_sheet->tabs->setVisible(!wizard);
    if (!wizard) {
        m_sheet->header->setVisible(false);
        m_sheet->watermark->setVisible(false);
    }
}

bool PropertySheet::isButtonEnabled(SheetButton button) const {
    QPushButton* push = m_sheet->buttons.at(button);
    // isHidden looks at the button's own setting; isVisible would be false for all of them until
    // the sheet's window is shown.
    return !push->isHidden() && push->isEnabled();
}
bool PropertySheet::isButtonShown(SheetButton button) const { return !m_sheet->buttons.at(button)->isHidden(); }

// Goes in page order and stops at the first refusal, trying to bring that page to the front.
// Earlier pages stay applied, and their OnApply runs again at the next attempt.
bool PropertySheet::applyPages() {
    for (int i = 0; i < pageCount(); ++i) {
        PropertyPage& p = page(i);
        if (!m_sheet->embedded[static_cast<std::size_t>(i)]) {
            continue; // never shown: nothing to take from it
        }
        if (!p.OnApply()) {
            SetActivePage(i);
            return false;
        }
        p.m_modified = false;
    }
    refreshButtons();
    return true;
}

// Clicks, Enter and Escape meet here, so a key can do no more than its button offers at the
// moment.
void PropertySheet::press(SheetButton button) {
    if (!isButtonEnabled(button)) {
        return;
    }
    PropertyPage* current = activePage();
    switch (button) {
    case SheetButton::OK: OnOK(); break;
    case SheetButton::Cancel: OnCancel(); break;
    case SheetButton::Apply:
        // Used here as a check of the input: the page is not actually left.
        if (current && !current->OnKillActive()) {
            return;
        }
        if (applyPages() && onApply) {
            onApply();
        }
        break;
    case SheetButton::Help:
        if (current) {
            current->OnHelp();
        }
        break;
    // The page is left once; pages refusing to be shown are passed over.
    case SheetButton::Back:
        // Calls showPage directly so that OnKillActive is not asked again for each try. From page
        // 3 with page 2 refusing, showPage(2) is false and showPage(1) ends the loop. If all
        // refuse, the current page stays.
        if (current && current->OnWizardBack() && current->OnKillActive()) {
            for (int i = m_sheet->active - 1; i >= 0 && !showPage(i); --i) {
            }
        }
        break;
    case SheetButton::Next:
        if (current && current->OnWizardNext() && current->OnKillActive()) {
            for (int i = m_sheet->active + 1; i < pageCount() && !showPage(i); ++i) {
            }
        }
        break;
    case SheetButton::Finish:
        // The page's input is checked before OnWizardFinish acts on it. Finish runs neither the
        // pages' OnApply nor onApply.
        if (current && current->OnKillActive() && current->OnWizardFinish()) {
            EndDialog(ID_WIZFINISH);
        }
        break;
    }
}

void PropertySheet::OnInitDialog() {
    // As large as the largest page and the tab strip; larger only where the program says.
    QWidget* window = formWidget(*this);
    const QSize given = window->property(internal::SIZE_SET_PROPERTY).toBool() ? window->size() : QSize(0, 0);
    QSize largest(0, 0);
    for (PropertyPage* p : m_sheet->pages) {
        largest = largest.expandedTo(pageExtent(*p));
    }
    m_sheet->stack->setMinimumSize(largest);
    // Wizard flags and page marks set before the run are dropped here, so a page that needs other
    // buttons sets them in OnSetActive.
    m_sheet->active = -1;
    m_sheet->wizardFlags = PSWIZB_NEXT;
    for (PropertyPage* p : m_sheet->pages) {
        p->m_modified = false;
    }
    refreshButtons();
    // With 3 pages a start of 7 becomes 2; with none it becomes 0, which SetActivePage rejects.
    // Loaded() must be true by now, or the call would only store the start page.
    if (!SetActivePage(std::clamp(m_sheet->start, 0, std::max(pageCount() - 1, 0)))) {
        for (int i = 0; i < pageCount() && !SetActivePage(i); ++i) {
        }
    }
    // A size given by the program can enlarge the sheet but not shrink it below what its contents
    // need.
    QSize size = window->sizeHint().expandedTo(window->minimumSizeHint()).expandedTo(given);
    if (m_sheet->wizard && m_sheet->header->isHidden()) {
        // A wizard opening on a page without the header still needs room for it on the others.
        m_sheet->header->setVisible(true);
        size = size.expandedTo(window->sizeHint());
        m_sheet->header->setVisible(false);
    }
    if (window->property(internal::FIXED_BORDER_PROPERTY).toBool()) {
        window->setFixedSize(size);
    } else {
        window->resize(size);
    }
}

// A refusal by the active page or by any applied page leaves the sheet open. onApply runs before
// EndDialog, while the pages are still loaded.
void PropertySheet::OnOK() {
    PropertyPage* current = activePage();
    if (current && !current->OnKillActive()) {
        return;
    }
    if (applyPages()) {
        if (onApply) {
            onApply();
        }
        EndDialog(IDOK);
    }
}

// The active page alone can refuse; after that each page embedded in this run is told. Values
// already taken by Apply are not undone here.
void PropertySheet::OnCancel() {
    PropertyPage* current = activePage();
    if (current && !current->OnQueryCancel()) {
        return;
    }
    for (std::size_t i = 0; i < m_sheet->pages.size(); ++i) {
        if (m_sheet->embedded[i]) {
            m_sheet->pages[i]->OnCancel();
        }
    }
    EndDialog(IDCANCEL);
}

void PropertySheet::OnDestroy() {
    // The pages go with the run: their windows return to them, unloaded, for the next one.
    for (std::size_t i = 0; i < m_sheet->pages.size(); ++i) {
        if (m_sheet->embedded[i]) {
            // The window leaves the layout before it is released, and the entry is null before
            // Unload, so whatever the page does while unloading finds it no longer embedded.
            m_sheet->hosts[i]->layout()->removeWidget(m_sheet->embedded[i]);
            detail::releaseForm(m_sheet->embedded[i]);
            m_sheet->embedded[i] = nullptr;
            m_sheet->pages[i]->Unload();
        }
    }
    // start is left alone, so the next run opens on the same page.
    m_sheet->active = -1;
}

} // namespace platform::ui
