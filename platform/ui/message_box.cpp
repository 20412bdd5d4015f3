#include "platform/ui/message_box.h"

#include "platform/core/text.h"
#include "platform/ui/application.h"
#include "platform/ui/internal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QInputDialog>
#include <QSpacerItem>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <functional>
#include <map>

namespace platform::ui {

using internal::fromQ;
using internal::toQ;

namespace {

Responder* g_responder = nullptr;

// Room a title bar takes besides its caption: the window's icon, its close button and margins.
constexpr int TITLE_BAR_ROOM = 120;

// Widens a box to show its whole caption in the title bar (a box is otherwise only as wide as
// its text and buttons: a short question cut its caption to "Pleas…nfirm").
void fitCaption(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) {
        return;
    }
    QFont titleFont = QApplication::font();
    titleFont.setBold(true); // window managers draw titles bold; measure the wider form
    const int need = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + TITLE_BAR_ROOM;
    grid->addItem(new QSpacerItem(need, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

std::vector<int> buttonsOf(int style) {
    switch (style & 0x0F) {
    case vbOKCancel:
        return {vbOK, vbCancel};
    case vbAbortRetryIgnore:
        return {vbAbort, vbRetry, vbIgnore};
    case vbYesNoCancel:
        return {vbYes, vbNo, vbCancel};
    case vbYesNo:
        return {vbYes, vbNo};
    case vbRetryCancel:
        return {vbRetry, vbCancel};
    default:
        return {vbOK};
    }
}

MsgIcon iconOf(int style) {
    switch (style & 0x70) {
    case vbCritical:
        return MsgIcon::Critical;
    case vbQuestion:
        return MsgIcon::Question;
    case vbExclamation:
        return MsgIcon::Exclamation;
    case vbInformation:
        return MsgIcon::Information;
    default:
        return MsgIcon::None;
    }
}

// Shows real dialogs; their own event loop keeps timers, sockets and posted messages running.
class DialogResponder final : public Responder {
public:
    int messageBox(const MessageBoxRequest& request) override {
        static const std::map<int, QMessageBox::StandardButton> STANDARD = {
            {vbOK, QMessageBox::Ok},       {vbCancel, QMessageBox::Cancel}, {vbAbort, QMessageBox::Abort},
            {vbRetry, QMessageBox::Retry}, {vbIgnore, QMessageBox::Ignore}, {vbYes, QMessageBox::Yes},
            {vbNo, QMessageBox::No}};
        QMessageBox box;
        box.setWindowTitle(toQ(request.caption));
        // The text is shown as typed, never read as markup (a user's name may hold "<").
        box.setTextFormat(Qt::PlainText);
        box.setText(toQ(request.text));
        switch (request.icon) {
        case MsgIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case MsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MsgIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MsgIcon::None:
            break;
        }
        std::map<QAbstractButton*, int> results;
        for (int result : request.buttons) {
            QPushButton* button = box.addButton(STANDARD.at(result));
            results[button] = result;
            if (result == request.defaultButton) {
                box.setDefaultButton(button);
            }
        }
        fitCaption(box);
        if (!internal::terminating()) {
            // A termination signal closes it as Escape would.
            const internal::ModalScope scope([&box] { box.reject(); });
            box.exec();
        }
        auto it = results.find(box.clickedButton());
        if (it != results.end()) {
            return it->second;
        }
        // Closed by Escape or the title bar: Cancel where there is one, else the default.
        for (int result : request.buttons) {
            if (result == vbCancel) {
                return vbCancel;
            }
        }
        return request.defaultButton;
    }

    std::optional<std::string> inputBox(const InputBoxRequest& request) override {
        QInputDialog dialog;
        dialog.setWindowTitle(toQ(request.caption));
        dialog.setLabelText(toQ(request.prompt));
        dialog.setTextValue(toQ(request.defaultText));
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            label->setTextFormat(Qt::PlainText);
        }
        if (internal::terminating()) {
            return std::nullopt;
        }
        const internal::ModalScope scope([&dialog] { dialog.reject(); });
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        return fromQ(dialog.textValue());
    }
};

// Nobody can answer on the offscreen platform: the box goes to standard error and gets its
// default answer.
class HeadlessResponder final : public Responder {
    // Texts may come from outside (a sender's name): no escape sequence reaches the terminal.
    static void print(const std::string& caption, const std::string& text) {
        std::fprintf(stderr, "[%s] %s\n", stripTerminalControls(caption).c_str(), stripTerminalControls(text).c_str());
    }

public:
    int messageBox(const MessageBoxRequest& request) override {
        print(request.caption, request.text);
        return request.defaultButton;
    }
    std::optional<std::string> inputBox(const InputBoxRequest& request) override {
        print(request.caption, request.prompt);
        return request.defaultText;
    }
};

Responder& responder() {
    if (g_responder) {
        return *g_responder;
    }
    static HeadlessResponder headless;
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        return headless;
    }
    return dialogResponder();
}

std::string captionOr(std::string_view caption) { return caption.empty() ? appTitle() : std::string(caption); }

} // namespace

void setResponder(Responder* responder) { g_responder = responder; }

Responder& dialogResponder() {
    static DialogResponder dialogs;
    return dialogs;
}

MessageBoxRequest makeMessageBoxRequest(std::string_view text, int style, std::string_view caption) {
    MessageBoxRequest request;
    request.text = text;
    request.caption = captionOr(caption);
    request.icon = iconOf(style);
    request.buttons = buttonsOf(style);
    std::size_t position = 0;
    if (style & vbDefaultButton3) {
        position = 2;
    } else if (style & vbDefaultButton2) {
        position = 1;
    }
    request.defaultButton = request.buttons[std::min(position, request.buttons.size() - 1)];
    return request;
}

namespace {

// Runs `work` on the UI thread and waits for it there. A box asked for by a worker thread (a decoder
// reporting a fault) is shown by the UI thread, which owns every window; the worker waits for the
// answer. The UI thread must not be waiting for that worker meanwhile.
template <typename T>
T onUiThread(const std::function<T()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || isUiThread()) {
        return work(); // without an application there is no window to show it in, on any thread
    }
    T result{};
    QMetaObject::invokeMethod(app, [&] { result = work(); }, Qt::BlockingQueuedConnection);
    return result;
}

} // namespace

int MsgBox(std::string_view text, int style, std::string_view caption) {
    internal::requireDisplay();
    const MessageBoxRequest request = makeMessageBoxRequest(text, style, caption);
    const int answer = onUiThread<int>([&] { return responder().messageBox(request); });
    for (int button : request.buttons) {
        if (button == answer) {
            return answer;
        }
    }
    return request.defaultButton;
}

std::string InputBox(std::string_view prompt, std::string_view caption, std::string_view defaultText) {
    internal::requireDisplay();
    InputBoxRequest request{std::string(prompt), captionOr(caption), std::string(defaultText)};
    return onUiThread<std::optional<std::string>>([&] { return responder().inputBox(request); })
        .value_or(std::string());
}

int ScriptedResponder::messageBox(const MessageBoxRequest& request) {
    m_boxes.push_back(request);
    if (onMessageBox) {
        return onMessageBox(request);
    }
    if (m_answers.empty()) {
        return request.defaultButton;
    }
    const int answer = m_answers.front();
    m_answers.erase(m_answers.begin());
    return answer;
}

std::optional<std::string> ScriptedResponder::inputBox(const InputBoxRequest& request) {
    m_inputBoxes.push_back(request);
    if (m_inputs.empty()) {
        return request.defaultText;
    }
    auto answer = m_inputs.front();
    m_inputs.erase(m_inputs.begin());
    return answer;
}

} // namespace platform::ui
