#pragma once
// CSystemStats: the disk and memory figures of the About box and the status bar, 64-bit.

#include <cstdint>
#include <string>

namespace watcher::windows {

class CSystemStats final {
public:
    // The free, available-to-the-user and total bytes of the file system holding path; all 0
    // when it does not exist.
    void GatherDisk(const std::string& path);
    void GatherMemory();

    std::uint64_t diskFree = 0;
    std::uint64_t diskAvailable = 0;
    std::uint64_t diskTotal = 0;
    std::uint64_t memoryTotal = 0;
    std::uint64_t memoryAvailable = 0;
    std::uint64_t swapTotal = 0;
    std::uint64_t swapAvailable = 0;
};

// "3072 MB": whole mebibytes.
std::string FormatMegabytes(std::uint64_t bytes);
// "1.50 Mb".
std::string FormatMb(std::uint64_t bytes);
// The status bar's disk text for the database file ("HD FreeSpace 3072 MB on /").
std::string DiskStatusText(const std::string& databaseFile);

} // namespace watcher::windows
