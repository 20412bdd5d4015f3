/*
 * Ties a long operation to a small window through one shared flag, m_cancelled, which is never
 * cleared, so one object serves one run. Each report passes through SetProgress, which maps the
 * value and moves the bar, then PumpMessages, whose events may show the delayed window or record a
 * cancel. The owner's pointer is kept until the destructor enables it a last time, so that form
 * must outlive the object. After Destroy m_dialog is null, and the calls that label or move the
 * window do nothing.
 */
#include "news-scanner/dialogs/progress_dialog.h"

#include "news-scanner/dialogs/center_window.h"
#include "platform/resources/resources.h"
#include "platform/ui/application.h"

#include <cstdlib>

namespace imaging {

namespace ui = platform::ui;

namespace {

constexpr int PX = ui::TWIPS_PER_PIXEL;
constexpr int SHOW_TIMER = 0;

// number × numerator / denominator rounded to the nearest, halves away from zero, in 64 bits;
// -1 for a zero denominator or a result outside 32 bits.
std::int32_t MulDiv(std::int32_t number, std::int32_t numerator, std::int32_t denominator) {
    if (denominator == 0) {
        return -1;
    }
    // Two 32-bit factors cannot overflow 64 bits. Adding half the denominator before dividing does
    // the rounding: 50 × 1 / 4 gives (50 + 2) / 4 = 13, and -50 gives -13, as the sign is put back
    // afterwards.
    const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    const std::int64_t magnitude = (std::llabs(product) + std::llabs(denominator) / 2) / std::llabs(denominator);
    const std::int64_t result = (product < 0) != (denominator < 0) ? -magnitude : magnitude;
    if (result < INT32_MIN || result > INT32_MAX) {
        return -1;
    }
    return static_cast<std::int32_t>(result);
}

} // namespace

// The window: a caption, the text line, the bar and Cancel. Closing it by its title bar or Escape
// counts as Cancel.
class ProgressDialog::Window final : public ui::Dialog {
public:
    explicit Window(ProgressDialog& owner) : text(*this), bar(*this), cancel(*this), m_owner(owner) {
        setBorderStyle(ui::BorderStyle::FixedDialog);
        setShowInTaskbar(false);
        setSize(330 * PX, 112 * PX);
        text.Move(12 * PX, 12 * PX, 306 * PX, 20 * PX);
        bar.Move(12 * PX, 38 * PX, 306 * PX, 20 * PX);
        cancel.setCaption("Cancel");
        cancel.setCancel(true);
        // Centred in the 330 pixel width: 124 + 82 + 124.
        cancel.Move(124 * PX, 70 * PX, 82 * PX, 26 * PX);
        cancel.onClick = [this] { m_owner.OnCancelPressed(); };
    }

    ui::Label text;
    ui::ProgressBar bar;
    ui::CommandButton cancel;
    bool closing = false; // the program destroys it: not a cancel

protected:
    void OnCancel() override { m_owner.OnCancelPressed(); }
    void OnDestroy() override {
        // A window that goes away by any route other than Destroy counts as a cancel, so the
        // operation stops at its next report.
        if (!closing) {
            m_owner.m_cancelled = true;
        }
    }

private:
    ProgressDialog& m_owner;
};

ProgressDialog::ProgressDialog(ui::Form* owner, int showDelay, int option)
    : m_owner(owner), m_dialog(std::make_unique<Window>(*this)), m_showDelay(showDelay), m_option(option),
      m_timer([this](int) { OnTimer(); }) {
    m_dialog->Load();
    // The bar must start in step with m_range, because SetProgress skips SetRange32 when the
    // reported total equals it.
    m_dialog->bar.SetRange32(0, m_range);
    CenterWindowOver(*m_dialog, m_owner);
    if (m_showDelay > 0) {
        // The owner takes no input from the start: the operation pumps events while the window
        // is still hidden, and a click there must not start a second run of it.
        if (m_owner) {
            ui::EnableWindow(*m_owner, false);
        }
        m_timer.SetTimer(SHOW_TIMER, m_showDelay);
    } else {
        ShowNow();
    }
}

ProgressDialog::~ProgressDialog() { Destroy(); }

// May run more than once: the destructor calls it again after an explicit call, and then finds no
// window left.
void ProgressDialog::Destroy() {
    m_timer.KillAll();
    if (m_owner) {
        ui::EnableWindow(*m_owner, true);
    }
    if (m_dialog) {
        // Set before Unload, so that OnDestroy does not turn a normal end into a cancel.
        m_dialog->closing = true;
        m_dialog->Unload();
        m_dialog.reset();
    }
}

void ProgressDialog::ShowNow() {
    if (!m_dialog) {
        return;
    }
    m_dialog->Show(ui::ShowMode::Modeless);
    // Without a delay this is the first place the owner is disabled; it is also needed when Show
    // follows Hide, which enabled it.
    if (m_owner) {
        ui::EnableWindow(*m_owner, false);
    }
}

void ProgressDialog::OnTimer() {
    // Stopped first, so the delay fires once and DoEvents below cannot enter here again through
    // it.
    m_timer.KillTimer(SHOW_TIMER);
    ShowNow();
    ui::DoEvents();
}

void ProgressDialog::OnCancelPressed() {
    m_cancelled = true;
    // Otherwise a delay still running would bring the window up after the cancel.
    m_timer.KillTimer(SHOW_TIMER);
    if (m_dialog && m_dialog->Loaded()) {
        m_dialog->EndDialog(ui::IDCANCEL);
    }
}

void ProgressDialog::SetTitleText(std::string_view text) {
    if (m_dialog) {
        m_dialog->setCaption(text);
    }
}

void ProgressDialog::SetTitle(int stringId) { SetTitleText(platform::resources::ResString(stringId)); }

void ProgressDialog::SetText(std::string_view text) {
    if (m_dialog) {
        m_dialog->text.setCaption(text);
    }
}

void ProgressDialog::SetTextRes(int stringId) { SetText(platform::resources::ResString(stringId)); }

void ProgressDialog::SetProgress(std::int32_t done, std::int32_t total) {
    // With a sub-range of 100 to 200 in 300, a report of 5 of 20 becomes 100 × 5 / 20 + 100 = 125
    // of 300.
    if (m_subTotal != 0) {
        done = MulDiv(m_subEnd - m_subStart, done, total) + m_subStart;
        total = m_subTotal;
    }
    if (!m_dialog) {
        return;
    }
    if (total != m_range) {
        m_dialog->bar.SetRange32(0, total);
        m_range = total;
    }
    if (done != m_position) {
        m_dialog->bar.SetPos(done);
        m_position = done;
    }
}

// Gives the position after sub-range mapping, which can differ from the done value last reported.
std::int32_t ProgressDialog::GetProgress(Range* range) const {
    if (!m_dialog) {
        return 0;
    }
    if (range) {
        range->low = m_dialog->bar.lower();
        range->high = m_dialog->bar.upper();
    }
    return m_dialog->bar.GetPos();
}

// The bar does not move until the next SetProgress.
void ProgressDialog::SetSubRange(std::int32_t start, std::int32_t end, std::int32_t subTotal) {
    m_subStart = start;
    m_subEnd = end;
    m_subTotal = subTotal;
}

void ProgressDialog::ClearSubRange() { m_subStart = m_subEnd = m_subTotal = 0; }

bool ProgressDialog::PumpMessages() {
    ui::DoEvents();
    // Read after the events have run, so a press handled in this very call is reported at once.
    return !m_cancelled;
}

void ProgressDialog::Show() {
    m_timer.KillTimer(SHOW_TIMER);
    ShowNow();
}

void ProgressDialog::Hide() {
    // A delay still pending would otherwise show the window and disable the owner again.
    m_timer.KillTimer(SHOW_TIMER);
    if (m_owner) {
        ui::EnableWindow(*m_owner, true);
    }
    if (m_dialog) {
        m_dialog->Hide();
    }
}

void ProgressDialog::ShowCancel(bool shown) {
    if (m_dialog) {
        m_dialog->cancel.setEnabled(shown);
        m_dialog->cancel.setVisible(shown);
    }
}

void ProgressDialog::ShowProgressBar(bool shown) {
    if (m_dialog) {
        m_dialog->bar.setEnabled(shown);
        m_dialog->bar.setVisible(shown);
    }
}

void ProgressDialog::SetSmooth(bool smooth) { m_smooth = smooth; }

void ProgressDialog::Cancel() { m_cancelled = true; }

// Must not be called after Destroy, as m_dialog is dereferenced unchecked; the same holds for
// cancelButton and bar.
ui::Dialog& ProgressDialog::window() { return *m_dialog; }
bool ProgressDialog::IsVisible() const { return m_dialog && m_dialog->Visible(); }
std::string ProgressDialog::Text() const { return m_dialog ? m_dialog->text.Caption() : std::string(); }
ui::CommandButton& ProgressDialog::cancelButton() { return m_dialog->cancel; }
const ui::ProgressBar& ProgressDialog::bar() const { return m_dialog->bar; }

std::int32_t ProgressDialogCallback(void* dialog, std::int32_t done, std::int32_t total) {
    // The user data must be a pointer to a living ProgressDialog.
    auto* progress = static_cast<ProgressDialog*>(dialog);
    progress->SetProgress(done, total);
    return progress->PumpMessages() ? 1 : 0;
}

} // namespace imaging
