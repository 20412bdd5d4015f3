/*
 * Passes the desktop's wallpaper to and from the gsettings program, and finds or makes the folder
 * for wallpaper pictures. A write goes through setBackgroundKey, which quotes the value and waits
 * for the exit status; a read goes through getBackgroundKey, which catches the output in a
 * temporary file and unquotes it. Setting a picture uses both, because the URI is read back before
 * the write counts as done. Paths become URIs in fileUri and paths again in pathOfFileUri, and one
 * table names the placements in both directions. Nothing is remembered between calls.
 */
#include "platform/shell/wallpaper.h"

#include "platform/core/text.h"
#include "platform/shell/shell.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::shell {

namespace {

constexpr DomainErrors makeError{ErrorDomain::Errno};

constexpr const char* GSETTINGS = "gsettings";
constexpr const char* BACKGROUND_SCHEMA = "org.gnome.desktop.background";
// Only a hang guard: gsettings answers at once.
constexpr auto GSETTINGS_TIMEOUT = std::chrono::seconds(30);

// A GVariant string literal, so that gsettings never reads the value as another type.
std::string variantString(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // These two characters would end the literal or start an escape, so it's is sent as
        // 'it\'s'.
        if (c == '\'' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "'";
}

platform::Status setBackgroundKey(const std::string& key, const std::string& value) {
    RunOptions options;
    options.timeout = GSETTINGS_TIMEOUT;
    auto status = runProgramAndWait(GSETTINGS, {"set", BACKGROUND_SCHEMA, key, variantString(value)}, options);
    if (!status) {
        // The program could not be started because it does not exist; other start errors are
        // passed on as they are.
        if (status.error().code == ENOENT) {
            return makeError(ENOENT, "gsettings was not found, so the desktop's wallpaper cannot be set on this "
                                     "system.");
        }
        return status.error();
    }
    // Here the program did run but ended with a failure status, which is reported apart from a
    // failed start.
    if (status.value() != 0) {
        return makeError(EIO, "gsettings refused the desktop's wallpaper setting " + key + " (status " +
                                  std::to_string(status.value()) + ").");
    }
    return {};
}

// The text of a GVariant string literal as gsettings prints it ('...' with backslash escapes).
bool parseVariantString(std::string answer, std::string& text) {
    // The line end must go first, or the last character would not be the closing quote that the
    // next check looks for.
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) {
        answer.pop_back();
    }
    // GVariant prints double quotes around text that holds a single quote, so both kinds are
    // accepted. The size check stops a lone quote from passing as both ends.
    if (answer.size() < 2 || answer.front() != answer.back() || (answer.front() != '\'' && answer.front() != '"')) {
        return false;
    }
    text.clear();
    for (std::size_t i = 1; i + 1 < answer.size(); ++i) {
        // The character after a backslash is taken as it stands, so it\'s gives it's. A backslash
        // right before the closing quote has nothing to escape and is kept.
        if (answer[i] == '\\' && i + 2 < answer.size()) {
            ++i;
        }
        text += answer[i];
    }
    return true;
}

platform::Result<std::string> getBackgroundKey(const std::string& key) {
    std::error_code ignored;
    std::string pattern = (std::filesystem::temp_directory_path(ignored) / "gsettings-answer-XXXXXX").string();
    // mkstemp writes the chosen name over the X characters in place, so name points into pattern
    // and pattern must stay unchanged while name is used.
    char* name = pattern.data();
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        return makeError(errno, std::string("Cannot make a temporary file: ") + std::strerror(errno));
    }
    ::close(fd);
    RunOptions options;
    options.timeout = GSETTINGS_TIMEOUT;
    options.standardOutputFile = name;
    auto status = runProgramAndWait(GSETTINGS, {"get", BACKGROUND_SCHEMA, key}, options);
    std::string answer;
    if (status && status.value() == 0) {
        if (FILE* in = std::fopen(name, "rb")) {
            // One byte more than the limit is asked for, so that an answer of exactly 8192 bytes
            // can be told from a longer one, which the check below refuses.
            answer.resize(GSETTINGS_ANSWER_MAX + 1);
            answer.resize(std::fread(answer.data(), 1, answer.size(), in));
            std::fclose(in);
        }
    }
    ::unlink(name);
    // Looked at only after the temporary file is removed, so that a failed start leaves no file
    // behind.
    if (!status) {
        return status.error();
    }
    std::string text;
    // If the file could not be opened, answer is still empty and parseVariantString refuses it.
    if (status.value() != 0 || answer.size() > GSETTINGS_ANSWER_MAX || !parseVariantString(answer, text)) {
        return makeError(EIO, "gsettings gave no usable " + key + ".");
    }
    return text;
}

// The path of a local file URI; false for other URIs and broken escapes.
bool pathOfFileUri(const std::string& uri, std::string& path) {
    static constexpr std::string_view PREFIX = "file://";
    if (uri.compare(0, PREFIX.size(), PREFIX) != 0 || uri.size() == PREFIX.size() || uri[PREFIX.size()] != '/') {
        return false;
    }
    path.clear();
    for (std::size_t i = PREFIX.size(); i < uri.size(); ++i) {
        if (uri[i] != '%') {
            path += uri[i];
            continue;
        }
        // Both digits must lie inside the string; a cut-off escape gives -1 and is refused below.
        // For %27 the digits are 2 and 7, so the byte is 2 * 16 + 7 = 39, a single quote.
        const int high = i + 2 < uri.size() ? platform::hexDigit(uri[i + 1]) : -1;
        const int low = high >= 0 ? platform::hexDigit(uri[i + 2]) : -1;
        // %00 is refused too, since a zero byte would end the path early in system calls.
        if (low < 0 || (high == 0 && low == 0)) {
            return false;
        }
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// The placements by their names in the background schema.
struct PlacementName {
    WallpaperPlacement placement;
    const char* name;
};
// Used for writing and for reading, so a new placement needs its entry here: without one it is
// written as centered.
constexpr PlacementName PLACEMENTS[] = {
    {WallpaperPlacement::Centered, "centered"}, {WallpaperPlacement::Tiled, "wallpaper"},
    {WallpaperPlacement::Stretched, "stretched"}, {WallpaperPlacement::Fit, "scaled"},
    {WallpaperPlacement::Fill, "zoom"},           {WallpaperPlacement::Span, "spanned"},
};

const char* placementName(WallpaperPlacement placement) {
    for (const PlacementName& entry : PLACEMENTS) {
        if (entry.placement == placement) {
            return entry.name;
        }
    }
    return "centered";
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

std::string fileUri(const std::string& path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Unsigned, so that bytes above 127 give table indexes from 0 to 15. UTF-8 text is encoded
    // byte by byte: C3 A9 becomes %C3%A9.
    for (unsigned char c : path) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (unreserved) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 15];
        }
    }
    return uri;
}

platform::Status setDesktopWallpaper(const std::string& path, WallpaperPlacement placement) {
    // Checked before gsettings is started, so a relative path changes no setting.
    if (!path.empty() && path.front() != '/') {
        return makeError(EINVAL, "The wallpaper " + path + " is not an absolute path.");
    }
    // The option goes first: once it is "none", desktopWallpaper reports no picture, whatever the
    // URI key still holds.
    if (path.empty()) {
        if (auto status = setBackgroundKey("picture-options", "none"); !status) {
            return status;
        }
        return setBackgroundKey("picture-uri", "");
    }
    const std::string uri = fileUri(path);
    if (auto status = setBackgroundKey("picture-uri", uri); !status) {
        return status;
    }
    // Without a store to write to (no session bus for dconf) gsettings keeps the value in its
    // own memory, says so on its error output and still ends with status 0.
    if (auto kept = getBackgroundKey("picture-uri"); !kept || kept.value() != uri) {
        return makeError(EIO, "gsettings did not keep the desktop's wallpaper: the desktop's settings store cannot "
                              "be reached (is there a session bus?).");
    }
    // Desktops with a dark style read their own key; older schemas lack it, which is no failure.
    (void)setBackgroundKey("picture-uri-dark", uri);
    // The URI is already stored at this point, so an error from here means that the picture
    // changed but its placement did not.
    return setBackgroundKey("picture-options", placementName(placement));
}

platform::Result<DesktopWallpaper> desktopWallpaper() {
    auto options = getBackgroundKey("picture-options");
    if (!options) {
        return options.error();
    }
    DesktopWallpaper wallpaper;
    if (options.value() == "none") {
        return wallpaper;
    }
    // A name that is not in the table leaves the default, Centered.
    for (const PlacementName& entry : PLACEMENTS) {
        if (options.value() == entry.name) {
            wallpaper.placement = entry.placement;
        }
    }
    auto uri = getBackgroundKey("picture-uri");
    if (!uri) {
        return uri.error();
    }
    if (!uri.value().empty() && !pathOfFileUri(uri.value(), wallpaper.path)) {
        return makeError(EINVAL, "The desktop's wallpaper is no local file.");
    }
    return wallpaper;
}

platform::Result<std::string> wallpaperFolder() {
    std::string base = environment("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME counts as unset, as the XDG base directory rules ask.
    if (base.empty() || base.front() != '/') {
        const std::string home = environment("HOME");
        if (home.empty()) {
            return makeError(ENOENT, "No folder for wallpapers: set XDG_DATA_HOME or HOME.");
        }
        base = home + "/.local/share";
    }
    const std::string folder = base + "/backgrounds";
    std::string partial;
    // Makes each level in turn, parents first: for /h/data/backgrounds that is /h, /h/data and
    // then the whole path. Starting at 1 skips the root slash, and the step at folder.size()
    // covers the last level, which has no slash after it.
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at == folder.size() || folder[at] == '/') {
            partial = folder.substr(0, at);
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                return makeError(errno, "Cannot make the folder " + partial + ": " + std::strerror(errno));
            }
        }
    }
    struct stat info {};
    // mkdir also reports EEXIST for a plain file of that name, so the type is checked here. stat
    // follows links, so a link to a folder is accepted.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return makeError(ENOTDIR, folder + " is not a folder.");
    }
    return folder;
}

} // namespace platform::shell
