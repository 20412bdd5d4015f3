#pragma once
// Ini files with the Windows profile rules: section and key names match ignoring ASCII case, the
// first occurrence wins on reading, a write replaces the first occurrence or appends to the section
// (making the section at the end of the file when missing), and every other line (comments, blank
// and unknown lines) is kept byte for byte, with the file's own line endings. Each call reads the
// file afresh; each change rewrites it atomically under the lock of the file's folder. Text is
// UTF-8; a file that is not valid UTF-8 (one made on Windows) is read as Windows-1252 and
// written back as UTF-8. A zero in a value ends it.
//
// Reading a missing file gives the defaults. A file that exists but cannot be read (no right to
// it, a folder in its place) is an error: `load` reports it, and a program reads its settings
// through `load` (or checks it first) so that it never takes the defaults for them; the single
// reads below give the defaults then. Writes report every failure, and refuse
// (ERROR_INVALID_PARAMETER, 87) names and values that could break the line structure.

#include "platform/core/error_codes.h"
#include "platform/core/result.h"

#include <cstdint>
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

// One section of an ini file as it stands in the file: its name, its keys with their values (the
// first occurrence of each key, as IniText::entries gives them) and where it lies in the file.
struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::uint64_t offset = 0; // of its header line
    std::uint64_t end = 0;    // of the next header line, or the file's size
};

// Reads an ini file one section at a time, in file order, with the rules of IniText (encodings,
// line ends, names and values), for files too large to hold whole: it holds one section and one
// piece of the file. Every section is given as it stands, so a name may come again (IniText
// reads the first). The file is read once to tell its encoding, then as the caller asks.
class IniSectionReader final {
public:
    // Bytes read from the file at a time.
    static constexpr std::size_t READ_PIECE = 1u << 20;

    // A missing file is ERROR_FILE_NOT_FOUND (2); one that cannot be read, an error with its code.
    static Result<IniSectionReader> open(const std::string& path);
    IniSectionReader(IniSectionReader&&) noexcept;
    IniSectionReader& operator=(IniSectionReader&&) noexcept;
    ~IniSectionReader();

    // The next section, or nothing after the last. A failure to read the file is an error.
    Result<std::optional<IniSection>> next();
    // Reads on from a section's offset as next() gave it.
    Status seek(std::uint64_t offset);

    struct State; // internal

private:
    explicit IniSectionReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

class IniFile final {
public:
    explicit IniFile(std::string path) : m_path(std::move(path)) {}
    const std::string& path() const { return m_path; }

    // The whole file read once: empty when it does not exist, an error when it exists but cannot
    // be read.
    Result<IniText> load() const;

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
