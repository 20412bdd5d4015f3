#pragma once
// Moving a user's file somewhere else without ever losing it or another: a move never replaces
// a file already at the destination, a move across file systems copies, syncs and only then
// removes the original, and deleting means moving into the freedesktop trash, from where the
// desktop's file manager can restore it. Error codes are Win32 numbers, as in atomic_file.h.

#include "platform/core/result.h"

#include <string>

namespace platform::files {

constexpr long ERROR_ALREADY_EXISTS_CODE = 183;
constexpr long ERROR_NOT_SAME_DEVICE_CODE = 17;

// Moves the file from to the path to, which must not exist (ERROR_ALREADY_EXISTS_CODE, and
// nothing moved, when it does). Within one file system the move is a single rename that refuses
// to replace (renameat2 RENAME_NOREPLACE, or link and unlink where that is not offered); across
// file systems the file is copied into a new file made with O_EXCL, synced, and only then is the
// original removed. A failed copy leaves the original and removes the partial copy.
Status moveFileNoReplace(const std::string& from, const std::string& to);

// Moves the file into the freedesktop trash: $XDG_DATA_HOME/Trash
// (default ~/.local/share/Trash) when it lies on the same file system as that folder, else the
// trash of its own file system's top folder ($topdir/.Trash/$uid when the administrator made a
// sticky .Trash, otherwise $topdir/.Trash-$uid). The .trashinfo entry is written first, with the
// original path and the deletion time; the file is never unlinked. Returns the trashed file's new
// path.
Result<std::string> moveToTrash(const std::string& path);

// The trash folder moveToTrash uses for files of the home file system.
std::string homeTrashFolder();

} // namespace platform::files
