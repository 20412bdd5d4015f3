/*
 * Reads file system and memory figures from Linux and turns byte counts into the texts shown to
 * the user. Each gather method rewrites all of its own fields, with zeros when the system call
 * fails, so a reused object keeps no stale figures. The disk text gathers afresh on every call.
 */
#include "service-watcher/windows/system_stats.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <cstdio>
#include <filesystem>

namespace watcher::windows {

void CSystemStats::GatherDisk(const std::string& path) {
    struct statvfs info {};
    if (path.empty() || statvfs(path.c_str(), &info) != 0) {
        diskFree = diskAvailable = diskTotal = 0;
        return;
    }
    // Block counts are in f_frsize units; f_bsize stands in where the file system reports 0.
    const std::uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    diskFree = static_cast<std::uint64_t>(info.f_bfree) * unit;
    diskAvailable = static_cast<std::uint64_t>(info.f_bavail) * unit;
    diskTotal = static_cast<std::uint64_t>(info.f_blocks) * unit;
}

void CSystemStats::GatherMemory() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        memoryTotal = memoryAvailable = swapTotal = swapAvailable = 0;
        return;
    }
    memoryTotal = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
    // Counts are in mem_unit bytes and are widened before multiplying. The page cache is not
    // included.
    memoryAvailable = (static_cast<std::uint64_t>(info.freeram) + info.bufferram) * info.mem_unit;
    swapTotal = static_cast<std::uint64_t>(info.totalswap) * info.mem_unit;
    swapAvailable = static_cast<std::uint64_t>(info.freeswap) * info.mem_unit;
}

// Division drops the remainder: 1572864 bytes give "1 MB".
std::string FormatMegabytes(std::uint64_t bytes) { return std::to_string(bytes / 1048576) + " MB"; }

std::string FormatMb(std::uint64_t bytes) {
    char text[64];
    // The factor is 1/1048576, so 1572864 bytes give "1.50 Mb".
    std::snprintf(text, sizeof text, "%.2f Mb", static_cast<double>(bytes) * 9.5367431640625e-07);
    return text;
}

// The drive of the database is its file system: the folder holding the file.
std::string DiskStatusText(const std::string& databaseFile) {
    std::filesystem::path folder = std::filesystem::path(databaseFile).parent_path();
    // A bare file name has no parent, and GatherDisk answers an empty path with zeros.
    if (folder.empty()) {
        folder = ".";
    }
    CSystemStats stats;
    stats.GatherDisk(folder.string());
    return "HD FreeSpace " + std::to_string(stats.diskFree / 1048576) + " MB on " + folder.string();
}

} // namespace watcher::windows
