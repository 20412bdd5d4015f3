/*
 * Turns a request for a file or folder into a chosen path or a cancellation. The public functions
 * fill in the kind of request and pass it to ask(), which calls the installed responder or,
 * without one, the Qt dialogs. An empty answer becomes "nothing" there, so the callers may take
 * front() of whatever comes back. The installed responder is a single pointer for the whole
 * process, read anew at the time of a request.
 */
#include "platform/ui/common_dialogs.h"

#include "platform/ui/internal.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>
#include <cstdio>
#include <filesystem>

namespace platform::ui {

using internal::fromQ;
using internal::toQ;

namespace {

bool isOffscreen() { return QGuiApplication::platformName() == QStringLiteral("offscreen"); }

// The desktop's own dialogs.
class DesktopResponder final : public FileDialogResponder {
public:
    std::optional<std::vector<std::string>> fileDialog(const FileDialogRequest& request) override {
        if (isOffscreen()) {
            std::fprintf(stderr, "file dialog \"%s\" cancelled: no display\n", request.title.c_str());
            return std::nullopt;
        }
        if (internal::terminating()) {
            return std::nullopt;
        }
        // Declared ahead of the blocking calls so that it lasts until the dialog has returned; it
        // ends on both ways out below.
        const internal::ModalScope scope(internal::closeActiveDialog);
        const QString title = toQ(request.title);
        // Joined as paths: "/home/a" and "b.txt" give "/home/a/b.txt". With an empty folder only
        // the name is left, and an absolute fileName replaces the folder.
        const QString start = toQ((std::filesystem::path(request.folder) / request.fileName).string());
        const QString filter = toQ(toDesktopFilter(request.filter));
        QStringList chosen;
        switch (request.kind) {
        case FileDialogRequest::Kind::Open:
            if (request.multiple) {
                chosen = QFileDialog::getOpenFileNames(nullptr, title, start, filter);
            } else if (const QString one = QFileDialog::getOpenFileName(nullptr, title, start, filter); !one.isEmpty()) {
                chosen << one;
            }
            break;
        case FileDialogRequest::Kind::Save: {
            const QString one = QFileDialog::getSaveFileName(nullptr, title, start, filter, nullptr,
                                                             request.overwritePrompt ? QFileDialog::Options()
                                                                                     : QFileDialog::DontConfirmOverwrite);
            if (!one.isEmpty()) {
                chosen << one;
            }
            break;
        }
        case FileDialogRequest::Kind::Folder:
            if (const QString one = QFileDialog::getExistingDirectory(nullptr, title, toQ(request.folder)); !one.isEmpty()) {
                chosen << one;
            }
            break;
        }
        // Qt reports a cancelled dialog as an empty string or list. The branches above drop an
        // empty path, so an empty list means cancelled whatever the kind.
        if (chosen.isEmpty()) {
            return std::nullopt;
        }
        std::vector<std::string> paths;
        for (const QString& path : chosen) {
            paths.push_back(fromQ(path));
        }
        return paths;
    }
};

FileDialogResponder* g_responder = nullptr;

// The desktop responder is built on first use and stays as the fallback, so clearing the pointer
// is enough to go back to it.
FileDialogResponder& responder() {
    static DesktopResponder desktop;
    return g_responder ? *g_responder : desktop;
}

// Folds "no answer" and "an answer without paths" into one result. The callers rely on it: front()
// of an empty vector would be undefined.
std::optional<std::vector<std::string>> ask(const FileDialogRequest& request) {
    auto answer = responder().fileDialog(request);
    if (!answer || answer->empty()) {
        return std::nullopt;
    }
    return answer;
}

} // namespace

void setFileDialogResponder(FileDialogResponder* r) { g_responder = r; }

std::string toDesktopFilter(std::string_view filter) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : filter) {
        if (c == '|') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) {
        parts.push_back(current);
    }
    std::string out;
    // Parts go in pairs of name and patterns. "Pictures|*.jpg;*.png|All files|*.*||" splits into
    // five parts, the last one empty: i takes 0 and 2, and the fifth has no partner, so the loop
    // ends.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty() && parts[i + 1].empty()) {
            break; // the closing "||"
        }
        std::string patterns;
        std::string pattern;
        auto flush = [&] {
            if (!pattern.empty()) {
                // As a glob "*.*" matches only names with a dot, while the programs mean all files
                // by it, hence "*".
                patterns += (patterns.empty() ? "" : " ") + (pattern == "*.*" ? std::string("*") : pattern);
                pattern.clear();
            }
        };
        for (char c : parts[i + 1]) {
            if (c == ';' || c == ' ') {
                flush();
            } else {
                pattern.push_back(c);
            }
        }
        flush();
        out += (out.empty() ? "" : ";;") + parts[i] + " (" + patterns + ")";
    }
    return out;
}

std::string withDefaultExtension(const std::string& path, std::string_view extension) {
    // Only the last component counts: "/a.b/song" with "wav" becomes "/a.b/song.wav", while
    // "take.1" already has the extension ".1" and stays as it is.
    if (extension.empty() || path.empty() || std::filesystem::path(path).has_extension()) {
        return path;
    }
    return path + "." + std::string(extension);
}

std::optional<std::string> GetOpenFileName(const FileDialogRequest& request) {
    // Works on a copy so that the caller's request keeps its own kind and multiple flag; with
    // multiple off, the first path is the answer.
    FileDialogRequest one = request;
    one.kind = FileDialogRequest::Kind::Open;
    one.multiple = false;
    auto answer = ask(one);
    return answer ? std::optional<std::string>(answer->front()) : std::nullopt;
}

std::vector<std::string> GetOpenFileNames(FileDialogRequest request) {
    request.kind = FileDialogRequest::Kind::Open;
    request.multiple = true;
    return ask(request).value_or(std::vector<std::string>{});
}

std::optional<std::string> GetSaveFileName(const FileDialogRequest& request) {
    FileDialogRequest one = request;
    one.kind = FileDialogRequest::Kind::Save;
    auto answer = ask(one);
    return answer ? std::optional<std::string>(withDefaultExtension(answer->front(), request.defaultExtension)) : std::nullopt;
}

std::optional<std::string> BrowseForFolder(std::string_view title, std::string_view startFolder) {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Folder;
    request.title = title;
    request.folder = startFolder;
    auto answer = ask(request);
    return answer ? std::optional<std::string>(answer->front()) : std::nullopt;
}

std::optional<std::vector<std::string>> ScriptedFileResponder::fileDialog(const FileDialogRequest& request) {
    // Recorded before the answer is looked up, so requests() also shows those cancelled for want
    // of an answer.
    m_requests.push_back(request);
    if (m_next >= m_answers.size()) {
        return std::nullopt;
    }
    return m_answers[m_next++];
}

} // namespace platform::ui
