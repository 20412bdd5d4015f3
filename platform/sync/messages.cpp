#include "platform/sync/messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <mutex>

namespace platform::sync {

namespace {

QEvent::Type messageEventType() {
    static const auto TYPE = static_cast<QEvent::Type>(QEvent::registerEventType());
    return TYPE;
}

class MessageEvent final : public QEvent {
public:
    MessageEvent(unsigned message, std::uintptr_t wParam, std::intptr_t lParam, std::shared_ptr<void> payload)
        : QEvent(messageEventType()), message(message), wParam(wParam), lParam(lParam), payload(std::move(payload)) {}
    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::shared_ptr<void> payload; // freed with the event, delivered or not
};

class MessageSink final : public QObject {
public:
    explicit MessageSink(MessageHandler handler) : m_handler(std::move(handler)) {}
    bool event(QEvent* event) override {
        if (event->type() != messageEventType()) {
            return QObject::event(event);
        }
        const auto* message = static_cast<MessageEvent*>(event);
        if (m_handler) {
            m_handler(message->message, message->wParam, message->lParam);
        }
        return true;
    }

private:
    MessageHandler m_handler;
};

} // namespace

// Shared by the receiver and every port; sink is null once the receiver is gone.
struct MessageChannel {
    std::mutex mutex;
    QObject* sink = nullptr;
};

bool MessagePort::PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) const {
    return postOwned(message, wParam, lParam, nullptr);
}

bool MessagePort::postOwned(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                            std::shared_ptr<void> payload) const {
    if (!m_channel) {
        return false;
    }
    std::lock_guard lock(m_channel->mutex);
    if (!m_channel->sink) {
        return false;
    }
    // Events posted to one receiver are delivered in the order they were posted. Deleting the sink
    // deletes the events still waiting, and their payloads with them.
    QCoreApplication::postEvent(m_channel->sink, new MessageEvent(message, wParam, lParam, std::move(payload)));
    return true;
}

MessageReceiver::MessageReceiver(MessageHandler handler) : m_channel(std::make_shared<MessageChannel>()) {
    m_channel->sink = new MessageSink(std::move(handler));
}

MessageReceiver::~MessageReceiver() {
    std::lock_guard lock(m_channel->mutex);
    // Deleting the sink drops the messages still waiting for it.
    delete m_channel->sink;
    m_channel->sink = nullptr;
}

} // namespace platform::sync
