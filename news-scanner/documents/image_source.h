#pragma once
// ImageSource: where a picture document takes its bytes from. Every source exposes the whole
// picture as one contiguous read-only block while it is open. A file is read into a block the
// source owns (a mapped file that another program cuts would kill the reader); files of
// FILE_SOURCE_MAX_BYTES or more are refused.

#include <cstdint>
#include <string>
#include <vector>

namespace imaging {

// Files this large or larger are not opened as pictures.
constexpr std::uint64_t FILE_SOURCE_MAX_BYTES = std::uint64_t {1} << 32;

class ImageSource {
public:
    virtual ~ImageSource() = default;
    // 1 success, 0 failure.
    virtual int Open() { return 1; }
    // True when n bytes are there; asking for more than is available makes everything available.
    bool Require(std::uint32_t n);
    virtual void Close() {}
    // The file name, or null; `flag` (when given) receives 0 for a file source.
    virtual const char* GetFileName(int* flag) { (void)flag; return nullptr; }
    virtual const char* SetFileName(const char* name) { (void)name; return nullptr; }

    const std::uint8_t* Data() const { return m_data; }
    std::uint32_t TotalSize() const { return m_totalSize; }
    std::uint32_t AvailableSize() const { return m_availableSize; }

protected:
    const std::uint8_t* m_data = nullptr;
    std::uint32_t m_totalSize = 0;
    std::uint32_t m_availableSize = 0;
};

// The plain function handed to decoder plug-ins in the open request.
std::int32_t ImageSourceRequireCallback(void* source, std::uint32_t n, std::uint32_t* available);

// A file, or a slice of it (length 0: to the end). With shortcuts followed, a name ending in
// ".lnk" or ".desktop" opens what the shortcut points to; without (files that came from outside),
// neither shortcuts nor symbolic links are followed.
class FileSource final : public ImageSource {
public:
    explicit FileSource(std::string fileName, std::uint32_t offset = 0, std::uint32_t length = 0,
                        bool followShortcuts = true);
    ~FileSource() override { FileSource::Close(); }
    int Open() override;
    void Close() override;
    const char* GetFileName(int* flag) override;
    const char* SetFileName(const char* name) override;

private:
    std::string m_fileName;
    std::uint32_t m_offset;
    std::uint32_t m_length;
    bool m_followShortcuts;
    std::vector<std::uint8_t> m_bytes;
};

// A block the caller owns and keeps alive and unchanged for the source's life.
class MemorySource final : public ImageSource {
public:
    MemorySource(const void* data, std::uint32_t size) {
        m_data = static_cast<const std::uint8_t*>(data);
        m_totalSize = m_availableSize = size;
    }
};

// A picture among the program's resources, by its name (the program registered it at start; the
// module argument stands for the module holding it and is the program itself here).
class ResourceSource final : public ImageSource {
public:
    ResourceSource(const void* module, std::string name) : m_name(std::move(name)) { (void)module; }
    ~ResourceSource() override { ResourceSource::Close(); }
    int Open() override;
    void Close() override;

private:
    std::string m_name;
    std::vector<unsigned char> m_bytes;
};

// The file a shortcut points to: a symbolic link's target, or the file of a freedesktop link entry
// ("Type=Link", "URL=file:///..."). 0 and the target, or a negative code and an empty target.
int ResolveShortcut(const std::string& shortcut, std::string& target);

} // namespace imaging
