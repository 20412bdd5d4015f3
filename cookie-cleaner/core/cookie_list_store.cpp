/*
 * Copies cookie names between a CookieList and a registry subkey, with the key and subkey names
 * taken from string resources. Loading adds entries with NO_FILE, and saving writes the names
 * alone, so selections and file indices do not outlive the program. Value names are positions at
 * the time of saving; loading ignores them, because CookieList::add sorts the entries again.
 */
#include "cookie-cleaner/core/cookie_list_store.h"

#include "cookie-cleaner/core/biscotel_strings.h"
#include "platform/registry/registry.h"
#include "platform/resources/resources.h"

#include <string>
#include <vector>

namespace biscotel {

namespace reg = platform::registry;
using platform::resources::ResString;

namespace {

void loadList(int subkeyId, CookieList& list) {
    reg::HKEY key = nullptr;
    if (reg::RegOpenKeyEx(reg::HKEY_CURRENT_USER, ResString(IDS_REGISTRY_KEY).c_str(), 0, reg::KEY_ALL_ACCESS, &key) !=
        reg::ERROR_SUCCESS) {
        return;
    }
    reg::HKEY subkey = nullptr;
    if (reg::RegOpenKeyEx(key, ResString(subkeyId).c_str(), 0, reg::KEY_ALL_ACCESS, &subkey) != reg::ERROR_SUCCESS) {
        reg::RegCloseKey(key);
        return;
    }
    char name[LIST_VALUE_NAME_MAX + 1];
    std::vector<reg::BYTE> data(LIST_VALUE_DATA_MAX);
    for (reg::DWORD index = 0;; ++index) {
        // RegEnumValue overwrites both sizes with the lengths it found, so they go back to the
        // full buffer sizes on each turn.
        reg::DWORD nameSize = sizeof name;
        reg::DWORD dataSize = static_cast<reg::DWORD>(data.size());
        const reg::LONG rc = reg::RegEnumValue(subkey, index, name, &nameSize, nullptr, nullptr, data.data(), &dataSize);
        if (rc == reg::ERROR_MORE_DATA) {
            continue; // a value too long for a cookie name is passed over; the ones after it still load
        }
        if (rc != reg::ERROR_SUCCESS) {
            break;
        }
        std::string text(reinterpret_cast<const char*>(data.data()), dataSize);
        text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
        list.add(std::move(text));
    }
    reg::RegCloseKey(subkey);
    reg::RegCloseKey(key);
}

void saveList(reg::HKEY key, int subkeyId, const CookieList& list) {
    reg::HKEY subkey = nullptr;
    if (reg::RegCreateKeyEx(key, ResString(subkeyId).c_str(), 0, nullptr, reg::REG_OPTION_NON_VOLATILE,
                            reg::KEY_ALL_ACCESS, nullptr, &subkey, nullptr) != reg::ERROR_SUCCESS) {
        return;
    }
    // Every value goes, whatever its length: one left behind would come back as a list entry.
    std::vector<char> name(reg::MAX_VALUE_NAME + 1);
    // Index 0 is read each time because deleting a value moves the next one up. A failed delete
    // also ends the loop; otherwise the same value would come back without end.
    for (;;) {
        reg::DWORD nameSize = static_cast<reg::DWORD>(name.size());
        if (reg::RegEnumValue(subkey, 0, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr) != reg::ERROR_SUCCESS ||
            reg::RegDeleteValue(subkey, name.data()) != reg::ERROR_SUCCESS) {
            break;
        }
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& text = list.at(i).name;
        // The size includes the terminating zero, as REG_SZ data needs: a name of 10 characters is
        // written as 11 bytes.
        reg::RegSetValueEx(subkey, std::to_string(i).c_str(), 0, reg::REG_SZ, reinterpret_cast<const reg::BYTE*>(text.c_str()),
                           static_cast<reg::DWORD>(text.size() + 1));
    }
    reg::RegCloseKey(subkey);
}

} // namespace

void CookieListStore::loadDeleteList(CookieList& list) const { loadList(IDS_DELETE_SUBKEY, list); }

void CookieListStore::loadKeepList(CookieList& list) const { loadList(IDS_KEEP_SUBKEY, list); }

void CookieListStore::saveLists(const CookieList& deleteList, const CookieList& keepList) const {
    // Both lists reach the registry file in one rewrite.
    reg::WriteBatch batch;
    reg::HKEY key = nullptr;
    if (reg::RegCreateKeyEx(reg::HKEY_CURRENT_USER, ResString(IDS_REGISTRY_KEY).c_str(), 0, nullptr,
                            reg::REG_OPTION_NON_VOLATILE, reg::KEY_ALL_ACCESS, nullptr, &key, nullptr) != reg::ERROR_SUCCESS) {
        return;
    }
    // An empty list goes through saveList as well, which creates its subkey and clears the old
    // values.
    saveList(key, IDS_DELETE_SUBKEY, deleteList);
    saveList(key, IDS_KEEP_SUBKEY, keepList);
    reg::RegCloseKey(key);
}

} // namespace biscotel
