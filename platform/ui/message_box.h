#pragma once
// Message boxes and input boxes. Every box goes through one responder: by default the real one
// shows a dialog; when the program runs offscreen with no responder installed, the box is written
// to standard error and answered with its default button, so a head-less program never waits for
// a click that cannot come. Tests install a ScriptedResponder that answers and records each box.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

// Style bits: one button set + one icon + one default button.
enum MsgStyle : int {
    vbOKOnly = 0,
    vbOKCancel = 1,
    vbAbortRetryIgnore = 2,
    vbYesNoCancel = 3,
    vbYesNo = 4,
    vbRetryCancel = 5,
    vbCritical = 16,
    vbQuestion = 32,
    vbExclamation = 48,
    vbInformation = 64,
    vbDefaultButton1 = 0,
    vbDefaultButton2 = 256,
    vbDefaultButton3 = 512,
};
constexpr int vbStop = vbCritical;

// The button a box was answered with.
enum MsgResult : int { vbOK = 1, vbCancel = 2, vbAbort = 3, vbRetry = 4, vbIgnore = 5, vbYes = 6, vbNo = 7 };

enum class MsgIcon { None, Critical, Question, Exclamation, Information };

struct MessageBoxRequest {
    std::string text;
    std::string caption; // the program's title when the caller gave none
    MsgIcon icon = MsgIcon::None;
    std::vector<int> buttons; // MsgResult values, left to right
    int defaultButton = vbOK; // one of buttons
};

struct InputBoxRequest {
    std::string prompt;
    std::string caption;
    std::string defaultText;
};

class Responder {
public:
    virtual ~Responder() = default;
    // Returns one of request.buttons.
    virtual int messageBox(const MessageBoxRequest& request) = 0;
    // Returns the entered text, or nothing when cancelled.
    virtual std::optional<std::string> inputBox(const InputBoxRequest& request) = 0;
};

// Installs the responder every box goes to (not owned); nullptr goes back to the default.
void setResponder(Responder* responder);
// The responder that shows real dialogs, also on the offscreen platform (for tests that read a
// shown box back).
Responder& dialogResponder();

// Shows a box; style combines MsgStyle bits. Returns a MsgResult. Called from a worker thread, the
// box is shown by the UI thread and the worker waits for the answer.
int MsgBox(std::string_view text, int style = vbOKOnly, std::string_view caption = {});
// Asks for one line of text; returns "" when cancelled.
std::string InputBox(std::string_view prompt, std::string_view caption = {}, std::string_view defaultText = {});

// The request MsgBox would make for these arguments (caption resolved to the program's title).
MessageBoxRequest makeMessageBoxRequest(std::string_view text, int style, std::string_view caption);

// Answers boxes from a script and records every request. Without a scripted answer a message box
// gets its default button and an input box its default text. onMessageBox, when set, decides
// instead of the script (it may run events before it answers, as a person would take time).
class ScriptedResponder final : public Responder {
public:
    void answer(int result) { m_answers.push_back(result); }
    void answerInput(std::optional<std::string> text) { m_inputs.push_back(std::move(text)); }
    const std::vector<MessageBoxRequest>& boxes() const { return m_boxes; }
    const std::vector<InputBoxRequest>& inputBoxes() const { return m_inputBoxes; }
    std::function<int(const MessageBoxRequest&)> onMessageBox;

    int messageBox(const MessageBoxRequest& request) override;
    std::optional<std::string> inputBox(const InputBoxRequest& request) override;

private:
    std::vector<int> m_answers;
    std::vector<std::optional<std::string>> m_inputs;
    std::vector<MessageBoxRequest> m_boxes;
    std::vector<InputBoxRequest> m_inputBoxes;
};

// Installs a responder for the lifetime of the object.
class ScopedResponder final {
public:
    explicit ScopedResponder(Responder& responder) { setResponder(&responder); }
    ~ScopedResponder() { setResponder(nullptr); }
    ScopedResponder(const ScopedResponder&) = delete;
    ScopedResponder& operator=(const ScopedResponder&) = delete;
};

} // namespace platform::ui
