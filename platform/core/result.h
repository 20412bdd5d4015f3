#pragma once
// A value or an error, shaped like std::expected (C++23), for everything that touches I/O or
// outside input. No exception crosses the platform layer: failures travel as Error values.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// Which numbering an error code belongs to: 13 is "invalid data" as a Win32 code, "permission
// denied" as an errno value and "type mismatch" in a program.
enum class ErrorDomain { Unspecified, Win32, Winsock, Jet, HResult, Errno, Program };

// An error number (the number the programs branch on: a Winsock, Jet, Win32 or program code),
// the numbering it belongs to, and a message fit to show a person.
struct Error {
    long code = 0;
    std::string message;
    ErrorDomain domain = ErrorDomain::Unspecified;
};

// Reading the value of a failed result is a programming fault: it stops the program with the
// error's message instead of throwing across the layer.
[[noreturn]] inline void valueOfFailedResult(const Error& error) {
    std::fprintf(stderr, "fatal: the value of a failed result was read: %ld %s\n", error.code, error.message.c_str());
    std::fflush(stderr);
    std::abort();
}

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return *checked(); }
    const T& value() const& { return *checked(); }
    T&& value() && { return std::move(*checked()); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }

    const Error& error() const { return std::get<1>(m_v); }

private:
    T* checked() const {
        if (!ok()) {
            valueOfFailedResult(std::get<1>(m_v));
        }
        return const_cast<T*>(std::get_if<0>(&m_v));
    }
    std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return m_error; }

private:
    Error m_error;
    bool m_failed = false;
};

using Status = Result<void>;

inline Error makeError(long code, std::string message) { return Error{code, std::move(message)}; }
inline Error makeError(ErrorDomain domain, long code, std::string message) {
    return Error{code, std::move(message), domain};
}

// makeError for a source file whose errors all belong to one domain: declared in the file's own
// namespace, it stands in for the function there.
//   namespace { constexpr DomainErrors makeError{ErrorDomain::Jet}; }
struct DomainErrors {
    ErrorDomain domain;
    Error operator()(long code, std::string message) const { return Error{code, std::move(message), domain}; }
};

} // namespace platform
