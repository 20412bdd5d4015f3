/*
 * Resolves the program's own location through Linux's /proc link.
 */
#include "mail-server/app/command_line.h"

#include <filesystem>

namespace mail::app {

std::string executableFolder() {
    // With ec, a failed read returns instead of throwing.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

} // namespace mail::app
