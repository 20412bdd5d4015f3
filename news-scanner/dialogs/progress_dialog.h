#pragma once
// ProgressDialog: the small modeless window (caption, one line of text, a progress bar and
// Cancel) shown while a long picture operation runs on the user-interface thread. Its owner takes
// no input from the moment the dialog is made until it is hidden or destroyed, so the operation
// cannot be started again while it runs. With a show delay the window itself appears only when the
// delay has passed, so short operations never show it. Progress reports let pending events run, so
// the window stays responsive and Cancel can be pressed; the operation learns of Cancel at its
// next report (ProgressDialogCallback returns 0).

#include "platform/ui/controls.h"
#include "platform/ui/small_controls.h"
#include "platform/ui/window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace imaging {

class ProgressDialog final {
public:
    // owner: the window kept disabled while the dialog works (may be null). showDelay in
    // milliseconds, 0 shows at once. option is kept for callers and not consulted.
    ProgressDialog(platform::ui::Form* owner, int showDelay, int option = 0);
    // Destroys the window and enables the owner.
    ~ProgressDialog();
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    // Enables the owner and destroys the window when it still exists.
    void Destroy();

    void SetTitleText(std::string_view text);
    // A text of the program's string table.
    void SetTitle(int stringId);
    void SetText(std::string_view text);
    void SetTextRes(int stringId);

    // Moves the bar to done of total (mapped into the sub-range when one is set).
    void SetProgress(std::int32_t done, std::int32_t total);
    struct Range {
        std::int32_t low = 0;
        std::int32_t high = 0;
    };
    // The bar's position; its range goes to `range` when given.
    std::int32_t GetProgress(Range* range) const;
    // Maps later reports of done of total into start..end of a bar of subTotal (one step of a
    // longer job); a subTotal of 0 is no sub-range.
    void SetSubRange(std::int32_t start, std::int32_t end, std::int32_t subTotal);
    void ClearSubRange();

    // Runs every pending event; false once the dialog was cancelled.
    bool PumpMessages();
    // Shows the window now (the delay is over) and disables the owner.
    void Show();
    // Hides the window and enables the owner.
    void Hide();
    void ShowCancel(bool shown);
    void ShowProgressBar(bool shown);
    void SetSmooth(bool smooth);
    void Cancel();
    bool IsCancelled() const { return m_cancelled; }

    // The window and its controls, for the program's tests and pictures.
    platform::ui::Dialog& window();
    bool IsVisible() const;
    std::string Text() const;
    platform::ui::CommandButton& cancelButton();
    const platform::ui::ProgressBar& bar() const;
    bool IsSmooth() const { return m_smooth; }
    int Option() const { return m_option; }

private:
    class Window;
    void ShowNow();
    void OnCancelPressed();
    void OnTimer();

    bool m_cancelled = false;
    platform::ui::Form* m_owner;
    std::unique_ptr<Window> m_dialog; // null once destroyed
    int m_showDelay;
    int m_option;
    bool m_smooth = false;
    std::int32_t m_position = 0;
    std::int32_t m_range = 100;
    std::int32_t m_subStart = 0;
    std::int32_t m_subEnd = 0;
    std::int32_t m_subTotal = 0; // 0: no sub-range
    platform::ui::TimerSet m_timer;
};

// A ProgressCallback driving the ProgressDialog given as user data: sets the progress, lets
// pending events run and returns 1 to go on, 0 once the dialog was cancelled.
std::int32_t ProgressDialogCallback(void* dialog, std::int32_t done, std::int32_t total);

} // namespace imaging
