#pragma once
// The picture library's helper routines that the scanner, the imaging library and the plug-in
// manager call: debug output, paths and folders, file identity, texts from the string table.
// Paths use '/' between their parts.

#include "platform/registry/registry.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pixhaul {

using platform::registry::FILETIME;

// ---- Debug output
// Lines go to the sink when one is set, else to standard error when PIXHAUL_DEBUG is set in the
// environment, else nowhere. Tests set a sink to read what was written.
using DebugSink = std::function<void(std::string_view line)>;
void SetDebugSink(DebugSink sink);
// printf-style text (cut at 4096 bytes) to the debug output.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, followed by " : " and the system's text for an error number.
void DebugErrorCode(int error, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for the calling thread's last error (errno).
void DebugLastError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "[dbg_printf(file:line)]: " and the formatted text.
void dbg_printf(int line, const char* file, const char* format, ...) __attribute__((format(printf, 3, 4)));

// ---- Paths, files and folders
// A heap copy made with malloc ("" for null); the caller frees it.
char* DupString(const char* text);
// The part behind the last '/', or the whole path.
const char* GetFileNamePart(const char* path);
inline std::string GetFileNamePart(std::string_view path) {
    auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}
// The folder of a file: the path made absolute and cut before the name; the final '/' is removed
// unless the folder is the root.
std::string GetFolderPart(std::string_view path);
// folder + exactly one '/' + name (no separator and no final '/' of the folder when name is empty).
std::string JoinPath(std::string_view folder, std::string_view name);
// Splits a path into folder and name. splitAtFirst: at the first '/' after any leading ones
// ("/home/a/b" gives "/home" and "a/b"), and a path without one goes wholly to the folder;
// otherwise at the last '/' ("/home/a/b" gives "/home/a" and "b"; "/b" gives "/" and "b"), and a
// path without one goes wholly to the name.
void SplitPath(std::string_view path, std::string& folder, std::string& name, bool splitAtFirst);
// Free bytes (those this user may fill) and total bytes of the file system holding the path (or
// its nearest existing folder); either pointer may be null. False when neither can be read.
bool GetDiskSpace(const std::string& path, std::uint64_t* freeBytes, std::uint64_t* totalBytes);
// A path without '*' or '?' becomes its absolute, normalised form when that file or folder exists;
// a pattern has its folder part resolved so (it must be an existing folder) and its name part
// joined on as it stands. False when nothing exists there.
bool ResolveWildcardPath(const std::string& pattern, std::string& result);
// Appends a '/' unless the path ends with one (or is empty).
void SetTrailingSeparator(std::string& path);
// Appends the name, with one '/' between when the path is not empty, does not end with '/' and the
// name is not empty.
void AppendPath(std::string& path, std::string_view name);
// Makes one folder (rights as the user's umask allows); a failure is ignored. Always 1.
int MakeFolder(const std::string& path);
// The folder of a loaded module's file, ending in '/'; a null module is the program itself.
std::string GetModuleFolder(const void* module);
// Whether the text behind the path's last '.' equals the extension (with or without its dot),
// ignoring case; a path without '.' matches only an empty extension.
bool HasExtension(std::string_view path, std::string_view extension);
// The low and high words of a file's size and its last-write time (100 ns since 1601, as the cache
// keeps it); false when the file cannot be read.
bool GetFileIdentity(const std::string& path, FILETIME* lastWrite, std::uint64_t* size);
// Creates every missing folder of a path; false at the first that can be neither found nor made,
// with the system's text for the failure in errorText when given.
bool CreateFolderTree(const std::string& path, std::string* errorText = nullptr);
// Whether a new file can be created in the folder (made and removed again).
bool CanWriteFolder(const std::string& folder);
// Whether `path` is `folder` or lies inside it (both made absolute; links resolved where they exist).
bool IsSameOrInsideFolder(const std::string& path, const std::string& folder);

// ---- Texts from the string table
// The string table's text of the id used as a printf format; "" when the id is missing.
std::string FormatResString(int id, ...);
// The text of the id (at most 511 bytes, cut at a whole character; "" for a missing id) in the
// next of four buffers of the calling thread: it stays valid until that thread's fourth following
// call.
const char* ResString(int id);

// ---- Small copies and walks
// Copies a 16-bit string with its terminator; returns the units copied, the terminator included.
std::size_t CopyWideString(char16_t* destination, const char16_t* source);
// The item after `item` in pre-order: its first child, else its next sibling, else the next
// sibling of its nearest ancestor that has one; `Item {}` (none) at the end. The tree is given by
// three steps, each answering `Item {}` for none.
template <typename Item, typename FirstChild, typename NextSibling, typename Parent>
Item TreeNextItem(Item item, FirstChild firstChild, NextSibling nextSibling, Parent parent) {
    if (item == Item {}) {
        return Item {};
    }
    if (Item child = firstChild(item); child != Item {}) {
        return child;
    }
    for (Item at = item; at != Item {}; at = parent(at)) {
        if (Item sibling = nextSibling(at); sibling != Item {}) {
            return sibling;
        }
    }
    return Item {};
}

} // namespace pixhaul
