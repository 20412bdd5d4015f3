#pragma once
// The cookie lists of the cleaner: cookies to keep, new cookies and cookies to delete, each kept
// sorted and searched ignoring case, and the hidden list of view files that ties a listed cookie
// to the cache entry the last scan found. Each entry carries its index in the file list, or
// NO_FILE when the last scan did not find it (an absent cookie: greyed, never deleted from the
// cache). The windows show these lists and their selections; they hold no copy of their own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace biscotel {

inline constexpr int NO_FILE = -1;

struct CookieEntry {
    std::string name;    // the cache name without its "Cookie:" prefix
    int fileIndex = NO_FILE;
    bool selected = false;
};

// One sorted list (case-insensitive order, as a sorted list box keeps it).
class CookieList final {
public:
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const CookieEntry& at(std::size_t index) const { return m_entries.at(index); }
    const std::vector<CookieEntry>& entries() const { return m_entries; }

    // Inserts in sorted place (after entries that compare equal); returns the new index.
    std::size_t add(std::string name, int fileIndex = NO_FILE);
    // The first entry whose name equals name ignoring case.
    std::optional<std::size_t> findExact(std::string_view name) const;
    void remove(std::size_t index);
    void clear() { m_entries.clear(); }

    void setFileIndex(std::size_t index, int fileIndex) { m_entries.at(index).fileIndex = fileIndex; }
    void clearFileIndices();
    bool anyPresent() const; // an entry with a file index

    void setSelected(std::size_t index, bool selected) { m_entries.at(index).selected = selected; }
    void selectAll();
    void clearSelection();
    bool hasSelection() const;
    std::vector<std::size_t> selection() const;

private:
    std::vector<CookieEntry> m_entries;
};

enum class ListId { Keep, New, Delete };

// The three visible lists and the file list.
struct CookieLists {
    CookieList keep;
    CookieList fresh; // the new list
    CookieList remove; // the delete list
    std::vector<std::string> files;

    CookieList& list(ListId id);
    const CookieList& list(ListId id) const;
};

// Whether a list offers "Effacer de cette liste" (the keep and delete lists do, the new one not).
bool isRemovable(ListId id);

} // namespace biscotel
