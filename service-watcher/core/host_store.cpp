/*
 * Moves the host rows and the column visibility flags between a HostTable and the profile. Load
 * empties the table, settles which numbered subsections to read, fills one table row from each and
 * gathers the problems into a single error returned at the end, so the table is filled even when
 * an error comes back. Save runs write inside one batch, and write stores each row under its
 * present position in the table, not under the number it was loaded from. Both share m_read, the
 * subsection numbers this store knows, from which write tells the leftovers it may remove.
 */
#include "service-watcher/core/host_store.h"

#include "platform/core/base64.h"
#include "platform/secrets/data_protection.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace watcher {

// The position of an entry is also its index into ViewPreferences::viewCol, in Load and in write,
// so moving an entry changes which column a viewCol slot stands for, and a new one needs both
// arrays enlarged.
const std::array<ViewColumnFlag, 11> VIEW_COLUMN_FLAGS{{
    {"ViewColFailures", COL_FAILURES},
    {"ViewColFreq", COL_FREQ},
    {"ViewColNickname", COL_NICKNAME},
    {"ViewColMessage", COL_MESSAGE},
    {"ViewColPercFailure", COL_PERC_FAILURE},
    {"ViewColPolls", COL_POLLS},
    {"ViewColPort", COL_PORT},
    {"ViewColProtocol", COL_PROTOCOL},
    {"ViewColResponsetime", COL_RESPONSE_TIME},
    {"ViewColThreadstatus", COL_THREAD_STATUS},
    {"ViewColUserID", COL_USERID},
}};

namespace {

constexpr std::string_view HOSTS = "HOSTS";
constexpr std::string_view PREFERENCES = "PREFERENCES";

std::string rowSection(int n) { return std::string(HOSTS) + "\\" + std::to_string(n); }

} // namespace

std::vector<int> HostStore::storedRowNumbers() const {
    std::vector<int> numbers;
    for (const std::string& name : m_profile.SubSections(HOSTS)) {
        int n = -1;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), n);
        // Comparing with the number written out again leaves just one spelling per row: "7"
        // passes, while "007" parses to 7 but is skipped, as rowSection(7) would name another
        // subsection. "12a" fails because parsing stops before its end.
        if (error == std::errc() && end == name.data() + name.size() && n >= 0 && name == std::to_string(n)) {
            numbers.push_back(n);
        }
    }
    // Sorted as numbers, so row 2 comes before row 10 whatever order the subsections were listed
    // in.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

platform::Status HostStore::Load(HostTable& table, ViewPreferences& preferences) {
    table.DeleteAllItems();
    m_read.clear();
    std::string problems;
    auto problem = [&problems](const std::string& text) { problems += (problems.empty() ? "" : "\n") + text; };
    // Count is a number (REG_DWORD); a text there is read as a number only when it is one.
    const bool hasCount = m_profile.HasValue(HOSTS, "Count");
    // Used as the default, so that getting it back means Count holds no text. An empty default
    // could not be told from an empty text that was stored.
    constexpr std::string_view NO_TEXT = "\x01";
    const std::string countText = m_profile.GetProfileString(HOSTS, "Count", NO_TEXT);
    long long stored = -1;
    if (countText != NO_TEXT) {
        const auto [end, error] = std::from_chars(countText.data(), countText.data() + countText.size(), stored);
        if (error != std::errc() || end != countText.data() + countText.size()) {
            // from_chars has already put 12 into stored for a text like "12abc", so it is set back
            // to -1 to fail the range check below.
            stored = -1;
        }
    } else if (hasCount) {
        // The cast makes a negative int a large number, -1 becoming 4294967295, which lies above
        // MAX_HOST_ROWS and so leads to loading by subsection.
        stored = static_cast<unsigned>(m_profile.GetProfileInt(HOSTS, "Count", -1));
    }
    std::vector<int> numbers;
    if (hasCount && stored >= 0 && stored <= MAX_HOST_ROWS) {
        // Each number below Count gives a row whether or not its subsection exists: a Count of 3
        // with HOSTS\1 missing still loads three rows, the middle one with empty stored texts.
        for (int n = 0; n < stored; ++n) {
            numbers.push_back(n);
        }
        // Rows past Count (saved by another copy, or left by a Count written short) load too,
        // so that the next save keeps them.
        int beyond = 0;
        for (const int n : storedRowNumbers()) {
            // With a Count of 2 and subsections 0, 1 and 5, row 5 is added as the third row; the
            // next save writes it as HOSTS\2 and removes HOSTS\5. Rows cut off by the limit do not
            // enter m_read, so a save does not delete them.
            if (n >= stored && numbers.size() < static_cast<std::size_t>(MAX_HOST_ROWS)) {
                numbers.push_back(n);
                ++beyond;
            }
        }
        if (beyond > 0) {
            problem("HOSTS Count (" + std::to_string(stored) + ") left out " + std::to_string(beyond) +
                    " stored rows; they were loaded too");
        }
    } else {
        numbers = storedRowNumbers();
        // No Count and no rows is a profile that was never saved to, which is not reported as a
        // problem.
        if (hasCount || !numbers.empty()) {
            const std::string shown = !hasCount ? std::string("missing") : countText != NO_TEXT ? countText : std::to_string(stored);
            problem("HOSTS Count (" + shown + ") is not a number of rows from 0 to " + std::to_string(MAX_HOST_ROWS) +
                    "; the " + std::to_string(numbers.size()) + " rows stored were loaded");
        }
    }
    for (const int n : numbers) {
        const std::string section = rowSection(n);
        m_read.insert(n);
        const int row = table.InsertItem(table.GetItemCount(), m_profile.GetProfileString(section, "HOST"), IMAGE_IDLE);
        for (int c = 1; c < HOST_COLUMN_COUNT; ++c) {
            const auto& info = HOST_COLUMNS[static_cast<std::size_t>(c)];
            // Such a column keeps the start text InsertItem gave it.
            if (info.regValue.empty()) {
                continue;
            }
            std::string value = m_profile.GetProfileString(section, info.regValue);
            std::string kept;
            if (c == COL_PASSWORD && platform::secrets::isProtected(value)) {
                auto plain = platform::secrets::unprotect(value);
                if (!plain) {
                    problem("The password of row " + std::to_string(n) + " (" + table.GetItemText(row, COL_HOST) +
                            ") cannot be read here (protected for another user, or damaged); it is kept as it is "
                            "stored, and the row is polled without it");
                    kept = std::move(value);
                }
                // The column holds Base64, so the readable bytes are encoded again; an unreadable
                // password leaves the column empty and its stored form goes to keptSecret.
                value = plain ? platform::base64Encode(*plain) : std::string();
            }
            table.SetItemText(row, c, std::move(value));
            // Done after the text is set, because SetItemText drops a kept secret whenever the
            // password text changes.
            if (!kept.empty()) {
                table.SetKeptSecret(row, std::move(kept));
            }
        }
        // The table position is used, not n, so the identities run without gaps even when the
        // stored numbers do not.
        table.SetItemData(row, static_cast<std::uint64_t>(row));
    }
    for (std::size_t f = 0; f < VIEW_COLUMN_FLAGS.size(); ++f) {
        // A flag that is missing counts as 1, so the column shows.
        preferences.viewCol[f] = m_profile.GetProfileInt(PREFERENCES, VIEW_COLUMN_FLAGS[f].name, 1);
    }
    if (!problems.empty()) {
        return platform::makeError(13, problems);
    }
    return {};
}

platform::Status HostStore::Save(const HostTable& table, const ViewPreferences& preferences) {
    WatcherProfile::Batch batch;
    if (auto written = write(table, preferences); !written) {
        return written;
    }
    return batch.commit();
}

platform::Status HostStore::write(const HostTable& table, const ViewPreferences& preferences) {
    const int count = table.GetItemCount();
    for (int n = 0; n < count; ++n) {
        const std::string section = rowSection(n);
        for (int c = 0; c < HOST_COLUMN_COUNT; ++c) {
            const auto& info = HOST_COLUMNS[static_cast<std::size_t>(c)];
            if (info.regValue.empty()) {
                continue;
            }
            const std::string& text = table.GetItemText(n, c);
            platform::Status written;
            // The kept text is already in its protected form, so it is written as a plain text;
            // WriteSecret would protect it a second time.
            if (c == COL_PASSWORD && !table.Row(n).keptSecret.empty()) {
                written = m_profile.WriteProfileString(section, info.regValue, table.Row(n).keptSecret);
            } else if (c == COL_PASSWORD) {
                // The password itself is protected, not its Base64 form. A text that does not
                // decode is protected as it stands.
                auto plain = platform::base64Decode(text);
                written = m_profile.WriteSecret(section, info.regValue, plain ? *plain : text);
            } else {
                written = m_profile.WriteProfileString(section, info.regValue, text);
            }
            if (!written) {
                return written;
            }
        }
    }
    // Written after the rows, so a row that fails to write returns before Count is touched.
    if (auto written = m_profile.WriteProfileInt(HOSTS, "Count", count); !written) {
        return written;
    }
    // Only what was read goes: a subsection nobody loaded stays as it is.
    for (auto it = m_read.begin(); it != m_read.end();) {
        // Numbers below count were just overwritten with current rows. With 0, 1, 2 and 5 read and
        // three rows in the table, only HOSTS\5 goes.
        if (*it >= count) {
            (void)m_profile.DeleteSection(rowSection(*it));
            it = m_read.erase(it);
        } else {
            ++it;
        }
    }
    for (int n = 0; n < count; ++n) {
        // The subsections just written now belong to this store too, so a later Save with fewer
        // rows can remove them without another Load.
        m_read.insert(n);
    }
    for (std::size_t f = 0; f < VIEW_COLUMN_FLAGS.size(); ++f) {
        if (auto written = m_profile.WriteProfileInt(PREFERENCES, VIEW_COLUMN_FLAGS[f].name, preferences.viewCol[f]);
            !written) {
            return written;
        }
    }
    return {};
}

} // namespace watcher
