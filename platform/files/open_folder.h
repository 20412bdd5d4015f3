#pragma once
// A folder held open by a descriptor: files are made, named and removed in it relative to that
// descriptor (openat, linkat, unlinkat), never through its path again, so a path swapped for a
// link or moved after the folder was opened cannot turn a write elsewhere. Error codes are Win32
// numbers, as in atomic_file.h.

#include "platform/core/result.h"

#include <string>

namespace platform::files {

class OpenFolder final {
public:
    // Opens the folder; a symbolic link as its last part is refused (the parts before it are
    // followed), and so is anything that is not a folder.
    static Result<OpenFolder> open(const std::string& path);

    OpenFolder() = default;
    ~OpenFolder();
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }
    // Whether the path still leads to this folder: false once it was removed, moved, or replaced
    // by another folder or by a link to one.
    bool stillAtPath() const;

    // A new file in the folder named prefix and six random characters, made with O_EXCL and the
    // mode, open for writing: its name and descriptor (the caller closes it).
    struct NewFile {
        std::string name;
        int fd = -1;
    };
    Result<NewFile> createUnique(const std::string& prefix, unsigned mode) const;
    // Moves the file at path (on the same file system; not a link) into the folder under prefix and
    // six random characters, never over an entry: its new name. EXDEV as the error's errno when
    // the folder is on another file system.
    Result<std::string> moveInUnique(const std::string& path, const std::string& prefix) const;
    // Gives the entry from a second name to (never over an existing entry); 0, or the errno
    // (EEXIST when the name is taken).
    int link(const std::string& from, const std::string& to) const;
    // Opens an entry for reading (a link is refused); -1 with errno set.
    int openForReading(const std::string& name) const;
    void remove(const std::string& name) const;

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace platform::files
