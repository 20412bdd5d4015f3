/*
 * Turns a module file into a usable plug-in of one kind and keeps a private copy of what the
 * module says about itself. A table of kinds drives it: the entry point names, which of them are
 * required, and how the information records are laid out. Load maps the file, resolves the entry
 * points, runs Init and copies the information; ReadCache can supply the same information from the
 * registry without touching the module, and WriteCache stores it. The mutex covers loading and
 * unloading, while entry points, flags, priority and information are atomics that other threads
 * read without it. SetFile has to come first, because path, size and time identify both the module
 * and its cache value.
 */
#include "news-scanner/plugins/plugin.h"

#include "news-scanner/plugins/byte_streams.h"
#include "news-scanner/plugins/helpers.h"
#include "news-scanner/plugins/pim.h"
#include "news-scanner/plugins/plugin_call.h"
#include "news-scanner/plugins/registry_key.h"
#include "platform/core/text.h"
#include "platform/resources/resources.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace pixhaul {

namespace {

// The position of a name is its slot in the plug-in's entry point array, and the masks in KINDS
// and the dialog index count by it. A name put in the middle shifts those after it, so new
// optional names belong at the end.
const char* const AMP_ENTRIES[] = {"AMP_Init", "AMP_GetPlugInInfo", "AMP_ShowPlugInDialog", "AMP_GetError",
                                   "AMP_OpenArchive", "AMP_CloseArchive", "AMP_GetArchiveInfo", "AMP_FileDecode",
                                   "AMP_FileDecodeStart", "AMP_FileDecodeStep", "AMP_FileDecodeStop",
                                   "AMP_CreateArchive", "AMP_DeleteFiles", "AMP_AddFiles", "AMP_RenameFiles",
                                   "AMP_GetDefaultAddParams", "AMP_ShowAddParamsDialog"};
const char* const DCP_ENTRIES[] = {"DCP_Init", "DCP_GetPlugInInfo", "DCP_ShowPlugInDialog", "DCP_GetError",
                                   "DCP_Connect", "DCP_Disconnect", "DCP_GetDirInfo", "DCP_FreeDirInfo",
                                   "DCP_FreeFileInfo", "DCP_GetFileInfo", "DCP_GetFile", "DCP_GetFileStart",
                                   "DCP_GetFileStep", "DCP_GetFileStop", "DCP_DeleteFile", "DCP_TakePicture",
                                   "DCP_TakePictureConfig"};
const char* const IDP_ENTRIES[] = {"IDP_Init", "IDP_GetPlugInInfo", "IDP_ShowPlugInDialog", "IDP_GetError",
                                   "IDP_OpenImage", "IDP_CloseImage", "IDP_GetImageInfo", "IDP_GetPageInfo",
                                   "IDP_PageDecode", "IDP_PageDecodeStart", "IDP_PageDecodeStep",
                                   "IDP_PageDecodeStop", "IDP_GetMetadata", "IDP_FreeMetadata", "IDP_GetAudio"};
// Here the slots 6 and 7 are required, IEP_GetValidPixelFormats and IEP_ImageEncode; the parameter
// calls at 4 and 5 are optional.
const char* const IEP_ENTRIES[] = {"IEP_Init", "IEP_GetPlugInInfo", "IEP_ShowPlugInDialog", "IEP_GetError",
                                   "IEP_GetDefaultEncodeParams", "IEP_ShowEncodeParamsDialog",
                                   "IEP_GetValidPixelFormats", "IEP_ImageEncode", "IEP_OpenImage",
                                   "IEP_PageEncode", "IEP_CloseImage"};
const char* const CXP_ENTRIES[] = {"CXP_Init", "CXP_GetPlugInInfo", "CXP_ShowPlugInDialog", "CXP_InvokeCommand"};
// The dialog is at slot 3 in this list and at 2 in the others, which is why the table carries the
// index per kind.
const char* const PXP_ENTRIES[] = {"PXP_Init", "PXP_GetPlugInInfo", "PXP_StartPane", "PXP_ShowPlugInDialog"};

// Builds the mask of required slots: bits({0, 1, 4, 5, 6, 7}) gives 0xF3. An index must stay below
// 32, the width of the mask.
constexpr std::uint32_t bits(std::initializer_list<int> indices) {
    std::uint32_t mask = 0;
    for (int i : indices) {
        mask |= 1u << i;
    }
    return mask;
}

// Passes a list and its length together, so the count follows when a name is added.
#define ENTRIES(list) list, static_cast<int>(std::size(list))
// One row per kind. The mask after the entry list marks the slots a module must export to count as
// that kind, and the number after the mask is the slot of its dialog, which no mask includes.
// TraitsOf returns the third row as its fallback, so the order of the rows matters.
const KindTraits KINDS[] = {
    {QVX_KIND_AMP, "AMP", "InfoCache\\AMP", -7, -12, ENTRIES(AMP_ENTRIES), bits({0, 1, 4, 5, 6, 7}), 2,
     RecordKind::Format},
    {QVX_KIND_DCP, "DCP", "InfoCache\\DCP", -2, -7, ENTRIES(DCP_ENTRIES), bits({0, 1, 4, 5, 6, 7, 8, 9, 10}), 2,
     RecordKind::Camera},
    {QVX_KIND_IDP, "IDP", "InfoCache\\IDP", -4, -14, ENTRIES(IDP_ENTRIES), bits({0, 1, 4, 5, 6, 7, 8}), 2,
     RecordKind::Format},
    {QVX_KIND_IEP, "IEP", "InfoCache\\IEP", -4, -12, ENTRIES(IEP_ENTRIES), bits({0, 1, 6, 7}), 2,
     RecordKind::Encoder},
    {QVX_KIND_CXP, "CXP", "InfoCache\\CXP", -4, -11, ENTRIES(CXP_ENTRIES), bits({0, 1, 3}), 2, RecordKind::Command},
    {QVX_KIND_PXP, "PXP", "InfoCache\\PXP", -4, -6, ENTRIES(PXP_ENTRIES), bits({0, 1, 2}), 3, RecordKind::Pane},
};
#undef ENTRIES

// Load uses these two slots for whatever kind it handles, so each entry list has to begin with its
// Init and GetPlugInInfo names.
constexpr int ENTRY_INIT = 0;
constexpr int ENTRY_GET_INFO = 1;

// The head ends just before the records pointer. That pointer means nothing outside the running
// module, so it is neither copied nor cached.
std::size_t headSize(const KindTraits& traits) {
    return traits.records == RecordKind::Pane ? offsetof(QvxPaneInfo, records) : offsetof(QvxPlugInInfo, records);
}

// Bytes per record for the kinds whose records lie side by side in an array. Panes give 0, because
// each pane record states its own length in its first two bytes.
std::size_t fixedRecordSize(RecordKind kind) {
    switch (kind) {
    case RecordKind::Format: return sizeof(QvxPlugInFormat);
    case RecordKind::Camera: return sizeof(QvxCameraRecord);
    case RecordKind::Encoder: return sizeof(QvxEncoderFormat);
    case RecordKind::Command: return sizeof(QvxPlugInCommand);
    case RecordKind::Pane: return 0;
    }
    return 0;
}

// Reads a number out of raw bytes; memcpy makes any alignment acceptable. A field that does not
// fit completely into the bytes reads as zero.
template <typename T>
T field(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    T value {};
    if (offset + sizeof(T) <= bytes.size()) {
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
    }
    return value;
}

// Texts in the records are fixed arrays that may be filled to the last byte without a NUL, so the
// length is bounded by the field and by the bytes there are. An offset past the end gives an empty
// text.
std::string text(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t length) {
    if (offset >= bytes.size()) {
        return {};
    }
    length = std::min(length, bytes.size() - offset);
    const char* start = reinterpret_cast<const char*>(bytes.data() + offset);
    return std::string(start, strnlen(start, length));
}

// A text of the module's, read up to its NUL but no further than the limit.
bool boundedText(const char* source, std::string& out) {
    std::size_t length = strnlen(source, PLUGIN_MAX_LIST_TEXT);
    if (length == PLUGIN_MAX_LIST_TEXT) {
        return false;
    }
    out.assign(source, length);
    return true;
}

// The serialised form of a format record in the cache.
void serialiseFormat(const PlugInInfoCopy::Record& record, GrowBuffer& out) {
    // parseFormat reads these fields back in exactly this order: 4 + 4 + 40 + 8 bytes, the
    // extension list, 8 + 4 + 4 bytes, then the extra text. The two pointer fields of the
    // structure are left out, their texts standing in their place. A change here needs the same
    // change there and a higher CACHE_VERSION, or old values would be misread.
    const auto& b = record.bytes;
    out.Append(b.data() + offsetof(QvxPlugInFormat, moduleFlags), 4);
    out.Append(b.data() + offsetof(QvxPlugInFormat, formatId), 4);
    out.Append(b.data() + offsetof(QvxPlugInFormat, description), 40);
    out.Append(b.data() + offsetof(QvxPlugInFormat, shortName), 8);
    out.Append(record.extensions.data(), static_cast<std::uint32_t>(record.extensions.size()));
    out.Append(b.data() + offsetof(QvxPlugInFormat, moduleOwn), 8);
    out.Append(b.data() + offsetof(QvxPlugInFormat, color), 4);
    out.Append(b.data() + offsetof(QvxPlugInFormat, moduleOwn2), 4);
    out.AppendString(record.extraText.c_str());
}

// Reads a serialised format record; fields missing at the end stay zero, missing texts absent.
void parseFormat(const std::uint8_t* data, std::uint32_t size, PlugInInfoCopy::Record& record) {
    // The record gets its full size before anything is read, so the accessors find every offset
    // even when the data ends early and a return below leaves the rest zero.
    record.bytes.assign(sizeof(QvxPlugInFormat), 0);
    MemReader reader(data, size);
    auto take = [&](std::size_t offset, std::uint32_t n) { return reader.Read(record.bytes.data() + offset, n); };
    if (!take(offsetof(QvxPlugInFormat, moduleFlags), 4) || !take(offsetof(QvxPlugInFormat, formatId), 4) ||
        !take(offsetof(QvxPlugInFormat, description), 40) || !take(offsetof(QvxPlugInFormat, shortName), 8)) {
        return;
    }
    // CopyPlugInInfo ends the description at its last byte in the same way, so a record from the
    // cache and one from the module agree.
    record.bytes[offsetof(QvxPlugInFormat, description) + 39] = 0;
    if (char* list = reader.ReadStringList()) {
        // The reader hands over allocated memory: the list is copied with its inner NULs by its
        // measured length, then freed here.
        record.extensions.assign(list, StringListSize(list, SIZE_MAX));
        std::free(list);
    } else {
        return;
    }
    if (!take(offsetof(QvxPlugInFormat, moduleOwn), 8) || !take(offsetof(QvxPlugInFormat, color), 4) ||
        !take(offsetof(QvxPlugInFormat, moduleOwn2), 4)) {
        return;
    }
    if (char* extra = reader.ReadString()) {
        record.extraText = extra;
        record.hasExtraText = true;
        std::free(extra);
    }
}

} // namespace

// Takes a single kind bit, not a combination. A value that matches no row is treated as IDP.
const KindTraits& TraitsOf(std::uint32_t typeBit) {
    for (const KindTraits& traits : KINDS) {
        if (traits.typeBit == typeBit) {
            return traits;
        }
    }
    return KINDS[2];
}

// ---- PlugInInfoCopy

std::string PlugInInfoCopy::Name() const {
    return pane ? text(head, offsetof(QvxPaneInfo, name), 40) : text(head, offsetof(QvxPlugInInfo, name), 40);
}

std::int32_t PlugInInfoCopy::IconIndex() const {
    return pane ? field<std::int32_t>(head, offsetof(QvxPaneInfo, iconIndex))
                : field<std::int32_t>(head, offsetof(QvxPlugInInfo, iconIndex));
}

// The accessors from here on take any index: one past the records gives 0 or an empty text. The
// literal offsets 4, 8 and 48 follow from the field widths, as the 40 bytes at 8 end where the 8
// bytes at 48 begin.
std::uint32_t PlugInInfoCopy::FormatId(std::size_t i) const {
    return i < records.size() ? field<std::uint32_t>(records[i].bytes, 4) : 0;
}

std::string PlugInInfoCopy::Description(std::size_t i) const {
    return i < records.size() ? text(records[i].bytes, 8, 40) : std::string();
}

std::string PlugInInfoCopy::ShortName(std::size_t i) const {
    return i < records.size() ? text(records[i].bytes, 48, 8) : std::string();
}

std::vector<std::string> PlugInInfoCopy::Extensions(std::size_t i) const {
    std::vector<std::string> result;
    if (i >= records.size()) {
        return result;
    }
    // An encoder record is recognised by its size alone and has one default extension instead of a
    // list.
    if (records[i].bytes.size() == sizeof(QvxEncoderFormat)) {
        result.push_back(text(records[i].bytes, offsetof(QvxEncoderFormat, defaultExtension), 12));
        return result;
    }
    const std::string& list = records[i].extensions;
    std::size_t start = 0;
    // Walks texts that each end in a NUL, with an empty one closing the list. For "bmp", "dib" the
    // starts are 0 and 4; at 8 stands the closing NUL and the loop ends. Each entry needs its NUL,
    // since the next one starts one past it.
    while (start < list.size() && list[start]) {
        std::size_t end = list.find('\0', start);
        result.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::uint32_t PlugInInfoCopy::Color(std::size_t i) const {
    return i < records.size() ? field<std::uint32_t>(records[i].bytes, offsetof(QvxPlugInFormat, color)) : 0;
}

std::string PlugInInfoCopy::CameraName(std::size_t i) const {
    return i < records.size() ? text(records[i].bytes, offsetof(QvxCameraRecord, name), 40) : std::string();
}

// ---- PlugIn

PlugIn::PlugIn(PIM& pim, std::uint32_t typeBit) : m_pim(pim), m_traits(TraitsOf(typeBit)) {}

// Gives the module handle back, under the lock that UnloadLocked expects to be held.
PlugIn::~PlugIn() {
    std::lock_guard lock(m_lock);
    UnloadLocked();
}

std::string PlugIn::FileName() const { return GetFileNamePart(std::string_view(m_path)); }

// Takes no lock, so it belongs before the plug-in is shared or loaded. The path also names the
// registry value, and size and time are what ReadCache compares to see whether the file has
// changed.
void PlugIn::SetFile(std::string path, std::uint32_t fileSize, platform::registry::FILETIME lastWrite) {
    m_path = std::move(path);
    m_fileSize = fileSize;
    m_lastWrite = lastWrite;
}

// Changes the one bit atomically, so an identified or dialog flag that Load sets at the same
// moment is not lost.
void PlugIn::SetEnabled(bool enabled) {
    if (enabled) {
        m_flags.fetch_or(PLUGIN_ENABLED);
    } else {
        m_flags.fetch_and(static_cast<std::uint16_t>(~PLUGIN_ENABLED));
    }
}

bool PlugIn::IsLoaded() const {
    std::lock_guard lock(m_lock);
    return m_module != nullptr;
}

// Needs no lock: the acquire reads pair with the release stores in Load. As Load publishes the
// entry points only after Init succeeded, true here also means the module is initialised.
bool PlugIn::HasRequiredEntryPoints() const {
    for (int i = 0; i < m_traits.entryCount; ++i) {
        if ((m_traits.requiredMask & (1u << i)) && !m_entries[i].load(std::memory_order_acquire)) {
            return false;
        }
    }
    return true;
}

void PlugIn::ClearEntryPoints() {
    for (auto& entry : m_entries) {
        entry.store(nullptr, std::memory_order_release);
    }
}

// The caller holds m_lock. Information and flags are left alone, so a plug-in can still be listed
// and described after its module is gone.
void PlugIn::UnloadLocked() {
    if (m_module) {
        DebugPrintf("PIM: Unloading %s\n", FileName().c_str());
        // The module stays mapped until the process exits (it was loaded so), so a thread still
        // inside it is safe; only this handle is given back.
        (void)platform::module::unload(m_module);
        m_module = nullptr;
    }
    ClearEntryPoints();
}

void PlugIn::Unload() {
    std::lock_guard lock(m_lock);
    UnloadLocked();
}

// Dropping the information first is what makes Load ask again; with it in place a loaded module
// would be reported ready at once. If the module is still loaded, Init is not repeated, only the
// information is fetched.
int PlugIn::Reload() {
    FreeInfo();
    return Load() == LOAD_READY ? 1 : 0;
}

void PlugIn::FreeInfo() { m_info.store(nullptr); }

// A processor fault bars the module from further loading, as Load checks the flag first; other
// faults leave it usable. The exchange lets only the first fault through to the manager, even when
// several threads fail together.
void PlugIn::OnFault(const std::string& what, bool processorFault) {
    if (processorFault) {
        m_faulted.store(true);
    }
    if (!m_reported.exchange(true)) {
        m_pim.ReportException(*this, what);
    }
}

// Works in stages, each with its own result code: map the file, resolve the entry points, run
// Init, copy the information. The lock is held throughout, so two threads cannot initialise a
// module twice. Each failure after mapping unloads again, so between calls a mapped module has its
// required entry points.
int PlugIn::Load() {
    std::lock_guard lock(m_lock);
    if (m_faulted.load()) {
        return LOAD_LIBRARY_FAILED;
    }
    if (!m_module) {
        DebugPrintf("PIM: Loading %s\n", FileName().c_str());
        // Asked before mapping, because mapping a module can already run code of its own. The
        // reason goes to the debug output, and the caller sees the same result as for a file that
        // cannot be loaded.
        if (std::string refusal = m_pim.RefusalOf(m_path); !refusal.empty()) {
            DebugPrintf("PIM: LoadLibrary failed on %s : %s\n", FileName().c_str(), refusal.c_str());
            return LOAD_LIBRARY_FAILED;
        }
        // From a private copy: a module file replaced while the program runs cannot take it down.
        auto module = platform::module::load(m_path, platform::module::Unloading::AtExitOnly,
                                             platform::module::Trust::OwnerOnly,
                                             platform::module::Mapping::PrivateCopy);
        if (!module) {
            DebugPrintf("PIM: LoadLibrary failed on %s : %s\n", FileName().c_str(), module.error().message.c_str());
            return LOAD_LIBRARY_FAILED;
        }
        m_module = *module;
    }
    if (!HasRequiredEntryPoints()) {
        // Resolved into a local array first: other threads must not see an entry point before Init
        // has succeeded.
        std::array<void*, MAX_ENTRIES> resolved {};
        for (int i = 0; i < m_traits.entryCount; ++i) {
            resolved[i] = platform::module::symbol(m_module, m_traits.entryNames[i]);
            if ((m_traits.requiredMask & (1u << i)) && !resolved[i]) {
                // A module of another kind lacks even this kind's first entry: only one that has it
                // and misses another is worth a line.
                if (i > ENTRY_INIT && resolved[ENTRY_INIT]) {
                    DebugPrintf("PIM: %s lacks %s\n", FileName().c_str(), m_traits.entryNames[i]);
                }
                UnloadLocked();
                // The usual outcome while a module is tried as one kind after another: a module
                // with only IDP entries fails as AMP at slot 0, without a debug line.
                return LOAD_NOT_THIS_KIND;
            }
        }
        auto init = reinterpret_cast<QvxInitFn>(resolved[ENTRY_INIT]);
        const QvxHostBlock* host = &m_pim.HostBlock();
        std::int32_t initResult = -1;
        // A fault inside Init counts the same as a result other than 0.
        if (!Guarded([&] { initResult = init(host); }) || initResult != 0) {
            UnloadLocked();
            return LOAD_INIT_FAILED;
        }
        std::uint16_t gained = PLUGIN_IDENTIFIED;
        // The dialog is optional. The flag is stored in the cache, so its presence is known at the
        // next start without loading the module.
        if (resolved[m_traits.showDialogEntry]) {
            gained |= PLUGIN_HAS_DIALOG;
        }
        m_flags.fetch_or(gained);
        // The information held so far stays readable until the module's own replaces it below.
        for (int i = 0; i < m_traits.entryCount; ++i) {
            m_entries[i].store(resolved[i], std::memory_order_release);
        }
    } else if (m_info.load()) {
        // Loaded and described already, so a repeated call neither runs Init nor asks the module
        // again. Without information, as after FreeInfo, control goes on to fetch it.
        return LOAD_READY;
    }
    auto getInfo = reinterpret_cast<QvxGetInfoFn>(m_entries[ENTRY_GET_INFO].load(std::memory_order_acquire));
    std::shared_ptr<PlugInInfoCopy> copy;
    std::int32_t infoResult = -1;
    // The module's record is read under the guard too: a bad pointer in it is the module's fault.
    if (!Guarded([&] {
            const void* info = nullptr;
            infoResult = getInfo(&info);
            if (infoResult == 0) {
                infoResult = CopyInfo(info, copy);
            }
        }) ||
        infoResult != 0) {
        // Information that came from the cache is dropped too, since the module can no longer
        // confirm it.
        m_info.store(nullptr);
        UnloadLocked();
        return LOAD_INFO_FAILED;
    }
    m_info.store(std::move(copy));
    return LOAD_READY;
}

std::int32_t PlugIn::CopyInfo(const void* info, std::shared_ptr<PlugInInfoCopy>& copy) const {
    return CopyPlugInInfo(m_traits, FileName(), info, copy);
}

// Makes a deep copy that outlives the module. It returns 0, or -1 for a record it refuses, and
// then leaves the caller's copy untouched. The pointers come from the module and are followed
// here, so Load calls this inside its guard.
std::int32_t CopyPlugInInfo(const KindTraits& traits, const std::string& moduleName, const void* info,
                            std::shared_ptr<PlugInInfoCopy>& copy) {
    if (!info) {
        return -1;
    }
    auto result = std::make_shared<PlugInInfoCopy>();
    result->pane = traits.records == RecordKind::Pane;
    const auto* bytes = static_cast<const std::uint8_t*>(info);
    result->head.assign(bytes, bytes + headSize(traits));
    std::int32_t count = 0;
    const void* records = nullptr;
    if (result->pane) {
        const auto* pane = static_cast<const QvxPaneInfo*>(info);
        if (pane->recordSize < sizeof(QvxPaneInfo)) {
            DebugPrintf("PIM: %s gives a pane record of %u bytes\n", moduleName.c_str(), pane->recordSize);
            return -1;
        }
        count = pane->recordCount;
        records = pane->records;
    } else {
        const auto* plain = static_cast<const QvxPlugInInfo*>(info);
        count = plain->recordCount;
        records = plain->records;
    }
    // No records with a null pointer is fine; a count above zero needs the array. The upper limit
    // comes before the loop, so a wild count cannot walk through memory.
    if (count < 0 || count > PLUGIN_MAX_RECORDS || (count > 0 && !records)) {
        DebugPrintf("PIM: %s gives an information record with %d records\n", moduleName.c_str(), count);
        return -1;
    }
    std::size_t size = fixedRecordSize(traits.records);
    for (std::int32_t i = 0; i < count; ++i) {
        PlugInInfoCopy::Record record;
        if (traits.records == RecordKind::Pane) {
            // For panes the array holds pointers, not records. The comma expression reads the
            // length only when the pointer is set, and a length under 2 could not even cover the
            // length field itself. A record stating 10 is copied as 10 bytes.
            const auto* item = static_cast<const std::uint8_t* const*>(records)[i];
            std::uint16_t own = 0;
            if (!item || (std::memcpy(&own, item, 2), own < 2)) {
                return -1;
            }
            record.bytes.assign(item, item + own);
        } else {
            const auto* item = static_cast<const std::uint8_t*>(records) + size * static_cast<std::size_t>(i);
            record.bytes.assign(item, item + size);
            // With bit 0 of the first byte clear, a command is of the short form and only its
            // first QVX_COMMAND_SHORT_SIZE bytes count. It still takes a full slot in the array,
            // so the tail is cleared rather than kept as stray data.
            if (traits.records == RecordKind::Command && !(item[0] & 1)) {
                std::fill(record.bytes.begin() + QVX_COMMAND_SHORT_SIZE, record.bytes.end(), 0);
            }
            if (traits.records == RecordKind::Format) {
                const auto* format = reinterpret_cast<const QvxPlugInFormat*>(item);
                // A lone NUL is the empty list. A module without extensions thus still has a list
                // to serialise, which parseFormat expects at that place.
                record.extensions.assign(1, '\0');
                if (format->extensions) {
                    std::size_t length = StringListSize(format->extensions, PLUGIN_MAX_LIST_TEXT);
                    // A length of zero refuses the whole information record, not just this list.
                    if (length == 0) {
                        return -1;
                    }
                    record.extensions.assign(format->extensions, length);
                }
                if (format->extraText) {
                    if (!boundedText(format->extraText, record.extraText)) {
                        return -1;
                    }
                    record.hasExtraText = true;
                }
                // The copy holds no pointer into the module.
                std::memset(record.bytes.data() + offsetof(QvxPlugInFormat, extensions), 0, sizeof(void*));
                std::memset(record.bytes.data() + offsetof(QvxPlugInFormat, extraText), 0, sizeof(void*));
                record.bytes[offsetof(QvxPlugInFormat, description) + 39] = 0;
            }
        }
        result->records.push_back(std::move(record));
    }
    copy = std::move(result);
    return 0;
}

std::int32_t PlugIn::ShowDialog(void* parentWindow) {
    return CallArgs<void*>(m_traits.showDialogEntry, parentWindow);
}

// The value is a chain of blocks, each behind a 16-bit length: an 18-byte header, the head, then
// one block per record. Priority thus starts at byte 2 of the value, the version at 2 + 16 = 18
// and the head at 2 + 18 + 2 = 22. Returns 1 when the registry took the value, otherwise 0.
int PlugIn::WriteCache(RegistryKey& cacheKey) const {
    GrowBuffer value(1024);
    // Only these three flags are kept across a restart; any other bit is dropped.
    std::uint16_t flags = static_cast<std::uint16_t>(m_flags.load() & (PLUGIN_IDENTIFIED | PLUGIN_ENABLED |
                                                                        PLUGIN_HAS_DIALOG));
    std::uint8_t header[18];
    std::uint16_t priority = m_priority.load();
    std::memcpy(header + 0, &priority, 2);
    std::memcpy(header + 2, &flags, 2);
    std::memcpy(header + 4, &m_fileSize, 4);
    std::memcpy(header + 8, &m_lastWrite.dwLowDateTime, 4);
    std::memcpy(header + 12, &m_lastWrite.dwHighDateTime, 4);
    std::uint16_t version = CACHE_VERSION;
    std::memcpy(header + 16, &version, 2);
    value.AppendBlock(header, sizeof header);
    std::shared_ptr<const PlugInInfoCopy> info = m_info.load();
    // A module that is not of this kind gets the header alone, which is enough to skip it next
    // time. An identified one without information also gets only the header; ReadCache then finds
    // no head to read and asks for a load.
    if ((flags & PLUGIN_IDENTIFIED) && info) {
        value.AppendBlock(info->head.data(), static_cast<std::uint16_t>(info->head.size()));
        for (const auto& record : info->records) {
            if (m_traits.records == RecordKind::Format) {
                GrowBuffer one(256);
                serialiseFormat(record, one);
                // A block's length has 16 bits, so a larger record would be cut by the cast.
                // Giving up here leaves the earlier registry value as it was. Fixed-size and pane
                // records are not serialised this way, and a pane's length is itself a 16-bit
                // number.
                if (one.Size() > UINT16_MAX) {
                    return 0;
                }
                value.AppendBlock(one.Data(), static_cast<std::uint16_t>(one.Size()));
            } else {
                value.AppendBlock(record.bytes.data(), static_cast<std::uint16_t>(record.bytes.size()));
            }
        }
    }
    return cacheKey.SetBinary(m_path.c_str(), value.Data(), value.Size()) == 0 ? 1 : 0;
}

// Returns 1 when the cache answers for the module, which includes the answer that it is not of
// this kind, and 0 when the module has to be loaded to find out.
int PlugIn::ReadCache(const RegistryKey& cacheKey) {
    std::vector<std::uint8_t> value;
    if (!cacheKey.QueryValueAlloc(m_path.c_str(), value)) {
        return 0;
    }
    MemReader reader(value.data(), static_cast<std::uint32_t>(value.size()));
    std::uint8_t header[18] = {};
    if (!reader.ReadBlock(header, sizeof header)) {
        return 0;
    }
    std::uint16_t priority, flags, version;
    std::uint32_t size, low, high;
    std::memcpy(&priority, header + 0, 2);
    std::memcpy(&flags, header + 2, 2);
    std::memcpy(&size, header + 4, 4);
    std::memcpy(&low, header + 8, 4);
    std::memcpy(&high, header + 12, 4);
    std::memcpy(&version, header + 16, 2);
    // Taken over before the checks below, so a plug-in keeps its place in the order when its file
    // is replaced or the cache format moves on.
    m_priority.store(priority);
    // Any difference in size or time counts as a changed file, an earlier time as well. The flags
    // and information held are not touched in that case.
    if (size != m_fileSize || low != m_lastWrite.dwLowDateTime || high != m_lastWrite.dwHighDateTime ||
        version < CACHE_VERSION) {
        return 0;
    }
    // From here on a result of 0 leaves the plug-in with the cached flags but without information,
    // until Load supplies it.
    FreeInfo();
    m_flags.store(static_cast<std::uint16_t>(flags & (PLUGIN_IDENTIFIED | PLUGIN_ENABLED | PLUGIN_HAS_DIALOG)));
    // A remembered "not this kind": there is nothing more to read, and the module need not be
    // loaded for this kind.
    if (!(flags & PLUGIN_IDENTIFIED)) {
        return 1;
    }
    auto info = std::make_shared<PlugInInfoCopy>();
    info->pane = m_traits.records == RecordKind::Pane;
    info->head.assign(headSize(m_traits), 0);
    if (!reader.ReadBlock(info->head.data(), static_cast<std::uint32_t>(info->head.size()))) {
        return 0;
    }
    std::int32_t count = info->pane ? field<std::int32_t>(info->head, offsetof(QvxPaneInfo, recordCount))
                                    : field<std::int32_t>(info->head, offsetof(QvxPlugInInfo, recordCount));
    // The count comes from the registry and gets the same limits as one from a module: -1 or
    // 0x7FFFFFFF ends here, before the loop.
    if (count < 0 || count > PLUGIN_MAX_RECORDS) {
        return 0;
    }
    std::size_t size0 = fixedRecordSize(m_traits.records);
    for (std::int32_t i = 0; i < count; ++i) {
        // The length in front of the block is looked at first to size the buffer; ReadBlock then
        // takes the block itself and fails if the value ends inside it.
        std::uint16_t length = reader.PeekU16();
        std::vector<std::uint8_t> block(length);
        if (!reader.ReadBlock(block.data(), length)) {
            return 0;
        }
        PlugInInfoCopy::Record record;
        if (m_traits.records == RecordKind::Format) {
            parseFormat(block.data(), length, record);
        } else if (m_traits.records == RecordKind::Pane) {
            if (length < 2) {
                return 0;
            }
            record.bytes = std::move(block);
        } else {
            // Padded with zeros or cut to the structure's present size, so the fixed offsets of
            // the accessors fit a record stored with another length.
            block.resize(size0, 0);
            record.bytes = std::move(block);
        }
        info->records.push_back(std::move(record));
    }
    // Set only once all records were read, so other threads never see a partly filled copy.
    m_info.store(std::move(info));
    return 1;
}

// Gives the text for one column: file name, plug-in name, short names, folder. Where there is
// nothing to show, the caller's present text comes back unchanged. The buffer size includes the
// closing NUL, so one character less is usable.
std::string PlugIn::GetInfoText(int subItem, std::size_t bufferSize, std::string present) const {
    if (bufferSize == 0) {
        return {};
    }
    std::size_t room = bufferSize - 1;
    auto cut = [room](std::string s) {
        if (s.size() > room) {
            s.resize(room);
        }
        return s;
    };
    std::shared_ptr<const PlugInInfoCopy> info = m_info.load();
    bool formats = m_traits.records == RecordKind::Format || m_traits.records == RecordKind::Encoder;
    switch (subItem) {
    case 0: return cut(FileName());
    case 1: return info ? cut(info->Name()) : present;
    case 2: {
        if (!formats || !info) {
            return present;
        }
        std::string result = present;
        for (std::size_t i = 0; i < info->records.size(); ++i) {
            std::string piece = (i ? " " : "") + info->ShortName(i);
            // Only whole names are added, and one that would exactly fill the room is left out
            // too. With a buffer of 10 the room is 9: "BMP" and " JPG" make 7, and " GIF" no
            // longer fits the remaining 2. The min keeps the subtraction from wrapping when the
            // present text is already longer than the room.
            if (piece.size() >= room - std::min(room, result.size())) {
                break;
            }
            result += piece;
        }
        return platform::toUpperAscii(result);
    }
    case 3: return formats ? cut(GetFolderPart(m_path)) : present;
    default: return present;
    }
}

// Lower numbers come first; equal ones, such as several plug-ins without a set priority, go by
// file name regardless of case. That gives a list a stable, repeatable order.
bool PlugIn::ComparePriority(const PlugIn& other) const {
    std::uint16_t a = Priority(), b = other.Priority();
    if (a != b) {
        return a < b;
    }
    return ::strcasecmp(FileName().c_str(), other.FileName().c_str()) < 0;
}

// True exactly when neither plug-in sorts before the other. Only the file name counts, so files of
// the same name in different folders are equal here.
bool PlugIn::EqualsInOrder(const PlugIn& other) const {
    return Priority() == other.Priority() && ::strcasecmp(FileName().c_str(), other.FileName().c_str()) == 0;
}

} // namespace pixhaul
