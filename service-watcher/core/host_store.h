#pragma once
// The host table's registry store: section HOSTS (Count) with one subsection HOSTS\n per row
// holding the stored column texts, and the column visibility flags in PREFERENCES. A value
// missing from a row takes its default (empty), never another row's value. The password column
// (Base64) is stored protected for the user; an older value, the Base64 text itself, still reads.

#include "service-watcher/core/host_table.h"
#include "service-watcher/core/watcher_profile.h"
#include "platform/core/result.h"

#include <array>
#include <string_view>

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
    // clear). A Count beyond MAX_HOST_ROWS loads that many rows and says so in the error.
    platform::Status Load(HostTable& table, ViewPreferences& preferences);
    // Writes the rows top to bottom, then Count, then the flags, as one batch (one rewrite of
    // the store); subsections of rows no longer there are removed.
    platform::Status Save(const HostTable& table, const ViewPreferences& preferences);

private:
    platform::Status write(const HostTable& table, const ViewPreferences& preferences);
    WatcherProfile& m_profile;
};

} // namespace watcher
