/*
 * Converts between file system paths and item lists, and copies, joins, splits and compares such
 * lists in memory. Paths enter through FromExistingPath, which makes them absolute and splits them
 * into parts for FromParts; PathOf turns a list back into a path. The list functions walk from
 * count to count until a zero count, so each list passed in must be terminated. New blocks come
 * zero-filled from Allocate, which supplies the terminator without a separate write. Lists hold
 * only names, so folder checks and attributes look at the disk at the time of the call.
 */
#include "news-scanner/plugins/shell_items.h"

#include "platform/shell/desktop_shortcut.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace pixhaul {
namespace {

constexpr std::size_t COUNT_BYTES = 2;
// The longest part an item holds (its count is 16 bits).
constexpr std::size_t MAX_PART = 0xFFFF - COUNT_BYTES;

// Reads the count byte by byte, so items need no alignment; the bytes 5, 0 give 5, and 2, 1 give
// 258.
std::size_t ItemSize(const std::uint8_t* item) { return static_cast<std::size_t>(item[0] | item[1] << 8); }

// The zero fill matters: callers copy items in and leave the last two bytes as the terminator. The
// block comes from calloc to match the free in PidlDeleter; the result is null when memory runs
// out.
ItemList Allocate(std::size_t bytes) {
    return ItemList(static_cast<std::uint8_t*>(std::calloc(bytes, 1)));
}

// Bytes of the items without the terminator.
std::size_t ItemBytes(const std::uint8_t* list) {
    std::size_t total = 0;
    for (const std::uint8_t* item = list; ItemSize(item) != 0; item += ItemSize(item)) {
        total += ItemSize(item);
    }
    return total;
}

// "usr" and "lib" take 5 bytes each with their counts, plus 2 for the terminator, 12 in all. No
// parts give just the terminator, which is the root. A part too long for a 16-bit count makes the
// whole list null.
ItemList FromParts(const std::vector<std::string>& parts) {
    std::size_t bytes = COUNT_BYTES;
    for (const std::string& part : parts) {
        if (part.size() > MAX_PART) {
            return nullptr;
        }
        bytes += COUNT_BYTES + part.size();
    }
    ItemList list = Allocate(bytes);
    if (!list) {
        return nullptr;
    }
    std::uint8_t* at = list.get();
    for (const std::string& part : parts) {
        const std::size_t size = COUNT_BYTES + part.size();
        at[0] = static_cast<std::uint8_t>(size);
        at[1] = static_cast<std::uint8_t>(size >> 8);
        std::memcpy(at + COUNT_BYTES, part.data(), part.size());
        at += size;
    }
    return list;
}

std::string PathOf(const std::uint8_t* list) {
    std::string path;
    for (const std::uint8_t* item = list; ItemSize(item) != 0; item += ItemSize(item)) {
        path += '/';
        path.append(reinterpret_cast<const char*>(item + COUNT_BYTES), ItemSize(item) - COUNT_BYTES);
    }
    return path.empty() ? "/" : path;
}

// lstat looks at the link itself and stat at its target, so a link to a folder gets both
// SFGAO_LINK and SFGAO_FOLDER. A dangling link still counts as existing but is no folder.
// SFGAO_READONLY means that this process may not write to the path; a missing path gives 0.
std::uint32_t AttributesOf(const std::string& path) {
    struct stat link {};
    struct stat target {};
    if (::lstat(path.c_str(), &link) != 0) {
        return 0;
    }
    std::uint32_t bits = SFGAO_FILESYSTEM;
    if (S_ISLNK(link.st_mode)) {
        bits |= SFGAO_LINK;
    }
    if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
        bits |= SFGAO_FOLDER;
    }
    if (::access(path.c_str(), W_OK) != 0) {
        bits |= SFGAO_READONLY;
    }
    return bits;
}

ItemList FromExistingPath(const fs::path& path, std::uint32_t* attributes) {
    std::error_code error;
    // Parts such as ".." are resolved in the text alone, without following links. symlink_status
    // then accepts a dangling link as an existing item.
    const fs::path full = fs::absolute(path, error).lexically_normal();
    if (error || !fs::exists(fs::symlink_status(full, error))) {
        return nullptr;
    }
    std::vector<std::string> parts;
    for (const fs::path& part : full.relative_path()) {
        // A trailing slash yields an empty last part, which would otherwise become an item without
        // a name.
        if (!part.empty()) {
            parts.push_back(part.string());
        }
    }
    ItemList list = FromParts(parts);
    if (list && attributes != nullptr) {
        *attributes &= AttributesOf(full.string());
    }
    return list;
}

} // namespace

std::size_t PidlGetSize(const std::uint8_t* list) { return list ? ItemBytes(list) + COUNT_BYTES : 0; }

bool PidlIsEqual(const std::uint8_t* a, const std::uint8_t* b) {
    if (!a || !b) {
        return false;
    }
    const std::size_t size = PidlGetSize(a);
    // Sizes are compared first so that memcmp cannot read past the shorter list.
    return size == PidlGetSize(b) && std::memcmp(a, b, size) == 0;
}

ItemList PidlCopy(const std::uint8_t* list) {
    if (!list) {
        return nullptr;
    }
    const std::size_t size = PidlGetSize(list);
    ItemList copy = Allocate(size);
    if (copy) {
        std::memcpy(copy.get(), list, size);
    }
    return copy;
}

ItemList PidlConcat(const std::uint8_t* a, const std::uint8_t* b) {
    if (!a && !b) {
        return nullptr;
    }
    const std::size_t first = a ? ItemBytes(a) : 0;
    const std::size_t second = b ? ItemBytes(b) : 0;
    ItemList list = Allocate(first + second + COUNT_BYTES);
    if (list) {
        // A missing or empty side is skipped, so memcpy is not given a null source. The second run
        // starts where the first one's terminator would have been.
        if (first) {
            std::memcpy(list.get(), a, first);
        }
        if (second) {
            std::memcpy(list.get() + first, b, second);
        }
    }
    return list;
}

void PidlFree(std::uint8_t* list) { std::free(list); }

const std::uint8_t* PidlGetNext(const std::uint8_t* item) {
    if (!item || ItemSize(item) == 0) {
        return nullptr;
    }
    const std::uint8_t* next = item + ItemSize(item);
    return ItemSize(next) == 0 ? nullptr : next;
}

// Copies the whole list, then ends it early by zeroing the count of its last item. The bytes after
// that stay in the block but are no longer part of the list. The empty list has no last item, so
// its copy is returned unchanged.
ItemList PidlSplitLast(const std::uint8_t* list, ItemList* last) {
    if (!list) {
        return nullptr;
    }
    ItemList parent = PidlCopy(list);
    if (!parent) {
        return nullptr;
    }
    std::uint8_t* lastItem = nullptr;
    for (std::uint8_t* item = parent.get(); ItemSize(item) != 0; item += ItemSize(item)) {
        lastItem = item;
    }
    // The last item has to be copied before its count is zeroed below, or the copy would be empty.
    if (last != nullptr) {
        *last = lastItem ? PidlCopyItem(lastItem) : Allocate(COUNT_BYTES);
    }
    if (lastItem) {
        lastItem[0] = lastItem[1] = 0;
    }
    return parent;
}

// The item may lie in the middle of a longer list, as only its own count is used. A terminator
// gives the empty list.
ItemList PidlCopyItem(const std::uint8_t* item) {
    if (!item) {
        return nullptr;
    }
    const std::size_t size = ItemSize(item);
    ItemList list = Allocate(size + COUNT_BYTES);
    if (list) {
        std::memcpy(list.get(), item, size);
    }
    return list;
}

std::string PidlGetDisplayName(const std::string& folder, const std::uint8_t* item, std::uint32_t flags) {
    if (!item || folder.empty()) {
        return {};
    }
    if (flags & SHGDN_FORPARSING) {
        const std::string relative = PathOf(item);
        if (relative == "/") {
            return folder;
        }
        // The root is dropped from the join because the relative part already begins with a slash:
        // "/" and "usr" give "/usr", not "//usr".
        return (folder == "/" ? std::string {} : folder) + relative;
    }
    // An empty list stands for the folder itself, so the folder's own last name is returned.
    if (ItemSize(item) == 0) {
        return fs::path(folder).filename().string();
    }
    return std::string(reinterpret_cast<const char*>(item + COUNT_BYTES), ItemSize(item) - COUNT_BYTES);
}

ItemList PidlFromPath(const std::string& path, std::uint32_t* attributes) {
    if (path.empty()) {
        return nullptr;
    }
    return FromExistingPath(path, attributes);
}

ItemList PidlFromPathInFolder(const std::uint8_t* folder, const std::string& path, std::uint32_t* attributes) {
    const std::string base = ShellFolderFromPidl(folder);
    if (base.empty() || path.empty()) {
        return nullptr;
    }
    return FromExistingPath(fs::path(base) / path, attributes);
}

std::string ShellFolderFromPidl(const std::uint8_t* list) {
    if (!list) {
        return {};
    }
    const std::string path = PathOf(list);
    std::error_code error;
    // is_directory follows links, so a link to a folder is accepted; with the error argument a
    // failed lookup gives an empty string instead of an exception.
    return fs::is_directory(path, error) ? path : std::string {};
}

std::string ShellFolderFromPath(const std::string& path) {
    ItemList list = PidlFromPath(path);
    return ShellFolderFromPidl(list.get());
}

bool PidlGetAttributes(const std::uint8_t* folder, int count, const std::uint8_t* const* children,
                       std::uint32_t* attributes) {
    if (attributes == nullptr) {
        return false;
    }
    const std::string base = ShellFolderFromPidl(folder);
    if (base.empty()) {
        *attributes = 0;
        return false;
    }
    // Each child can only clear bits from those asked for. For a folder and a link to a folder,
    // asking for SFGAO_FOLDER and SFGAO_LINK leaves SFGAO_FOLDER. A child that no longer exists
    // clears all bits but the result stays true, and with no children the request comes back
    // unchanged.
    for (int i = 0; i < count; ++i) {
        if (children[i] == nullptr) {
            *attributes = 0;
            return false;
        }
        *attributes &= AttributesOf(PidlGetDisplayName(base, children[i], SHGDN_FORPARSING));
    }
    return true;
}

int CreateShortcut(const std::string& target, const std::string& shortcutFileName, const std::string& description) {
    platform::shell::DesktopLink link;
    // The link's name is the file name without its folder and last extension, so
    // "/x/Viewer.desktop" gives "Viewer".
    link.name = fs::path(shortcutFileName).stem().string();
    link.target = target;
    link.comment = description;
    auto made = platform::shell::createDesktopLink(link, shortcutFileName);
    return made ? 0 : -1;
}

} // namespace pixhaul
