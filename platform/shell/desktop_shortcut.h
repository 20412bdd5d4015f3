#pragma once
// Desktop shortcuts: a freedesktop Desktop Entry (".desktop" file) in the user's desktop folder
// that starts a program with arguments. The Exec line follows the Desktop Entry quoting rules, so
// names with spaces, quotes, '$', backticks, backslashes or '%' reach the program unchanged; the
// file name is made safe from the shortcut's name.

#include "platform/core/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

// The longest shortcut name kept for the file name and the Name line, in bytes.
constexpr std::size_t SHORTCUT_NAME_MAX = 200;

struct DesktopShortcut {
    std::string name;                   // shown under the icon
    std::string program;                // full path, or a name found on PATH
    std::vector<std::string> arguments; // each reaches the program as one argument
    std::string workingFolder;          // empty: the launcher's choice
    std::string icon;                   // a path or theme icon name; empty for none
    std::string comment;
};

// A link entry ("Type=Link"): a shortcut to a file (or address) rather than to a program.
struct DesktopLink {
    std::string name;    // shown under the icon
    std::string target;  // an absolute path, written as a file:// address
    std::string comment; // empty for none
};

// XDG_DESKTOP_DIR when set, else ~/Desktop.
std::string desktopFolder();

// The Exec value for the program and arguments, as written in the file (quoted, then escaped as
// a string value).
std::string desktopExecLine(const std::string& program, const std::vector<std::string>& arguments);

// The file's whole text.
std::string desktopEntryText(const DesktopShortcut& shortcut);

// The link entry's whole text (the path percent-encoded in its file:// address).
std::string desktopLinkText(const DesktopLink& link);
// Writes a link entry under the given file name, replacing a file of that name.
platform::Status createDesktopLink(const DesktopLink& link, const std::string& fileName);

// Writes the shortcut into the desktop folder (made when missing), replacing one of the same
// name; returns the file's path.
platform::Result<std::string> createDesktopShortcut(const DesktopShortcut& shortcut);
// The same into another folder.
platform::Result<std::string> createDesktopShortcut(const DesktopShortcut& shortcut, const std::string& folder);

} // namespace platform::shell
