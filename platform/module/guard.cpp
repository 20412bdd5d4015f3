#include "platform/module/guard.h"

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <sys/mman.h>

namespace platform::module {

namespace {

constexpr int GUARDED_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t ALT_STACK_SIZE = 256 * 1024;

// The innermost guarded call of this thread.
struct GuardFrame {
    sigjmp_buf jump;
    GuardFrame* outer = nullptr;
    volatile sig_atomic_t signal = 0;
};

thread_local GuardFrame* t_frame = nullptr;

struct sigaction g_previous[NSIG];
std::once_flag g_installed;

// The alternate stack of one thread, made at its first guarded call and given back when it ends.
struct AltStack {
    void* memory = nullptr;

    AltStack() {
        stack_t current {};
        if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
            return; // the thread has one already (a sanitizer's, say): use that
        }
        memory = ::mmap(nullptr, ALT_STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            memory = nullptr;
            return;
        }
        stack_t stack {};
        stack.ss_sp = memory;
        stack.ss_size = ALT_STACK_SIZE;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory, ALT_STACK_SIZE);
            memory = nullptr;
        }
    }
    ~AltStack() {
        if (memory) {
            stack_t off {};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
            ::munmap(memory, ALT_STACK_SIZE);
        }
    }
    AltStack(const AltStack&) = delete;
    AltStack& operator=(const AltStack&) = delete;
};

void onFault(int signal, siginfo_t* info, void* context) {
    if (GuardFrame* frame = t_frame) {
        frame->signal = signal;
        siglongjmp(frame->jump, 1);
    }
    // Not inside a guarded call: the fault is the program's own.
    const struct sigaction& previous = g_previous[signal];
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The default action: restore it and let the signal strike again once this handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

void installHandlers() {
    for (int signal : GUARDED_SIGNALS) {
        struct sigaction action {};
        action.sa_sigaction = onFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, &g_previous[signal]);
    }
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "access violation (SIGSEGV)";
    case SIGBUS: return "bus error (SIGBUS)";
    case SIGFPE: return "arithmetic fault (SIGFPE)";
    case SIGILL: return "illegal instruction (SIGILL)";
    default: return "fault";
    }
}

// The call with its exceptions caught; kept apart from the frame that holds the jump buffer.
[[gnu::noinline]] void callCatching(void (*call)(void*), void* context, GuardReport& report) {
    try {
        call(context);
    } catch (const std::exception& e) {
        report.outcome = GuardOutcome::Exception;
        report.what = e.what();
    } catch (...) {
        report.outcome = GuardOutcome::Exception;
        report.what = "unknown exception";
    }
}

} // namespace

GuardReport runGuarded(void (*call)(void* context), void* context) {
    std::call_once(g_installed, installHandlers);
    thread_local AltStack t_stack;
    (void)t_stack;

    GuardReport report;
    GuardFrame frame;
    frame.outer = t_frame;
    if (sigsetjmp(frame.jump, 1) != 0) {
        t_frame = frame.outer;
        report.outcome = GuardOutcome::Fault;
        report.signal = frame.signal;
        report.what = signalName(frame.signal);
        return report;
    }
    t_frame = &frame;
    callCatching(call, context, report);
    t_frame = frame.outer;
    return report;
}

} // namespace platform::module
