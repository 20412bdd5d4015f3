#pragma once
// The scanner's stored records, kept byte for byte as they lie on disk and in the registry store:
// the options block (356 bytes) and one server record (792 bytes). Both are fixed layouts of
// little-endian 32-bit integers, bytes and 260-byte texts, read and written through an explicit
// codec, so the host's own struct layout never reaches a file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scanner {

constexpr std::size_t NAME_FIELD = 260; // every char[260] of the records

// Copies text into a fixed field, cut to fit with its terminating NUL.
template <std::size_t N>
void setField(char (&field)[N], std::string_view text) {
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, n);
    for (std::size_t i = n; i < N; ++i) {
        field[i] = '\0';
    }
}

// The text of a fixed field up to its first NUL (a field is always NUL-terminated after loading).
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') {
        ++n;
    }
    return std::string(field, n);
}

struct Rect32 {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The options block, stored as the value "Options".
struct ScanOptions {
    std::uint8_t bCloseToTray = 0;
    std::uint8_t bMinimizeToTray = 0;
    std::int32_t nThumbnailSize = 1;     // 0 small 50x35, 2 large 125x100, else 70x50
    std::int32_t nMaxThumbnails = 500;
    std::int32_t nMinFreeMB = 100;
    std::int32_t nServerIndex = -1;      // -1: no current server
    std::int32_t nAutoScanInterval = 0;  // 0..5: 30 min, 1, 2, 5, 10, 24 hours
    std::uint8_t bAutoScan = 0;
    std::uint8_t bMostRecentOnly = 0;
    std::int32_t nMostRecentCount = 100;
    std::uint8_t bDeleteNonImages = 0;
    std::uint8_t bGroupFolders = 1;
    char szDownloadFolder[NAME_FIELD] = {};
    std::uint8_t bMinLines = 0;
    std::uint8_t bMaxLines = 0;
    std::uint8_t bFilterAuthors = 1;
    std::uint8_t bFilterSubjects = 1;
    std::uint8_t bScanKeywords = 0;
    std::uint8_t bDuplicateCheck = 1;
    std::uint8_t bDuplicatesPerSession = 1; // 1: only this run's pictures count as duplicates
    std::int32_t nHistoryAge = 0;          // 0..4: 7, 14, 28, 56, 112 days; -1 for ever
    std::int32_t nFrameWidth = 800;
    std::int32_t nFrameHeight = 600;
    std::int32_t bProgressBarDocked = 1;
    Rect32 rcProgressBar{0, 0, 390, 170};
    std::int32_t bNewsgroupBarDocked = 1;
    Rect32 rcNewsgroupBar{0, 0, 220, 200};
};

// One NNTP server, stored as a value "Server%05d".
struct ServerInfo {
    char szName[NAME_FIELD] = {};
    std::int32_t nPort = 119;
    std::int32_t nTimeout = 60; // reply time-out in seconds, 5..300
    std::uint8_t bLogin = 0;
    char szUser[NAME_FIELD] = {};
    std::uint8_t bRememberPassword = 0;
    char szPassword[NAME_FIELD] = {}; // in memory only; always stored empty
};

constexpr std::size_t SCAN_OPTIONS_SIZE = 356;
constexpr std::size_t SERVER_INFO_SIZE = 792;

// Byte offsets of the stored layouts.
namespace offsets {
constexpr std::size_t nThumbnailSize = 4, nMaxThumbnails = 8, nMinFreeMB = 12, nServerIndex = 16,
                      nAutoScanInterval = 20, bAutoScan = 24, bMostRecentOnly = 25, nMostRecentCount = 28,
                      bDeleteNonImages = 32, bGroupFolders = 33, szDownloadFolder = 34, bMinLines = 294,
                      bMaxLines = 295, bFilterAuthors = 296, bFilterSubjects = 297, bScanKeywords = 298,
                      bDuplicateCheck = 299, bDuplicatesPerSession = 300, nHistoryAge = 304, nFrameWidth = 308,
                      nFrameHeight = 312, bProgressBarDocked = 316, rcProgressBar = 320,
                      bNewsgroupBarDocked = 336, rcNewsgroupBar = 340;
constexpr std::size_t szName = 0, nPort = 260, nTimeout = 264, bLogin = 268, szUser = 269,
                      bRememberPassword = 529, szPassword = 530;
} // namespace offsets
static_assert(offsets::szDownloadFolder + NAME_FIELD == offsets::bMinLines);
static_assert(offsets::rcNewsgroupBar + 16 == SCAN_OPTIONS_SIZE);
static_assert(offsets::szUser + NAME_FIELD == offsets::bRememberPassword);
static_assert(offsets::szPassword + NAME_FIELD + 2 == SERVER_INFO_SIZE);

// The stored bytes of a block. Reserved bytes are zero.
std::string encodeOptions(const ScanOptions& options);
std::string encodeServer(const ServerInfo& server);

// Reads stored bytes over `options` / `server`: a short value leaves the fields it lacks as they
// were, bytes past the layout are ignored, every text field comes back NUL-terminated.
void decodeOptions(std::string_view bytes, ScanOptions& options);
void decodeServer(std::string_view bytes, ServerInfo& server);

} // namespace scanner

namespace scanner {

// What the scan reads from an article's head.
struct ArticleHeader {
    char szAuthor[NAME_FIELD] = {};  // the From text, at most 100 characters
    char szSubject[NAME_FIELD] = {}; // the Subject text, at most 200 characters
    std::int64_t nLines = -1;        // the Lines number, -1 when the head has none
    std::int64_t nPosted = 0;        // the Date, seconds since 1970 UTC; 0 when missing or unreadable
};

} // namespace scanner
