#pragma once
// The Argon2id work of the log-ins in a process of its own. Each check maps its ~19 MiB of working
// memory (filled at once), and unmaps it again; in the server's own process every one of those
// steps holds the process's address-space lock, so during a storm of log-ins the checks waited
// for each other and the event loop waited for them (in its own heap's growth, in page faults and
// in locks held by a thread that was itself waiting), tens of milliseconds at a time. A child
// process has an address space of its own.
//
// One PasswordCheckProcess serves one thread at a time: it forks its child when made, sends it one
// request and waits for the answer. A child that ends, or does not answer within
// PASSWORD_CHECK_DEADLINE, gives "not checked" for that request and is replaced by a new one at the
// next request. Destroying the object ends and reaps the child; the child also ends by itself when
// the server goes (its end of the channel closes, and the kernel kills it when the thread that
// made it ends).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace mail {

// The longest hash or password sent to a check process; longer ones are never sent.
inline constexpr std::size_t PASSWORD_CHECK_MAX_FIELD = 4096;
// The longest a request waits for its answer before its process is killed.
inline constexpr std::chrono::seconds PASSWORD_CHECK_DEADLINE{30};

// The hash work a password check needs; "nothing" when it could not be done.
class PasswordHasher {
public:
    virtual ~PasswordHasher() = default;
    // Whether password matches the stored hash.
    virtual std::optional<bool> verify(std::string_view hash, std::string_view password) = 0;
    // A new hash of password ("" when the crypto library cannot make one).
    virtual std::optional<std::string> hash(std::string_view password) = 0;
};

class PasswordCheckProcess final : public PasswordHasher {
public:
    // nice: the child's nice value (the process's priority), or NO_NICE_CHANGE to keep the
    // making thread's.
    static constexpr int NO_NICE_CHANGE = 100;
    explicit PasswordCheckProcess(int nice = NO_NICE_CHANGE);
    ~PasswordCheckProcess() override;
    PasswordCheckProcess(const PasswordCheckProcess&) = delete;
    PasswordCheckProcess& operator=(const PasswordCheckProcess&) = delete;

    std::optional<bool> verify(std::string_view hash, std::string_view password) override;
    std::optional<std::string> hash(std::string_view password) override;

    // The child's process id; 0 while none runs (it failed and is made again at the next request).
    pid_t pid() const { return m_pid; }

private:
    bool start();
    void stop();
    std::optional<std::string> ask(char operation, std::string_view first, std::string_view second);

    int m_nice;
    pid_t m_pid = 0;
    int m_channel = -1;
};

} // namespace mail
