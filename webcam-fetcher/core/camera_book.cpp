/*
 * Turns the sections of one ini file into plain structs and back, through a single IniFile member
 * and with no cached copy of the values. Camera settings and view flags are driven by tables that
 * pair a key with a member pointer, and the reader and the writer walk the same table. A camera is
 * held in two places: its name under a number in the list section, and its settings in a section
 * bearing that name. addName and writeCamera fill these separately, both after checkCameraName,
 * and deleteCamera updates both together. Unusable numbers are replaced on reading, while failed
 * writes come back as a Status.
 */
#include "webcam-fetcher/core/camera_book.h"

#include "platform/core/text.h"
#include "platform/files/atomic_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <sys/stat.h>

namespace snapwell {

namespace {

using platform::Status;

// Upper limit of a camera's interval, applied both on reading and on writing, so a hand-edited
// file and an oversized setting end at the same value.
constexpr int MAX_INTERVAL = 500000;
constexpr int MAX_PORT = 65535;

// The text keys of a camera, in the order the settings window's Save writes them.
struct TextKey {
    // One row ties an ini key to the string member it fills. A new text setting needs a row in the
    // table below and a larger array size; readCamera and writeCamera then pick it up unchanged.
    std::string_view key;
    std::string CameraSettings::*member;
};
constexpr std::array<TextKey, 5> CAMERA_TEXT_KEYS{{
    {"URL", &CameraSettings::url},
    {"Reference", &CameraSettings::reference},
    {"Prefix", &CameraSettings::prefix},
    {"Path", &CameraSettings::path},
    {"Sound", &CameraSettings::sound},
}};

// The fallback is what readCamera stores when the key gives no usable value. It overwrites the
// member's initial value, so it has to agree with the default in CameraSettings, or a camera
// without a section would no longer equal a default-built one.
struct FlagKey {
    std::string_view key;
    bool CameraSettings::*member;
    bool fallback;
};
constexpr std::array<FlagKey, 3> CAMERA_FLAG_KEYS{{
    {"AutoUpdate", &CameraSettings::autoUpdate, false},
    {"CheckDupe", &CameraSettings::checkDupe, true},
    {"OnlyGetNew", &CameraSettings::onlyGetNew, false},
}};

// No fallback column here: readPreferences uses false for these flags. Two keys read opposite to
// their names, since Toolbar=1 and Statusbar=1 mean that the bar is hidden.
struct ViewFlagKey {
    std::string_view key;
    bool Preferences::*member;
};
constexpr std::array<ViewFlagKey, 4> VIEW_FLAG_KEYS{{
    {"StretchImage", &Preferences::stretchImage},
    {"Toolbar", &Preferences::toolbarHidden},
    {"Statusbar", &Preferences::statusbarHidden},
    {"AlwaysOnTop", &Preferences::alwaysOnTop},
}};

// Names that would land on one of the file's own sections or on the list's placeholder.
constexpr std::array<std::string_view, 4> RESERVED_NAMES{WINDOW_SECTION, DATA_SECTION, SITES_SECTION,
                                                         NO_CAMERA};

// Gives the one accepted spelling of a list key, without leading zeros: 0 becomes "s0" and 12
// becomes "s12". readSites compares against it, so reading and writing agree on the form.
std::string siteKey(int number) {
    return "s" + std::to_string(number);
}

// Runs each write in turn and stops at the first failure.
template <typename... Writes> Status writeAll(Writes&&... writes) {
    // A default Status means success. The fold tests it before each step, so after a failure the
    // remaining writes are skipped and the first error is returned. Writes that had already
    // succeeded are not undone.
    Status status;
    ((status ? (status = writes(), 0) : 0), ...);
    return status;
}

// The argument completes a sentence, so "is empty" becomes "The camera name is empty."
platform::Error nameError(std::string_view why) {
    return platform::makeError(ERROR_INVALID_NAME_CODE, "The camera name " + std::string(why) + ".");
}

// [_Sites_] as number -> name, read in one pass (the file may hold thousands of names).
std::map<int, std::string> readSites(const platform::ini::IniFile& ini) {
    std::map<int, std::string> sites;
    for (const std::string& line : ini.readSectionValues(SITES_SECTION)) {
        const auto equals = line.find('=');
        const std::string key = line.substr(0, equals);
        // A key needs one letter and one to five digits. The lower bound keeps std::stoi from
        // throwing on an empty string, and the upper bound keeps its result at 99999 or less, well
        // within int.
        if (key.size() < 2 || (key[0] != 's' && key[0] != 'S') || key.size() > 6 ||
            !std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        // "s01" is not the key "s1": only the decimal spelling counts.
        const int number = std::stoi(key.substr(1));
        if (siteKey(number) != platform::toLowerAscii(key)) {
            continue;
        }
        // emplace leaves an existing entry alone, so when a number occurs twice the first line
        // wins.
        sites.emplace(number, line.substr(equals + 1));
    }
    return sites;
}

} // namespace

// The checks run from general to specific, and the first one that fails supplies the message.
// Testing for empty first is also what makes the later front() and back() calls valid.
Status checkCameraName(std::string_view name) {
    if (name.empty()) {
        return nameError("is empty");
    }
    if (name.size() > MAX_CAMERA_NAME_BYTES) {
        return nameError("is longer than " + std::to_string(MAX_CAMERA_NAME_BYTES) + " bytes");
    }
    // Where char is signed, the bytes of a non-ASCII UTF-8 letter are negative and would pass as
    // less than 0x20. The cast keeps such names acceptable.
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return nameError("holds a line break or control character");
    }
    if (name.find(']') != std::string_view::npos) {
        return nameError("holds ']'");
    }
    if (platform::trim(name).size() != name.size()) {
        return nameError("starts or ends with a blank");
    }
    const char first = name.front();
    // Only a matching pair around the whole name is refused. The size test keeps a name of one
    // quote character from matching itself, and "it's" passes because its ends differ.
    if (name.size() >= 2 && (first == '"' || first == '\'') && name.back() == first) {
        return nameError("is enclosed in quotes");
    }
    for (std::string_view reserved : RESERVED_NAMES) {
        if (platform::equalsIgnoreCase(name, reserved)) {
            return nameError("\"" + std::string(reserved) + "\" is reserved");
        }
    }
    return {};
}

// Adds a slash only where one is needed: "/data" and "/data/" give the same path. An empty folder
// gives the bare file name, relative to the working directory.
CameraBook::CameraBook(const std::string& dataFolder)
    : m_ini(dataFolder.empty() || dataFolder.back() == '/' ? dataFolder + std::string(INI_FILE_NAME)
                                                           : dataFolder + "/" + std::string(INI_FILE_NAME)) {}

platform::Status CameraBook::keepPrivate() const {
    struct stat st {};
    if (::stat(m_ini.path().c_str(), &st) != 0) {
        // Only a file that does not exist counts as success; another stat failure, such as a
        // denied directory, is reported.
        return errno == ENOENT ? platform::Status{}
                               : platform::files::errnoError(errno, "Cannot read the mode of " + m_ini.path(), platform::files::ERROR_WRITE_FAULT_CODE);
    }
    // 077 covers the group and other bits. The mask 0700 keeps the owner's bits as they are, so
    // 0644 becomes 0600 and 0440 becomes 0400. A file that is already private is left without a
    // chmod call.
    if ((st.st_mode & 077) != 0 && ::chmod(m_ini.path().c_str(), st.st_mode & 0700) != 0) {
        return platform::files::errnoError(errno, "Cannot make " + m_ini.path() + " private", platform::files::ERROR_WRITE_FAULT_CODE);
    }
    return {};
}

WindowPlacement CameraBook::readWindow(WindowPlacement current) const {
    // The range is tested on the long, before the cast to int could change the value. A number
    // outside it gives the caller's current value, not the nearest limit: with a current width of
    // 381, Width=99999999 yields 381.
    const auto read = [this](std::string_view key, int fallback) {
        const long value = m_ini.readInteger(WINDOW_SECTION, key, fallback);
        return value < -100000 || value > 100000 ? fallback : static_cast<int>(value);
    };
    current.top = read("Top", current.top);
    current.left = read("Left", current.left);
    current.width = read("Width", current.width);
    current.height = read("Height", current.height);
    return current;
}

Status CameraBook::writeWindow(const WindowPlacement& p) const {
    return writeAll([&] { return m_ini.writeInteger(WINDOW_SECTION, "Top", p.top); },
                    [&] { return m_ini.writeInteger(WINDOW_SECTION, "Left", p.left); },
                    [&] { return m_ini.writeInteger(WINDOW_SECTION, "Width", p.width); },
                    [&] { return m_ini.writeInteger(WINDOW_SECTION, "Height", p.height); });
}

Preferences CameraBook::readPreferences() const {
    Preferences p;
    p.useProxy = m_ini.readBool(DATA_SECTION, "UseProxy", false);
    p.proxyHost = m_ini.readString(DATA_SECTION, "ProxyHost", "");
    const long port = m_ini.readInteger(DATA_SECTION, "ProxyPort", p.proxyPort);
    // Here p.proxyPort still holds the struct's default, so a port such as 70000 falls back to
    // 8080. Zero is within the accepted range.
    p.proxyPort = port < 0 || port > MAX_PORT ? p.proxyPort : static_cast<int>(port);
    p.blinkTray = m_ini.readBool(DATA_SECTION, "BlinkTray", false);
    for (const ViewFlagKey& flag : VIEW_FLAG_KEYS) {
        p.*flag.member = m_ini.readBool(DATA_SECTION, flag.key, false);
    }
    return p;
}

Status CameraBook::writeConnectionPreferences(const Preferences& p) const {
    return writeAll([&] { return m_ini.writeBool(DATA_SECTION, "BlinkTray", p.blinkTray); },
                    [&] { return m_ini.writeBool(DATA_SECTION, "UseProxy", p.useProxy); },
                    [&] { return m_ini.writeString(DATA_SECTION, "ProxyHost", p.proxyHost); },
                    [&] { return m_ini.writeInteger(DATA_SECTION, "ProxyPort", p.proxyPort); });
}

Status CameraBook::writeViewFlags(const Preferences& p) const {
    // All flags in one rewrite of the file.
    return m_ini.update([&](platform::ini::IniText& text) {
        for (const ViewFlagKey& flag : VIEW_FLAG_KEYS) {
            if (Status written = text.write(DATA_SECTION, flag.key, p.*flag.member ? "1" : "0"); !written) {
                return written;
            }
        }
        return Status();
    });
}

std::vector<std::string> CameraBook::readNames() const {
    const std::map<int, std::string> sites = readSites(m_ini);
    std::vector<std::string> names;
    // The numbers are probed in order instead of walking the map, because a gap must end the list:
    // with s0, s1 and s3 present, s3 is not returned. The bound is inclusive, which allows 3001
    // names.
    for (int number = 0; number <= MAX_SITE_KEY; ++number) {
        const auto found = sites.find(number);
        if (found == sites.end() || found->second.empty()) {
            break;
        }
        names.push_back(found->second);
    }
    return names;
}

platform::Result<bool> CameraBook::addName(std::string_view name) const {
    if (Status usable = checkCameraName(name); !usable) {
        return usable.error();
    }
    const std::map<int, std::string> sites = readSites(m_ini);
    int number = 0;
    // One walk looks for both a duplicate and the first free number. Names beyond a gap are not
    // compared. An empty value counts as free, so its key is reused.
    for (; number <= MAX_SITE_KEY; ++number) {
        const auto found = sites.find(number);
        if (found == sites.end() || found->second.empty()) {
            break;
        }
        if (found->second == name) {
            // False reports a duplicate, not an error; failures travel in the Result's error
            // instead.
            return false;
        }
    }
    // A full book takes the name at s3001, which is never read back: it lasts until the program ends.
    if (Status written = m_ini.writeString(SITES_SECTION, siteKey(number), name); !written) {
        return written.error();
    }
    return true;
}

Status CameraBook::deleteCamera(std::string_view name, const std::vector<std::string>& remaining) const {
    // The camera's section goes and the book is written anew, in one rewrite of the file (the book
    // may hold thousands of names).
    return m_ini.update([&](platform::ini::IniText& text) {
        text.eraseSection(name);
        // Erasing the whole list first removes the high numbers a shorter list would leave behind,
        // and also entries beyond a gap. What remains is exactly the caller's vector, so the
        // caller must already have left the deleted name out of it.
        text.eraseSection(SITES_SECTION);
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            if (Status written = text.write(SITES_SECTION, siteKey(static_cast<int>(i)), remaining[i]); !written) {
                return written;
            }
        }
        return Status();
    });
}

// A camera without a section is not reported as missing; it yields the default settings.
CameraSettings CameraBook::readCamera(std::string_view name) const {
    CameraSettings settings;
    for (const TextKey& text : CAMERA_TEXT_KEYS) {
        settings.*text.member = m_ini.readString(name, text.key, "");
    }
    for (const FlagKey& flag : CAMERA_FLAG_KEYS) {
        settings.*flag.member = m_ini.readBool(name, flag.key, flag.fallback);
    }
    const long interval = m_ini.readInteger(name, "Interval", settings.interval);
    // Unlike the window values, a number out of range moves to the nearest limit: -5 becomes 0 and
    // 9000000 becomes 500000. Clamping as long comes before the narrowing to int.
    settings.interval = static_cast<int>(std::clamp<long>(interval, 0, MAX_INTERVAL));
    return settings;
}

// Does not enter the name in the list, so a new camera also needs addName. The keys of its fetch
// record share the section but are not written here.
Status CameraBook::writeCamera(std::string_view name, const CameraSettings& settings) const {
    if (Status usable = checkCameraName(name); !usable) {
        return usable;
    }
    // Every setting in one rewrite of the file.
    return m_ini.update([&](platform::ini::IniText& ini) {
        for (const TextKey& text : CAMERA_TEXT_KEYS) {
            if (Status written = ini.write(name, text.key, settings.*text.member); !written) {
                return written;
            }
        }
        for (const FlagKey& flag : CAMERA_FLAG_KEYS) {
            if (Status written = ini.write(name, flag.key, settings.*flag.member ? "1" : "0"); !written) {
                return written;
            }
        }
        return ini.write(name, "Interval", std::to_string(std::clamp(settings.interval, 0, MAX_INTERVAL)));
    });
}

FetchRecord CameraBook::readFetchRecord(std::string_view name) const {
    // The values are matched by position, and since all four are strings, a changed order of
    // FetchRecord's members would still compile and silently mix them up. Missing keys give empty
    // strings.
    return FetchRecord{m_ini.readString(name, "Filename", ""), m_ini.readString(name, "Checksum", ""),
                       m_ini.readString(name, "LastModified", ""),
                       m_ini.readString(name, "LocalDateTime", "")};
}

Status CameraBook::writeKeptPicture(std::string_view name, const std::string& filename,
                                    const std::string& checksum) const {
    // Two separate writes: if the second fails, the new file name is stored beside the previous
    // checksum.
    return writeAll([&] { return m_ini.writeString(name, "Filename", filename); },
                    [&] { return m_ini.writeString(name, "Checksum", checksum); });
}

// Kept apart from writeKeptPicture so that the times can be updated while the file name and
// checksum stay as they were.
Status CameraBook::writeLastFetch(std::string_view name, const std::string& lastModified,
                                  const std::string& localDateTime) const {
    return writeAll([&] { return m_ini.writeString(name, "LastModified", lastModified); },
                    [&] { return m_ini.writeString(name, "LocalDateTime", localDateTime); });
}

} // namespace snapwell
