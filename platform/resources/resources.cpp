/*
 * Keeps two process-wide tables, texts by number and picture bytes by name, behind one mutex that
 * the public functions take before touching them. Lookups return copies, so a caller's result
 * stays valid when the entry is replaced later. A name not found among the registered pictures is
 * looked up in the embedded Qt resources.
 */
#include "platform/resources/resources.h"

#include <QFile>
#include <map>
#include <mutex>

namespace platform::resources {

namespace {

std::mutex g_mutex;

// Built on first call, so registering from another file's static initializer works too. Callers
// must hold g_mutex.
std::map<int, std::string>& strings() {
    static std::map<int, std::string> table;
    return table;
}

// The transparent std::less<> lets picture() search by string_view without building a string.
std::map<std::string, std::vector<unsigned char>, std::less<>>& pictures() {
    static std::map<std::string, std::vector<unsigned char>, std::less<>> table;
    return table;
}

// Where suite_add_pictures puts embedded files.
constexpr const char* EMBEDDED_PREFIX = ":/pictures/";

} // namespace

void registerStrings(std::initializer_list<StringEntry> entries) {
    std::lock_guard lock(g_mutex);
    for (const StringEntry& entry : entries) {
        strings()[entry.id] = std::string(entry.text);
    }
}

std::string ResString(int id) {
    std::lock_guard lock(g_mutex);
    auto it = strings().find(id);
    return it == strings().end() ? std::string() : it->second;
}

bool hasString(int id) {
    std::lock_guard lock(g_mutex);
    return strings().count(id) != 0;
}

void registerPicture(std::string_view name, std::vector<unsigned char> bytes) {
    std::lock_guard lock(g_mutex);
    pictures()[std::string(name)] = std::move(bytes);
}

platform::Result<std::vector<unsigned char>> picture(std::string_view name) {
    {
        // The inner scope releases the mutex before the embedded file is read; a registered
        // picture wins over an embedded one.
        std::lock_guard lock(g_mutex);
        auto it = pictures().find(name);
        if (it != pictures().end()) {
            return it->second;
        }
    }
    // Embedded names are plain file names; anything that reaches out of the folder is refused.
    if (!name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos) {
        QFile file(QString::fromUtf8(EMBEDDED_PREFIX) + QString::fromUtf8(name.data(), qsizetype(name.size())));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray data = file.readAll();
            return std::vector<unsigned char>(data.begin(), data.end());
        }
    }
    return platform::makeError(2, "The program has no picture named \"" + std::string(name) + "\".");
}

} // namespace platform::resources
