/*
 * Writes debug lines, takes paths apart and joins them, asks the file system about files and
 * folders, and fetches texts from the string table. Each debug function formats its whole line
 * first and hands it to emit, which passes it on under one mutex, so lines from several threads do
 * not mix. JoinPath and SplitPath work on text alone, while the functions that look at the disk
 * use std::filesystem with error codes and report failure through their result. The only state
 * shared between threads is the debug sink; ResString keeps its buffers per thread.
 */
#include "news-scanner/plugins/helpers.h"

#include "platform/core/text.h"
#include "platform/module/module.h"
#include "platform/resources/resources.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace pixhaul {

namespace {

// Counts the terminator, so a formatted text keeps at most 4095 bytes.
constexpr std::size_t DEBUG_LINE_MAX = 4096;

// Held while the sink runs, and it is not recursive: a sink must not call the debug functions or
// SetDebugSink itself.
std::mutex g_sinkMutex;
// Never destroyed: plug-ins unloaded while static objects are destroyed still write their lines.
DebugSink& sink() {
    // Built at the first call, so code that runs during static initialisation can already write
    // lines.
    static DebugSink* current = new DebugSink;
    return *current;
}

void emit(std::string_view line) {
    std::lock_guard lock(g_sinkMutex);
    if (sink()) {
        sink()(line);
    } else if (std::getenv("PIXHAUL_DEBUG")) {
        // The view need not end in a zero byte, so the length is passed on instead of using a
        // string function.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

std::string vformat(const char* format, va_list args) {
    char buffer[DEBUG_LINE_MAX];
    // vsnprintf answers the length the full text would have had, not what it stored. A text of
    // 5000 bytes gives n = 5000, and the minimum below brings that down to the 4095 bytes really
    // in the buffer. A negative n is a formatting error and gives an empty text.
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) {
        return {};
    }
    return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// The formatted text, " : " and the system's text for the error.
void emitWithError(int error, const char* format, va_list args) {
    std::string text = vformat(format, args);
    text += " : ";
    text += std::strerror(error);
    emit(text);
}

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ull;

} // namespace

void SetDebugSink(DebugSink newSink) {
    // Waiting for the lock means that no line is still inside the old sink when this returns, so
    // whatever that sink captured by reference may then be destroyed. An empty function switches
    // back to the route through standard error.
    std::lock_guard lock(g_sinkMutex);
    sink() = std::move(newSink);
}

void DebugPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    emit(text);
}

void DebugErrorCode(int error, const char* format, ...) {
    va_list args;
    va_start(args, format);
    emitWithError(error, format, args);
    va_end(args);
}

void DebugLastError(const char* format, ...) {
    const int error = errno; // before formatting can change it
    va_list args;
    va_start(args, format);
    emitWithError(error, format, args);
    va_end(args);
}

void dbg_printf(int line, const char* file, const char* format, ...) {
    char prefix[512];
    // The prefix has its own buffer, cut at 511 bytes, so a long file name takes no room from the
    // message.
    std::snprintf(prefix, sizeof prefix, "[dbg_printf(%s:%d)]: ", file, line);
    va_list args;
    va_start(args, format);
    char buffer[DEBUG_LINE_MAX];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) {
        // Keeps the line in the output, so the place of the call is still seen when its format
        // fails.
        std::snprintf(buffer, sizeof buffer, "*** vsprintf error ***");
    }
    emit(std::string(prefix) + buffer);
}

char* DupString(const char* text) {
    // Null becomes an empty string and still gets a one-byte block, so a null result means only
    // that malloc failed.
    const char* source = text ? text : "";
    std::size_t length = std::strlen(source) + 1;
    auto* copy = static_cast<char*>(std::malloc(length));
    if (copy) {
        std::memcpy(copy, source, length);
    }
    return copy;
}

// The result points into the given path and lives as long as it does. The path must not be null;
// one ending in '/' gives an empty name.
const char* GetFileNamePart(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

std::string GetFolderPart(std::string_view path) {
    std::error_code ec;
    fs::path full = fs::absolute(fs::path(path), ec);
    if (ec) {
        full = fs::path(path);
    }
    // "." and ".." are folded as text, without looking at links. A final '/' survives this, so
    // "/dir/sub/" gives "/dir/sub" while "/dir/sub" gives "/dir".
    std::string text = full.lexically_normal().string();
    auto slash = text.find_last_of('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : text.substr(0, slash);
}

void SplitPath(std::string_view path, std::string& folder, std::string& name, bool splitAtFirst) {
    std::size_t at = std::string_view::npos;
    if (splitAtFirst) {
        // Leading slashes are skipped before the search. In "/home/a/b" start is 1 and the next
        // '/' is at 5, which gives "/home" and "a/b"; a path made only of slashes has no start and
        // goes wholly to the folder.
        const std::size_t start = path.find_first_not_of('/');
        at = start == std::string_view::npos ? std::string_view::npos : path.find('/', start);
        if (at == std::string_view::npos) {
            folder = std::string(path);
            name.clear();
            return;
        }
    } else {
        at = path.rfind('/');
        if (at == std::string_view::npos) {
            folder.clear();
            name = std::string(path);
            return;
        }
    }
    // Position 0 comes up only when splitting at the last '/', as in "/b"; a plain cut would lose
    // the root. The path must not be a view of folder's own text, because folder is written before
    // name is read.
    folder = at == 0 ? std::string("/") : std::string(path.substr(0, at));
    name = std::string(path.substr(at + 1));
}

bool GetDiskSpace(const std::string& path, std::uint64_t* freeBytes, std::uint64_t* totalBytes) {
    std::error_code ec;
    fs::path place = fs::absolute(fs::path(path.empty() ? "." : path), ec).lexically_normal();
    if (ec) {
        return false;
    }
    // Climbs to the nearest existing folder, so space can be asked for before a target is made:
    // with only "/data" present, "/data/new/sub" ends at "/data". The root has no relative part,
    // which stops the loop there.
    while (!fs::exists(place, ec) && place.has_relative_path()) {
        place = place.parent_path();
    }
    // Sets ec afresh, so errors left by the exists calls above do not count.
    const fs::space_info space = fs::space(place, ec);
    if (ec) {
        return false;
    }
    if (freeBytes) {
        *freeBytes = space.available;
    }
    if (totalBytes) {
        *totalBytes = space.capacity;
    }
    return true;
}

bool ResolveWildcardPath(const std::string& pattern, std::string& result) {
    if (pattern.empty()) {
        return false;
    }
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(pattern), ec).lexically_normal();
    if (ec) {
        return false;
    }
    if (pattern.find_first_of("*?") == std::string::npos) {
        // Asks about the entry itself without following it, so a link whose target is gone still
        // counts as existing.
        if (!fs::exists(fs::symlink_status(full, ec))) {
            return false;
        }
        result = full.string();
        return true;
    }
    const fs::path folder = full.parent_path();
    const std::string name = full.filename().string();
    if (folder.string().find_first_of("*?") != std::string::npos || !fs::is_directory(folder, ec)) {
        return false;
    }
    result = JoinPath(folder.string(), name);
    return true;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    // All leading slashes go, otherwise the joined path would get more than one between its parts.
    while (!name.empty() && name.front() == '/') {
        name.remove_prefix(1);
    }
    std::string result(folder);
    if (name.empty()) {
        // The size test keeps the root: "/" with an empty name stays "/", while "/dir/" becomes
        // "/dir".
        if (result.size() > 1 && result.back() == '/') {
            result.pop_back();
        }
        return result;
    }
    // An empty folder gets no separator, so the result stays a relative path instead of starting
    // at the root.
    if (!result.empty() && result.back() != '/') {
        result += '/';
    }
    result += name;
    return result;
}

void SetTrailingSeparator(std::string& path) {
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
}

// Unlike JoinPath this leaves the name as it is, so pass a name without a leading '/'.
void AppendPath(std::string& path, std::string_view name) {
    if (!path.empty() && path.back() != '/' && !name.empty()) {
        path += '/';
    }
    path += name;
}

// Only the last part of the path is made, so its parent must exist. The result says nothing about
// success; CreateFolderTree makes the parents too and reports failures.
int MakeFolder(const std::string& path) {
    (void)::mkdir(path.c_str(), 0777);
    return 1;
}

std::string GetModuleFolder(const void* module) {
    std::string file = module ? platform::module::fileName(static_cast<platform::module::Module>(
                                    const_cast<void*>(module)))
                              : platform::module::programFileName();
    auto slash = file.find_last_of('/');
    // The '/' is kept, so a file name can be appended directly.
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

bool HasExtension(std::string_view path, std::string_view extension) {
    if (!extension.empty() && extension.front() == '.') {
        extension.remove_prefix(1);
    }
    // Only the name is searched, so a dot in a folder, as in "/x.qvx/module", is not taken for an
    // extension.
    std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0
                                                                                         : path.find_last_of('/') + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) {
        return extension.empty();
    }
    return platform::equalsIgnoreCase(name.substr(dot + 1), extension);
}

bool GetFileIdentity(const std::string& path, FILETIME* lastWrite, std::uint64_t* size) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) {
        return false;
    }
    std::uint64_t bytes = fs::file_size(path, ec);
    if (ec) {
        return false;
    }
    auto written = fs::last_write_time(path, ec);
    if (ec) {
        return false;
    }
    // The epoch of file_clock is the library's own choice, so the time is converted to the system
    // clock, which counts from 1970, before the offset is added.
    auto sinceUnix = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::file_clock::to_sys(written).time_since_epoch())
                         .count();
    // One second after 1970 is 1000000000 ns, or 10000000 ticks, giving 116444736010000000. For
    // times before 1970 the negative count wraps in the cast and the unsigned sum still comes out
    // right.
    std::uint64_t ticks = FILETIME_UNIX_EPOCH + static_cast<std::uint64_t>(sinceUnix / 100);
    if (lastWrite) {
        lastWrite->dwLowDateTime = static_cast<std::uint32_t>(ticks & 0xFFFFFFFFu);
        lastWrite->dwHighDateTime = static_cast<std::uint32_t>(ticks >> 32);
    }
    if (size) {
        *size = bytes;
    }
    return true;
}

bool CreateFolderTree(const std::string& path, std::string* errorText) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // The result of create_directories is not used, because it is also false when the folder was
    // already there; this test decides instead.
    if (!ec && fs::is_directory(path, ec)) {
        return true;
    }
    // When ec holds no error but the path is no folder, ENOTDIR supplies the text.
    if (errorText) {
        *errorText = ec ? ec.message() : std::string(std::strerror(ENOTDIR));
    }
    return false;
}

// Really creates a file instead of reading permission bits, so a read-only file system is noticed
// as well.
bool CanWriteFolder(const std::string& folder) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "orv%08x.tmp", static_cast<unsigned>(random()));
        std::string path = JoinPath(folder, name);
        // "x": made new, never an existing file.
        std::FILE* file = std::fopen(path.c_str(), "wx");
        if (file) {
            std::fclose(file);
            std::remove(path.c_str());
            return true;
        }
        // Only a name already taken is worth another random one; other errors would come back at
        // each attempt.
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool IsSameOrInsideFolder(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) {
        return false;
    }
    std::error_code ec;
    fs::path a = fs::weakly_canonical(fs::absolute(path, ec), ec);
    fs::path b = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    auto ai = a.begin();
    // Compares whole parts, not characters, so "/down/loader" is not inside "/down/load": the
    // third parts differ. If the path runs out of parts first, it lies above the folder and the
    // answer is false.
    for (auto bi = b.begin(); bi != b.end(); ++bi) {
        if (bi->empty()) {
            continue; // the empty part of a final '/'
        }
        if (ai == a.end() || *ai != *bi) {
            return false;
        }
        ++ai;
    }
    return true;
}

std::string FormatResString(int id, ...) {
    // The format comes from the table at run time, so the compiler cannot check the arguments:
    // their number and types must match the conversions in that text.
    std::string format = platform::resources::ResString(id);
    if (format.empty()) {
        return {};
    }
    va_list args;
    va_start(args, id);
    std::string text = vformat(format.c_str(), args);
    va_end(args);
    return text;
}

const char* ResString(int id) {
    constexpr std::size_t RING = 4;
    constexpr std::size_t SIZE = 512;
    // One ring per thread: a decode thread's texts never overwrite the window thread's.
    thread_local char ring[RING][SIZE];
    thread_local std::size_t next = 0;
    next = (next + 1) % RING;
    char* buffer = ring[next];
    const std::string text = platform::resources::ResString(id);
    std::size_t length = std::min(text.size(), SIZE - 1);
    if (length < text.size()) {
        // text[length] is the first byte dropped. If it continues a UTF-8 character, the cut moves
        // back to where that character starts: with a two-byte character at 510 and 511, length
        // goes from 511 to 510.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length; // not inside a character
        }
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return buffer;
}

std::size_t CopyWideString(char16_t* destination, const char16_t* source) {
    std::size_t count = 0;
    // The test comes after the copy, so the terminator is copied and counted: u"ab" gives 3. There
    // is no limit, so the destination must have room for the whole source.
    do {
        destination[count] = source[count];
    } while (source[count++] != u'\0');
    return count;
}

} // namespace pixhaul
