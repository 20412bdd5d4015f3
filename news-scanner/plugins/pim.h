#pragma once
// PIM: the plug-in manager, the one object through which the program knows its plug-in modules.
// It finds the "*.qvx" files of the plug-in folder, identifies which kinds each serves, keeps one
// ordered list per kind, remembers what it learned in the registry (PLUGINS_KEY, with one
// information cache key per kind) so the next start need not load unchanged modules, and holds the
// host block every module receives.
//
// The lists are built on the program's thread; decode threads read them through snapshots that
// stay valid (with their plug-ins) however the lists change afterwards.

#include "news-scanner/plugins/plugin_kinds.h"
#include "news-scanner/plugins/registry_key.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pixhaul {

// What the host program hands to PIM::SetHost.
struct PlugInHostParams {
    const void* resourceModule = nullptr; // the module whose folder is the default plug-in folder; null: the program
    const char* companyName = "";
    const char* productName = "";
    std::uint32_t hostFlag = 0;
    std::uint32_t debugOutput = 0;       // only the low byte counts
};

using PlugInList = std::vector<std::shared_ptr<PlugIn>>;
using PlugInSnapshot = std::shared_ptr<const PlugInList>;

// The standard decoder module that the program loads at start.
inline constexpr const char* STANDARD_DECODER = "IDE_OrvikStd.qvx";
inline constexpr const char* PLUGINS_KEY = "Software\\Orvik Systems\\PlugIns";

class PIM final {
public:
    PIM();
    ~PIM();
    PIM(const PIM&) = delete;
    PIM& operator=(const PIM&) = delete;

    void SetHost(const PlugInHostParams& params);
    // Scans the plug-in folder for the kinds of typeBits (QVX_KIND_ALL or -1: every kind); the
    // number of plug-in objects added.
    int ScanPlugInFolder(std::uint32_t typeBits);
    int ScanFolder(std::uint32_t typeBits, const std::string& folder);
    // 1 when at least one plug-in object was kept for the file.
    int AddPlugInFile(std::uint32_t typeBits, const std::string& fileName);
    int AddPlugInFileIn(std::uint32_t typeBits, const std::string& fileName, const std::string& folder);
    void RenumberPriorities();
    // 0 when some plug-in with that file name loaded, else -1.
    int LoadNamedPlugIn(const std::string& fileName);
    int AddPlugIn(std::shared_ptr<PlugIn> plugIn);
    int RemovePlugIn(std::uint32_t typeBits, const std::string& name);
    void WriteInfoCaches(std::uint32_t typeBits);
    std::string GetPlugInFolder() const { return m_folder; }
    // Exchanges the priorities of the plug-in at `index` of a kind's list and its neighbour above
    // (direction -1) or below (+1), then sorts the list again; false when there is no neighbour.
    bool MovePlugIn(std::uint32_t typeBit, int index, int direction);
    // Sorts a kind's list again in plug-in order (after priorities changed).
    void SortList(std::uint32_t typeBit);

    // The current list of a kind (one bit), in plug-in order.
    PlugInSnapshot List(std::uint32_t typeBit) const;
    // Every plug-in object, in order of identification (program's thread only).
    const PlugInList& All() const { return m_all; }

    const QvxHostBlock& HostBlock() const { return m_host; }
    RegistryKey& PlugInsKey() { return *m_key; }
    RegistryKey& CacheKey(std::uint32_t typeBit);

    // Modules are refused from this folder and from below it (posters choose names there).
    void SetDownloadFolder(std::string folder);
    // Why a module may not be loaded from this path; "" when it may.
    std::string RefusalOf(const std::string& path) const;

    // Called on the faulting thread once a plug-in raised; a window-showing reporter must post to
    // the user-interface thread and return at once. Without one (or with the debug-output flag)
    // the report is a debug line.
    using ExceptionReporter = std::function<void(PlugIn& plugIn, const std::string& what)>;
    void SetExceptionReporter(ExceptionReporter reporter);
    void ReportException(PlugIn& plugIn, const std::string& what);
    // Modules the caches do not know (new or changed files) are first started by this program in a
    // process of its own; one that crashes, exits, gives information records the host cannot read
    // or does not finish within the time is not loaded, and the verdict is kept until the file
    // changes. By default the probe program beside the running program; when it is missing,
    // unknown modules are refused and listed with the reason. An empty name given here loads
    // modules without a probe.
    void SetModuleProbe(std::string program, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // A call into a module that has not returned after this long switches the plug-in off and is
    // reported like a fault (the calling thread stays inside the module); 0 stops watching.
    void SetCallTimeout(std::chrono::milliseconds timeout);
    // Every guarded call is watched from its start to its end (the plug-in's wrapper calls these).
    std::uint64_t BeginCall(PlugIn& plugIn);
    void EndCall(std::uint64_t call);
    // Gives up the calls the thread is making into modules now, as the time-out would: their
    // plug-ins are switched off and reported with `why`. False when the thread is in none.
    bool AbandonCallsOf(std::thread::id thread, const std::string& why);
    // The outermost call the thread is making into a module now (id 0: none), and when it began.
    struct CallInProgress {
        std::uint64_t id = 0;
        std::chrono::steady_clock::time_point start;
    };
    CallInProgress CallOf(std::thread::id thread);
    // Gives up one call as the time-out would, when it is still running; false when it ended.
    bool AbandonCall(std::uint64_t call, const std::string& why);
    // Whether a call the thread is making was given up (by the time-out or a caller).
    bool HasGivenUpCall(std::thread::id thread);
    // The modules and folders found refusable in this run, with the reason: by a probe, as
    // untrusted, or for want of the probe.
    std::vector<std::pair<std::string, std::string>> RefusedModules() const;
    // The modules refused in this run by a verdict kept from an earlier one, with its reason.
    std::vector<std::pair<std::string, std::string>> KeptRefusals() const;
    // Drops the kept verdict on a refused module, so that the next start probes it again.
    void ForgetRefusal(const std::string& path);
    // Shown for each file the scan must load (the identification progress window).
    using ProgressHandler = std::function<void(const PlugIn& plugIn)>;
    void SetProgressHandler(ProgressHandler handler) { m_progress = std::move(handler); }

private:
    std::shared_ptr<PlugIn> MakePlugIn(std::uint32_t typeBit);
    bool ModuleStartsSafely(const std::string& path, std::uint64_t size, const platform::registry::FILETIME& lastWrite);
    void WatchCalls();
    void Publish(std::uint32_t typeBit, PlugInList list);
    int IndexOf(std::uint32_t typeBit) const;

    std::array<SharedSlot<const PlugInList>, 6> m_lists; // AMP, CXP, DCP, IDP, IEP, PXP
    PlugInList m_all;
    std::unique_ptr<RegistryKey> m_key;
    std::array<std::unique_ptr<RegistryKey>, 6> m_cacheKeys;
    QvxHostBlock m_host {};
    std::string m_folder;
    std::string m_downloadFolder;
    mutable std::mutex m_settingsLock; // the download folder and the reporter
    ExceptionReporter m_reporter;
    ProgressHandler m_progress;
    std::string m_probeProgram;
    bool m_probeMissing = false; // no probe beside the program and none given
    std::chrono::milliseconds m_probeTimeout {std::chrono::seconds(10)};
    std::vector<std::pair<std::string, std::string>> m_refusedModules;
    std::vector<std::pair<std::string, std::string>> m_keptRefusals;

    struct WatchedCall {
        PlugIn* plugIn;
        std::chrono::steady_clock::time_point start;
        bool overdue;
        std::thread::id thread;
        PlugIn* outer; // the call the thread was making before this one began
    };
    enum class Verdict { New, Kept };
    void NoteRefusal(const std::string& path, const std::string& reason, Verdict verdict = Verdict::New);
    std::mutex m_callsLock;
    std::condition_variable m_callsWake;
    std::map<std::uint64_t, WatchedCall> m_calls;
    std::uint64_t m_nextCall = 1;
    std::chrono::milliseconds m_callTimeout {std::chrono::seconds(60)};
    bool m_stopWatch = false;
    std::thread m_watch;
};

// The program's one manager.
PIM& ThePIM();

// What the program does at start: hands the manager the host parameters, scans the plug-in folder
// for every kind and loads the standard decoder. 0, or -1 when the standard decoder did not load
// (the program warns and goes on).
int StartPlugInManager(PIM& pim, const PlugInHostParams& params);

// ---- Lookups (over the lists in plug-in order; disabled plug-ins and plug-ins without
// information are passed over unless said otherwise)

// The decoder that opened the picture, or null: the preferred one, then those listing the file's
// extension, then those loaded already. With `image` the handle is stored there; without, the
// picture is closed again.
std::shared_ptr<DecoderPlugIn> ChooseDecoder(PIM& pim, const QvxImageOpenRequest& request,
                                             const std::shared_ptr<DecoderPlugIn>& preferred, void** image);
// When no decoder opens the picture: the first decoder meant for it (the preferred one, or one
// listing the file's extension) that refused it with a code of its own (below -999), and the
// module's text for that code ("" when it has none).
struct DecoderRefusal {
    std::shared_ptr<DecoderPlugIn> decoder;
    std::int32_t code = 0;
    std::string text;
};
std::shared_ptr<DecoderPlugIn> ChooseDecoder(PIM& pim, const QvxImageOpenRequest& request,
                                             const std::shared_ptr<DecoderPlugIn>& preferred, void** image,
                                             DecoderRefusal* refusal);
// The same over the program's manager.
std::shared_ptr<DecoderPlugIn> ChooseDecoder(const QvxImageOpenRequest& request,
                                             const std::shared_ptr<DecoderPlugIn>& preferred, void** image);
std::shared_ptr<DecoderPlugIn> TryDecoders(const std::vector<std::shared_ptr<DecoderPlugIn>>& candidates,
                                           std::size_t first, const QvxImageOpenRequest& request, void** image);
bool IsImageExtension(PIM& pim, std::string_view extension);
bool IsImagePath(PIM& pim, std::string_view path);
// The format id of the first format listing the extension; 1 when none.
std::uint32_t FormatIdFromExtension(PIM& pim, std::string_view extension);
std::uint32_t FormatIdFromPath(PIM& pim, std::string_view path);
// COLORREF of the first format with the id; -1 when none.
std::int64_t GetFormatColor(PIM& pim, std::uint32_t formatId);
// The description (longName) or short name of the first format with the id; false when none.
bool GetFormatName(PIM& pim, std::string& name, std::uint32_t formatId, bool longName);
std::shared_ptr<DecoderPlugIn> FindDecoderByFormatId(PIM& pim, std::uint32_t formatId);
std::shared_ptr<DecoderPlugIn> FindDecoderByExtension(PIM& pim, std::string_view extension, int* formatIndex);
// An open-dialog filter of all decoder formats: NUL-separated pairs, as the file dialogs take them.
std::string BuildOpenFilter(PIM& pim, bool perFormat);

// The first enabled encoder with a record of the id that loads; the record index is stored.
std::shared_ptr<EncoderPlugIn> FindEncoder(PIM& pim, std::uint32_t formatId, int* formatIndex);
std::shared_ptr<EncoderPlugIn> FindEncoderByExtension(PIM& pim, std::string_view extension, int* formatIndex);
// A save-dialog filter; selected receives the index of the (last) entry with the id, 0 when none.
std::string BuildSaveFilter(PIM& pim, std::uint32_t formatId, int* selected);
bool GetEncoderExtension(PIM& pim, std::uint32_t formatId, std::string& extension);

std::shared_ptr<ArchivePlugIn> FindArchivePlugIn(PIM& pim, const char* fileName, const void* request);
bool IsArchiveExtension(PIM& pim, std::string_view extension);
std::int64_t GetArchiveColor(PIM& pim, std::string_view path);
std::shared_ptr<ArchivePlugIn> FindArchiveByExtension(PIM& pim, std::string_view extension, int* formatIndex);

std::shared_ptr<CameraLinkPlugIn> FindCameraByName(PIM& pim, std::string_view name, int* recordIndex);
std::shared_ptr<PanePlugIn> FindPlugInByFileName(PIM& pim, std::string_view fileName);

// Result texts: 0 (or the camera module's own result) and the text; the failure value when the
// string table lacks the text (decoders -1, archives -10, cameras and panes -3).
int GetErrorText(DecoderPlugIn* plugIn, std::int32_t code, std::string& text);
int GetArchiveErrorText(ArchivePlugIn* plugIn, std::int32_t code, std::string& text);
int GetCameraErrorText(CameraLinkPlugIn* plugIn, std::int32_t code, std::string& text);
int GetPaneErrorText(std::int32_t code, std::string& text);

// The extension behind a path's last '.', "" without one.
std::string_view ExtensionOf(std::string_view path);
// Whether a file name is one the plug-in manager would load as a module ("*.qvx", any case): the
// scanner never writes a decoded file under such a name.
bool IsPlugInFileName(std::string_view fileName);

} // namespace pixhaul
