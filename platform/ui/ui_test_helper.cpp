// Child program for the ui tests: behaviours that end or block a process.
//   end      loads two forms with unload steps, then ends from a timer: no unload step may run.
//   msgbox   asks a Yes/No box with No as default, with no responder, and prints the answer.
//   msgbox-escapes  shows a box whose texts hold terminal escape sequences, with no responder.
//   modal    shows a form modally and says when Show returns.
//   window   a window program that needs a display: it says "shown" once its window is up.
//   signal-modal  a main window, a second top-level window and, over them, a modal window with a
//            real box on it; says "box open" when waiting there, then tells each step of the end
//            a termination signal brings.
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/message_box.h"

#include <cstdio>
#include <cstring>
#include <string>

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

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A form that says when it is unloaded.
class Told final : public Form {
public:
    explicit Told(std::string name) : m_name(std::move(name)) { setCaption(m_name); }

protected:
    void Form_Unload(int&) override { say("unload " + m_name); }

private:
    std::string m_name;
};

int signalModal(Application& app) {
    setResponder(&dialogResponder()); // real boxes, also offscreen
    onTerminationRequest([] { say("handler"); });
    Told main("main");
    Told second("second");
    Told modal("modal");
    Timer open{main};
    open.setInterval(1);
    open.onTimer = [&] {
        open.setEnabled(false);
        modal.Show(ShowMode::Modal);
        say("modal returned");
        // Shown after the signal: it closes at once.
        Told late("late");
        late.Show(ShowMode::Modal);
        say(std::string("late returned ") + (late.Loaded() ? "loaded" : "unloaded"));
    };
    Timer ask{modal};
    ask.setInterval(1);
    ask.onTimer = [&] {
        ask.setEnabled(false);
        say("box open");
        say("box answered " + std::to_string(MsgBox("Stop?", vbYesNoCancel)));
        say("next box answered " + std::to_string(MsgBox("Really?", vbYesNo)));
    };
    main.Show();
    second.Show();
    say("run returned " + std::to_string(app.run()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool needsDisplay = argc > 1 && std::strcmp(argv[1], "window") == 0;
    Application app(argc, argv, needsDisplay ? WithoutDisplay::Refuse : WithoutDisplay::RunHeadless);
    if (needsDisplay) {
        std::printf("started\n"); // a window program does its work before its first window
        Form window;
        window.Show();
        say("shown");
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "signal-modal") == 0) {
        return signalModal(app);
    }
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
