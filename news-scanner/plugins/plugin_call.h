#pragma once
// The wrapper steps every entry point call takes (for the plug-in kinds' implementations only).

#include "news-scanner/plugins/pim.h"
#include "news-scanner/plugins/plugin.h"
#include "platform/module/guard.h"

namespace pixhaul {

template <typename F>
bool PlugIn::Guarded(F&& call) {
    // Watched from start to end: a call that does not return switches the plug-in off.
    struct Watch {
        PIM& pim;
        std::uint64_t call;
        ~Watch() { pim.EndCall(call); }
    } watch {m_pim, m_pim.BeginCall(*this)};
    if (!m_pim.HostBlock().handleExceptions) {
        call();
        return true;
    }
    platform::module::GuardReport report = platform::module::guarded(call);
    if (report.outcome == platform::module::GuardOutcome::Returned) {
        return true;
    }
    OnFault(report.what, report.outcome == platform::module::GuardOutcome::Fault);
    return false;
}

template <typename Fn, typename... Args>
std::int32_t PlugIn::Call(int index, Args... args) {
    if (m_faulted.load()) {
        return m_traits.failureCode;
    }
    void* entry = m_entries[index].load(std::memory_order_acquire);
    if (!entry) {
        if (Load() != LOAD_READY) {
            return m_traits.failureCode;
        }
        entry = m_entries[index].load(std::memory_order_acquire);
        if (!entry) {
            return m_traits.missingCode;
        }
    }
    std::int32_t result = m_traits.failureCode;
    auto function = reinterpret_cast<Fn>(entry);
    if (!Guarded([&] { result = function(args...); })) {
        return m_traits.failureCode;
    }
    return result;
}

} // namespace pixhaul
