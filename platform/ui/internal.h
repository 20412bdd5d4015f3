#pragma once
// Shared by the layer's own source files: conversions and the application's form bookkeeping.

#include <QString>

class QMenuBar;
#include <string>
#include <string_view>

namespace platform::ui::internal {

inline QString toQ(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string fromQ(const QString& text) { return text.toStdString(); }

// Form load bookkeeping: run() ends when the count of loaded forms falls to 0.
void formLoaded();
void formUnloaded();

} // namespace platform::ui::internal

namespace platform::ui {
class Form;
// The form's menu bar, made on first use.
QMenuBar* formMenuBar(Form& form);
} // namespace platform::ui
