/*
 * Keeps each list's entries in one vector that add holds in case-blind order, and picks one of the
 * three lists by its id. An index is a plain position, so add and remove shift the entries behind
 * it, and indices taken earlier must be looked up again. The file index and the selection live in
 * the entry and move with it, while clearFileIndices and clearSelection each reset just their own
 * field.
 */
#include "cookie-cleaner/core/cookie_list.h"

#include "platform/core/text.h"

#include <algorithm>

namespace biscotel {

namespace {

// Folds A to Z alone, without a locale; the unsigned compare sorts bytes above 127 after ASCII.
bool lessIgnoringCase(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
    });
}

} // namespace

std::size_t CookieList::add(std::string name, int fileIndex) {
    // The place is found before name is moved from. Adding "B" to "a", "b" returns 2, since
    // upper_bound passes the equal "b".
    const auto at = std::upper_bound(m_entries.begin(), m_entries.end(), name,
                                     [](const std::string& n, const CookieEntry& e) { return lessIgnoringCase(n, e.name); });
    return static_cast<std::size_t>(m_entries.insert(at, CookieEntry{std::move(name), fileIndex, false}) - m_entries.begin());
}

std::optional<std::size_t> CookieList::findExact(std::string_view name) const {
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (platform::equalsIgnoreCase(m_entries[i].name, name)) {
            return i;
        }
    }
    return std::nullopt;
}

// index must be below size(), as erase needs an existing element.
void CookieList::remove(std::size_t index) { m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index)); }

void CookieList::clearFileIndices() {
    for (auto& e : m_entries) {
        e.fileIndex = NO_FILE;
    }
}

bool CookieList::anyPresent() const {
    return std::any_of(m_entries.begin(), m_entries.end(), [](const CookieEntry& e) { return e.fileIndex != NO_FILE; });
}

void CookieList::selectAll() {
    for (auto& e : m_entries) {
        e.selected = true;
    }
}

void CookieList::clearSelection() {
    for (auto& e : m_entries) {
        e.selected = false;
    }
}

bool CookieList::hasSelection() const {
    return std::any_of(m_entries.begin(), m_entries.end(), [](const CookieEntry& e) { return e.selected; });
}

// Indices come out ascending, so a caller that removes these entries must go from the last to the
// first.
std::vector<std::size_t> CookieList::selection() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].selected) {
            out.push_back(i);
        }
    }
    return out;
}

CookieList& CookieLists::list(ListId id) {
    switch (id) {
    case ListId::Keep:
        return keep;
    case ListId::New:
        return fresh;
    case ListId::Delete:
        break;
    }
    return remove;
}

const CookieList& CookieLists::list(ListId id) const { return const_cast<CookieLists*>(this)->list(id); }

bool isRemovable(ListId id) { return id != ListId::New; }

} // namespace biscotel
