#pragma once
// The web-cam fetcher's one settings file, "Snapwell.ini" in the data folder: the main window's
// placement [Window], the preferences [Data], the address book's list of names [_Sites_] and one
// section per camera with its settings and the state of its last fetch. Every call opens the file
// afresh (platform/ini), so a camera saved by the settings window reaches the next fetch without
// any notification. Booleans are stored as 0 and 1.

#include "platform/core/result.h"
#include "platform/ini/ini_file.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace snapwell {

inline constexpr std::string_view INI_FILE_NAME = "Snapwell.ini";
inline constexpr std::string_view WINDOW_SECTION = "Window";
inline constexpr std::string_view DATA_SECTION = "Data";
inline constexpr std::string_view SITES_SECTION = "_Sites_";

// The book is read from s0 up to s3000 at most.
constexpr int MAX_SITE_KEY = 3000;
// Longest camera name accepted by New (a section name and a desktop shortcut's name).
constexpr std::size_t MAX_CAMERA_NAME_BYTES = 200;
// The entry of the main window's camera list that stands for no camera; never stored.
inline constexpr std::string_view NO_CAMERA = "<none>";

// Error code of a refused camera name.
constexpr long ERROR_INVALID_NAME_CODE = 123;

struct WindowPlacement {
    int top = 172;
    int left = 265;
    int width = 381;
    int height = 380;
};

struct Preferences {
    bool useProxy = false;
    std::string proxyHost;
    int proxyPort = 8080;
    bool blinkTray = false;
    // View flags, written only when a camera is saved in the settings window.
    bool toolbarHidden = false;
    bool statusbarHidden = false;
    bool stretchImage = false;
    bool alwaysOnTop = false;
};

// The keys of a camera that the settings window edits.
struct CameraSettings {
    std::string url;
    std::string reference;
    bool autoUpdate = false;
    bool onlyGetNew = false;
    bool checkDupe = true;
    int interval = 30;
    std::string prefix;
    std::string path;
    std::string sound;

    bool operator==(const CameraSettings&) const = default;
};

// What the fetches of a camera left behind.
struct FetchRecord {
    std::string filename; // full path of the last picture kept
    std::string checksum; // its checksum, 8 upper-case hexadecimal digits
    std::string lastModified;
    std::string localDateTime;
};

// Null when the name can be a camera: not empty, at most MAX_CAMERA_NAME_BYTES, no control
// characters, no ']', no blanks or quotes around it (the ini file would drop them), and none of
// the file's own sections nor the list's "<none>" entry (letter case ignored, as the file does).
platform::Status checkCameraName(std::string_view name);

class CameraBook final {
public:
    // The book in dataFolder/Snapwell.ini.
    explicit CameraBook(const std::string& dataFolder);

    const std::string& iniPath() const { return m_ini.path(); }

    // Camera addresses may carry a user name and password, so only the user may read the file:
    // new files are made with mode 0600, and an existing file others may read or write is set
    // to 0600 here (a missing file is no error).
    platform::Status keepPrivate() const;

    // [Window]; missing or non-numeric keys keep the given values.
    WindowPlacement readWindow(WindowPlacement current) const;
    platform::Status writeWindow(const WindowPlacement& placement) const;

    // All eight keys of [Data].
    Preferences readPreferences() const;
    // BlinkTray, UseProxy, ProxyHost and ProxyPort (the settings window's Close).
    platform::Status writeConnectionPreferences(const Preferences& preferences) const;
    // StretchImage, Toolbar, Statusbar and AlwaysOnTop (the settings window's Save).
    platform::Status writeViewFlags(const Preferences& preferences) const;

    // The names of [_Sites_] from s0 up to the first missing or empty key, at most s3000.
    std::vector<std::string> readNames() const;
    // Adds the name at the first empty key unless an earlier key holds it with the same letter
    // case. Refuses names checkCameraName refuses. True when the name was written.
    platform::Result<bool> addName(std::string_view name) const;
    // Erases the camera's section and rewrites [_Sites_] as s0, s1 ... from remaining, in order.
    platform::Status deleteCamera(std::string_view name, const std::vector<std::string>& remaining) const;

    CameraSettings readCamera(std::string_view name) const;
    platform::Status writeCamera(std::string_view name, const CameraSettings& settings) const;

    FetchRecord readFetchRecord(std::string_view name) const;
    // Filename and Checksum of a kept picture.
    platform::Status writeKeptPicture(std::string_view name, const std::string& filename,
                                      const std::string& checksum) const;
    // LastModified and LocalDateTime of a fetch that received something.
    platform::Status writeLastFetch(std::string_view name, const std::string& lastModified,
                                    const std::string& localDateTime) const;

private:
    platform::ini::IniFile m_ini;
};

} // namespace snapwell
