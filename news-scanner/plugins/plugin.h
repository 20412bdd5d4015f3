#pragma once
// PlugIn: one plug-in file in one kind (archive, camera, decoder, encoder, command, pane). It
// loads the module on demand, resolves the kind's entry points, initialises the module with the
// host block, keeps a private copy of the module's information, and reads and writes that copy in
// the registry cache so a file need not be loaded to be known.
//
// Every call into a module goes through a wrapper that loads the module when needed and, unless
// the host switched it off, runs the call under a guard: an exception or a processor fault in the
// module gives the kind's failure code and is reported (once per plug-in); after a processor fault
// the plug-in is not called again in this run. Entry points and the information copy are published atomically, so decode threads may
// call while the program's thread reads; a module is never unmapped before the process exits.

#include "news-scanner/plugins/qvx_abi.h"
#include "platform/module/module.h"
#include "platform/registry/registry.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pixhaul {

class PIM;
class RegistryKey;

// A shared pointer that one thread replaces while others take copies of it. (A mutex rather than
// std::atomic<std::shared_ptr>, whose lock the thread sanitizer of this compiler does not see.)
template <typename T>
class SharedSlot {
public:
    std::shared_ptr<T> load() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void store(std::shared_ptr<T> value) {
        std::lock_guard lock(m_mutex);
        m_value.swap(value); // the old value is released after the lock, by `value`
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<T> m_value;
};

// Flags of a plug-in (bits 0x01 to 0x04 are kept in the cache).
constexpr std::uint16_t PLUGIN_IDENTIFIED = 0x01; // the file serves this kind
constexpr std::uint16_t PLUGIN_ENABLED = 0x02;
constexpr std::uint16_t PLUGIN_HAS_DIALOG = 0x04;
constexpr std::uint16_t NO_PRIORITY = 0x8000;

// Limits on what a module's information record or a cache value may hold.
constexpr std::int32_t PLUGIN_MAX_RECORDS = 1024;
constexpr std::size_t PLUGIN_MAX_LIST_TEXT = 4096; // an extension list or an extra text
constexpr std::uint16_t CACHE_VERSION = 100;

// Results of PlugIn::Load.
enum LoadResult : int {
    LOAD_READY = 0,
    LOAD_LIBRARY_FAILED = 1,
    LOAD_NOT_THIS_KIND = 2,
    LOAD_INIT_FAILED = 3,
    LOAD_INFO_FAILED = 4
};

// How a kind's records look in memory and in the cache.
enum class RecordKind { Format, Camera, Encoder, Command, Pane };

// What sets one kind apart: its entry points, codes and records.
struct KindTraits {
    std::uint32_t typeBit;
    const char* prefix;      // "IDP"
    const char* cacheKey;    // "InfoCache\\IDP"
    std::int32_t missingCode;
    std::int32_t failureCode;
    const char* const* entryNames;
    int entryCount;
    std::uint32_t requiredMask; // bit i: entry point i is required
    int showDialogEntry;
    RecordKind records;
};

const KindTraits& TraitsOf(std::uint32_t typeBit);

// The host's copy of a module's information record and its records.
struct PlugInInfoCopy {
    struct Record {
        std::vector<std::uint8_t> bytes; // the record with its pointers cleared
        std::string extensions;          // format records: the list through its final NUL
        std::string extraText;           // format records: the extra text, without its NUL
        bool hasExtraText = false;
    };
    std::vector<std::uint8_t> head; // the information record up to its records pointer
    std::vector<Record> records;
    bool pane = false;

    std::string Name() const;
    std::int32_t IconIndex() const;
    // Format and encoder records.
    std::uint32_t FormatId(std::size_t i) const;
    std::string Description(std::size_t i) const;
    std::string ShortName(std::size_t i) const;
    // Format records: the extensions in order; encoder records: the default extension alone.
    std::vector<std::string> Extensions(std::size_t i) const;
    std::uint32_t Color(std::size_t i) const;
    // Camera records.
    std::string CameraName(std::size_t i) const;
};

// Copies the information record a kind's GetPlugInInfo gave, as the host reads it: at most
// PLUGIN_MAX_RECORDS records, texts bounded, no pointer into the module kept. -1 when the record
// is malformed (said on the debug output under `moduleName`). A record of another layout may make
// this fault: the host reads it under the guard, the module probe unguarded in its own process.
std::int32_t CopyPlugInInfo(const KindTraits& traits, const std::string& moduleName, const void* info,
                            std::shared_ptr<PlugInInfoCopy>& copy);

class PlugIn {
public:
    PlugIn(PIM& pim, std::uint32_t typeBit);
    virtual ~PlugIn();
    PlugIn(const PlugIn&) = delete;
    PlugIn& operator=(const PlugIn&) = delete;

    const KindTraits& Traits() const { return m_traits; }
    std::uint32_t TypeBit() const { return m_traits.typeBit; }
    const std::string& Path() const { return m_path; }
    std::string FileName() const;
    void SetFile(std::string path, std::uint32_t fileSize, platform::registry::FILETIME lastWrite);

    std::uint16_t Priority() const { return m_priority.load(); }
    void SetPriority(std::uint16_t priority) { m_priority.store(priority); }
    std::uint16_t Flags() const { return m_flags.load(); }
    void SetFlags(std::uint16_t flags) { m_flags.store(flags); }
    bool IsEnabled() const { return (m_flags.load() & PLUGIN_ENABLED) && !m_faulted.load(); }
    void SetEnabled(bool enabled);
    bool IsIdentified() const { return m_flags.load() & PLUGIN_IDENTIFIED; }
    // Set once a call into the module raised a processor fault: it is not called again.
    bool HasFaulted() const { return m_faulted.load(); }
    // A call that did not return in time: switched off and reported like a fault.
    void OnCallOverdue(const std::string& what) { OnFault(what, true); }
    bool IsLoaded() const;

    std::shared_ptr<const PlugInInfoCopy> Info() const { return m_info.load(); }

    int Load();
    bool HasRequiredEntryPoints() const;
    void ClearEntryPoints();
    void Unload();
    int Reload();
    void FreeInfo();
    virtual std::int32_t ShowDialog(void* parentWindow);
    int WriteCache(RegistryKey& cacheKey) const;
    int ReadCache(const RegistryKey& cacheKey);
    // The text of a list column: 0 file title, 1 name, 2 the formats' short names (archives,
    // decoders, encoders), 3 the folder; cut to bufferSize - 1 characters. `present` is what the
    // buffer already holds (sub-item 2 appends to it).
    std::string GetInfoText(int subItem, std::size_t bufferSize, std::string present = {}) const;

    // Plug-in order: lower priority first, then the file name ignoring case.
    bool ComparePriority(const PlugIn& other) const;
    bool EqualsInOrder(const PlugIn& other) const;

protected:
    // Calls entry point `index` with the arguments, loading the module first when needed.
    template <typename Fn, typename... Args>
    std::int32_t Call(int index, Args... args);
    template <typename... Args>
    std::int32_t CallArgs(int index, Args... args) {
        return Call<std::int32_t (*)(Args...)>(index, args...);
    }

private:
    // Runs `call` under the guard when the host asks for it; false when it raised.
    template <typename F>
    bool Guarded(F&& call);
    // A caught exception is reported (the first time); a processor fault also means the module's
    // own state may be broken, so it is never called again.
    void OnFault(const std::string& what, bool processorFault);
    std::int32_t CopyInfo(const void* info, std::shared_ptr<PlugInInfoCopy>& copy) const;
    void UnloadLocked();

    PIM& m_pim;
    const KindTraits& m_traits;
    std::string m_path;
    std::uint32_t m_fileSize = 0;
    platform::registry::FILETIME m_lastWrite;
    std::atomic<std::uint16_t> m_priority{NO_PRIORITY};
    std::atomic<std::uint16_t> m_flags{PLUGIN_ENABLED};
    std::atomic<bool> m_faulted{false};
    std::atomic<bool> m_reported{false};
    mutable std::mutex m_lock; // serialises loading and unloading
    platform::module::Module m_module = nullptr;
    SharedSlot<const PlugInInfoCopy> m_info;
    static constexpr int MAX_ENTRIES = 17;
    std::array<std::atomic<void*>, MAX_ENTRIES> m_entries{};
};

} // namespace pixhaul
