/*
 * Reads a bounded piece of a regular file into memory, and the target text of a symbolic link.
 * readFileSlice opens the path once and makes its checks and reads on that descriptor, so a path
 * swapped meanwhile cannot mix two files. Failures are returned as errors with Win32 codes, those
 * of system calls by way of errnoError.
 */
#include "platform/files/file_slice.h"

#include "platform/files/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

Result<std::vector<std::uint8_t>> readFileSlice(const std::string& path, const SliceOptions& options) {
    const int flags = O_RDONLY | O_CLOEXEC | (options.followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        return errnoError(errno, "cannot open " + path, ERROR_READ_FAULT_CODE);
    }
    // Closes the descriptor on each return below, early or late.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer {fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return errnoError(errno, "cannot read " + path, ERROR_READ_FAULT_CODE);
    }
    if (!S_ISREG(st.st_mode)) {
        return Error {ERROR_ACCESS_DENIED_CODE, path + " is not a file"};
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    // Must come before the subtraction, which would wrap for an offset past the end. An empty file
    // stops here too, as 0 >= 0.
    if (options.offset >= fileSize) {
        return Error {ERROR_READ_FAULT_CODE, path + " has nothing at that offset"};
    }
    std::uint64_t length = fileSize - options.offset;
    // With 100 bytes and offset 40, 60 remain: a length of 0 or 500 gives 60, a length of 10 gives
    // 10.
    if (options.length != 0 && options.length < length) {
        length = options.length;
    }
    // Tested on the clamped length, so a small slice of a huge file passes.
    if (options.maxBytes != 0 && length >= options.maxBytes) {
        return Error {ERROR_READ_FAULT_CODE, path + " is too large"};
    }
    std::vector<std::uint8_t> out;
    try {
        out.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return Error {8, "not enough memory for " + path};
    }
    std::size_t done = 0;
    while (done < out.size()) {
        // pread may give fewer bytes than asked, so the loop goes on from done until the slice is
        // full.
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done,
                                  static_cast<off_t>(options.offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errnoError(errno, "cannot read " + path, ERROR_READ_FAULT_CODE);
        }
        if (n == 0) {
            out.resize(done); // the file was cut while being read: what came is kept
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The length was at least 1, so this happens only when the file was cut before the first read.
    if (out.empty()) {
        return Error {ERROR_READ_FAULT_CODE, path + " is empty"};
    }
    return out;
}

Result<std::string> readLink(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0) {
        return errnoError(errno, "cannot read the link " + path, ERROR_READ_FAULT_CODE);
    }
    // readlink cuts a long target without saying so, so a full buffer counts as too long; 4095
    // bytes is the most accepted.
    if (static_cast<std::size_t>(n) >= sizeof buffer) {
        return Error {ERROR_READ_FAULT_CODE, "the link " + path + " is too long"};
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

} // namespace platform::files
