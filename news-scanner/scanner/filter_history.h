#pragma once
// The article filters and the duplicate check of decoded pictures. Filters: author texts to
// ignore, subject words to ignore, keywords of which a subject must hold one, and line limits;
// their switches live in the options, the lists in "Pixhaul.hff". Duplicates: the digest of
// every decoded picture, in this run's table and the history of earlier runs, kept in
// "Pixhaul.htf" with an age limit. Both files lie in the data folder and are written whole when
// the object goes; each new digest is also added to the history file as it is seen, so a run
// that is killed leaves the digests of the pictures it saved.

#include "news-scanner/scanner/digest_table.h"
#include "news-scanner/scanner/scan_records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace scanner {

// Limits of the stored files.
inline constexpr std::size_t HTF_MAX_ENTRIES = 10'000'000;
inline constexpr std::size_t HFF_MAX_ENTRIES = 100'000; // per list
inline constexpr std::size_t HFF_MAX_LINE = 1024;

// Seconds each history age keeps an entry; other indexes keep every entry.
inline constexpr std::int64_t HISTORY_AGES[5] = {604800, 1209600, 2419200, 4838400, 9676800};

enum class FilterList { Authors, Subjects, Keywords };

// The options' switches the filters read at each call.
using FilterSwitches = std::function<ScanOptions()>;
// Seconds since 1970 (a test hands in its own clock).
using Clock = std::function<std::int64_t()>;

class CFilterHistory final {
public:
    CFilterHistory(std::string dataFolder, int ageIndex, FilterSwitches switches, Clock clock = nullptr);
    ~CFilterHistory();
    CFilterHistory(const CFilterHistory&) = delete;
    CFilterHistory& operator=(const CFilterHistory&) = delete;

    void ReadHistory(int ageIndex);
    void WriteHistory();
    void ReadFilters();
    void WriteFilters() const;

    bool IsDuplicatePicture(const std::string& path, bool enabled, bool perSession);
    // Whether the file's digest is in the history (of this run or the stored one), whatever the
    // duplicate options say.
    bool InHistory(const std::string& path) const;
    bool SkipArticle(const ArticleHeader& header) const;

    std::string Get(FilterList list, int index) const;
    int Count(FilterList list) const;
    // Authors are kept as given, subject words and keywords in lower case.
    void Add(FilterList list, std::string_view text);
    void Remove(FilterList list, int index);

    std::int32_t nMinLines = 0;
    std::int32_t nMaxLines = 0;

    std::string HistoryPath() const { return m_folder + "/Pixhaul.htf"; }
    std::string FilterPath() const { return m_folder + "/Pixhaul.hff"; }
    const DigestTable& History() const { return m_history; }
    const DigestTable& ThisRun() const { return m_thisRun; }
    // For tests: a digest seen in an earlier run.
    void AddToHistory(const HistoryEntry& entry) { m_history.Insert(entry); }

private:
    std::vector<std::string>& list(FilterList which);
    const std::vector<std::string>& list(FilterList which) const;
    std::int64_t now() const;
    // Adds one entry behind the history file's counted entries and then counts it.
    void appendHistory(const HistoryEntry& entry);
    void closeHistory();

    std::string m_folder;
    FilterSwitches m_switches;
    Clock m_clock;
    DigestTable m_history;
    DigestTable m_thisRun;
    std::vector<std::string> m_authors, m_subjects, m_keywords;
    int m_historyFd = -1; // the history file as appendHistory keeps it open
};

} // namespace scanner
