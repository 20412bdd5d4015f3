#pragma once
// The open and save file dialogs and the folder picker. Every request goes through one responder,
// as message boxes do: the real one shows the desktop's dialog; offscreen with none installed the
// request is written to standard error and cancelled (nobody can answer it); tests install a
// ScriptedFileResponder that answers and records each request.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

struct FileDialogRequest {
    enum class Kind { Open, Save, Folder } kind = Kind::Open;
    std::string title;
    std::string folder;   // where the dialog starts
    std::string fileName; // the proposed name
    // Filters as the programs write them: "Pictures|*.jpg;*.png|All files|*.*||".
    std::string filter;
    // Added to a saved name that has no extension ("wav", without the dot).
    std::string defaultExtension;
    bool multiple = false; // Open: several files may be chosen
    bool overwritePrompt = true;
};

class FileDialogResponder {
public:
    virtual ~FileDialogResponder() = default;
    // The chosen paths (one unless multiple), or nothing when cancelled.
    virtual std::optional<std::vector<std::string>> fileDialog(const FileDialogRequest& request) = 0;
};

// Installs the responder (not owned); nullptr goes back to the default.
void setFileDialogResponder(FileDialogResponder* responder);

std::optional<std::string> GetOpenFileName(const FileDialogRequest& request);
// Every chosen file; empty when cancelled.
std::vector<std::string> GetOpenFileNames(FileDialogRequest request);
std::optional<std::string> GetSaveFileName(const FileDialogRequest& request);
std::optional<std::string> BrowseForFolder(std::string_view title, std::string_view startFolder = {});

// "Pictures|*.jpg;*.png|All files|*.*||" as the desktop dialog's filter list
// ("Pictures (*.jpg *.png);;All files (*)").
std::string toDesktopFilter(std::string_view filter);
// The name with ".ext" added when its last path component has no extension.
std::string withDefaultExtension(const std::string& path, std::string_view extension);

class ScriptedFileResponder final : public FileDialogResponder {
public:
    void answer(std::vector<std::string> paths) { m_answers.emplace_back(std::move(paths)); }
    void answerCancel() { m_answers.emplace_back(std::nullopt); }
    const std::vector<FileDialogRequest>& requests() const { return m_requests; }
    // Without a scripted answer the request is cancelled.
    std::optional<std::vector<std::string>> fileDialog(const FileDialogRequest& request) override;

private:
    std::vector<std::optional<std::vector<std::string>>> m_answers;
    std::size_t m_next = 0;
    std::vector<FileDialogRequest> m_requests;
};

class ScopedFileDialogResponder final {
public:
    explicit ScopedFileDialogResponder(FileDialogResponder& responder) { setFileDialogResponder(&responder); }
    ~ScopedFileDialogResponder() { setFileDialogResponder(nullptr); }
    ScopedFileDialogResponder(const ScopedFileDialogResponder&) = delete;
    ScopedFileDialogResponder& operator=(const ScopedFileDialogResponder&) = delete;
};

} // namespace platform::ui
