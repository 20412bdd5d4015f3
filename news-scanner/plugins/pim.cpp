#include "news-scanner/plugins/pim.h"

#include "news-scanner/plugins/helpers.h"
#include "news-scanner/plugins/string_hash.h"
#include "platform/core/text.h"
#include "platform/module/module.h"
#include "platform/resources/resources.h"
#include "platform/shell/shell.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <pthread.h>

namespace fs = std::filesystem;

namespace pixhaul {

namespace reg = platform::registry;

namespace {

// The order of the typed lists, of the scan and of the cache writes.
constexpr std::uint32_t LIST_ORDER[] = {QVX_KIND_AMP, QVX_KIND_CXP, QVX_KIND_DCP,
                                        QVX_KIND_IDP, QVX_KIND_IEP, QVX_KIND_PXP};
// The order in which RemovePlugIn tests the kinds.
constexpr std::uint32_t REMOVE_ORDER[] = {QVX_KIND_IDP, QVX_KIND_IEP, QVX_KIND_AMP,
                                          QVX_KIND_DCP, QVX_KIND_CXP, QVX_KIND_PXP};
constexpr std::uint32_t RANKED_KINDS = QVX_KIND_AMP | QVX_KIND_IDP | QVX_KIND_IEP;

// The program that starts unknown modules in a process of its own, beside the programs.
constexpr const char* PROBE_PROGRAM = "pixhaul-module-probe";
// The verdicts on modules a probe refused: value name the path, data the file's identity.
constexpr const char* REFUSED_KEY = "Refused";

std::string IdentityText(std::uint64_t size, const FILETIME& lastWrite) {
    return std::to_string(size) + " " + std::to_string(lastWrite.dwHighDateTime) + " " +
           std::to_string(lastWrite.dwLowDateTime);
}

// The manager's texts in the program's string table.
void registerManagerStrings() {
    platform::resources::registerStrings({
        {2008, "All pictures"},
        {2500, "The operation succeeded."},
        {2501, "The plug-in reported an error."},
        {2502, "The plug-in was called in the wrong state."},
        {2503, "The plug-in ran out of memory."},
        {2504, "The plug-in lacks a function the program needs."},
        {2505, "The file could not be read."},
        {2506, "The file format is not supported."},
        {2507, "The file is damaged."},
        {2508, "The operation was cancelled."},
        {2509, "The page does not exist."},
        {2510, "A bitmap could not be created."},
        {2511, "%s: the plug-in %s failed and is switched off until the program starts again.\n"},
        {2600, "The archive plug-in lacks a function the program needs."},
        {2601, "The archive could not be opened."},
        {2602, "The archive is damaged."},
        {2603, "The plug-in could not be loaded or failed."},
        {2604, "The file was not found in the archive."},
        {2605, "The pane could not be started."},
        {2700, "The camera is not connected."},
    });
}

std::size_t listIndex(std::uint32_t typeBit) {
    for (std::size_t i = 0; i < std::size(LIST_ORDER); ++i) {
        if (LIST_ORDER[i] == typeBit) {
            return i;
        }
    }
    return 3;
}

// The plug-in whose call this thread is making now (the innermost), for the exit and fork checks.
thread_local PlugIn* t_calling = nullptr;

// A module that ends the program from inside a call (exit, quick_exit) turns whatever the program
// was doing into its own verdict: the program says which plug-in it was and fails.
constexpr int PLUGIN_ENDED_PROGRAM = 1;

void OnExitDuringCall() {
    if (PlugIn* plugIn = t_calling) {
        const std::string program = GetFileNamePart(std::string_view(platform::module::programFileName()));
        std::fprintf(stderr, "%s: the plug-in %s ended the program during a call\n", program.c_str(),
                     plugIn->FileName().c_str());
        std::fflush(stderr);
        std::_Exit(PLUGIN_ENDED_PROGRAM);
    }
}

// A child a module forks inside a call would run on through the program's own code: it ends at
// once, before the module sees it.
void OnForkDuringCall() {
    if (t_calling != nullptr) {
        std::_Exit(127);
    }
}

std::once_flag g_endingChecks;

void installEndingChecks() {
    std::atexit(OnExitDuringCall);
    std::at_quick_exit(OnExitDuringCall);
    ::pthread_atfork(nullptr, nullptr, OnForkDuringCall);
}

// The probe's exit statuses (module_probe_main.cpp) and what they mean.
std::string ProbeStatusText(int status) {
    switch (status) {
    case 3: return "its information records cannot be read as they are laid out";
    case 4: return "it called exit while it started";
    default: return "it ended with status " + std::to_string(status) + " while it started";
    }
}

void copyName(char* field, std::size_t max, const char* text) {
    std::size_t length = text ? strnlen(text, max) : 0;
    if (length) {
        std::memcpy(field, text, length);
    }
    field[length] = 0;
}

} // namespace

PIM::PIM() {
    registerManagerStrings();
    std::call_once(g_endingChecks, installEndingChecks);
    for (auto& list : m_lists) {
        list.store(std::make_shared<const PlugInList>());
    }
    // The name fields start random; names copied in later leave the bytes behind them so.
    for (char& c : m_host.companyName) {
        c = static_cast<char>(std::rand() & 0xFF);
    }
    for (char& c : m_host.productName) {
        c = static_cast<char>(std::rand() & 0xFF);
    }
    std::memset(m_host.companyName + sizeof m_host.companyName - 4, 0, 4);
    m_host.hostFlag = 0;
    m_host.hashText = &HostStringHash;
    m_host.handleExceptions = 1;
    m_host.debugOutput = 0;

    std::error_code error;
    const fs::path probe = fs::path(platform::module::programFileName()).parent_path() / PROBE_PROGRAM;
    if (fs::is_regular_file(probe, error)) {
        m_probeProgram = probe.string();
    } else {
        m_probeMissing = true;
    }

    m_key = std::make_unique<RegistryKey>(reg::HKEY_CURRENT_USER, reg::HKEY_LOCAL_MACHINE, reg::HKEY_LOCAL_MACHINE,
                                          reg::HKEY_CURRENT_USER, PLUGINS_KEY);
    for (std::uint32_t bit : LIST_ORDER) {
        m_cacheKeys[listIndex(bit)] = std::make_unique<RegistryKey>(*m_key, TraitsOf(bit).cacheKey);
    }
    // "HandleExceptions": a DWORD or a single byte; nonzero keeps the guard on.
    std::uint8_t value[4] = {};
    DWORD size = sizeof value;
    if (m_key->QueryValue("HandleExceptions", value, &size, nullptr) == reg::ERROR_SUCCESS && size >= 1) {
        bool on = false;
        for (DWORD i = 0; i < size; ++i) {
            on = on || value[i] != 0;
        }
        m_host.handleExceptions = on ? 1 : 0;
    }
}

PIM::~PIM() {
    {
        std::lock_guard lock(m_callsLock);
        m_stopWatch = true;
    }
    m_callsWake.notify_all();
    if (m_watch.joinable()) {
        m_watch.join();
    }
    m_all.clear();
    // The typed lists in the order PXP, IEP, IDP, DCP, CXP, AMP.
    for (std::size_t i = m_lists.size(); i-- > 0;) {
        m_lists[i].store(std::make_shared<const PlugInList>());
    }
    for (auto& key : m_cacheKeys) {
        key.reset();
    }
    m_key.reset();
}

void PIM::SetHost(const PlugInHostParams& params) {
    copyName(m_host.companyName, 35, params.companyName);
    copyName(m_host.productName, 35, params.productName);
    SetHostHashCompany(params.companyName ? std::string_view(m_host.companyName) : std::string_view());
    m_host.hostFlag = params.hostFlag ? 1 : 0;
    m_host.debugOutput = static_cast<std::uint8_t>(params.debugOutput & 0xFF) ? 1 : 0;

    m_folder = GetModuleFolder(params.resourceModule);
    std::vector<BYTE> folder;
    if (m_key->QueryValueAlloc("PIFolder", folder) && !folder.empty()) {
        std::string text(reinterpret_cast<const char*>(folder.data()),
                         strnlen(reinterpret_cast<const char*>(folder.data()), std::min<std::size_t>(folder.size(), 260)));
        if (!text.empty()) {
            m_folder = text;
        }
    }
    SetTrailingSeparator(m_folder);
}

RegistryKey& PIM::CacheKey(std::uint32_t typeBit) { return *m_cacheKeys[listIndex(typeBit)]; }

PlugInSnapshot PIM::List(std::uint32_t typeBit) const { return m_lists[listIndex(typeBit)].load(); }

void PIM::Publish(std::uint32_t typeBit, PlugInList list) {
    m_lists[listIndex(typeBit)].store(std::make_shared<const PlugInList>(std::move(list)));
}

std::shared_ptr<PlugIn> PIM::MakePlugIn(std::uint32_t typeBit) {
    switch (typeBit) {
    case QVX_KIND_AMP: return std::make_shared<ArchivePlugIn>(*this);
    case QVX_KIND_DCP: return std::make_shared<CameraLinkPlugIn>(*this);
    case QVX_KIND_IDP: return std::make_shared<DecoderPlugIn>(*this);
    case QVX_KIND_IEP: return std::make_shared<EncoderPlugIn>(*this);
    case QVX_KIND_CXP: return std::make_shared<CommandPlugIn>(*this);
    default: return std::make_shared<PanePlugIn>(*this);
    }
}

void PIM::SetDownloadFolder(std::string folder) {
    std::lock_guard lock(m_settingsLock);
    m_downloadFolder = std::move(folder);
}

std::string PIM::RefusalOf(const std::string& path) const {
    {
        std::lock_guard lock(m_settingsLock);
        if (!m_downloadFolder.empty() && IsSameOrInsideFolder(path, m_downloadFolder)) {
            return "modules are not loaded from the download folder";
        }
    }
    if (platform::Status trusted = platform::module::checkTrusted(path); !trusted) {
        return trusted.error().message;
    }
    return {};
}

int PIM::ScanPlugInFolder(std::uint32_t typeBits) {
    std::size_t before = m_all.size();
    std::string refusal = RefusalOf(JoinPath(m_folder, "."));
    if (!refusal.empty()) {
        DebugPrintf("PIM: Not scanning %s : %s\n", m_folder.c_str(), refusal.c_str());
        NoteRefusal(m_folder, refusal);
    } else {
        ScanFolder(typeBits, m_folder);
    }
    RenumberPriorities();
    return static_cast<int>(m_all.size() - before);
}

int PIM::ScanFolder(std::uint32_t typeBits, const std::string& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (IsPlugInFileName(name) && it->is_regular_file(ec)) {
            AddPlugInFile(typeBits, JoinPath(folder, name));
        }
    }
    return 0;
}

int PIM::AddPlugInFileIn(std::uint32_t typeBits, const std::string& fileName, const std::string& folder) {
    return AddPlugInFile(typeBits, JoinPath(folder, fileName));
}

int PIM::AddPlugInFile(std::uint32_t typeBits, const std::string& fileName) {
    std::error_code ec;
    std::string path = fileName.find('/') != std::string::npos && fs::is_regular_file(fileName, ec)
                           ? fileName
                           : JoinPath(m_folder, fileName);
    if (std::string refusal = RefusalOf(path); !refusal.empty()) {
        DebugPrintf("PIM: Refusing %s : %s\n", GetFileNamePart(std::string_view(path)).c_str(), refusal.c_str());
        NoteRefusal(path, refusal);
        return 0;
    }
    FILETIME lastWrite;
    std::uint64_t size = 0;
    if (!GetFileIdentity(path, &lastWrite, &size)) {
        lastWrite = FILETIME {};
        size = 0;
    }
    std::vector<std::shared_ptr<PlugIn>> made;
    std::vector<std::shared_ptr<PlugIn>> unknown; // kinds the caches do not know for this file
    for (std::uint32_t bit : LIST_ORDER) {
        if (!(typeBits & bit)) {
            continue;
        }
        std::shared_ptr<PlugIn> plugIn = MakePlugIn(bit);
        plugIn->SetFile(path, static_cast<std::uint32_t>(size & 0xFFFFFFFFu), lastWrite);
        if (!plugIn->ReadCache(CacheKey(bit))) {
            unknown.push_back(plugIn);
        }
        made.push_back(std::move(plugIn));
    }
    if (!unknown.empty() && !ModuleStartsSafely(path, size, lastWrite)) {
        return 0;
    }
    for (auto& plugIn : unknown) {
        if (m_progress) {
            m_progress(*plugIn);
        }
        int result = plugIn->Load();
        if (result == LOAD_READY || result == LOAD_NOT_THIS_KIND) {
            plugIn->WriteCache(CacheKey(plugIn->TypeBit()));
        }
    }
    int kept = 0;
    for (auto& plugIn : made) {
        if (!plugIn->IsIdentified()) {
            continue;
        }
        AddPlugIn(plugIn);
        plugIn->Unload();
        kept = 1;
    }
    return kept;
}

int PIM::AddPlugIn(std::shared_ptr<PlugIn> plugIn) {
    if (!plugIn) {
        return 0;
    }
    m_all.push_back(plugIn);
    PlugInList list = *List(plugIn->TypeBit());
    auto at = std::find_if(list.begin(), list.end(), [&](const auto& other) { return plugIn->ComparePriority(*other); });
    list.insert(at, plugIn);
    Publish(plugIn->TypeBit(), std::move(list));
    return 0;
}

void PIM::RenumberPriorities() {
    for (std::uint32_t bit : LIST_ORDER) {
        PlugInSnapshot list = List(bit);
        std::uint16_t next = 0;
        for (const auto& plugIn : *list) {
            plugIn->SetPriority((bit & RANKED_KINDS) ? next++ : NO_PRIORITY);
        }
    }
}

void PIM::SortList(std::uint32_t typeBit) {
    PlugInList list = *List(typeBit);
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a->ComparePriority(*b); });
    Publish(typeBit, std::move(list));
}

bool PIM::MovePlugIn(std::uint32_t typeBit, int index, int direction) {
    PlugInSnapshot list = List(typeBit);
    int other = index + (direction < 0 ? -1 : 1);
    if (index < 0 || other < 0 || static_cast<std::size_t>(index) >= list->size() ||
        static_cast<std::size_t>(other) >= list->size()) {
        return false;
    }
    PlugIn& a = *(*list)[static_cast<std::size_t>(index)];
    PlugIn& b = *(*list)[static_cast<std::size_t>(other)];
    std::uint16_t priority = a.Priority();
    a.SetPriority(b.Priority());
    b.SetPriority(priority);
    if (a.Priority() == b.Priority()) {
        // Equal priorities would let the names decide again: the moved one goes first.
        return false;
    }
    SortList(typeBit);
    return true;
}

int PIM::LoadNamedPlugIn(const std::string& fileName) {
    int result = -1;
    for (const auto& plugIn : m_all) {
        if (platform::equalsIgnoreCase(plugIn->FileName(), fileName) && plugIn->Load() == LOAD_READY) {
            result = 0;
        }
    }
    return result;
}

int PIM::RemovePlugIn(std::uint32_t typeBits, const std::string& name) {
    int matched = 0;
    for (std::size_t i = m_all.size(); i-- > 0;) {
        std::shared_ptr<PlugIn> plugIn = m_all[i];
        if (!platform::equalsIgnoreCase(plugIn->Path(), name) && !platform::equalsIgnoreCase(plugIn->FileName(), name)) {
            continue;
        }
        matched = 1;
        for (std::uint32_t bit : REMOVE_ORDER) {
            if (!(typeBits & bit) || plugIn->TypeBit() != bit) {
                continue;
            }
            PlugInList list = *List(bit);
            list.erase(std::remove(list.begin(), list.end(), plugIn), list.end());
            Publish(bit, std::move(list));
            m_all.erase(m_all.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return matched;
}

void PIM::WriteInfoCaches(std::uint32_t typeBits) {
    for (std::uint32_t bit : LIST_ORDER) {
        if (!(typeBits & bit)) {
            continue;
        }
        for (const auto& plugIn : *List(bit)) {
            plugIn->WriteCache(CacheKey(bit));
        }
    }
}

void PIM::SetExceptionReporter(ExceptionReporter reporter) {
    std::lock_guard lock(m_settingsLock);
    m_reporter = std::move(reporter);
}

void PIM::ReportException(PlugIn& plugIn, const std::string& what) {
    ExceptionReporter reporter;
    {
        std::lock_guard lock(m_settingsLock);
        reporter = m_reporter;
    }
    if (m_host.debugOutput || !reporter) {
        std::string product(m_host.productName, strnlen(m_host.productName, sizeof m_host.productName));
        std::string line = FormatResString(2511, product.c_str(), plugIn.FileName().c_str());
        DebugPrintf("%s", line.c_str());
        DebugPrintf("PIM: %s raised: %s\n", plugIn.FileName().c_str(), platform::cleanLine(what).c_str());
        return;
    }
    reporter(plugIn, what);
}

void PIM::SetModuleProbe(std::string program, std::chrono::milliseconds timeout) {
    m_probeProgram = std::move(program);
    m_probeMissing = false;
    m_probeTimeout = timeout;
}

void PIM::SetCallTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(m_callsLock);
    m_callTimeout = timeout;
}

std::uint64_t PIM::BeginCall(PlugIn& plugIn) {
    std::lock_guard lock(m_callsLock);
    // Kept also without a time-out, so that a caller's own bound can give the call up.
    if (m_callTimeout.count() > 0 && !m_watch.joinable() && !m_stopWatch) {
        m_watch = std::thread([this] { WatchCalls(); });
    }
    const std::uint64_t call = m_nextCall++;
    m_calls.emplace(call, WatchedCall {&plugIn, std::chrono::steady_clock::now(), false, std::this_thread::get_id(),
                                       t_calling});
    t_calling = &plugIn;
    return call;
}

PIM::CallInProgress PIM::CallOf(std::thread::id thread) {
    std::lock_guard lock(m_callsLock);
    CallInProgress found;
    for (const auto& [id, call] : m_calls) {
        if (call.thread == thread && !call.overdue && (found.id == 0 || call.start < found.start)) {
            found = CallInProgress {id, call.start};
        }
    }
    return found;
}

bool PIM::AbandonCall(std::uint64_t call, const std::string& why) {
    PlugIn* plugIn = nullptr;
    {
        std::lock_guard lock(m_callsLock);
        auto it = m_calls.find(call);
        if (it == m_calls.end() || it->second.overdue) {
            return false;
        }
        it->second.overdue = true;
        plugIn = it->second.plugIn;
    }
    plugIn->OnCallOverdue(why);
    return true;
}

bool PIM::HasGivenUpCall(std::thread::id thread) {
    std::lock_guard lock(m_callsLock);
    return std::any_of(m_calls.begin(), m_calls.end(),
                       [&](const auto& entry) { return entry.second.thread == thread && entry.second.overdue; });
}

bool PIM::AbandonCallsOf(std::thread::id thread, const std::string& why) {
    std::vector<PlugIn*> given;
    {
        std::lock_guard lock(m_callsLock);
        for (auto& [id, call] : m_calls) {
            if (call.thread == thread && !call.overdue) {
                call.overdue = true;
                given.push_back(call.plugIn);
            }
        }
    }
    for (PlugIn* plugIn : given) {
        plugIn->OnCallOverdue(why);
    }
    return !given.empty();
}

void PIM::EndCall(std::uint64_t call) {
    if (call == 0) {
        return;
    }
    std::lock_guard lock(m_callsLock);
    if (auto it = m_calls.find(call); it != m_calls.end()) {
        t_calling = it->second.outer;
        m_calls.erase(it);
    }
}

void PIM::WatchCalls() {
    std::unique_lock lock(m_callsLock);
    while (!m_stopWatch) {
        m_callsWake.wait_for(lock, std::chrono::milliseconds(100));
        const auto now = std::chrono::steady_clock::now();
        std::vector<PlugIn*> overdue;
        for (auto& [id, call] : m_calls) {
            if (!call.overdue && m_callTimeout.count() > 0 && now - call.start >= m_callTimeout) {
                call.overdue = true;
                overdue.push_back(call.plugIn);
            }
        }
        if (overdue.empty()) {
            continue;
        }
        const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(m_callTimeout).count();
        lock.unlock();
        for (PlugIn* plugIn : overdue) {
            plugIn->OnCallOverdue("the plug-in did not return within " + std::to_string(seconds) + " s");
        }
        lock.lock();
    }
}

std::vector<std::pair<std::string, std::string>> PIM::RefusedModules() const {
    std::lock_guard lock(m_settingsLock);
    return m_refusedModules;
}

void PIM::NoteRefusal(const std::string& path, const std::string& reason, Verdict verdict) {
    std::lock_guard lock(m_settingsLock);
    (verdict == Verdict::Kept ? m_keptRefusals : m_refusedModules).emplace_back(path, reason);
}

std::vector<std::pair<std::string, std::string>> PIM::KeptRefusals() const {
    std::lock_guard lock(m_settingsLock);
    return m_keptRefusals;
}

void PIM::ForgetRefusal(const std::string& path) {
    RegistryKey refused(*m_key, REFUSED_KEY);
    refused.DeleteValue(path.c_str());
}

bool PIM::ModuleStartsSafely(const std::string& path, std::uint64_t size, const FILETIME& lastWrite) {
    const std::string name = GetFileNamePart(std::string_view(path));
    if (m_probeMissing) {
        const std::string reason = std::string("the program that starts new modules safely (") + PROBE_PROGRAM +
                                   ") is missing beside the program";
        DebugPrintf("PIM: Refusing %s : %s\n", name.c_str(), reason.c_str());
        NoteRefusal(path, reason);
        return false;
    }
    if (m_probeProgram.empty()) {
        return true;
    }
    RegistryKey refused(*m_key, REFUSED_KEY);
    // The kept verdict: the file's identity, a tab and the reason.
    const std::string identity = IdentityText(size, lastWrite);
    std::vector<BYTE> kept;
    if (refused.QueryValueAlloc(path.c_str(), kept)) {
        const std::string verdict(kept.begin(), std::find(kept.begin(), kept.end(), BYTE {0}));
        const std::size_t tab = verdict.find('\t');
        if (verdict.substr(0, tab) == identity) {
            std::string reason = "it failed when it was started before";
            if (tab != std::string::npos && tab + 1 < verdict.size()) {
                reason += " (" + platform::cleanLine(verdict.substr(tab + 1)) + ")";
            }
            DebugPrintf("PIM: Refusing %s : %s\n", name.c_str(), reason.c_str());
            NoteRefusal(path, reason, Verdict::Kept);
            return false;
        }
    }
    platform::shell::RunOptions options;
    options.timeout = m_probeTimeout;
    auto status = platform::shell::runProgramAndWait(m_probeProgram, {path}, options);
    std::string reason;
    if (!status) {
        // "<probe> was ended by signal 11." reads "it was ended by signal 11".
        reason = status.error().message;
        if (reason.rfind(m_probeProgram, 0) == 0) {
            reason = "it" + reason.substr(m_probeProgram.size());
        }
        if (!reason.empty() && reason.back() == '.') {
            reason.pop_back();
        }
    } else if (status.value() != 0) {
        reason = ProbeStatusText(status.value());
    }
    if (reason.empty()) {
        refused.DeleteValue(path.c_str());
        return true;
    }
    DebugPrintf("PIM: Refusing %s : %s\n", name.c_str(), reason.c_str());
    refused.SetString(path.c_str(), (identity + "\t" + reason).c_str());
    NoteRefusal(path, reason);
    return false;
}

PIM& ThePIM() {
    static PIM manager;
    return manager;
}

int StartPlugInManager(PIM& pim, const PlugInHostParams& params) {
    pim.SetHost(params);
    pim.ScanPlugInFolder(QVX_KIND_ALL);
    return pim.LoadNamedPlugIn(STANDARD_DECODER);
}

std::string_view ExtensionOf(std::string_view path) {
    std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
    auto dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

bool IsPlugInFileName(std::string_view fileName) {
    return fileName.find('.') != std::string_view::npos && platform::equalsIgnoreCase(ExtensionOf(fileName), "qvx");
}

} // namespace pixhaul
