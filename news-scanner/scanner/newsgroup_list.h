#pragma once
// The newsgroup list of one server: every group it announced, whether it is subscribed, new since
// the last fetch, and up to which article it has been scanned. Kept in "<server>.ngl" in the data
// folder, a text file of one header line ("date time count") and one line per group ("name
// subscribed last-article"), in sorted order.

#include "news-scanner/scanner/scan_records.h"
#include "news-scanner/scanner/scanner_report.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanner {

// Limits of what a list file or a server's list may hold.
inline constexpr std::size_t NGL_MAX_LINE = 1024;
inline constexpr std::size_t NGL_MAX_FILE = 256 * 1024 * 1024;

struct NewsgroupEntry {
    char szName[NAME_FIELD] = {};
    std::uint8_t bNew = 0;        // arrived with the last NEWGROUPS fetch of this run; not stored
    std::uint8_t bSubscribed = 0;
    std::int64_t nLastArticle = 0; // highest article handled; 0 = none
    // Highest article a scan read while the mark stayed behind it (a set still missing parts held
    // it): the next scan fetches those articles again. Stored only while above nLastArticle.
    std::int64_t nReadTo = 0;
};

// The list file of a server, or nothing when the server's name is not a plain name (letters,
// digits, '.', '-', '_', ':'; not starting with '.'), which then never becomes a file name.
std::optional<std::string> ServerListPath(const std::string& dataFolder, std::string_view serverName);

class CNewsgroupList final {
public:
    CNewsgroupList(std::string dataFolder, ReportError report);

    void Load(const std::string& serverName);
    void Save(const std::string& serverName);
    void CreateEmptyFile(const std::string& serverName);

    // A LIST or NEWGROUPS line: the name is the text before the first blank. False when that is no
    // usable group name (empty, too long, or holding control characters); nothing is added then.
    bool AddFromListLine(std::string_view line);
    void ClearNewMarks();
    void Sort();
    NewsgroupEntry* SetSubscribed(std::string_view name, bool subscribed);
    void SetLastArticle(std::string_view name, std::int64_t number);
    // Moves the group's last article up to number; a lower number changes nothing.
    void RaiseLastArticle(std::string_view name, std::int64_t number);
    // Moves the group's highest article read up to number; a lower number changes nothing.
    void RaiseReadTo(std::string_view name, std::int64_t number);

    int GetCount() const { return static_cast<int>(m_entries.size()); }
    NewsgroupEntry* GetEntry(int index) const;
    bool IsSubscribed(int index) const;

    std::string GetDate() const { return fieldText(m_szDate); }
    std::string GetTime() const { return fieldText(m_szTime); }
    void SetDate(std::string_view date);
    void SetTime(std::string_view time);
    void Clear();
    bool IsDirty() const { return m_bDirty; }

private:
    NewsgroupEntry* find(std::string_view name) const;
    void fail();

    std::string m_dataFolder;
    ReportError m_report;
    std::vector<std::unique_ptr<NewsgroupEntry>> m_entries;
    bool m_bDirty = false;
    char m_szDate[7] = "0";
    char m_szTime[7] = "0";
};

} // namespace scanner
