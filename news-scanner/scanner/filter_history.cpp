/*
 * Decides whether an article is skipped and whether a picture was seen before, and carries the
 * lists and digests behind those decisions from one run to the next. Construction loads both files
 * and destruction writes both back from memory. In between, a picture's digest goes into this
 * run's table and, if the loaded history lacks it, straight into the history file through a
 * descriptor that stays open between calls. That descriptor has to be closed before the file is
 * replaced whole. Numbers in both files are 32-bit with the lowest byte first, but only the filter
 * file has its LF bytes expanded.
 */
#include "news-scanner/scanner/filter_history.h"

#include "news-scanner/scanner/subject_text.h"
#include "platform/core/text.h"
#include "platform/files/atomic_file.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scanner {

namespace {

// Keeps the low 32 bits and writes the lowest byte first, whatever the byte order of the machine:
// 10 becomes 0A 00 00 00.
void putInt32(std::string& out, std::int64_t value) {
    const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    }
}

std::int32_t getInt32(const char* p) {
    // Plain char may be signed, and a byte such as 0xFF would then spread its sign over the higher
    // bits.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24));
}

// The text-mode line ends of the filter file: every LF byte is stored as CR LF.
std::string toTextMode(std::string_view bytes) {
    std::string out;
    // Leaves room for one LF in every 16 bytes; with more of them the string just grows.
    out.reserve(bytes.size() + bytes.size() / 16);
    for (char c : bytes) {
        if (c == '\n') {
            out.push_back('\r');
        }
        out.push_back(c);
    }
    return out;
}

// One history record: the digest and the local time it was seen, as six 32-bit numbers.
void putRecord(std::string& out, const HistoryEntry& e) {
    out.append(reinterpret_cast<const char*>(e.digest.data()), 16);
    const std::time_t seen = static_cast<std::time_t>(e.seen);
    std::tm t{};
    // Broken down in the local zone, because ReadHistory turns the six numbers back with mktime,
    // which expects local time.
    localtime_r(&seen, &t);
    for (const int v : {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}) {
        putInt32(out, v);
    }
}

// 16 digest bytes plus six numbers of 4 bytes.
constexpr std::size_t HISTORY_RECORD = 40;

// pwrite may take only part of the bytes, so the loop goes on from what is done. A call broken off
// by a signal is repeated; any other error, or a write of nothing, gives false.
bool writeAt(int fd, const std::string& bytes, off_t at) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

CFilterHistory::CFilterHistory(std::string dataFolder, int ageIndex, FilterSwitches switches, Clock clock)
    : m_folder(std::move(dataFolder)), m_switches(std::move(switches)), m_clock(std::move(clock)) {
    // Both readers need the members set above: the paths come from m_folder and the age check uses
    // m_clock.
    ReadHistory(ageIndex);
    ReadFilters();
}

CFilterHistory::~CFilterHistory() {
    WriteHistory();
    closeHistory();
    WriteFilters();
}

std::int64_t CFilterHistory::now() const { return m_clock ? m_clock() : static_cast<std::int64_t>(std::time(nullptr)); }

// A missing file or a short header leaves m_history as it was; a file that ends early still gives
// the whole records before the break.
void CFilterHistory::ReadHistory(int ageIndex) {
    std::FILE* file = std::fopen(HistoryPath().c_str(), "rb");
    if (file == nullptr) {
        return;
    }
    char head[4];
    if (std::fread(head, 1, 4, file) != 4) {
        std::fclose(file);
        return;
    }
    // Taken as unsigned, a count with its top bit set is a large number that the cap catches, not
    // a negative one.
    const std::int64_t count = std::min<std::int64_t>(static_cast<std::uint32_t>(getInt32(head)), HTF_MAX_ENTRIES);
    const std::int64_t current = now();
    for (std::int64_t i = 0; i < count; ++i) {
        char record[40];
        if (std::fread(record, 1, sizeof record, file) != sizeof record) {
            break;
        }
        HistoryEntry entry;
        std::copy(record, record + 16, reinterpret_cast<char*>(entry.digest.data()));
        std::tm t{};
        t.tm_year = getInt32(record + 16) - 1900;
        t.tm_mon = getInt32(record + 20) - 1;
        t.tm_mday = getInt32(record + 24);
        t.tm_hour = getInt32(record + 28);
        t.tm_min = getInt32(record + 32);
        t.tm_sec = getInt32(record + 36);
        t.tm_isdst = -1; // the system decides whether daylight saving applied
        entry.seen = static_cast<std::int64_t>(std::mktime(&t));
        // Index 1 allows 1209600 seconds: an entry 13 days old (1123200) stays, one 15 days old
        // (1296000) is left out, and one of exactly 14 days still stays. What is left out here is
        // also missing from the next WriteHistory.
        if (ageIndex >= 0 && ageIndex <= 4 && current - entry.seen > HISTORY_AGES[ageIndex]) {
            continue;
        }
        // A picture seen again in a later run has two records, one from each table. The first that
        // passes the age check is kept.
        if (!m_history.Contains(entry.digest)) {
            m_history.Insert(entry);
        }
    }
    std::fclose(file);
}

void CFilterHistory::WriteHistory() {
    std::string out;
    out.reserve(4 + HISTORY_RECORD * (m_history.Count() + m_thisRun.Count()));
    // A digest held in both tables counts twice, to agree with the two records written for it
    // below.
    putInt32(out, static_cast<std::int64_t>(m_history.Count() + m_thisRun.Count()));
    const auto put = [&out](const HistoryEntry& e) { putRecord(out, e); };
    m_history.ForEach(put);
    m_thisRun.ForEach(put);
    closeHistory(); // the whole file replaces the one appended to
    (void)platform::files::replaceFile(HistoryPath(), out, 0600, platform::files::ModeRule::KeepExisting);
}

void CFilterHistory::closeHistory() {
    if (m_historyFd >= 0) {
        ::close(m_historyFd);
        // Makes a second close do nothing and lets the next appendHistory open the file afresh.
        m_historyFd = -1;
    }
}

void CFilterHistory::appendHistory(const HistoryEntry& entry) {
    if (m_historyFd < 0) {
        // Opened once and kept for later calls. O_NOFOLLOW makes the open fail when the path
        // itself is a symbolic link, and 0600 applies only if the file is created here.
        m_historyFd = ::open(HistoryPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_historyFd < 0) {
            return; // written whole at the end
        }
    }
    // The entries counted in the file stay as they are; whatever lies behind them (an append a
    // kill cut short) is written over.
    char head[4] = {};
    // Stays 0 for a file just created, which is too short to hold a count.
    std::uint32_t count = 0;
    if (::pread(m_historyFd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head)) {
        count = static_cast<std::uint32_t>(getInt32(head));
    }
    struct stat info {};
    // A count of 3 needs at least 4 + 3 * 40 = 124 bytes. The product is taken in 64 bits, since a
    // damaged count could overflow 32.
    if (::fstat(m_historyFd, &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) < 4 + std::uint64_t{count} * HISTORY_RECORD) {
        count = 0; // not a file of ours as it should be: start it anew
    }
    if (count >= HTF_MAX_ENTRIES) {
        return;
    }
    std::string record;
    putRecord(record, entry);
    std::string counted;
    putInt32(counted, static_cast<std::int64_t>(count) + 1);
    // The record goes first and the count second: a run killed in between leaves the old count,
    // and the next append uses the same place. With a count of 3 the record lands at offset 124,
    // then the count becomes 4.
    if (!writeAt(m_historyFd, record, static_cast<off_t>(4 + std::uint64_t{count} * HISTORY_RECORD))) {
        return;
    }
    (void)writeAt(m_historyFd, counted, 0);
}

void CFilterHistory::ReadFilters() {
    const auto read = platform::files::readFile(FilterPath());
    if (!read || !read->has_value()) {
        return;
    }
    const std::string& bytes = **read;
    std::size_t pos = 0;
    // Text-mode reading: CR LF comes back as LF. The end-of-file byte 0x1A counts only among the
    // text lines; the binary header may hold it as part of a number.
    const auto nextByte = [&](bool textPart, char& c) -> bool {
        if (pos >= bytes.size()) {
            return false;
        }
        // A CR with no LF behind it is an ordinary byte. The number 0x0A0D, stored as 0D 0D 0A 00
        // 00, so comes back as 0D 0A 00 00.
        if (bytes[pos] == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') {
            ++pos;
        }
        c = bytes[pos++];
        return !(textPart && c == '\x1A');
    };
    // Five numbers, which can take more than 20 bytes in the file. Unless all can be read, limits
    // and lists stay untouched.
    char header[20];
    for (char& c : header) {
        if (!nextByte(false, c)) {
            return;
        }
    }
    std::size_t counts[3];
    for (int i = 0; i < 3; ++i) {
        counts[i] = std::min<std::size_t>(static_cast<std::uint32_t>(getInt32(header + 4 * i)), HFF_MAX_ENTRIES);
    }
    nMinLines = getInt32(header + 12);
    nMaxLines = getInt32(header + 16);
    // Has to match the order in WriteFilters: only the counts tell where one list ends and the
    // next begins.
    const FilterList order[3] = {FilterList::Authors, FilterList::Subjects, FilterList::Keywords};
    for (int which = 0; which < 3; ++which) {
        for (std::size_t n = 0; n < counts[which]; ++n) {
            std::string line;
            char c;
            bool ended = false;
            bool any = false;
            while (nextByte(true, c)) {
                any = true;
                if (c == '\n') {
                    ended = true;
                    break;
                }
                // Bytes past the limit are dropped but still consumed, so the next entry starts
                // behind this line's LF.
                if (line.size() < HFF_MAX_LINE) {
                    line.push_back(c);
                }
            }
            // No byte was left, so there is no entry. A bare LF does make an empty one, and a last
            // line without LF is added before reading stops.
            if (!ended && !any) {
                return;
            }
            Add(order[which], line);
            if (!ended) {
                return;
            }
        }
    }
}

void CFilterHistory::WriteFilters() const {
    std::string out;
    putInt32(out, static_cast<std::int64_t>(m_authors.size()));
    putInt32(out, static_cast<std::int64_t>(m_subjects.size()));
    putInt32(out, static_cast<std::int64_t>(m_keywords.size()));
    putInt32(out, nMinLines);
    putInt32(out, nMaxLines);
    for (const auto* l : {&m_authors, &m_subjects, &m_keywords}) {
        for (const auto& text : *l) {
            out += text;
            out += '\n';
        }
    }
    (void)platform::files::replaceFile(FilterPath(), toTextMode(out), 0600, platform::files::ModeRule::KeepExisting);
}

bool CFilterHistory::IsDuplicatePicture(const std::string& path, bool enabled, bool perSession) {
    const auto digest = DigestFileByName(path);
    if (!digest) {
        return false;
    }
    // Both lookups come before the insert; otherwise each picture would be its own duplicate.
    const bool inRun = m_thisRun.Contains(*digest);
    const bool inHistory = m_history.Contains(*digest);
    if (!inRun) {
        const HistoryEntry entry{*digest, now()};
        m_thisRun.Insert(entry);
        // A digest loaded from the history needs no second record now; its new time reaches the
        // file with WriteHistory.
        if (!inHistory) {
            appendHistory(entry);
        }
    }
    // For a picture known only from an earlier run, perSession true gives false and perSession
    // false gives true.
    return enabled && (inRun || (!perSession && inHistory));
}

bool CFilterHistory::InHistory(const std::string& path) const {
    const auto digest = DigestFileByName(path);
    return digest && (m_thisRun.Contains(*digest) || m_history.Contains(*digest));
}

bool CFilterHistory::SkipArticle(const ArticleHeader& header) const {
    // Asked once per call, so one set of switches governs the whole decision.
    const ScanOptions options = m_switches ? m_switches() : ScanOptions{};
    // -1 means the line count is unknown, and the limits are then passed over. Both limits are
    // inclusive: with 10 and 1000, counts of 9 and 1001 are skipped.
    if (header.nLines != -1) {
        if ((options.bMinLines && header.nLines < nMinLines) || (options.bMaxLines && header.nLines > nMaxLines)) {
            return true;
        }
    }
    const std::string_view author(header.szAuthor);
    if (options.bFilterAuthors &&
        std::any_of(m_authors.begin(), m_authors.end(), [&](const std::string& a) { return author.find(a) != author.npos; })) {
        return true;
    }
    // A word matches the subject's bytes or the subject as the windows show it (encoded-words
    // decoded, 8-bit bytes read as Windows-1252), where a filter made from it came from.
    const std::string subject = platform::toLowerAscii(header.szSubject);
    const std::string shown = platform::toLowerAscii(DisplaySubject(header.szSubject));
    const auto holds = [&](const std::string& w) { return subject.find(w) != subject.npos || shown.find(w) != shown.npos; };
    if (options.bFilterSubjects && std::any_of(m_subjects.begin(), m_subjects.end(), holds)) {
        return true;
    }
    // The reverse of the subject test: one hit keeps the article. Without the check for an empty
    // list, none_of would be true for every subject.
    if (options.bScanKeywords && !m_keywords.empty() && std::none_of(m_keywords.begin(), m_keywords.end(), holds)) {
        return true;
    }
    return false;
}

std::vector<std::string>& CFilterHistory::list(FilterList which) {
    return which == FilterList::Authors ? m_authors : which == FilterList::Subjects ? m_subjects : m_keywords;
}

const std::vector<std::string>& CFilterHistory::list(FilterList which) const {
    return which == FilterList::Authors ? m_authors : which == FilterList::Subjects ? m_subjects : m_keywords;
}

std::string CFilterHistory::Get(FilterList which, int index) const {
    const auto& l = list(which);
    // An index out of range gives the same result as an empty entry; Count tells them apart.
    return index >= 0 && static_cast<std::size_t>(index) < l.size() ? l[static_cast<std::size_t>(index)] : std::string();
}

int CFilterHistory::Count(FilterList which) const { return static_cast<int>(list(which).size()); }

void CFilterHistory::Add(FilterList which, std::string_view text) {
    // A line end inside an entry would split it in two on the next read.
    std::string clean = platform::cleanLine(text, HFF_MAX_LINE);
    // SkipArticle lowers the subject but not the author, so the stored text is lowered to match.
    if (which != FilterList::Authors) {
        clean = platform::toLowerAscii(clean);
    }
    list(which).push_back(std::move(clean));
}

void CFilterHistory::Remove(FilterList which, int index) {
    auto& l = list(which);
    if (index >= 0 && static_cast<std::size_t>(index) < l.size()) {
        // Later entries move down by one, so indexes a caller holds past this one no longer fit.
        l.erase(l.begin() + index);
    }
}

} // namespace scanner
