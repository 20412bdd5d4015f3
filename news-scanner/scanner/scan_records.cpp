/*
 * Converts the two records to and from their stored bytes by walking a table with one row per
 * field. A row gives the offset, the kind and a function that finds the field in a record, so
 * encode and decode share one description and cannot disagree on the layout. A new field needs a
 * member, an offset and a row, but no new code in either direction.
 */
#include "news-scanner/scanner/scan_records.h"

#include <cstring>
#include <functional>
#include <vector>

namespace scanner {

namespace {

// One stored field: where it lies, how long it is, and the bytes of it in memory. Integers are
// 32-bit little-endian, flags one byte, texts NUL-padded.
enum class Kind { Byte, Int32, Text };
// The accessor returns an untyped address so that members of different types fit in one table.
// Nothing checks the row's kind against the member: a wrong one would make the codec copy too many
// or too few bytes.
template <typename Record>
struct Field {
    std::size_t offset;
    Kind kind;
    std::function<void*(Record&)> at;
};

template <typename Record, typename T>
std::function<void*(Record&)> member(T Record::*m) {
    return [m](Record& r) -> void* { return &(r.*m); };
}

// A single member pointer cannot name a field inside a nested struct, so the address is found in
// two steps. Stored rectangles are four integers in a row: rcProgressBar + 8 is byte 328 and holds
// right, 390 by default.
template <typename Record>
std::function<void*(Record&)> rectPart(Rect32 Record::*m, std::int32_t Rect32::*part) {
    return [m, part](Record& r) -> void* { return &((r.*m).*part); };
}

const std::vector<Field<ScanOptions>>& optionFields() {
    using O = ScanOptions;
    namespace o = offsets;
    // Built once, on the first call. Bytes 2-3, 26-27 and 301-303 have no row and are reserved.
    // The two docked flags are stored as four-byte integers, unlike the other flags.
    static const std::vector<Field<O>> fields = {
        {0, Kind::Byte, member(&O::bCloseToTray)},
        {1, Kind::Byte, member(&O::bMinimizeToTray)},
        {o::nThumbnailSize, Kind::Int32, member(&O::nThumbnailSize)},
        {o::nMaxThumbnails, Kind::Int32, member(&O::nMaxThumbnails)},
        {o::nMinFreeMB, Kind::Int32, member(&O::nMinFreeMB)},
        {o::nServerIndex, Kind::Int32, member(&O::nServerIndex)},
        {o::nAutoScanInterval, Kind::Int32, member(&O::nAutoScanInterval)},
        {o::bAutoScan, Kind::Byte, member(&O::bAutoScan)},
        {o::bMostRecentOnly, Kind::Byte, member(&O::bMostRecentOnly)},
        {o::nMostRecentCount, Kind::Int32, member(&O::nMostRecentCount)},
        {o::bDeleteNonImages, Kind::Byte, member(&O::bDeleteNonImages)},
        {o::bGroupFolders, Kind::Byte, member(&O::bGroupFolders)},
        {o::szDownloadFolder, Kind::Text, member(&O::szDownloadFolder)},
        {o::bMinLines, Kind::Byte, member(&O::bMinLines)},
        {o::bMaxLines, Kind::Byte, member(&O::bMaxLines)},
        {o::bFilterAuthors, Kind::Byte, member(&O::bFilterAuthors)},
        {o::bFilterSubjects, Kind::Byte, member(&O::bFilterSubjects)},
        {o::bScanKeywords, Kind::Byte, member(&O::bScanKeywords)},
        {o::bDuplicateCheck, Kind::Byte, member(&O::bDuplicateCheck)},
        {o::bDuplicatesPerSession, Kind::Byte, member(&O::bDuplicatesPerSession)},
        {o::nHistoryAge, Kind::Int32, member(&O::nHistoryAge)},
        {o::nFrameWidth, Kind::Int32, member(&O::nFrameWidth)},
        {o::nFrameHeight, Kind::Int32, member(&O::nFrameHeight)},
        {o::bProgressBarDocked, Kind::Int32, member(&O::bProgressBarDocked)},
        {o::rcProgressBar, Kind::Int32, rectPart(&O::rcProgressBar, &Rect32::left)},
        {o::rcProgressBar + 4, Kind::Int32, rectPart(&O::rcProgressBar, &Rect32::top)},
        {o::rcProgressBar + 8, Kind::Int32, rectPart(&O::rcProgressBar, &Rect32::right)},
        {o::rcProgressBar + 12, Kind::Int32, rectPart(&O::rcProgressBar, &Rect32::bottom)},
        {o::bNewsgroupBarDocked, Kind::Int32, member(&O::bNewsgroupBarDocked)},
        {o::rcNewsgroupBar, Kind::Int32, rectPart(&O::rcNewsgroupBar, &Rect32::left)},
        {o::rcNewsgroupBar + 4, Kind::Int32, rectPart(&O::rcNewsgroupBar, &Rect32::top)},
        {o::rcNewsgroupBar + 8, Kind::Int32, rectPart(&O::rcNewsgroupBar, &Rect32::right)},
        {o::rcNewsgroupBar + 12, Kind::Int32, rectPart(&O::rcNewsgroupBar, &Rect32::bottom)},
    };
    return fields;
}

const std::vector<Field<ServerInfo>>& serverFields() {
    using S = ServerInfo;
    namespace o = offsets;
    // The fields follow each other without alignment gaps, so szUser starts at the odd offset 269.
    // Only the last two bytes, 790 and 791, belong to no field.
    static const std::vector<Field<S>> fields = {
        {o::szName, Kind::Text, member(&S::szName)},
        {o::nPort, Kind::Int32, member(&S::nPort)},
        {o::nTimeout, Kind::Int32, member(&S::nTimeout)},
        {o::bLogin, Kind::Byte, member(&S::bLogin)},
        {o::szUser, Kind::Text, member(&S::szUser)},
        {o::bRememberPassword, Kind::Byte, member(&S::bRememberPassword)},
        {o::szPassword, Kind::Text, member(&S::szPassword)},
    };
    return fields;
}

// The stored size of a field, which for a text is the full 260 bytes however short the text is.
std::size_t width(Kind kind) {
    switch (kind) {
    case Kind::Byte:
        return 1;
    case Kind::Int32:
        return 4;
    case Kind::Text:
        return NAME_FIELD;
    }
    return 0;
}

template <typename Record>
std::string encode(const std::vector<Field<Record>>& fields, const Record& record, std::size_t size) {
    // Starting from zeros is what keeps the reserved bytes zero, since the loop writes only bytes
    // that have a row.
    std::string out(size, '\0');
    // The accessors take a non-const record because decode writes through them; here the addresses
    // are only read from.
    auto& r = const_cast<Record&>(record);
    for (const auto& f : fields) {
        const void* p = f.at(r);
        if (f.kind == Kind::Int32) {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            // Shifting the unsigned value gives the same byte order on every host: 500 is stored
            // as F4 01 00 00 and -1 as FF FF FF FF.
            const auto u = static_cast<std::uint32_t>(v);
            for (int i = 0; i < 4; ++i) {
                out[f.offset + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
            }
        } else {
            std::memcpy(out.data() + f.offset, p, width(f.kind));
            if (f.kind == Kind::Text) {
                // Ends the stored text even if the field in memory is full; a text of 260
                // characters loses its last one.
                out[f.offset + NAME_FIELD - 1] = '\0';
            }
        }
    }
    return out;
}

template <typename Record>
void decode(const std::vector<Field<Record>>& fields, std::string_view bytes, Record& record) {
    for (const auto& f : fields) {
        // A field is read only if it fits whole. From a value of 302 bytes, bDuplicatesPerSession
        // at 300 is read, but nHistoryAge would need bytes 304 to 307 and keeps its earlier value.
        if (f.offset + width(f.kind) > bytes.size()) {
            continue; // a short value keeps what the field had
        }
        void* p = f.at(record);
        // Read as unsigned, because a plain char above 7F may be negative and would spoil the
        // higher bytes when combined.
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + f.offset);
        if (f.kind == Kind::Int32) {
            // The top byte is widened first, since shifting a value of 80 or more by 24 bits does
            // not fit a signed int.
            const std::uint32_t u = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
            const auto v = static_cast<std::int32_t>(u);
            std::memcpy(p, &v, 4);
        } else {
            std::memcpy(p, b, width(f.kind));
            if (f.kind == Kind::Text) {
                // Stored bytes may fill the whole field without a NUL, and code that treats the
                // field as a C string would then read past its end.
                static_cast<char*>(p)[NAME_FIELD - 1] = '\0';
            }
        }
    }
}

} // namespace

// The size fixes the length of the result, 356 bytes here and 792 for a server, whatever the
// fields contain.
std::string encodeOptions(const ScanOptions& options) { return encode(optionFields(), options, SCAN_OPTIONS_SIZE); }
std::string encodeServer(const ServerInfo& server) { return encode(serverFields(), server, SERVER_INFO_SIZE); }
// Fields missing from the bytes are not reset, so a caller that wants defaults for them passes a
// freshly constructed record.
void decodeOptions(std::string_view bytes, ScanOptions& options) { decode(optionFields(), bytes, options); }
void decodeServer(std::string_view bytes, ServerInfo& server) { decode(serverFields(), bytes, server); }

} // namespace scanner
