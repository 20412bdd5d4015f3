#pragma once
// Private messages posted to a receiver from any thread. The receiver's handler runs on the
// thread that made the receiver (the window thread, or any thread that runs the event loop), one
// message at a time, in the order they were posted. Worker threads hold a MessagePort, which stays safe to post to after the receiver
// is gone (the post then returns false and the message is dropped).

#include <cstdint>
#include <functional>
#include <memory>

namespace platform::sync {

constexpr unsigned WM_USER = 0x0400;

using MessageHandler = std::function<void(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)>;

struct MessageChannel;

class MessagePort final {
public:
    MessagePort() = default;
    // Thread-safe. False when the receiver no longer exists.
    bool PostMessage(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) const;
    // Posts a message that owns a heap object (a worker's result): the handler finds its address in
    // lParam and may move from it; it is freed after the handler returns, or when the receiver is
    // gone before the message runs, so a dropped result never leaks. Thread-safe.
    template <typename T>
    bool PostMessage(unsigned message, std::uintptr_t wParam, std::unique_ptr<T> payload) const {
        const auto address = reinterpret_cast<std::intptr_t>(payload.get());
        return postOwned(message, wParam, address, std::shared_ptr<void>(std::move(payload)));
    }

private:
    friend class MessageReceiver;
    bool postOwned(unsigned message, std::uintptr_t wParam, std::intptr_t lParam, std::shared_ptr<void> payload) const;
    explicit MessagePort(std::shared_ptr<MessageChannel> channel) : m_channel(std::move(channel)) {}
    std::shared_ptr<MessageChannel> m_channel;
};

class MessageReceiver final {
public:
    // Made and destroyed on the thread whose event loop runs the handler.
    explicit MessageReceiver(MessageHandler handler);
    ~MessageReceiver();
    MessageReceiver(const MessageReceiver&) = delete;
    MessageReceiver& operator=(const MessageReceiver&) = delete;

    MessagePort port() const { return MessagePort(m_channel); }
    bool PostMessage(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0) const {
        return port().PostMessage(message, wParam, lParam);
    }
    template <typename T>
    bool PostMessage(unsigned message, std::uintptr_t wParam, std::unique_ptr<T> payload) const {
        return port().PostMessage(message, wParam, std::move(payload));
    }

private:
    std::shared_ptr<MessageChannel> m_channel;
};

} // namespace platform::sync
