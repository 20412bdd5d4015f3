// The questions the program asks the plug-in manager: which decoder opens a picture, which encoder
// writes a format, which formats and extensions exist, what a result code means.
#include "news-scanner/plugins/helpers.h"
#include "news-scanner/plugins/pim.h"
#include "platform/core/text.h"
#include "platform/resources/resources.h"

#include <algorithm>
#include <cstring>

namespace pixhaul {

namespace {

// The cast is not checked, so the plug-in must come from the list of the matching kind. Null stays
// null, which lets callers pass on the result of findRecord directly.
template <typename Kind>
std::shared_ptr<Kind> as(const std::shared_ptr<PlugIn>& plugIn) {
    return std::static_pointer_cast<Kind>(plugIn);
}

// Calls visit(plugIn, info, recordIndex) for every record of every usable plug-in of a kind, in
// order, until it returns true; that plug-in is the result.
template <typename Visit>
std::shared_ptr<PlugIn> findRecord(PIM& pim, std::uint32_t kind, bool needEnabled, Visit visit) {
    PlugInSnapshot list = pim.List(kind);
    for (const auto& plugIn : *list) {
        if (needEnabled && !plugIn->IsEnabled()) {
            continue;
        }
        // The shared pointer keeps this copy of the records alive while visit reads it, even if
        // the plug-in gets a new one meanwhile. A plug-in without records to show is passed over.
        std::shared_ptr<const PlugInInfoCopy> info = plugIn->Info();
        if (!info) {
            continue;
        }
        for (std::size_t i = 0; i < info->records.size(); ++i) {
            // A visitor that returns false each time sees all records; the filter builders collect
            // their entries that way. The plug-in is passed as non-const so that a visitor can
            // load it.
            if (visit(*plugIn, *info, i)) {
                return plugIn;
            }
        }
    }
    return nullptr;
}

bool listsExtension(const PlugInInfoCopy& info, std::size_t record, std::string_view extension) {
    for (const std::string& listed : info.Extensions(record)) {
        // Whole texts are compared, ignoring case. The filter builders put "*." before these same
        // texts, so the extension is given without its dot.
        if (platform::equalsIgnoreCase(listed, extension)) {
            return true;
        }
    }
    return false;
}

// One entry of a string table per result code 0..-11, and one for every other code.
struct ErrorTable {
    int ids[12];
    int other;
};

// The same code has another meaning for each kind of plug-in, hence one table per kind: -1 is
// entry 2501 for a decoder, 2506 for an archive and 2502 for a camera.
constexpr ErrorTable DECODER_ERRORS = {{2500, 2501, 2502, 2503, 2504, 2505, 2506, 2507, 2508, 2509, 2510, 2603}, 2501};
constexpr ErrorTable ARCHIVE_ERRORS = {{2500, 2506, 2507, 2505, 2600, 2503, 2601, 2504, 2602, 2603, 2501, 2604}, 2501};
constexpr ErrorTable CAMERA_ERRORS = {{2500, 2502, 2504, 2501, 2503, 2603, 2700, 2501, 2501, 2501, 2501, 2501}, 2501};
constexpr ErrorTable PANE_ERRORS = {{2500, 2501, 2502, 2503, 2504, 2605, 2603, 2501, 2501, 2501, 2501, 2501}, 2501};

int tableText(const ErrorTable& table, std::int32_t code, std::string& text, int missing) {
    // Code -3 reads ids[3]; 5 and -12 both take the common entry. The range is tested before the
    // sign is turned, so the index stays within the 12 ids.
    int id = code <= 0 && code >= -11 ? table.ids[-code] : table.other;
    if (!platform::resources::hasString(id)) {
        // The text keeps its old content here; each caller chooses which number reports this case.
        return missing;
    }
    text = platform::resources::ResString(id);
    return 0;
}

constexpr std::int32_t PLUGIN_ERROR_TEXT = 256;

// The module's own text for one of its codes (below -999), through its GetError entry point.
template <typename Kind>
bool moduleText(Kind* plugIn, std::int32_t code, std::string& text, std::int32_t* result = nullptr) {
    // Codes from -999 up belong to the shared tables, so the module is not asked about them.
    if (!plugIn || code > -1000) {
        return false;
    }
    // Starts zeroed, so a module that writes nothing yields an empty text.
    char buffer[PLUGIN_ERROR_TEXT] = {};
    std::int32_t rc = plugIn->GetError(code, buffer, PLUGIN_ERROR_TEXT);
    // Ends the text even if the module filled all 256 bytes.
    buffer[PLUGIN_ERROR_TEXT - 1] = 0;
    // With result given, the module has the last word: its text and return code are handed on
    // whatever the code is. Without it, a non-zero code means no text, and the caller turns to its
    // table.
    if (result) {
        *result = rc;
        text = buffer;
        return true;
    }
    if (rc != 0) {
        return false;
    }
    text = buffer;
    return true;
}

// Holds copies of one record's values, so the entries can be sorted and used after the walk has
// let go of the plug-in's records.
struct FilterEntry {
    std::string shortName;
    std::string description;
    std::vector<std::string> extensions;
    std::uint32_t formatId = 0;
};

bool byShortName(const FilterEntry& a, const FilterEntry& b) {
    // Case is ignored, so "jpg" and "JPG" count as equal; the stable sorts that use this then
    // leave them in plug-in order.
    return platform::toUpperAscii(a.shortName) < platform::toUpperAscii(b.shortName);
}

} // namespace

namespace {

// TryDecoders, keeping the first refusal in a code of the module's own when asked.
std::shared_ptr<DecoderPlugIn> TryDecodersKeepingRefusal(const std::vector<std::shared_ptr<DecoderPlugIn>>& candidates,
                                                         std::size_t first, const QvxImageOpenRequest& request,
                                                         void** image, DecoderRefusal* refusal) {
    // Starting at first lets a caller keep adding to one vector and try only the new part.
    for (std::size_t i = first; i < candidates.size(); ++i) {
        void* handle = nullptr;
        if (const std::int32_t rc = candidates[i]->OpenImage(&request, &handle); rc != 0) {
            // A non-null decoder marks the place as taken, so only the first such refusal is kept:
            // of the codes -3, -1200 and -1500, it is -1200.
            if (refusal && !refusal->decoder && rc <= -1000) {
                refusal->decoder = candidates[i];
                refusal->code = rc;
                // If the module has no text for its code, refusal->text stays as it was, while
                // decoder and code are still set.
                moduleText(candidates[i].get(), rc, refusal->text);
            }
            continue;
        }
        // An open image passes to the caller, who closes it through the returned decoder. Without
        // image the caller only wants to know which decoder accepts the request, so the handle is
        // closed at once.
        if (image) {
            *image = handle;
        } else {
            candidates[i]->CloseImage(handle);
        }
        return candidates[i];
    }
    return nullptr;
}

} // namespace

// Writes *image only on success, unlike ChooseDecoder, which clears it first.
std::shared_ptr<DecoderPlugIn> TryDecoders(const std::vector<std::shared_ptr<DecoderPlugIn>>& candidates,
                                           std::size_t first, const QvxImageOpenRequest& request, void** image) {
    return TryDecodersKeepingRefusal(candidates, first, request, image, nullptr);
}

std::shared_ptr<DecoderPlugIn> ChooseDecoder(PIM& pim, const QvxImageOpenRequest& request,
                                             const std::shared_ptr<DecoderPlugIn>& preferred, void** image) {
    return ChooseDecoder(pim, request, preferred, image, nullptr);
}

// Tries up to three groups in turn and returns the first decoder that opens the picture: the
// preferred one, the enabled ones that list the file's extension, then the other enabled ones. The
// last group lets a picture with a wrong or missing extension still open. The refusal may be
// filled even when a decoder is returned, since an earlier one may have refused.
std::shared_ptr<DecoderPlugIn> ChooseDecoder(PIM& pim, const QvxImageOpenRequest& request,
                                             const std::shared_ptr<DecoderPlugIn>& preferred, void** image,
                                             DecoderRefusal* refusal) {
    // Both outputs are cleared before the first attempt, so they hold nothing from an earlier call
    // if all decoders fail.
    if (image) {
        *image = nullptr;
    }
    if (refusal) {
        *refusal = {};
    }
    std::string_view extension;
    if (request.fileName && std::strchr(request.fileName, '.')) {
        extension = ExtensionOf(request.fileName);
    }
    std::vector<std::shared_ptr<DecoderPlugIn>> candidates;
    if (preferred) {
        candidates.push_back(preferred);
        if (auto chosen = TryDecodersKeepingRefusal(candidates, 0, request, image, refusal)) {
            return chosen;
        }
    }
    PlugInSnapshot list = pim.List(QVX_KIND_IDP);
    auto isCandidate = [&](const std::shared_ptr<PlugIn>& plugIn) {
        // Compares the pointers, so it asks about this very plug-in object and not about an equal
        // name.
        return std::any_of(candidates.begin(), candidates.end(), [&](const auto& c) { return c == plugIn; });
    };
    if (!extension.empty()) {
        // Remembers where the new group starts, so the next call begins behind the preferred
        // decoder's place.
        std::size_t first = candidates.size();
        for (const auto& plugIn : *list) {
            std::shared_ptr<const PlugInInfoCopy> info = plugIn->Info();
            if (!plugIn->IsEnabled() || !info) {
                continue;
            }
            for (std::size_t i = 0; i < info->records.size(); ++i) {
                if (listsExtension(*info, i, extension)) {
                    candidates.push_back(as<DecoderPlugIn>(plugIn));
                    // One matching record is enough; without this a plug-in with several would be
                    // added, and tried, once for each.
                    break;
                }
            }
        }
        if (auto chosen = TryDecodersKeepingRefusal(candidates, first, request, image, refusal)) {
            return chosen;
        }
    }
    std::size_t first = candidates.size();
    for (const auto& plugIn : *list) {
        // The extension plays no part here, so neither do the records; what counts is that the
        // entry points are there and that the decoder is not yet among the candidates.
        if (plugIn->IsEnabled() && plugIn->HasRequiredEntryPoints() && !isCandidate(plugIn)) {
            candidates.push_back(as<DecoderPlugIn>(plugIn));
        }
    }
    // No refusal is passed on here, so a recorded one comes from the preferred decoder or from one
    // that lists the extension, not from a decoder tried merely as a last resort.
    return TryDecoders(candidates, first, request, image);
}

std::shared_ptr<DecoderPlugIn> ChooseDecoder(const QvxImageOpenRequest& request,
                                             const std::shared_ptr<DecoderPlugIn>& preferred, void** image) {
    return ChooseDecoder(ThePIM(), request, preferred, image);
}

bool IsImageExtension(PIM& pim, std::string_view extension) {
    return findRecord(pim, QVX_KIND_IDP, true, [&](const PlugIn&, const PlugInInfoCopy& info, std::size_t i) {
               return listsExtension(info, i, extension);
           }) != nullptr;
}

bool IsImagePath(PIM& pim, std::string_view path) {
    std::string_view extension = ExtensionOf(path);
    // A path without an extension is answered without walking the plug-ins.
    return !extension.empty() && IsImageExtension(pim, extension);
}

std::uint32_t FormatIdFromExtension(PIM& pim, std::string_view extension) {
    // Stays 1 when no enabled decoder lists the extension; FormatIdFromPath gives the same answer
    // for a path without one.
    std::uint32_t id = 1;
    findRecord(pim, QVX_KIND_IDP, true, [&](const PlugIn&, const PlugInInfoCopy& info, std::size_t i) {
        if (!listsExtension(info, i, extension)) {
            return false;
        }
        id = info.FormatId(i);
        return true;
    });
    return id;
}

std::uint32_t FormatIdFromPath(PIM& pim, std::string_view path) {
    std::string_view extension = ExtensionOf(path);
    return extension.empty() ? 1 : FormatIdFromExtension(pim, extension);
}

std::int64_t GetFormatColor(PIM& pim, std::uint32_t formatId) {
    // Stays -1 when no enabled decoder has the format, which callers must tell apart from a color.
    std::int64_t color = -1;
    findRecord(pim, QVX_KIND_IDP, true, [&](const PlugIn&, const PlugInInfoCopy& info, std::size_t i) {
        if (info.FormatId(i) != formatId) {
            return false;
        }
        color = info.Color(i);
        return true;
    });
    return color;
}

// The first enabled decoder with the format supplies the name; on false the name keeps its old
// content.
bool GetFormatName(PIM& pim, std::string& name, std::uint32_t formatId, bool longName) {
    return findRecord(pim, QVX_KIND_IDP, true, [&](const PlugIn&, const PlugInInfoCopy& info, std::size_t i) {
               if (info.FormatId(i) != formatId) {
                   return false;
               }
               name = longName ? info.Description(i) : info.ShortName(i);
               return true;
           }) != nullptr;
}

std::shared_ptr<DecoderPlugIn> FindDecoderByFormatId(PIM& pim, std::uint32_t formatId) {
    return as<DecoderPlugIn>(findRecord(pim, QVX_KIND_IDP, true,
                                        [&](const PlugIn&, const PlugInInfoCopy& info, std::size_t i) {
                                            return info.FormatId(i) == formatId;
                                        }));
}

std::shared_ptr<DecoderPlugIn> FindDecoderByExtension(PIM& pim, std::string_view extension, int* formatIndex) {
    // Counts records within the plug-in found, not across plug-ins, so it has meaning only
    // together with the returned decoder. It is -1 when there is none.
    int index = -1;
    auto found = findRecord(pim, QVX_KIND_IDP, true, [&](const PlugIn&, const PlugInInfoCopy& info, std::size_t i) {
        if (!listsExtension(info, i, extension)) {
            return false;
        }
        index = static_cast<int>(i);
        return true;
    });
    if (formatIndex) {
        *formatIndex = index;
    }
    return as<DecoderPlugIn>(found);
}

// Builds a list of pairs, each a label and its patterns, both closed by a zero byte. The result
// therefore has zero bytes inside: take its length from size(), as a C string function would stop
// at the first label.
std::string BuildOpenFilter(PIM& pim, bool perFormat) {
    std::vector<FilterEntry> entries;
    findRecord(pim, QVX_KIND_IDP, true, [&](const PlugIn&, const PlugInInfoCopy& info, std::size_t i) {
        entries.push_back({info.ShortName(i), info.Description(i), info.Extensions(i), info.FormatId(i)});
        return false;
    });
    std::stable_sort(entries.begin(), entries.end(), byShortName);
    auto patterns = [](const FilterEntry& entry, std::string& out) {
        for (const std::string& extension : entry.extensions) {
            // Each pattern ends in ';', also the last one; the code below drops or replaces that
            // one.
            out += "*." + extension + ";";
        }
    };
    std::string filter;
    if (!perFormat) {
        // The label is limited to 80 bytes before its closing zero.
        filter = platform::resources::ResString(2008).substr(0, 80);
        filter.push_back('\0');
        std::string all;
        for (const auto& entry : entries) {
            patterns(entry, all);
        }
        if (!all.empty()) {
            // The last ';' turns into the closing zero: "*.bmp;*.gif;" ends as "*.bmp;*.gif" and a
            // zero byte.
            all.back() = '\0';
        }
        return filter + all;
    }
    for (const auto& entry : entries) {
        std::string list;
        patterns(entry, list);
        // For "bmp", "Bitmap" and the extensions bmp and dib the label is "BMP Bitmap
        // (*.bmp;*.dib)", followed by the same patterns as their own text.
        filter += platform::toUpperAscii(entry.shortName) + " " + entry.description + " (";
        if (!list.empty()) {
            filter += list.substr(0, list.size() - 1);
        }
        filter += ")";
        filter.push_back('\0');
        if (!list.empty()) {
            list.back() = '\0';
        }
        filter += list;
    }
    return filter;
}

std::shared_ptr<EncoderPlugIn> FindEncoder(PIM& pim, std::uint32_t formatId, int* formatIndex) {
    int index = -1;
    auto found = findRecord(pim, QVX_KIND_IEP, true, [&](PlugIn& plugIn, const PlugInInfoCopy& info, std::size_t i) {
        // The format is compared first, so a module is loaded only if it claims the format. One
        // that fails to load is passed over and the walk goes on to the next encoder.
        if (info.FormatId(i) != formatId || const_cast<PlugIn&>(plugIn).Load() != LOAD_READY) {
            return false;
        }
        index = static_cast<int>(i);
        return true;
    });
    if (formatIndex) {
        *formatIndex = index;
    }
    return as<EncoderPlugIn>(found);
}

std::shared_ptr<EncoderPlugIn> FindEncoderByExtension(PIM& pim, std::string_view extension, int* formatIndex) {
    int index = -1;
    // Disabled encoders take part here, unlike in FindEncoder. Again the extension is compared
    // before anything is loaded.
    auto found = findRecord(pim, QVX_KIND_IEP, false, [&](PlugIn& plugIn, const PlugInInfoCopy& info, std::size_t i) {
        if (!listsExtension(info, i, extension) || plugIn.Load() != LOAD_READY) {
            return false;
        }
        index = static_cast<int>(i);
        return true;
    });
    if (formatIndex) {
        *formatIndex = index;
    }
    return as<EncoderPlugIn>(found);
}

// Unlike the open filter this gives each record one pattern only, its first extension, so a saved
// file gets one clear ending. An entry reads "JPG - JPEG picture", zero, "*.jpg", zero.
std::string BuildSaveFilter(PIM& pim, std::uint32_t formatId, int* selected) {
    std::vector<FilterEntry> entries;
    findRecord(pim, QVX_KIND_IEP, true, [&](const PlugIn&, const PlugInInfoCopy& info, std::size_t i) {
        entries.push_back({info.ShortName(i), info.Description(i), info.Extensions(i), info.FormatId(i)});
        return false;
    });
    std::stable_sort(entries.begin(), entries.end(), byShortName);
    std::string filter;
    int chosen = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        filter += entries[i].shortName + " - " + entries[i].description;
        filter.push_back('\0');
        filter += "*." + (entries[i].extensions.empty() ? std::string() : entries[i].extensions[0]);
        filter.push_back('\0');
        if (entries[i].formatId == formatId) {
            // The position is taken after sorting and counts from 0, matching the order of the
            // pairs. If several entries have the format, the last one is selected; if none has it,
            // the first entry is.
            chosen = static_cast<int>(i);
        }
    }
    // An empty text behind the last pair marks the end of the list.
    filter.push_back('\0');
    if (selected) {
        *selected = chosen;
    }
    return filter;
}

bool GetEncoderExtension(PIM& pim, std::uint32_t formatId, std::string& extension) {
    // Disabled encoders are asked too, and none is loaded, as the records are enough. True says
    // that the format was found; the extension can still be empty if its record lists none.
    return findRecord(pim, QVX_KIND_IEP, false, [&](const PlugIn&, const PlugInInfoCopy& info, std::size_t i) {
               if (info.FormatId(i) != formatId) {
                   return false;
               }
               auto extensions = info.Extensions(i);
               extension = extensions.empty() ? std::string() : extensions[0];
               return true;
           }) != nullptr;
}

// Works in two ways. With an extension the records decide and the request is not used; without
// one, each enabled plug-in in turn is asked to open the archive. The plug-in comes back with no
// archive open, so the caller opens it.
std::shared_ptr<ArchivePlugIn> FindArchivePlugIn(PIM& pim, const char* fileName, const void* request) {
    std::string_view extension = fileName && std::strchr(fileName, '.') ? ExtensionOf(fileName) : std::string_view();
    PlugInSnapshot list = pim.List(QVX_KIND_AMP);
    if (!extension.empty()) {
        // The first plug-in listing the extension decides.
        auto found = findRecord(pim, QVX_KIND_AMP, true, [&](const PlugIn&, const PlugInInfoCopy& info,
                                                             std::size_t i) { return listsExtension(info, i, extension); });
        // If the plug-in found cannot be loaded the answer is null; no other one that lists the
        // extension is tried.
        if (found && found->Load() == LOAD_READY) {
            return as<ArchivePlugIn>(found);
        }
        return nullptr;
    }
    for (const auto& plugIn : *list) {
        if (!plugIn->IsEnabled()) {
            continue;
        }
        auto archive = as<ArchivePlugIn>(plugIn);
        void* handle = nullptr;
        // Opening serves only as the test, so the handle is closed right away; the block is handed
        // over zeroed and not read afterwards.
        if (archive->OpenArchive(request, &handle) == 0) {
            std::uint8_t block[12] = {};
            archive->CloseArchive(handle, block);
            return archive->Load() == LOAD_READY ? archive : nullptr;
        }
    }
    return nullptr;
}

bool IsArchiveExtension(PIM& pim, std::string_view extension) {
    return findRecord(pim, QVX_KIND_AMP, true, [&](const PlugIn&, const PlugInInfoCopy& info, std::size_t i) {
               return listsExtension(info, i, extension);
           }) != nullptr;
}

std::int64_t GetArchiveColor(PIM& pim, std::string_view path) {
    std::string_view extension = ExtensionOf(path);
    std::int64_t color = -1;
    // Without an extension no record could be meant, so the answer is the same -1 as for an
    // unknown one.
    if (extension.empty()) {
        return color;
    }
    findRecord(pim, QVX_KIND_AMP, true, [&](const PlugIn&, const PlugInInfoCopy& info, std::size_t i) {
        if (!listsExtension(info, i, extension)) {
            return false;
        }
        color = info.Color(i);
        return true;
    });
    return color;
}

// Reads the records only and loads nothing, so the plug-in may still fail to load later;
// FindArchivePlugIn returns one that is ready.
std::shared_ptr<ArchivePlugIn> FindArchiveByExtension(PIM& pim, std::string_view extension, int* formatIndex) {
    int index = -1;
    auto found = findRecord(pim, QVX_KIND_AMP, true, [&](const PlugIn&, const PlugInInfoCopy& info, std::size_t i) {
        if (!listsExtension(info, i, extension)) {
            return false;
        }
        index = static_cast<int>(i);
        return true;
    });
    if (formatIndex) {
        *formatIndex = index;
    }
    return as<ArchivePlugIn>(found);
}

std::shared_ptr<CameraLinkPlugIn> FindCameraByName(PIM& pim, std::string_view name, int* recordIndex) {
    int index = -1;
    auto found = findRecord(pim, QVX_KIND_DCP, true, [&](const PlugIn&, const PlugInInfoCopy& info, std::size_t i) {
        // A camera record is known by its name instead of extensions; case is ignored, and the
        // first enabled plug-in that has the name wins.
        if (!platform::equalsIgnoreCase(info.CameraName(i), name)) {
            return false;
        }
        index = static_cast<int>(i);
        return true;
    });
    if (recordIndex) {
        *recordIndex = index;
    }
    return as<CameraLinkPlugIn>(found);
}

std::shared_ptr<PanePlugIn> FindPlugInByFileName(PIM& pim, std::string_view fileName) {
    for (const auto& plugIn : *pim.List(QVX_KIND_PXP)) {
        // Looks at the plug-in itself, not at its records, so findRecord is not used: one whose
        // Info() is there counts even with an empty record list.
        if (plugIn->IsEnabled() && plugIn->Info() && platform::equalsIgnoreCase(plugIn->FileName(), fileName)) {
            return as<PanePlugIn>(plugIn);
        }
    }
    return nullptr;
}

// Asks the module first and the table second. With a decoder, -1200 gets the module's own text; if
// the module has none, or plugIn is null, it gets the common entry 2501. The code -3 goes straight
// to entry 2503. Returns 0 when a text was set, or -1 when the table's string is missing.
int GetErrorText(DecoderPlugIn* plugIn, std::int32_t code, std::string& text) {
    if (moduleText(plugIn, code, text)) {
        return 0;
    }
    return tableText(DECODER_ERRORS, code, text, -1);
}

int GetArchiveErrorText(ArchivePlugIn* plugIn, std::int32_t code, std::string& text) {
    if (moduleText(plugIn, code, text)) {
        return 0;
    }
    // Same order as for decoders, but a missing string is reported as -10.
    return tableText(ARCHIVE_ERRORS, code, text, -10);
}

int GetCameraErrorText(CameraLinkPlugIn* plugIn, std::int32_t code, std::string& text) {
    std::int32_t result = 0;
    // Passing result makes the module's answer final: if its GetError returns 5 for code -1200,
    // this returns 5 with whatever text the module wrote, and the table is not consulted.
    if (moduleText(plugIn, code, text, &result)) {
        return result;
    }
    return tableText(CAMERA_ERRORS, code, text, -3);
}

// There is no module to ask here, so codes below -11 get the common entry too.
int GetPaneErrorText(std::int32_t code, std::string& text) { return tableText(PANE_ERRORS, code, text, -3); }

} // namespace pixhaul
