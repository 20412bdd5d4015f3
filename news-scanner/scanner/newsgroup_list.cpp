/*
 * Keeps a server's newsgroups in memory and moves them to and from a small text file. Load and
 * AddFromListLine append entries, Sort puts them in byte order, and the setters look a name up by
 * binary search, so Sort must run after adding and before any lookup by name. Changes to stored
 * values set m_bDirty, and Save writes nothing while it is clear. Failures go to the owner's
 * report callback through fail, and a server name that ServerListPath refuses counts as one.
 */
#include "news-scanner/scanner/newsgroup_list.h"

#include "platform/files/atomic_file.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>

namespace scanner {

namespace {

constexpr const char* FILE_ERROR = "Error reading newsgroup file.";

// Byte order of names: unsigned bytes, case counts, a shorter prefix first.
bool nameLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

// The pieces point into line, so they are valid only until that text changes. A carriage return
// counts as a blank, which lets files with CRLF line ends load.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

// A decimal number as the C library's "%d" reads it: an optional sign and at least one digit;
// trailing text after the digits is ignored.
std::optional<std::int64_t> leadingNumber(std::string_view text) {
    std::int64_t value = 0;
    const char* first = text.data();
    // from_chars takes a minus sign but no plus, so a plus is stepped over here. A lone "+" leaves
    // no digits and yields nothing.
    if (!text.empty() && text[0] == '+') {
        ++first;
    }
    const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc() || ptr == first) {
        return std::nullopt;
    }
    return value;
}

// Control characters are refused because a name is written as one word of one line in the list
// file.
bool usableGroupName(std::string_view name) {
    if (name.empty() || name.size() >= NAME_FIELD) {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

} // namespace

std::optional<std::string> ServerListPath(const std::string& dataFolder, std::string_view serverName) {
    if (serverName.empty() || serverName.size() > 200 || serverName[0] == '.') {
        return std::nullopt;
    }
    for (char c : serverName) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_' || c == ':';
        if (!plain) {
            return std::nullopt;
        }
    }
    return dataFolder + "/" + std::string(serverName) + ".ngl";
}

CNewsgroupList::CNewsgroupList(std::string dataFolder, ReportError report)
    : m_dataFolder(std::move(dataFolder)), m_report(std::move(report)) {}

void CNewsgroupList::fail() {
    if (m_report) {
        m_report(FILE_ERROR, ERROR_CAPTION);
    }
}

// Appends to the entries already held. A file that cannot be opened is no error: the list is
// marked dirty so that the next Save creates the file. Damage in the header is reported, while
// damage further down ends the reading quietly and keeps the entries before it.
void CNewsgroupList::Load(const std::string& serverName) {
    const auto path = ServerListPath(m_dataFolder, serverName);
    if (!path) {
        fail();
        return;
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        setField(m_szDate, "0");
        setField(m_szTime, "0");
        m_bDirty = true;
        return;
    }
    std::string line;
    std::size_t total = 0;
    const auto nextLine = [&]() -> bool {
        line.clear();
        char c;
        bool any = false;
        while (in.get(c)) {
            any = true;
            if (c == '\n') {
                break;
            }
            // The excess of an overlong line is dropped but still read up to its newline, so the
            // next call starts at a line's beginning.
            if (line.size() < NGL_MAX_LINE) {
                line.push_back(c);
            }
            // Dropped bytes count too, so the total bounds the work as well as the memory.
            if (++total > NGL_MAX_FILE) {
                return false;
            }
        }
        return any;
    };
    if (!nextLine()) {
        fail();
        return;
    }
    const auto head = words(line);
    // The count must be a number, but its value is not compared with the entries that follow.
    if (head.size() < 3 || !leadingNumber(head[2])) {
        fail();
        return;
    }
    // head points into line, which the next nextLine call overwrites, so both fields are copied
    // out first.
    setField(m_szDate, head[0]);
    setField(m_szTime, head[1]);
    while (nextLine()) {
        const auto w = words(line);
        // Entries carry no marker to resynchronise on, so the first bad line ends the list.
        if (w.size() < 3) {
            break;
        }
        const auto subscribed = leadingNumber(w[1]);
        const auto last = leadingNumber(w[2]);
        if (!subscribed || !last) {
            break;
        }
        auto entry = std::make_unique<NewsgroupEntry>();
        setField(entry->szName, w[0]);
        entry->bSubscribed = *subscribed != 0 ? 1 : 0;
        entry->nLastArticle = *last;
        // The fourth word is optional, since Save leaves it out when it would say nothing new.
        if (w.size() >= 4) {
            entry->nReadTo = leadingNumber(w[3]).value_or(0);
        }
        m_entries.push_back(std::move(entry));
    }
    m_bDirty = false;
}

void CNewsgroupList::Save(const std::string& serverName) {
    if (!m_bDirty) {
        return;
    }
    const auto path = ServerListPath(m_dataFolder, serverName);
    if (!path) {
        fail();
        return;
    }
    std::string text = fieldText(m_szDate) + " " + fieldText(m_szTime) + " " + std::to_string(m_entries.size()) + "\n";
    for (const auto& e : m_entries) {
        text += fieldText(e->szName) + " " + std::to_string(e->bSubscribed ? 1 : 0) + " " +
                std::to_string(e->nLastArticle);
        // With a last article of 4 and reading up to 9 the line ends in "4 9"; with both at 9 it
        // ends in "9", and Load then gives nReadTo as 0.
        if (e->nReadTo > e->nLastArticle) {
            text += " " + std::to_string(e->nReadTo);
        }
        text += "\n";
    }
    if (!platform::files::replaceFile(*path, text, 0600, platform::files::ModeRule::KeepExisting)) {
        fail();
        return;
    }
    // Cleared only after the write succeeded, so a failed Save can be tried again.
    m_bDirty = false;
}

void CNewsgroupList::CreateEmptyFile(const std::string& serverName) {
    const auto path = ServerListPath(m_dataFolder, serverName);
    if (!path || !platform::files::replaceFile(*path, "0 0 0\n", 0600)) {
        fail();
    }
}

bool CNewsgroupList::AddFromListLine(std::string_view line) {
    const auto blank = line.find(' ');
    // Without a blank find returns npos, and substr then takes the whole line as the name.
    const std::string_view name = line.substr(0, blank);
    if (!usableGroupName(name)) {
        return false;
    }
    auto entry = std::make_unique<NewsgroupEntry>();
    setField(entry->szName, name);
    entry->bNew = 1;
    // Appended without a check for duplicates or order; lookups by name depend on a later Sort.
    m_entries.push_back(std::move(entry));
    m_bDirty = true;
    return true;
}

void CNewsgroupList::ClearNewMarks() {
    for (auto& e : m_entries) {
        e->bNew = 0;
    }
}

void CNewsgroupList::Sort() {
    if (m_entries.size() < 2) {
        return;
    }
    // Stability matters for duplicates: an older entry stays ahead of one added later under the
    // same name, so find returns the older one with its subscription and marks.
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
        return nameLess(a->szName, b->szName);
    });
}

// lower_bound gives the first entry not less than name, which may be a different group, hence the
// comparison afterwards. The pointer stays valid while the entry exists, even across Sort, because
// the vector moves owning pointers and not the entries.
NewsgroupEntry* CNewsgroupList::find(std::string_view name) const {
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), name,
                                     [](const auto& e, std::string_view n) { return nameLess(e->szName, n); });
    if (it == m_entries.end() || std::string_view((*it)->szName) != name) {
        return nullptr;
    }
    return it->get();
}

NewsgroupEntry* CNewsgroupList::SetSubscribed(std::string_view name, bool subscribed) {
    NewsgroupEntry* e = find(name);
    if (e != nullptr) {
        e->bSubscribed = subscribed ? 1 : 0;
        m_bDirty = true;
    }
    return e;
}

// Unlike RaiseLastArticle this may also lower the mark, as a renumbered group needs.
void CNewsgroupList::SetLastArticle(std::string_view name, std::int64_t number) {
    if (NewsgroupEntry* e = find(name)) {
        e->nLastArticle = number;
        e->nReadTo = 0; // a mark set anew (renumbered articles) forgets what was read past the old one
        m_bDirty = true;
    }
}

void CNewsgroupList::RaiseLastArticle(std::string_view name, std::int64_t number) {
    if (NewsgroupEntry* e = find(name); e != nullptr && number > e->nLastArticle) {
        e->nLastArticle = number;
        m_bDirty = true;
    }
}

void CNewsgroupList::RaiseReadTo(std::string_view name, std::int64_t number) {
    if (NewsgroupEntry* e = find(name); e != nullptr && number > e->nReadTo) {
        e->nReadTo = number;
        m_bDirty = true;
    }
}

NewsgroupEntry* CNewsgroupList::GetEntry(int index) const {
    if (index < 0 || index >= GetCount()) {
        return nullptr;
    }
    return m_entries[static_cast<std::size_t>(index)].get();
}

bool CNewsgroupList::IsSubscribed(int index) const {
    const NewsgroupEntry* e = GetEntry(index);
    return e != nullptr && e->bSubscribed != 0;
}

void CNewsgroupList::SetDate(std::string_view date) {
    // Cut to six characters, which with the terminating null fill the seven-byte field.
    setField(m_szDate, date.substr(0, 6));
    m_bDirty = true;
}

void CNewsgroupList::SetTime(std::string_view time) {
    setField(m_szTime, time.substr(0, 6));
    m_bDirty = true;
}

void CNewsgroupList::Clear() {
    m_entries.clear();
    m_bDirty = true;
}

} // namespace scanner
