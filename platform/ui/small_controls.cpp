/*
 * Wraps small Qt widgets as form controls: a class makes its widget in the form's client area,
 * casts it back when needed and passes its change signal to a callback such as onScroll or
 * onChange. The callbacks check quiet(), so a QuietScope silences side effects, while setters
 * without one do fire them. Both progress bars keep 32-bit positions and scale them with share().
 * The animation steps through images on a timer. The splash belongs to no form; a timer and an
 * application-wide event filter both end in its hide().
 */
#include "platform/ui/small_controls.h"

#include "platform/gfx/painter_bridge.h"
#include "platform/ui/frames_internal.h"
#include "platform/ui/internal.h"
#include "platform/ui/qt_bridge.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <climits>
#include <map>

namespace platform::ui {

using internal::fromQ;
using internal::toQ;

// ---- Slider ----

static QSlider* sliderOf(const Control& c) { return static_cast<QSlider*>(controlWidget(const_cast<Control&>(c))); }

Slider::Slider(Form& form, SliderOrientation orientation)
    : Control(form, new QSlider(orientation == SliderOrientation::Horizontal ? Qt::Horizontal : Qt::Vertical, formClientArea(form))) {
    sliderOf(*this)->setTickPosition(QSlider::TicksBelow);
    QObject::connect(sliderOf(*this), &QSlider::valueChanged, widget(), [this](int) {
        if (onScroll && !quiet()) {
            onScroll();
        }
    });
}
// Narrowing the range can move the value, such as from 80 to 50 under 0..50; the scope keeps that
// from calling onScroll.
void Slider::SetRange(int min, int max) {
    QuietScope quietly(*this);
    sliderOf(*this)->setRange(min, max);
}
int Slider::GetRangeMin() const { return sliderOf(*this)->minimum(); }
int Slider::GetRangeMax() const { return sliderOf(*this)->maximum(); }
// Not quiet: a position set by the program calls onScroll as well, if the value changes.
void Slider::SetPos(int position) { sliderOf(*this)->setValue(position); }
int Slider::GetPos() const { return sliderOf(*this)->value(); }
// At 0 the widget would choose its own spacing, so 1 is the least passed on.
void Slider::SetTicFreq(int frequency) { sliderOf(*this)->setTickInterval(std::max(frequency, 1)); }

// ---- SpinEdit ----

static QSpinBox* spinOf(const Control& c) { return static_cast<QSpinBox*>(controlWidget(const_cast<Control&>(c))); }

SpinEdit::SpinEdit(Form& form) : Control(form, new QSpinBox(formClientArea(form))) {
    spinOf(*this)->setRange(0, 100);
    QObject::connect(spinOf(*this), &QSpinBox::valueChanged, widget(), [this](int) {
        if (onChange && !quiet()) {
            onChange();
        }
    });
}
void SpinEdit::SetRange(int min, int max) {
    QuietScope quietly(*this);
    // The bounds may come in either order: SetRange(10, 0) gives 0..10. A value outside the new
    // range moves into it without onChange.
    spinOf(*this)->setRange(std::min(min, max), std::max(min, max));
}
void SpinEdit::SetPos(int value) { spinOf(*this)->setValue(value); }
int SpinEdit::GetPos() const { return spinOf(*this)->value(); }

// ---- NumericEdit ----

static QLineEdit* editOf(const Control& c) { return static_cast<QLineEdit*>(controlWidget(const_cast<Control&>(c))); }

NumericEdit::NumericEdit(Form& form) : Control(form, new QLineEdit(formClientArea(form))) {
    // Restricts what the user enters; text set by the program is not held to it, so setText
    // filters for itself.
    editOf(*this)->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), widget()));
    QObject::connect(editOf(*this), &QLineEdit::textChanged, widget(), [this](const QString&) {
        if (onChange && !quiet()) {
            onChange();
        }
    });
}
std::string NumericEdit::Text() const { return fromQ(editOf(*this)->text()); }
// Keeps ASCII digits only, so "1,250 kg" becomes 1250 and a minus sign is lost. Text over the
// maximum length keeps its leading digits.
void NumericEdit::setText(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    QLineEdit* edit = editOf(*this);
    edit->setText(toQ(digits).left(edit->maxLength()));
}
// Empty text gives fallback, and so does a number too large: 2147483648 is one above INT_MAX, and
// much longer ones already fail in toLongLong. No lower limit is checked because the field holds
// digits only.
int NumericEdit::value(int fallback) const {
    bool ok = false;
    const qlonglong number = editOf(*this)->text().toLongLong(&ok);
    return ok && number <= INT_MAX ? static_cast<int>(number) : fallback;
}
// Zero or less brings back the line edit's default limit of 32767.
void NumericEdit::setMaxLength(int characters) { editOf(*this)->setMaxLength(characters > 0 ? characters : 32767); }

// ---- MaskedEdit ----

MaskedEdit::MaskedEdit(Form& form) : Control(form, new QLineEdit(formClientArea(form))) {
    QObject::connect(editOf(*this), &QLineEdit::textChanged, widget(), [this](const QString&) {
        if (onChange && !quiet()) {
            onChange();
        }
    });
}
// Mask characters of the programs' edit masks and the widget's equivalents (the two toolkits
// give '0' and '9' opposite meanings).
std::string toWidgetMask(std::string_view mask) {
    // Each character is looked up once, so exchanging 0 and 9 does not undo itself: "(000)
    // 000;1;_" becomes "(999) 999;_".
    static const std::map<char, char> classes = {
        {'0', '9'}, {'9', '0'}, {'L', 'A'}, {'l', 'a'}, {'A', 'N'}, {'a', 'n'}, {'C', 'X'}, {'c', 'x'},
    };
    // "mask;keep literals;blank": the widget has no middle field.
    std::string body(mask.substr(0, mask.find(';')));
    std::string blank;
    // The blank is the character after the last semicolon. A mask without a semicolon, or ending
    // in one, names none, and the widget then uses spaces.
    if (const auto last = mask.rfind(';'); last != std::string_view::npos && last + 1 < mask.size()) {
        blank = std::string(mask.substr(last + 1, 1));
    }
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // An escaped character is a literal on both sides, so the pair is copied whole before the
        // table could translate it.
        if (c == '\\' && i + 1 < body.size()) {
            out += body.substr(i, 2);
            ++i;
        } else if (auto it = classes.find(c); it != classes.end()) {
            out.push_back(it->second);
        } else if (std::string_view("NnXxHhBbDd").find(c) != std::string_view::npos) {
            // Letters that are classes for the widget but literals in the programs' masks.
            out += std::string("\\") + c;
        } else {
            out.push_back(c);
        }
    }
    return blank.empty() ? out : out + ";" + blank;
}

void MaskedEdit::setMask(std::string_view mask) { editOf(*this)->setInputMask(toQ(toWidgetMask(mask))); }
void MaskedEdit::setPasswordChar(bool hidden) { editOf(*this)->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal); }
// The widget leaves unfilled positions out of this text but keeps the mask's literals.
std::string MaskedEdit::Text() const { return fromQ(editOf(*this)->text()); }
void MaskedEdit::setText(std::string_view text) { editOf(*this)->setText(toQ(text)); }
bool MaskedEdit::complete() const { return editOf(*this)->hasAcceptableInput(); }

// ---- progress ----

namespace {
// (position - lower) / (upper - lower) in 64 bits, clamped to 0..scale.
std::int64_t share(std::int32_t lower, std::int32_t upper, std::int32_t position, std::int64_t scale) {
    // Widened before subtracting: from INT32_MIN to INT32_MAX the span is 4294967295, which 32-bit
    // arithmetic cannot hold.
    const std::int64_t span = static_cast<std::int64_t>(upper) - lower;
    // An empty or reversed range counts as no progress, which also avoids dividing by zero.
    if (span <= 0) {
        return 0;
    }
    // For 100..300 at position 150 and scale 1000 the result is 50 * 1000 / 200 = 250. The
    // division rounds down, so 2 of 3 is 66 percent.
    const std::int64_t done = std::clamp<std::int64_t>(static_cast<std::int64_t>(position) - lower, 0, span);
    // span < 2^32 and scale is small: the product fits 64 bits.
    return done * scale / span;
}
} // namespace

static QProgressBar* progressOf(const Control& c) { return static_cast<QProgressBar*>(controlWidget(const_cast<Control&>(c))); }

ProgressBar::ProgressBar(Form& form) : Control(form, new QProgressBar(formClientArea(form))) {
    // The widget works in thousandths so that any 32-bit range fits its int arithmetic.
    progressOf(*this)->setRange(0, 1000);
    // Until it has a value the widget counts as reset and shows no percentage.
    progressOf(*this)->setValue(0);
}
void ProgressBar::SetRange32(std::int32_t lower, std::int32_t upper) {
    m_lower = lower;
    m_upper = upper;
    progressOf(*this)->setValue(permille());
}
std::int32_t ProgressBar::SetPos(std::int32_t position) {
    const std::int32_t former = m_pos;
    // Stored as given, even outside the range. Only the drawn share is clamped, so a range set
    // later can still take the position in.
    m_pos = position;
    progressOf(*this)->setValue(permille());
    return former;
}
std::int32_t ProgressBar::GetPos() const { return m_pos; }
int ProgressBar::permille() const { return static_cast<int>(share(m_lower, m_upper, m_pos, 1000)); }

LabelledProgressBar::LabelledProgressBar(Form& form) : CustomControl(form) {}
void LabelledProgressBar::SetRange32(std::int32_t lower, std::int32_t upper) {
    m_lower = lower;
    m_upper = upper;
}
std::int32_t LabelledProgressBar::SetPos(std::int32_t position) {
    const std::int32_t former = m_pos;
    // Measured before m_pos changes. With a label, only a moved edge needs repainting: at width
    // 200 and range 0..1000, positions 1 to 4 fill 0 pixels and 5 fills 1. Without a label the
    // percentage is the text, so each call repaints.
    const int before = filledWidth();
    m_pos = position;
    if (filledWidth() != before || m_label.empty()) {
        Invalidate();
    }
    return former;
}
void LabelledProgressBar::setLabel(std::string_view text) {
    if (m_label != text) {
        m_label = text;
        Invalidate();
    }
}
// After the swap the parameter holds the former colour, which is what the caller gets back.
gfx::Color LabelledProgressBar::SetBarColour(gfx::Color colour) {
    std::swap(m_bar, colour);
    Invalidate();
    return colour;
}
gfx::Color LabelledProgressBar::SetBgColour(gfx::Color colour) {
    std::swap(m_background, colour);
    Invalidate();
    return colour;
}
gfx::Color LabelledProgressBar::SetTextColour(gfx::Color colour) {
    std::swap(m_text, colour);
    Invalidate();
    return colour;
}
int LabelledProgressBar::filledWidth() const { return static_cast<int>(share(m_lower, m_upper, m_pos, clientSize().x)); }
std::string LabelledProgressBar::shownText() const {
    if (!m_label.empty()) {
        return m_label;
    }
    return std::to_string(share(m_lower, m_upper, m_pos, 100)) + "%";
}
void LabelledProgressBar::OnPaint(gfx::Painter& painter, const gfx::Rect&) {
    const gfx::Point size = clientSize();
    const gfx::Rect all{0, 0, size.x, size.y};
    const int filled = filledWidth();
    const std::string text = shownText();
    const int format = gfx::DT_CENTER | gfx::DT_VCENTER | gfx::DT_SINGLELINE;
    // The text is drawn twice, each time clipped to its side of the bar's edge.
    painter.setClip({0, 0, filled, size.y});
    // Both passes use the whole area, so a letter cut by the edge lines up. At width 200 and 25
    // percent, the first pass covers 0..50 and the second 50..200.
    painter.fillRect(all, m_bar);
    painter.setTextColor(m_textOnBar);
    painter.drawText(all, text, format);
    painter.setClip({filled, 0, size.x, size.y});
    painter.fillRect(all, m_background);
    painter.setTextColor(m_text);
    painter.drawText(all, text, format);
    painter.clearClip();
}

// ---- TabPages ----

namespace {
struct TabBox final : QWidget {
    explicit TabBox(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        tabs = new QTabBar(this);
        tabs->setExpanding(false);
        stack = new QStackedWidget(this);
        layout->addWidget(tabs);
        layout->addWidget(stack, 1);
    }
    QTabBar* tabs;
    QStackedWidget* stack;
    // Kept so that ~TabPages can release the embedded windows; an entry turns null if its window
    // is destroyed earlier.
    std::vector<QPointer<QWidget>> pages;
};
TabBox* tabBoxOf(const Control& c) { return static_cast<TabBox*>(controlWidget(const_cast<Control&>(c))); }
} // namespace

TabPages::TabPages(Form& form) : Control(form, new TabBox(formClientArea(form))) {
    TabBox* box = tabBoxOf(*this);
    QObject::connect(box->tabs, &QTabBar::currentChanged, box, [this, box](int index) {
        box->stack->setCurrentIndex(index);
        if (onChange && !quiet()) {
            onChange();
        }
    });
}
// Releases the pages' windows while the box still exists, since children of its stack would be
// destroyed with it.
TabPages::~TabPages() {
    for (QPointer<QWidget>& page : tabBoxOf(*this)->pages) {
        detail::releaseForm(page);
    }
}
int TabPages::addPage(Form& page, std::string_view caption) {
    TabBox* box = tabBoxOf(*this);
    QWidget* window = detail::embedForm(page, box->stack);
    box->pages.emplace_back(window);
    // The stack gets the page before the strip gets the tab, because the first tab becomes current
    // at once and the handler then needs a page at index 0. The scope below keeps that change from
    // calling onChange.
    box->stack->addWidget(window);
    QuietScope quietly(*this);
    const int index = box->tabs->addTab(toQ(caption));
    // A hidden strip does not tell the layout that it grew; without this it keeps the height of
    // an empty strip when the window shows.
    box->tabs->updateGeometry();
    return index;
}
int TabPages::pageCount() const { return tabBoxOf(*this)->tabs->count(); }
int TabPages::currentIndex() const { return tabBoxOf(*this)->tabs->currentIndex(); }
// An index out of range is ignored. A real change calls onChange, just as a click on a tab does.
void TabPages::setCurrentIndex(int index) {
    if (index >= 0 && index < pageCount()) {
        tabBoxOf(*this)->tabs->setCurrentIndex(index);
    }
}
std::string TabPages::pageCaption(int index) const { return fromQ(tabBoxOf(*this)->tabs->tabText(index)); }

// ---- AnimationControl ----

struct AnimationControl::Impl {
    // Not owned: the list given to Open must live until Close, the next Open or the end of the
    // control.
    const ImageList* frames = nullptr;
    QTimer timer;
    int interval = 100;
    int from = 0;
    int to = 0;
    // Passes left to play; zero or less repeats without end.
    int repeatLeft = -1;
    int current = -1;
};

AnimationControl::AnimationControl(Form& form) : Control(form, new QLabel(formClientArea(form))), m_impl(std::make_unique<Impl>()) {
    QObject::connect(&m_impl->timer, &QTimer::timeout, widget(), [this] { step(); });
}
AnimationControl::~AnimationControl() = default;

void AnimationControl::Open(const ImageList& frames, int milliseconds) {
    Stop();
    m_impl->frames = &frames;
    m_impl->interval = std::max(milliseconds, 1);
    m_impl->current = -1;
    if (frames.count() > 0) {
        static_cast<QLabel*>(widget())->setPixmap(QPixmap::fromImage(gfx::imageOf(frames.image(0))));
        m_impl->current = 0;
    }
}

// False when there are no images. Bounds are forced into the list, and a negative to means the
// last image. With five images, Play(1, 3, 2) shows 1, 2, 3, 1, 2, 3 and stops on 3.
bool AnimationControl::Play(int from, int to, int repeat) {
    if (!m_impl->frames || m_impl->frames->count() == 0) {
        return false;
    }
    const int last = m_impl->frames->count() - 1;
    m_impl->from = std::clamp(from, 0, last);
    m_impl->to = to < 0 ? last : std::clamp(to, m_impl->from, last);
    m_impl->repeatLeft = repeat;
    // One before the first frame, so that step() shows it now and not after a whole interval.
    m_impl->current = m_impl->from - 1;
    step();
    m_impl->timer.start(m_impl->interval);
    return true;
}

void AnimationControl::Stop() { m_impl->timer.stop(); }
void AnimationControl::Close() {
    Stop();
    m_impl->frames = nullptr;
    m_impl->current = -1;
    static_cast<QLabel*>(widget())->clear();
}
bool AnimationControl::isPlaying() const { return m_impl->timer.isActive(); }
int AnimationControl::currentFrame() const { return m_impl->current; }

void AnimationControl::step() {
    if (!m_impl->frames || m_impl->frames->count() == 0) {
        return;
    }
    int next = m_impl->current + 1;
    // Beyond the range one pass is over: a repeatLeft of 2 drops to 1 and starts again, while 1
    // drops to 0 and stops with the last frame still showing.
    if (next > m_impl->to || next < m_impl->from) {
        if (m_impl->repeatLeft > 0 && --m_impl->repeatLeft == 0) {
            Stop();
            return;
        }
        next = m_impl->from;
    }
    m_impl->current = next;
    static_cast<QLabel*>(widget())->setPixmap(QPixmap::fromImage(gfx::imageOf(m_impl->frames->image(next))));
}

// The list stays open, so a later Play can start again without Open.
void AnimationControl::formUnloaded() { Stop(); }

// ---- SplashWindow ----

namespace {
// Any key or mouse button in the program hides the splash. A key, and a click on the splash
// itself, is swallowed; a click elsewhere (a tool-bar button of the window beneath) goes on to
// where it was aimed, so the first click after start-up is not lost.
class SplashFilter final : public QObject {
public:
    SplashFilter(SplashWindow& splash, const QWidget& window) : m_splash(splash), m_window(window) {}

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
            if (m_splash.isShown()) {
                // Decided before hide(), which gives up the window onSplash looks at. Keys end at
                // the first test and are not cast to a mouse event. Use no member after hide():
                // onHidden may show a new splash, which replaces this filter.
                const bool swallow = event->type() == QEvent::KeyPress || onSplash(target, *static_cast<QMouseEvent*>(event));
                m_splash.hide();
                return swallow;
            }
            return false;
        default: return false;
        }
    }

private:
    bool onSplash(QObject* target, const QMouseEvent& click) const {
        // The application's filter sees a click at the native window before the widget, so both
        // count as the splash. The position covers clicks inside its frame that have another
        // target.
        return target == &m_window || target == static_cast<QObject*>(m_window.windowHandle()) ||
               m_window.frameGeometry().contains(click.globalPosition().toPoint());
    }

    SplashWindow& m_splash;
    const QWidget& m_window;
};
} // namespace

struct SplashWindow::Impl {
    std::unique_ptr<QLabel> window;
    // Kept after hiding, because hide() may be running inside it; the next show() replaces it.
    std::unique_ptr<SplashFilter> filter;
    QTimer timer;
    // True while the window's show() runs (and the events it runs); a hide meanwhile only hides
    // it and leaves it to show() to drop once it returned.
    bool showing = false;
    bool hiddenWhileShowing = false;
};

SplashWindow::SplashWindow() : m_impl(std::make_unique<Impl>()) {
    m_impl->timer.setSingleShot(true);
    QObject::connect(&m_impl->timer, &QTimer::timeout, &m_impl->timer, [this] { hide(); });
}

// Takes the filter off the application before it is destroyed. The window goes with Impl, and
// onHidden is not called.
SplashWindow::~SplashWindow() {
    if (m_impl->filter) {
        qApp->removeEventFilter(m_impl->filter.get());
    }
}

void SplashWindow::show(const gfx::Picture& picture, int milliseconds, Form* owner) {
    // A splash already visible keeps its picture and its remaining time.
    if (isShown() || picture.empty()) {
        return;
    }
    m_impl->window = std::make_unique<QLabel>(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_impl->window->setPixmap(QPixmap::fromImage(gfx::imageOf(picture)));
    m_impl->window->resize(picture.width(), picture.height());
    QRect area;
    if (owner) {
        area = formWidget(*owner)->frameGeometry();
    } else if (QScreen* screen = QApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    QRect frame(QPoint(0, 0), m_impl->window->size());
    // An area of 1920 x 1040 at the origin has its centre at (959, 519), which puts a 400 x 300
    // splash at (760, 370).
    frame.moveCenter(area.center());
    m_impl->window->move(frame.topLeft());
    // Its time runs (and a key or click removes it) from before it shows: showing a splash runs
    // the events already waiting, and a window one of them opens modally (the first start's
    // questions) must not find the splash lying over it for as long as it stays open.
    m_impl->filter = std::make_unique<SplashFilter>(*this, *m_impl->window);
    qApp->installEventFilter(m_impl->filter.get());
    // A negative time counts as 0, so the splash hides as soon as timer events are handled.
    m_impl->timer.start(std::max(milliseconds, 0));
    m_impl->showing = true;
    m_impl->hiddenWhileShowing = false;
    m_impl->window->show();
    m_impl->showing = false;
    // hide() ran inside show() and left the pointer in place because the window was still in use;
    // it is given up here.
    if (m_impl->hiddenWhileShowing) {
        m_impl->window->hide();
        m_impl->window.release()->deleteLater();
    }
}

// Reached from the timer, the filter or the program. Further calls find no window, or
// hiddenWhileShowing set, and so do not repeat onHidden.
void SplashWindow::hide() {
    // Also while it is still being shown (its time may run out in the events its showing runs).
    if (!m_impl->window || m_impl->hiddenWhileShowing) {
        return;
    }
    m_impl->timer.stop();
    qApp->removeEventFilter(m_impl->filter.get());
    m_impl->window->hide();
    m_impl->hiddenWhileShowing = m_impl->showing;
    if (!m_impl->showing) {
        // Deleted later: hide may run inside the window's own event.
        m_impl->window.release()->deleteLater();
    }
    // Called last, with the timer and the filter already off, so the handler finds the splash
    // gone.
    if (onHidden) {
        onHidden();
    }
}

// A window that is still held but already hidden, as after a hide() inside show(), counts as not
// shown.
bool SplashWindow::isShown() const { return m_impl->window && m_impl->window->isVisible(); }

} // namespace platform::ui
