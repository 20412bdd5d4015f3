// pingrel [--monitor] [-platform offscreen]: the network service watcher. Without its windows it
// runs head-less: --monitor starts monitoring at launch, and SIGTERM (or Ctrl-C) closes it in
// order, saving the host table and preferences.

#include "service-watcher/core/watcher_app.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/messages.h"

#include <filesystem>
#include <string_view>

namespace {

// The hidden window that keeps the event loop running and owns the publishing timer.
class MonitorForm final : public platform::ui::Form {
public:
    platform::ui::Timer xmlTimer{*this};
};

} // namespace

int main(int argc, char** argv) {
    bool monitor = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--monitor") {
            monitor = true;
        }
    }
    platform::ui::Application application(argc, argv);
    platform::ui::setAppTitle("Wardlex");

    std::error_code error;
    watcher::WatcherApp app(std::filesystem::current_path(error).string());
    MonitorForm form;
    form.xmlTimer.setEnabled(false);
    form.xmlTimer.onTimer = [&] { app.publish(); };
    app.watcher().onPublishTimers = [&](bool run, int seconds) {
        form.xmlTimer.setInterval(seconds > 0 ? seconds * 1000 : 60000);
        form.xmlTimer.setEnabled(run);
    };
    platform::ui::MessageReceiver receiver(
        [&](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) { app.watcher().HandleMessage(message, wParam, lParam); });
    app.watcher().SetPort(receiver.port());
    form.Load();
    app.start();
    platform::ui::onTerminationRequest([&] {
        app.close();
        form.Unload();
    });
    if (monitor) {
        app.watcher().OnMonitoringStart();
    }
    const int code = application.run();
    app.close();
    return code;
}
