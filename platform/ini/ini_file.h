#pragma once
// Ini files with the Windows profile rules: section and key names match ignoring ASCII case, the
// first occurrence wins on reading, a write replaces the first occurrence or appends to the section
// (making the section at the end of the file when missing), and every other line (comments, blank
// and unknown lines) is kept byte for byte, with the file's own line endings. Each call reads the
// file afresh; each change rewrites it atomically under the lock of the file's folder. Text is
// UTF-8; a file that is not valid UTF-8 (one made on Windows) is read as Windows-1252 and
// written back as UTF-8. A zero in a value ends it.
//
// Reading a missing or unreadable file gives the defaults. Writes report every failure, and refuse
// (ERROR_INVALID_PARAMETER, 87) names and values that could break the line structure.

#include "platform/core/error_codes.h"
#include "platform/core/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ini {

struct Document;

// The lines of one ini file in memory, with the same rules as IniFile: for reading a file once
// and for building one from many changes that IniFile::update writes at once.
class IniText final {
public:
    IniText();
    IniText(IniText&&) noexcept;
    IniText& operator=(IniText&&) noexcept;
    ~IniText();
    static IniText parse(std::string_view bytes);
    std::string render() const;

    // The value (trimmed, one pair of quotes removed), or nothing when the key is missing.
    std::optional<std::string> read(std::string_view section, std::string_view key) const;
    std::vector<std::string> sections() const;
    // Key and value of each key of the section, in file order, each name once (first wins).
    std::vector<std::pair<std::string, std::string>> entries(std::string_view section) const;

    // The value is written as given: quote it to keep blanks at its ends.
    Status write(std::string_view section, std::string_view key, std::string_view value);
    void eraseSection(std::string_view section);
    void deleteKey(std::string_view section, std::string_view key);

private:
    std::unique_ptr<Document> m_doc;
};

class IniFile final {
public:
    explicit IniFile(std::string path) : m_path(std::move(path)) {}
    const std::string& path() const { return m_path; }

    // The value with blanks trimmed and one pair of surrounding quotes (" or ') removed.
    std::string readString(std::string_view section, std::string_view key, std::string_view fallback) const;
    // A whole decimal number (optional sign); anything else gives the fallback.
    long readInteger(std::string_view section, std::string_view key, long fallback) const;
    // True when the value is a whole number other than 0.
    bool readBool(std::string_view section, std::string_view key, bool fallback) const;

    Status writeString(std::string_view section, std::string_view key, std::string_view value) const;
    Status writeInteger(std::string_view section, std::string_view key, long value) const;
    Status writeBool(std::string_view section, std::string_view key, bool value) const;

    // Section names, and the key names of a section, in file order, each name once.
    std::vector<std::string> readSections() const;
    std::vector<std::string> readSection(std::string_view section) const;
    // "key=value" for each key of the section (value as readString gives it).
    std::vector<std::string> readSectionValues(std::string_view section) const;
    bool sectionExists(std::string_view section) const;
    bool valueExists(std::string_view section, std::string_view key) const;

    // Removes every section of that name with all its lines; a missing section is no error.
    Status eraseSection(std::string_view section) const;
    // Removes the key's lines from the section; a missing key is no error.
    Status deleteKey(std::string_view section, std::string_view key) const;

    // Many changes at once: reads the file under its lock, lets `change` edit it, and writes it
    // once (when it changed). An error from `change` leaves the file as it was.
    Status update(const std::function<Status(IniText&)>& change) const;

private:
    std::string m_path;
};

// The profile calls in their Windows shape. A missing key (nullopt) erases the section, a missing
// value deletes the key.
std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view fallback,
                                    const std::string& file);
long GetPrivateProfileInt(std::string_view section, std::string_view key, long fallback, const std::string& file);
Status WritePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                                 std::optional<std::string_view> value, const std::string& file);

} // namespace platform::ini
