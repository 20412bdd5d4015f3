#include "news-scanner/documents/document_picture_reader.h"

#include "news-scanner/documents/image_document.h"
#include "news-scanner/plugins/helpers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace imaging {

namespace {

// What one read needs, copied: a read that is given up may outlive the reader.
struct ReadSettings {
    pixhaul::PIM* pim;
    int screenBits;
    std::function<std::int64_t()> freeMemory;
};

std::optional<scanner::PictureFacts> ReadPicture(const ReadSettings& settings, const std::string& path, int cellWidth,
                                                 int cellHeight) {
    auto doc = ImageDocument::ForDownloadedFile(path);
    if (settings.pim != nullptr) {
        doc->SetPlugInManager(settings.pim);
    }
    if (!doc->Probe()) {
        // A file that says it is a picture but that no decoder opens (a header past the limits,
        // a damaged start) is shown as damaged; anything else is no picture.
        scanner::SignaturePictureReader signature;
        std::optional<scanner::PictureFacts> claimed = signature.Read(path, cellWidth, cellHeight);
        if (claimed) {
            claimed->error = doc->GetErrorText();
            if (claimed->error.empty()) {
                claimed->error = "no decoder can open the picture (error " + std::to_string(doc->GetLastResult()) + ")";
            }
        }
        return claimed;
    }
    scanner::PictureFacts facts;
    facts.width = doc->GetNativeWidth();
    facts.height = doc->GetNativeHeight();
    facts.bitsPerPixel = doc->GetSourceDepth();
    facts.pages = std::max(1, doc->GetPageCount());
    const std::uint64_t needed = pixhaul::PictureBytes(facts.width, facts.height, 32);
    const std::int64_t free = settings.freeMemory ? settings.freeMemory() : 0;
    if (!pixhaul::PictureFitsMemory(needed, free > 0 ? static_cast<std::uint64_t>(free) : 0)) {
        facts.error = "the picture is " + std::to_string(facts.width) + " x " + std::to_string(facts.height) +
                      " pixels: decoding it needs " + std::to_string(needed >> 20) +
                      " MB, more than the memory free allows";
        return facts;
    }

    // Thumbnails at the screen's depth: palettes chosen for 8 and 16 bits, none above.
    DecodeOptions options;
    options.width = cellWidth;
    options.height = cellHeight;
    options.bitsPerPixel = settings.screenBits;
    options.paletteMode = settings.screenBits == 8 ? 2 : settings.screenBits == 16 ? 1 : 0;
    options.gamma = 1.0;
    options.fixedPalette = true;
    options.renderVector = true;
    BitmapPtr bitmap;
    if (doc->Decode(options)) {
        bitmap = doc->GetBitmap();
    }
    if (!bitmap) {
        facts.error = doc->GetErrorText();
        if (facts.error.empty()) {
            facts.error = "cannot decode the picture (error " + std::to_string(doc->GetLastResult()) + ")";
        }
        return facts;
    }
    facts.thumbnail = std::make_shared<Dib>(*bitmap);
    // A picture whose size only the decode tells (some decoders report it late).
    facts.width = doc->GetNativeWidth();
    facts.height = doc->GetNativeHeight();
    facts.bitsPerPixel = doc->GetSourceDepth();
    facts.pages = std::max(1, doc->GetPageCount());
    doc->Close(true);
    return facts;
}

} // namespace

struct DocumentPictureReader::Outcome {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool cancelled = false;
    bool leftBehind = false; // given up while running: counted in g_readsLeftBehind until it ends
    std::optional<scanner::PictureFacts> facts;
};

void DocumentPictureReader::Cancel() {
    std::shared_ptr<Outcome> reading;
    {
        std::lock_guard lock(m_readingLock);
        m_cancelled = true;
        reading = m_reading;
    }
    if (reading) {
        std::lock_guard lock(reading->lock);
        reading->cancelled = true;
        reading->done.notify_all();
    }
}

bool DocumentPictureReader::IsReading() {
    std::lock_guard lock(m_readingLock);
    return m_reading != nullptr;
}

namespace {

// Reads given up but still running somewhere, over every reader of the program.
std::atomic<int> g_readsLeftBehind {0};

// The facts a file's signature gives, with an error and no bitmap.
scanner::PictureFacts FactsWithError(const std::string& path, int cellWidth, int cellHeight, std::string error) {
    scanner::PictureFacts facts =
        scanner::SignaturePictureReader().Read(path, cellWidth, cellHeight).value_or(scanner::PictureFacts {});
    facts.thumbnail.reset();
    facts.error = std::move(error);
    return facts;
}

} // namespace

int DocumentPictureReader::ReadsLeftBehind() { return g_readsLeftBehind.load(); }

std::optional<scanner::PictureFacts> DocumentPictureReader::Read(const std::string& path, int cellWidth,
                                                                 int cellHeight) {
    ReadSettings settings {m_pim, m_screenBits, m_freeMemory};
    if (m_timeout.count() <= 0) {
        return ReadPicture(settings, path, cellWidth, cellHeight);
    }
    if (const int left = g_readsLeftBehind.load(); left >= MAX_READS_LEFT_BEHIND) {
        return FactsWithError(path, cellWidth, cellHeight,
                              "the picture was not read: " + std::to_string(left) +
                                  " earlier reads have not ended, and no more are started");
    }
    auto outcome = std::make_shared<Outcome>();
    {
        std::lock_guard lock(m_readingLock);
        if (m_cancelled) {
            return std::nullopt;
        }
        m_reading = outcome;
    }
    auto stopReading = [this] {
        std::lock_guard lock(m_readingLock);
        m_reading.reset();
    };
    std::thread reader;
    try {
        reader = std::thread([outcome, settings = std::move(settings), path, cellWidth, cellHeight] {
            std::optional<scanner::PictureFacts> facts = ReadPicture(settings, path, cellWidth, cellHeight);
            std::lock_guard lock(outcome->lock);
            outcome->facts = std::move(facts);
            outcome->finished = true;
            if (outcome->leftBehind) {
                g_readsLeftBehind.fetch_sub(1);
            }
            outcome->done.notify_all();
        });
    } catch (const std::system_error& e) {
        stopReading();
        return FactsWithError(path, cellWidth, cellHeight, std::string("cannot start a thread to read the picture: ") + e.what());
    }
    const std::thread::id readerId = reader.get_id();
    pixhaul::PIM& pim = m_pim != nullptr ? *m_pim : pixhaul::ThePIM();
    const long long seconds = std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(m_timeout).count());
    bool switchedOff = false;
    std::unique_lock lock(outcome->lock);
    auto ended = [&] { return outcome->finished || outcome->cancelled; };
    if (!outcome->done.wait_for(lock, m_timeout, ended)) {
        // The read is late. A plug-in is switched off only when its own call has lasted the whole
        // bound (the time may have gone into the host's work, or into many short calls): the call
        // in progress gets what remains of its bound, then is given up if still running.
        lock.unlock();
        const pixhaul::PIM::CallInProgress call = pim.CallOf(readerId);
        lock.lock();
        if (call.id != 0 && !outcome->done.wait_until(lock, call.start + m_timeout, ended)) {
            lock.unlock();
            switchedOff = pim.AbandonCall(call.id, "the plug-in did not return within " + std::to_string(seconds) + " s");
            lock.lock();
        }
    }
    const bool finished = outcome->finished;
    const bool cancelled = outcome->cancelled;
    if (!finished) {
        outcome->leftBehind = true;
        g_readsLeftBehind.fetch_add(1);
    }
    lock.unlock();
    stopReading();
    if (finished) {
        reader.join();
        return std::move(outcome->facts);
    }
    // The thread stays inside whatever holds it; it ends by itself should that ever return.
    reader.detach();
    if (cancelled) {
        return std::nullopt;
    }
    const std::string late = "the picture was not decoded within " + std::to_string(seconds) + " s";
    pixhaul::DebugPrintf("Reader: %s: %s\n", pixhaul::GetFileNamePart(std::string_view(path)).c_str(), late.c_str());
    return FactsWithError(path, cellWidth, cellHeight, switchedOff ? late + "; its plug-in is switched off" : late);
}

} // namespace imaging
