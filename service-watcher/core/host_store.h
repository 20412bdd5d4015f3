#pragma once
// The host table's registry store: section HOSTS (Count) with one subsection HOSTS\n per row
// holding the stored column texts, and the column visibility flags in PREFERENCES. A value
// missing from a row takes its default (empty), never another row's value. The password column
// (Base64) is stored protected for the user; an older value, the Base64 text itself, still reads.
// Nothing stored is lost by a load and a save: a password that cannot be read is written back as
// it was, a Count that is no row count loads the rows that exist, and a save removes only the
// subsections the load read.

#include "service-watcher/core/host_table.h"
#include "service-watcher/core/watcher_profile.h"
#include "platform/core/result.h"

#include <array>
#include <set>
#include <string_view>
#include <vector>

namespace watcher {

// Most rows read from the profile; a larger Count is refused beyond this.
constexpr int MAX_HOST_ROWS = 10000;

// The optional columns a user may hide, in the order of their flags.
struct ViewColumnFlag {
    std::string_view name; // value in PREFERENCES
    int column;
};
extern const std::array<ViewColumnFlag, 11> VIEW_COLUMN_FLAGS;

struct ViewPreferences {
    std::array<int, 11> viewCol{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
};

class HostStore final {
public:
    explicit HostStore(WatcherProfile& profile) : m_profile(profile) {}

    // Replaces the table's rows with the stored ones (item data 0, 1, 2 ..., image idle, check box
    // clear): HOSTS\0 up to Count, then every numbered subsection past it. A Count that is not a number of rows from 0 to MAX_HOST_ROWS
    // loads the numbered subsections that exist, in their order. The rows are loaded in every
    // case; the error lists what was wrong (that Count, the rows whose password could not be read).
    platform::Status Load(HostTable& table, ViewPreferences& preferences);
    // Writes the rows top to bottom, then Count, then the flags, as one batch (one rewrite of
    // the store); the subsections this store's Load read that no row uses any more are removed.
    platform::Status Save(const HostTable& table, const ViewPreferences& preferences);

private:
    platform::Status write(const HostTable& table, const ViewPreferences& preferences);
    std::vector<int> storedRowNumbers() const;
    WatcherProfile& m_profile;
    std::set<int> m_read; // the HOSTS\n read by Load (and written by Save)
};

} // namespace watcher
