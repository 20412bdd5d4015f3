/*
 * Builds the text of desktop entries that start a program or point to a file, and writes them to
 * disk. The create functions check their input first, then build the text and hand it to
 * replaceFile. An Exec value passes through two layers in a fixed order: each argument is quoted
 * on its own, then the joined line is escaped as a string value. Names, comments and icons are
 * cleaned to one line before that same escaping.
 */
#include "platform/shell/desktop_shortcut.h"

#include "platform/core/error_codes.h"
#include "platform/core/text.h"
#include "platform/files/atomic_file.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace platform::shell {

namespace {

// Characters that make an Exec argument need double quotes (Desktop Entry, "The Exec key").
constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";
// Characters escaped with a backslash inside the double quotes.
constexpr std::string_view QUOTED_ESCAPES = "\"`$\\";

// An empty argument gets a bare pair of quotes, since it would otherwise vanish between the
// blanks. A percent sign is doubled with or without quotes: 100% becomes 100%%, and 50% off
// becomes "50%% off".
std::string quoteArgument(const std::string& argument) {
    std::string out;
    const bool quote = argument.empty() || argument.find_first_of(RESERVED) != std::string::npos;
    if (quote) {
        out.push_back('"');
    }
    for (char c : argument) {
        if (c == '%') {
            out += "%%"; // a literal percent sign, not a field code
        } else if (quote && QUOTED_ESCAPES.find(c) != std::string_view::npos) {
            // Every character in QUOTED_ESCAPES is also in RESERVED, so an argument that holds one
            // has already been given its quotes.
            out.push_back('\\');
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    if (quote) {
        out.push_back('"');
    }
    return out;
}

// A string value's escapes (Desktop Entry, "Possible value types"), applied after the quoting.
std::string escapeValue(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        // This also doubles the backslashes that quoting added: $HOME is "\$HOME" after
        // quoteArgument and "\\$HOME" in the file. A reader undoes the two layers in reverse.
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// A one-line value from a caller's text: no control characters, bounded.
std::string lineValue(std::string_view text) { return escapeValue(platform::cleanLine(text, SHORTCUT_NAME_MAX)); }

} // namespace

std::string desktopFolder() {
    if (const char* folder = std::getenv("XDG_DESKTOP_DIR"); folder && *folder) {
        return folder;
    }
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/Desktop";
}

std::string desktopExecLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = quoteArgument(program);
    for (const std::string& argument : arguments) {
        line += ' ';
        line += quoteArgument(argument);
    }
    // Escaping comes last, over the joined line; done before the quoting, its backslashes would
    // themselves be quoted as part of the argument.
    return escapeValue(line);
}

std::string desktopEntryText(const DesktopShortcut& shortcut) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + lineValue(shortcut.name) + "\n";
    if (!shortcut.comment.empty()) {
        text += "Comment=" + lineValue(shortcut.comment) + "\n";
    }
    text += "Exec=" + desktopExecLine(shortcut.program, shortcut.arguments) + "\n";
    if (!shortcut.workingFolder.empty()) {
        // Not cleaned or shortened like the name, because a path must keep its exact bytes; a
        // newline in it is written as \n.
        text += "Path=" + escapeValue(shortcut.workingFolder) + "\n";
    }
    if (!shortcut.icon.empty()) {
        text += "Icon=" + lineValue(shortcut.icon) + "\n";
    }
    text += "Terminal=false\n";
    return text;
}

std::string desktopLinkText(const DesktopLink& link) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string url = "file://";
    // The unsigned type matters: a byte above 127 in a signed char would make c >> 4 negative and
    // index before HEX. A blank, 0x20, becomes %20.
    for (unsigned char c : link.target) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += HEX[c >> 4];
            url += HEX[c & 15];
        }
    }
    std::string text = "[Desktop Entry]\nType=Link\nVersion=1.0\n";
    text += "Name=" + lineValue(link.name) + "\n";
    if (!link.comment.empty()) {
        text += "Comment=" + lineValue(link.comment) + "\n";
    }
    text += "URL=" + escapeValue(url) + "\n";
    return text;
}

platform::Status createDesktopLink(const DesktopLink& link, const std::string& fileName) {
    if (link.target.empty() || link.target[0] != '/') {
        return platform::makeError(platform::ERROR_INVALID_PARAMETER, "A link needs an absolute path.");
    }
    if (auto written = platform::files::replaceFile(fileName, desktopLinkText(link), 0644); !written) {
        return written.error();
    }
    return {};
}

platform::Result<std::string> createDesktopShortcut(const DesktopShortcut& shortcut) {
    return createDesktopShortcut(shortcut, desktopFolder());
}

platform::Result<std::string> createDesktopShortcut(const DesktopShortcut& shortcut, const std::string& folder) {
    if (shortcut.program.empty()) {
        return platform::makeError(platform::ERROR_INVALID_PARAMETER, "A shortcut needs a program.");
    }
    if (folder.empty()) {
        return platform::makeError(3, "There is no desktop folder.");
    }
    if (auto made = platform::files::makeFolders(folder); !made) {
        return made.error();
    }
    // The name is made safe before it is joined to the folder, while the Name line inside the file
    // is built from the name as given.
    const std::string path = folder + "/" + platform::safeFileName(shortcut.name, SHORTCUT_NAME_MAX) + ".desktop";
    // Executable: desktops only start launchers their owner marked so.
    if (auto written = platform::files::replaceFile(path, desktopEntryText(shortcut), 0755); !written) {
        return written.error();
    }
    return path;
}

} // namespace platform::shell
