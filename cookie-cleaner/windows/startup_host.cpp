#include "cookie-cleaner/windows/startup_host.h"

#include "platform/ui/application.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/message_box.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace biscotel {

namespace {

// How long one pause of a wait lasts; the end of a wait is told by the clock alone.
constexpr std::chrono::milliseconds PAUSE{50};
// How long a progress window may take to appear before the work goes on without it.
constexpr std::chrono::milliseconds PAINT_BOUND{2000};

} // namespace

void StartupHost::showProgress(ProgressKind kind) {
    auto& window = m_window[static_cast<int>(kind)];
    if (kind == ProgressKind::Gathering) {
        window = std::make_unique<CScanProgressDlg>();
    } else {
        window = std::make_unique<CDeleteProgressDlg>();
    }
    window->Create();
    // Painted before the work and the wait that follow, which handle no window event: the window
    // system shows a new window a little later, so events run until it has been painted.
    const auto bound = std::chrono::steady_clock::now() + PAINT_BOUND;
    platform::ui::DoEvents();
    while (!window->painted() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        platform::ui::DoEvents();
    }
}

void StartupHost::closeProgress(ProgressKind kind) {
    auto& window = m_window[static_cast<int>(kind)];
    if (window) {
        window->EndDialog(platform::ui::IDCANCEL);
        window.reset();
    }
}

bool StartupHost::shiftPressedSinceLastQuery() {
    // Key presses that reached the gathering window while the wait handled no event count too.
    platform::ui::DoEvents();
    return (platform::ui::GetAsyncKeyState(platform::ui::VK_SHIFT) & 1) != 0;
}

long long StartupHost::nowSeconds() { return static_cast<long long>(std::time(nullptr)); }

void StartupHost::pause() { std::this_thread::sleep_for(PAUSE); }

void StartupHost::tell(const std::string& text) {
    platform::ui::MsgBox(text, platform::ui::vbInformation, "Biscotel");
}

} // namespace biscotel
