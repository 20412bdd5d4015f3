#pragma once
// The scanner's picture reader over picture documents: a downloaded file is decoded to the
// thumbnail cell (its links and shortcuts are not followed) and its facts are read from the
// document. A file no decoder opens and that does not carry a picture's signature is no picture;
// one that claims to be a picture but cannot be opened or decoded (cut short, a header past the
// size limits) gives its facts with the error, never a crash: the decoders check every size
// against the host's limits before they allocate.

#include "news-scanner/plugins/picture_memory.h"
#include "news-scanner/plugins/pim.h"
#include "news-scanner/scanner/thumbnail_maker.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace imaging {

using pixhaul::AvailableMemory;

// How long one picture may take to read before it is given up.
inline constexpr std::chrono::seconds PICTURE_READ_TIMEOUT {60};
// Reads given up while still running that the program keeps at most (each holds a thread); while
// this many have not ended, pictures get an error instead of a read.
inline constexpr int MAX_READS_LEFT_BEHIND = 4;

class DocumentPictureReader final : public scanner::PictureReader {
public:
    // The program's manager when none is given. screenBits is the depth thumbnails are made for
    // (the screen's, read once on the window thread: the reader runs on the decode worker).
    explicit DocumentPictureReader(pixhaul::PIM* pim = nullptr, int screenBits = 24)
        : m_pim(pim), m_screenBits(screenBits) {}
    // A picture whose whole bitmap (four bytes a pixel) would not fit the memory there is
    // (`pixhaul::PictureFitsMemory`) is not decoded: its facts come with an error, as for a
    // damaged one.
    std::optional<scanner::PictureFacts> Read(const std::string& path, int cellWidth, int cellHeight) override;
    // The read in progress, and every later one, returns nothing at once (its thread is left to
    // end by itself).
    void Cancel() override;
    // Whether a read is under way on its own thread (tests).
    bool IsReading();
    // Reads given up that have not ended yet, over every reader (tests).
    static int ReadsLeftBehind();
    // Each picture is read on a thread of its own while the caller (the decode worker) waits at most
    // this long (0: read on the caller's thread). A read that takes longer is given up: the thread
    // is left there (at most MAX_READS_LEFT_BEHIND at once) and the file gets its facts with the
    // error, so the scan goes on with the next file. The plug-in the thread is inside is switched
    // off and reported only when that one call lasts this long (it gets the rest of its time).
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // Tests: the free memory as the reader sees it.
    void setFreeMemory(std::function<std::int64_t()> freeMemory) { m_freeMemory = std::move(freeMemory); }

private:
    pixhaul::PIM* m_pim;
    int m_screenBits;
    std::chrono::milliseconds m_timeout = PICTURE_READ_TIMEOUT;
    std::function<std::int64_t()> m_freeMemory = [] { return static_cast<std::int64_t>(AvailableMemory()); };
    // What the read in progress hands back; Cancel wakes the wait on it.
    struct Outcome;
    std::mutex m_readingLock;
    std::shared_ptr<Outcome> m_reading;
    bool m_cancelled = false; // guarded by m_readingLock
};

} // namespace imaging
