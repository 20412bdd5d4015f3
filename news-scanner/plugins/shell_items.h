#pragma once
// Item identifier lists over the file system: a run of items, each a 16-bit byte count (the count
// included, little-endian) followed by the bytes of one part of an absolute path, ended by a zero
// count. The empty list stands for the root folder ("/"). A missing list is a null pointer. Lists
// are malloc blocks handed out as ItemList (freed with PidlFree, or by the holder).
// Also: shortcuts as desktop link entries.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace pixhaul {

struct PidlDeleter {
    void operator()(std::uint8_t* list) const { std::free(list); }
};
using ItemList = std::unique_ptr<std::uint8_t[], PidlDeleter>;

// Attributes asked for and reported (the shell's bit values).
enum : std::uint32_t {
    SFGAO_LINK = 0x00010000,
    SFGAO_READONLY = 0x00040000,
    SFGAO_FOLDER = 0x20000000,
    SFGAO_FILESYSTEM = 0x40000000,
};
// Display name kinds: the item's own name, or the full path.
enum : std::uint32_t { SHGDN_NORMAL = 0, SHGDN_INFOLDER = 1, SHGDN_FORPARSING = 0x8000 };

// Bytes of the list with its terminator (0 for a missing list).
std::size_t PidlGetSize(const std::uint8_t* list);
// False when either is missing; else equal sizes and bytes.
bool PidlIsEqual(const std::uint8_t* a, const std::uint8_t* b);
ItemList PidlCopy(const std::uint8_t* list);
// a's items, then b's, one terminator; a missing side adds nothing; both missing: none.
ItemList PidlConcat(const std::uint8_t* a, const std::uint8_t* b);
void PidlFree(std::uint8_t* list);
// The item after this one; none when this one or the next is the terminator.
const std::uint8_t* PidlGetNext(const std::uint8_t* item);
// A copy cut before its last item (the parent); with `last`, a list of the last item alone (empty
// when there is none). None for a missing list.
ItemList PidlSplitLast(const std::uint8_t* list, ItemList* last = nullptr);
// The first item alone, terminated.
ItemList PidlCopyItem(const std::uint8_t* item);
// The item's display name in a folder (an absolute path): its own name, or with SHGDN_FORPARSING
// the folder's path joined with every part of the list. Empty for a missing list or folder.
std::string PidlGetDisplayName(const std::string& folder, const std::uint8_t* item, std::uint32_t flags);

// The list of an existing file or folder (absolute, or relative to the current folder); none when
// it does not exist. `attributes` (when given) asks for bits and receives those that hold.
ItemList PidlFromPath(const std::string& path, std::uint32_t* attributes = nullptr);
// The same for a path inside a folder's list.
ItemList PidlFromPathInFolder(const std::uint8_t* folder, const std::string& path, std::uint32_t* attributes = nullptr);
// The folder a list names, as its path; empty when the list is missing or names no folder (the
// empty list is "/").
std::string ShellFolderFromPidl(const std::uint8_t* list);
std::string ShellFolderFromPath(const std::string& path);
// The attributes, of those asked for, that every child of the folder has; a folder that cannot
// be found gives 0 and false.
bool PidlGetAttributes(const std::uint8_t* folder, int count, const std::uint8_t* const* children,
                       std::uint32_t* attributes);

// A shortcut file (a desktop link entry) that points at the target path, with a description;
// 0, or a negative result when the target is not absolute or the file cannot be written.
int CreateShortcut(const std::string& target, const std::string& shortcutFileName, const std::string& description);

} // namespace pixhaul
