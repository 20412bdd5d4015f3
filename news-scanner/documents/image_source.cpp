/*
 * Loads a picture's bytes from a file, a slice of one or a program resource into a block that the
 * source owns. Open fills the block and sets the data pointer and both sizes; Close drops them, so
 * a pointer taken from Data() is valid only between the two. A file name may first be led through
 * a shortcut, and decoders ask for bytes through ImageSourceRequireCallback.
 */
#include "news-scanner/documents/image_source.h"

#include "platform/files/atomic_file.h"
#include "platform/files/file_slice.h"
#include "platform/resources/resources.h"

#include <algorithm>
#include <cctype>

namespace imaging {

// With 100 bytes in total, a request for 120 raises the available size to 100 and still returns
// false.
bool ImageSource::Require(std::uint32_t n) {
    if (n <= m_availableSize) {
        return true;
    }
    m_availableSize = m_totalSize;
    return m_totalSize >= n;
}

// The void pointer must have been made from an ImageSource pointer, as it is cast straight back.
// The available size is written after Require, so it shows the raised value even when the request
// fails.
std::int32_t ImageSourceRequireCallback(void* source, std::uint32_t n, std::uint32_t* available) {
    auto* s = static_cast<ImageSource*>(source);
    const bool ok = s->Require(n);
    if (available != nullptr) {
        *available = s->AvailableSize();
    }
    return ok ? 1 : 0;
}

namespace {

// Compares everything from the last dot on, so tail must be lower case and include its dot:
// "A.LNK" matches ".lnk".
bool EndsWithNoCase(const std::string& name, const char* tail) {
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) {
        return false;
    }
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == tail;
}

// The "URL=file://" value of a link entry; empty when the file is none.
std::string LinkEntryTarget(const std::string& text) {
    bool isLink = false;
    std::string url;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line == "Type=Link") {
            isLink = true;
        } else if (line.rfind("URL=", 0) == 0 && url.empty()) {
            // The first URL line wins; later ones are passed over.
            url = line.substr(4);
        }
        at = end + 1;
    }
    const std::string scheme = "file://";
    if (!isLink || url.rfind(scheme, 0) != 0) {
        return {};
    }
    std::string path;
    for (std::size_t i = scheme.size(); i < url.size(); ++i) { // percent escapes
        if (url[i] == '%' && i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
            path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += url[i];
        }
    }
    return path.empty() || path[0] != '/' ? std::string {} : path;
}

} // namespace

int ResolveShortcut(const std::string& shortcut, std::string& target) {
    target.clear();
    if (auto link = platform::files::readLink(shortcut)) {
        std::string to = link.value();
        // A relative link target is meant from the link's own folder: "/a/b.lnk" pointing to
        // "c.jpg" gives "/a/c.jpg".
        if (!to.empty() && to[0] != '/') {
            const std::size_t slash = shortcut.find_last_of('/');
            to = (slash == std::string::npos ? std::string {} : shortcut.substr(0, slash + 1)) + to;
        }
        target = to;
        return 0;
    }
    auto text = platform::files::readFile(shortcut);
    if (!text || !text.value() || text.value()->size() > 65536) {
        return -1;
    }
    target = LinkEntryTarget(*text.value());
    return target.empty() ? -1 : 0;
}

FileSource::FileSource(std::string fileName, std::uint32_t offset, std::uint32_t length, bool followShortcuts)
    : m_fileName(std::move(fileName)), m_offset(offset), m_length(length), m_followShortcuts(followShortcuts) {
    m_totalSize = length;
}

int FileSource::Open() {
    if (m_followShortcuts && (EndsWithNoCase(m_fileName, ".lnk") || EndsWithNoCase(m_fileName, ".desktop"))) {
        std::string target;
        if (ResolveShortcut(m_fileName, target) == 0) {
            // The target replaces the stored name for good, so GetFileName reports it from here
            // on. If resolving fails, the shortcut file itself is read.
            m_fileName = target;
        }
    }
    platform::files::SliceOptions options;
    options.offset = m_offset;
    options.length = m_totalSize;
    options.maxBytes = FILE_SOURCE_MAX_BYTES;
    options.followLinks = m_followShortcuts;
    auto bytes = platform::files::readFileSlice(m_fileName, options);
    if (!bytes) {
        return 0;
    }
    m_bytes = std::move(bytes.value());
    m_data = m_bytes.data();
    m_totalSize = m_availableSize = static_cast<std::uint32_t>(m_bytes.size());
    return 1;
}

void FileSource::Close() {
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    m_data = nullptr;
    // Open passes m_totalSize as the slice length; left at the size last read, it would limit a
    // reopened whole file to that size.
    m_totalSize = m_length; // a slice keeps its length for the next open
    m_availableSize = 0;
}

const char* FileSource::GetFileName(int* flag) {
    if (flag != nullptr) {
        *flag = 0;
    }
    return m_fileName.c_str();
}

const char* FileSource::SetFileName(const char* name) {
    m_fileName = name != nullptr ? name : "";
    return m_fileName.c_str();
}

int ResourceSource::Open() {
    auto bytes = platform::resources::picture(m_name);
    // The upper limit also keeps the cast to 32 bits below from cutting the size.
    if (!bytes || bytes->empty() || bytes->size() >= FILE_SOURCE_MAX_BYTES) {
        return 0;
    }
    m_bytes = std::move(*bytes);
    m_data = m_bytes.data();
    m_totalSize = m_availableSize = static_cast<std::uint32_t>(m_bytes.size());
    return 1;
}

void ResourceSource::Close() {
    m_data = nullptr;
    m_totalSize = m_availableSize = 0;
    m_bytes = {};
}

} // namespace imaging
