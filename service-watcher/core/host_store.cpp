#include "service-watcher/core/host_store.h"

#include "platform/core/base64.h"
#include "platform/secrets/data_protection.h"

#include <string>

namespace watcher {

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

platform::Status HostStore::Load(HostTable& table, ViewPreferences& preferences) {
    table.DeleteAllItems();
    const int stored = m_profile.GetProfileInt(HOSTS, "Count", 0);
    const int count = std::min(std::max(stored, 0), MAX_HOST_ROWS);
    for (int n = 0; n < count; ++n) {
        const std::string section = rowSection(n);
        const int row = table.InsertItem(n, m_profile.GetProfileString(section, "HOST"), IMAGE_IDLE);
        for (int c = 1; c < HOST_COLUMN_COUNT; ++c) {
            const auto& info = HOST_COLUMNS[static_cast<std::size_t>(c)];
            if (info.regValue.empty()) {
                continue;
            }
            std::string value = m_profile.GetProfileString(section, info.regValue);
            if (c == COL_PASSWORD && platform::secrets::isProtected(value)) {
                auto plain = platform::secrets::unprotect(value);
                value = plain ? platform::base64Encode(*plain) : std::string();
            }
            table.SetItemText(row, c, std::move(value));
        }
        table.SetItemData(row, static_cast<std::uint64_t>(n));
    }
    for (std::size_t f = 0; f < VIEW_COLUMN_FLAGS.size(); ++f) {
        preferences.viewCol[f] = m_profile.GetProfileInt(PREFERENCES, VIEW_COLUMN_FLAGS[f].name, 1);
    }
    if (stored > MAX_HOST_ROWS) {
        return platform::makeError(13, "HOSTS Count " + std::to_string(stored) + " is over the limit of " +
                                           std::to_string(MAX_HOST_ROWS) + " rows; the first " +
                                           std::to_string(MAX_HOST_ROWS) + " were loaded");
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
            if (c == COL_PASSWORD) {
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
    if (auto written = m_profile.WriteProfileInt(HOSTS, "Count", count); !written) {
        return written;
    }
    for (const std::string& name : m_profile.SubSections(HOSTS)) {
        if (name.find_first_not_of("0123456789") == std::string::npos && !name.empty() && name.size() < 9 &&
            std::stoi(name) >= count) {
            (void)m_profile.DeleteSection(std::string(HOSTS) + "\\" + name);
        }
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
