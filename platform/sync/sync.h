#pragma once
// Objects shared between processes of one user: the single-instance check of a program (is
// another copy running; ask it to come to the front) and named mutexes. Both are lock files in
// the user's runtime folder ($XDG_RUNTIME_DIR, else a private folder under /tmp) held with flock,
// so a crashed holder never leaves them locked.

#include "platform/core/result.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::sync {

// The folder for the user's named objects, made (mode 0700) when missing.
platform::Result<std::string> runtimeFolder();

class SingleInstance final {
public:
    // programName names the program among the user's programs (made safe for a file name).
    explicit SingleInstance(std::string_view programName);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the program's lock. True: this is the first copy, and from now on it listens for
    // activation requests (needs the event loop of the Application). False: another copy runs.
    platform::Result<bool> claim();
    // Called on the first copy, on its event loop, each time a later copy asks it to come forward.
    void onActivate(std::function<void()> handler);
    // From a later copy: asks the first copy to come to the front. Waits at most timeoutMs.
    platform::Status activateFirst(int timeoutMs = 5000);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A mutex with a name, shared by every thread and process of the user that uses the name.
class NamedMutex final {
public:
    explicit NamedMutex(std::string_view name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // True when acquired within timeoutMs (0: try once; negative: wait without end), false on
    // time-out. One object is held by one owner at a time; a second lock() on a held object waits.
    platform::Result<bool> lock(int timeoutMs);
    void unlock();
    bool held() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::sync
