#pragma once
// What a worker thread hands to the window thread: one test result, one syslog datagram, or a
// change of a thread's status, carried by the private messages below. wParam of every message is
// the poller's identity (a 64-bit counter handed out by the engine, never reused in a run).

#include <cstdint>
#include <string>

namespace watcher {

constexpr unsigned WM_THREAD_ENDED = 0x451;   // the worker's last message; its context goes with it
constexpr unsigned WM_THREAD_STATUS = 0x452;  // lParam: a ThreadStatus
// The results travel as owned payloads of the layer's posted messages: the handler reads (and may
// change) the CPollResult at lParam, and the layer frees it after the handler returns, or when it
// cannot be delivered.
constexpr unsigned WM_HOST_UP = 0x453;        // lParam: a CPollResult
constexpr unsigned WM_HOST_DOWN = 0x454;      // lParam: a CPollResult
constexpr unsigned WM_SYSLOG_MESSAGE = 0x455; // lParam: a CPollResult
// The engine's workers queue the five messages above in the engine's own inbox and post this one
// only when the inbox was empty: the window thread takes everything queued in one turn.
constexpr unsigned WM_RESULTS_READY = 0x456;

enum ThreadStatus : int {
    THREAD_STOPPING = 0,
    THREAD_STOPPED = 1,
    THREAD_SLEEPING = 2,
    THREAD_PAUSED = 3,
    THREAD_WORKING = 4,
};

using PollerId = std::uint64_t;

struct CPollResult {
    std::string message;
    int responseTime = 0; // ms; 0 for every failure
    int facility = 0;     // syslog only
    int severity = 0;     // syslog only
    std::string source;   // dotted address of a syslog sender
};

// Where a tester sends what it reports. It owns the result from the call on: a sink that cannot
// deliver it frees it.
class ResultSink {
public:
    virtual ~ResultSink() = default;
    virtual void report(unsigned message, CPollResult* result) = 0;
};

} // namespace watcher
