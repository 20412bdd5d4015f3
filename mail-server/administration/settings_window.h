#pragma once
// What the settings windows share: the Apply / OK / Cancel buttons, refused input, the number a
// box's text begins with, and the message of a window opened on a database without its Options
// row.

#include "platform/core/result.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mail {

inline constexpr const char* CANNOT_SAVE_CAPTION = "Cannot Save";
inline constexpr const char* CANNOT_CONTINUE_CAPTION = "Cannot continue";
inline constexpr const char* NOT_SET_UP_TEXT = "Tarvex Mail has not been properly configured on this system";
inline constexpr const char* CONFIRM_CAPTION = "Please confirm";

// The number a text begins with (blanks skipped; the first character that cannot continue the
// number ends it; no number gives 0).
double leadingNumber(std::string_view text);

// The number a box holds: a floating-point number (sign, digits, a decimal point, an exponent
// "e" with its digits) read with every blank skipped, so "800 000" is 800000 and "1e9" is
// 1000000000; an empty box holds 0. Nothing when other text is left over ("3 apples", "abc"):
// a box must not store another number than the one typed.
std::optional<double> boxNumber(std::string_view text);

// The whole number a box holds when it lies in [low, high]: boxNumber rounded half to even.
std::optional<long> wholeNumberIn(std::string_view text, long low, long high);

// Shows a refusal (stop icon, caption) and moves the focus to the box at fault. Returns false so
// that a check can end with `return refuse(...)`.
bool refuse(const std::string& text, platform::ui::Control& box, const std::string& caption = CANNOT_SAVE_CAPTION);

// Shows a write that failed: nothing was saved, and why.
bool refuseWrite(const platform::Error& error);

// Apply writes (applyChange returns true when saved, then Apply is disabled); OK writes while
// Apply is enabled and closes only when nothing is left unsaved; Cancel closes.
class ApplyButtons final {
public:
    ApplyButtons(platform::ui::Form& form, platform::ui::CommandButton& apply, platform::ui::CommandButton& ok,
                 platform::ui::CommandButton& cancel, std::function<bool()> applyChange);
    // An edit of any kind (typing, a paste, a deletion, a choice).
    void changed() { m_apply.setEnabled(true); }
    void clean() { m_apply.setEnabled(false); }
    bool apply();

private:
    platform::ui::Form& m_form;
    platform::ui::CommandButton& m_apply;
    std::function<bool()> m_applyChange;
};

} // namespace mail

namespace mail {
// The picture the administration windows show at their top left: the server's mark, drawn at the
// size of each window's picture box.
inline constexpr const char* WINDOW_PICTURE = "tarvexmail_mark.svg";
} // namespace mail
