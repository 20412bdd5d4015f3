#pragma once
// Guarded calls into code the program does not trust to behave: a C++ exception thrown by the
// callee is caught, and so is a processor fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) raised while the
// faulting thread is inside the guarded call. A fault anywhere else keeps its default action (or
// goes to the handler that was installed before). Each thread that makes a guarded call gets an
// alternate signal stack, so a callee that overflows its stack is caught too.
//
// A callee interrupted by a fault may leave its own state broken (locks held, memory half
// written): the caller must never call it again in this run.

#include <string>
#include <type_traits>

namespace platform::module {

enum class GuardOutcome {
    Returned,  // the callee returned normally
    Exception, // the callee threw a C++ exception
    Fault      // the callee raised a processor fault
};

struct GuardReport {
    GuardOutcome outcome = GuardOutcome::Returned;
    int signal = 0;        // the signal number of a fault
    std::string what;      // the exception's what(), or the signal's name
};

// Runs call(context) under the guard. `call` must be a plain function: no object with a destructor
// may live between the guard and the faulting code in the caller's own frames.
GuardReport runGuarded(void (*call)(void* context), void* context);

// Convenience over runGuarded for a callable that returns nothing (results travel by capture).
template <typename F>
GuardReport guarded(F&& f) {
    auto trampoline = [](void* context) { (*static_cast<std::remove_reference_t<F>*>(context))(); };
    return runGuarded(trampoline, &f);
}

} // namespace platform::module
