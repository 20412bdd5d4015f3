/*
 * Parses the numbers typed into settings boxes, reports refusals and drives the Apply, OK and
 * Cancel buttons. wholeNumberIn builds on the strict boxNumber, while leadingNumber is the lenient
 * reader that takes what it can from the front. The refuse functions return false, which suits the
 * applyChange callback: false there keeps Apply enabled and the window open.
 */
#include "mail-server/administration/settings_window.h"

#include "mail-server/core/server_settings.h"
#include "platform/ui/message_box.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace mail {

namespace ui = platform::ui;

// Skips blanks only at the front, so "800 000" gives 800. A second point ends the number ("12.5.3"
// gives 12.5), as does an exponent letter ("1e9" gives 1). A sign or point without digits gives 0.
double leadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    std::string number;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        number += text[i++];
    }
    bool point = false;
    bool digits = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            digits = true;
            number += c;
        } else if (c == '.' && !point) {
            point = true;
            number += c;
        } else {
            break;
        }
    }
    return digits ? std::strtod(number.c_str(), nullptr) : 0.0;
}

// Checks the whole text against the number's grammar first and converts it afterwards, so "3
// apples", compacted to "3apples", fails at the "a".
std::optional<double> boxNumber(std::string_view text) {
    std::string compact;
    for (const char c : text) {
        if (c != ' ' && c != '\t') {
            compact += c;
        }
    }
    // Must come before the code below, which reads the first character.
    if (compact.empty()) {
        return 0.0;
    }
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < compact.size() && std::isdigit(static_cast<unsigned char>(compact[i])) != 0) {
            ++i;
        }
        return i - start;
    };
    if (compact[i] == '+' || compact[i] == '-') {
        ++i;
    }
    // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "-" are
    // refused.
    std::size_t mantissa = digits();
    if (i < compact.size() && compact[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) {
        return std::nullopt;
    }
    if (i < compact.size() && (compact[i] == 'e' || compact[i] == 'E')) {
        ++i;
        if (i < compact.size() && (compact[i] == '+' || compact[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            return std::nullopt;
        }
    }
    if (i != compact.size()) {
        return std::nullopt;
    }
    // from_chars reads the point whatever the program's locale; it takes no leading '+'.
    const char* first = compact.data() + (compact.front() == '+' ? 1 : 0);
    double value = 0;
    const auto [end, error] = std::from_chars(first, compact.data() + compact.size(), value);
    // Catches values that fit the grammar but not a double, such as "1e999".
    if (error != std::errc() || end != compact.data() + compact.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<long> wholeNumberIn(std::string_view text, long low, long high) {
    const auto number = boxNumber(text);
    if (!number) {
        return std::nullopt;
    }
    const double value = *number;
    // Half a unit of slack lets through values that may still round into the range, and keeps the
    // value near the bounds before it is converted to long.
    if (!std::isfinite(value) || value < static_cast<double>(low) - 0.5 || value > static_cast<double>(high) + 0.5) {
        return std::nullopt;
    }
    const long whole = roundHalfEven(value);
    // Needed because of that slack: with high 11, "11.5" passes the first test but rounds to 12
    // and is refused; with high 10, "10.5" rounds to 10 and is accepted.
    if (whole < low || whole > high) {
        return std::nullopt;
    }
    return whole;
}

bool refuse(const std::string& text, ui::Control& box, const std::string& caption) {
    ui::MsgBox(text, ui::vbCritical, caption);
    // A disabled box cannot take the focus, so only the message is shown for it.
    if (box.Enabled()) {
        box.SetFocus();
    }
    return false;
}

bool refuseWrite(const platform::Error& error) {
    ui::MsgBox("The settings were not saved: " + error.message, ui::vbCritical, CANNOT_SAVE_CAPTION);
    return false;
}

// The handlers capture this, so the object must stay at its address for as long as the buttons can
// be clicked.
ApplyButtons::ApplyButtons(ui::Form& form, ui::CommandButton& apply, ui::CommandButton& ok, ui::CommandButton& cancel,
                           std::function<bool()> applyChange)
    : m_form(form), m_apply(apply), m_applyChange(std::move(applyChange)) {
    apply.setCaption("Apply");
    ok.setCaption("OK");
    cancel.setCaption("Cancel");
    apply.onClick = [this] { (void)this->apply(); };
    ok.onClick = [this] {
        // With Apply disabled nothing is pending, and OK closes without writing. Otherwise a
        // failed apply keeps the window open.
        if (!m_apply.Enabled() || this->apply()) {
            m_form.Unload();
        }
    };
    cancel.onClick = [this] { m_form.Unload(); };
}

bool ApplyButtons::apply() {
    if (!m_applyChange()) {
        return false;
    }
    m_apply.setEnabled(false);
    return true;
}

} // namespace mail
