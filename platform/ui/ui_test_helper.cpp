// Child program for the ui tests: behaviours that end or block a process.
//   end      loads two forms with unload steps, then ends from a timer: no unload step may run.
//   msgbox   asks a Yes/No box with No as default, with no responder, and prints the answer.
//   msgbox-escapes  shows a box whose texts hold terminal escape sequences, with no responder.
//   modal    shows a form modally and says when Show returns.
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/message_box.h"

#include <cstdio>
#include <cstring>

using namespace platform::ui;

namespace {

class Noisy final : public Form {
public:
    explicit Noisy(const char* name) : m_name(name) {
        tmrEnd.setInterval(1);
        tmrEnd.setEnabled(false);
        tmrEnd.onTimer = [] {
            std::printf("ending\n");
            End(0);
        };
    }
    Timer tmrEnd{*this};

protected:
    void Form_Unload(int&) override { std::printf("unload %s\n", m_name); }

private:
    const char* m_name;
};

} // namespace

int main(int argc, char** argv) {
    Application app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "end") == 0) {
        Noisy first("first");
        Noisy second("second");
        first.Show();
        second.Load();
        second.tmrEnd.setEnabled(true);
        app.run();
        std::printf("returned from run\n");
        return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "msgbox") == 0) {
        setAppTitle("Helper Title");
        std::printf("answer %d\n", MsgBox("Proceed?", vbYesNo | vbQuestion | vbDefaultButton2));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "msgbox-escapes") == 0) {
        // A sender's name with terminal escape sequences in it, as outside mail may carry.
        MsgBox("From \x1b]0;owned\x07<b>Eve</b>\x1b[2J\x1b[31m red\x1b[0m", vbOKOnly, "Mail\x1b[1A");
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "modal") == 0) {
        setAppTitle("Helper Title");
        Form settings;
        settings.setCaption("Settings");
        settings.Show(ShowMode::Modal);
        std::printf("returned, %s\n", settings.Loaded() ? "loaded" : "unloaded");
        return 0;
    }
    return 2;
}
