#include "news-scanner/scanner/decode_worker.h"

#include "news-scanner/scanner/decoder_stdio.h"
#include "news-scanner/scanner/yenc_check.h"
#include "platform/files/atomic_file.h"

#include <cstdio>
#define PROTOTYPES 1
#include <uudeview.h>
#include <uuint.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace scanner {

namespace {

// Copies the whole of one file into an open descriptor.
bool copyInto(const std::string& from, int fd) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
        for (std::size_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buffer + done, n - done);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(w);
        }
        if (!ok || n < sizeof buffer) {
            ok = ok && !std::ferror(in);
            break;
        }
    }
    std::fclose(in);
    return ok;
}

// Reads until the buffer is full or the file ends: the bytes read, -1 on an error.
ssize_t readFull(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Whether two open files hold the same bytes (a different size is seen without reading).
bool sameContent(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    if (a < 0 || b < 0 || ::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || !S_ISREG(sb.st_mode) ||
        sa.st_size != sb.st_size) {
        return false;
    }
    char ba[65536];
    char bb[65536];
    for (;;) {
        const ssize_t na = readFull(a, ba, sizeof ba);
        const ssize_t nb = readFull(b, bb, sizeof bb);
        if (na < 0 || na != nb || std::memcmp(ba, bb, static_cast<std::size_t>(na)) != 0) {
            return false;
        }
        if (static_cast<std::size_t>(na) < sizeof ba) {
            return true;
        }
    }
}

// Whether two entries of the folder hold the same bytes.
bool sameContent(const platform::files::OpenFolder& folder, const std::string& a, const std::string& b) {
    const int fa = folder.openForReading(a);
    const int fb = folder.openForReading(b);
    const bool same = sameContent(fa, fb);
    for (int fd : {fa, fb}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return same;
}

// The folder's path as opened: without the '/' that ends it (which would follow a link).
std::string withoutSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// A decoded file is written under this name in its folder first, then given its own name: a
// shutdown at any moment leaves no part-written picture under a picture's name, and the next
// scan of the folder removes what such a shutdown left.
constexpr const char* SCRATCH_PREFIX = ".pixhaul-partial-";

// The decoder's file as a scratch file of the folder, open: moved in when both are on one file
// system (no copy, no new file), copied into a new one otherwise.
platform::Result<platform::files::OpenFolder::NewFile> scratchCopy(const platform::files::OpenFolder& folder,
                                                                   const std::string& decoded) {
    if (auto moved = folder.moveInUnique(decoded, SCRATCH_PREFIX)) {
        const int fd = folder.openForReading(*moved);
        if (fd < 0) {
            const int error = errno;
            folder.remove(*moved);
            return platform::files::errnoError(error, "cannot open " + *moved, platform::files::ERROR_WRITE_FAULT_CODE);
        }
        (void)::fchmod(fd, 0600); // as a scratch file made here, where the file system keeps modes
        return platform::files::OpenFolder::NewFile{*moved, fd};
    }
    auto scratch = folder.createUnique(SCRATCH_PREFIX, 0600);
    if (scratch && !copyInto(decoded, scratch->fd)) {
        const int error = errno;
        ::close(scratch->fd);
        folder.remove(scratch->name);
        return platform::files::errnoError(error, "cannot write " + scratch->name, platform::files::ERROR_WRITE_FAULT_CODE);
    }
    return scratch;
}

void messageSink(void*, char*, int) {} // uulib's notes are not shown anywhere

// Asked by uulib while it decodes: nonzero cancels once the worker is told to stop.
int busy(void* stopFlag, uuprogress*) { return static_cast<std::atomic<bool>*>(stopFlag)->load() ? 1 : 0; }

// The part count a subject announces as "(k/N)" or "[k/N]" (the last such), 0 when none.
int announcedParts(const char* subject) {
    if (subject == nullptr) {
        return 0;
    }
    int parts = 0;
    const std::string text = subject;
    for (std::size_t open = text.find_first_of("(["); open != std::string::npos;
         open = text.find_first_of("([", open + 1)) {
        int k = 0;
        int n = 0;
        char close = 0;
        if (std::sscanf(text.c_str() + open + 1, "%d/%d%c", &k, &n, &close) == 3 && (close == ')' || close == ']') &&
            k >= 1 && n >= k) {
            parts = n;
        }
    }
    return parts;
}

// Base64 outside MIME has no end mark, so uulib takes the first of several parts for a whole
// file; the subjects' part counts say whether every part is there.
bool awaitingParts(const uulist* item) {
    if (item->uudet != B64ENCODED) {
        return false;
    }
    int announced = 0;
    int have = 0;
    for (const uufile* part = item->thisfile; part != nullptr; part = part->NEXT) {
        ++have;
        if (part->data != nullptr) {
            announced = std::max(announced, announcedParts(part->data->subject));
        }
    }
    return announced > have;
}

} // namespace

std::string WholeCharacters(std::string name) {
    std::size_t i = name.size();
    std::size_t continuation = 0;
    while (i > 0 && continuation < 4 && (static_cast<unsigned char>(name[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++continuation;
    }
    if (i > 0) {
        const auto lead = static_cast<unsigned char>(name[i - 1]);
        const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (lead >= 0xC0 && continuation + 1 < needed) {
            name.resize(i - 1);
        }
    }
    return name;
}

namespace {

// The picture's final name, chosen like MakeUniqueFileName's but taken by linking the finished
// scratch file to it (EEXIST: the next counter).
struct NameParts {
    std::string stem, extension;
};

platform::Result<NameParts> nameParts(const std::string& announcedName) {
    std::string name = announcedName;
    if (const auto cut = name.find_last_of("\\/:"); cut != std::string::npos) {
        name.erase(0, cut + 1);
    }
    if (name.empty()) {
        return platform::makeError(platform::files::ERROR_PATH_NOT_FOUND_CODE,
                                   "the encoded file name cannot be used: " + announcedName.substr(0, 100));
    }
    // A name the folder would hide (a leading dot: ".", "..", our own scratch files) or one that
    // holds control characters gets '_' for those, and the picture keeps a visible name.
    for (std::size_t i = 0; i < name.size() && name[i] == '.'; ++i) {
        name[i] = '_';
    }
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            c = '_';
        }
    }
    const auto dot = name.find_last_of('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    if (extension.size() > 32) { // no extension worth keeping
        stem = name;
        extension.clear();
    }
    // Room for the extension and a counter of up to seven digits.
    const std::size_t room = MAX_FILE_NAME - extension.size() - 7;
    if (stem.size() > room) {
        stem.resize(room);
        while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) {
            stem.pop_back(); // never cut a UTF-8 character in half
        }
        if (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0xC0) {
            stem.pop_back();
        }
    }
    return NameParts{stem, extension};
}

// Tries name, name0001, name0002 ... with take(path) until it succeeds (0) or fails otherwise
// than with EEXIST (that errno).
template <typename Take>
platform::Result<std::string> firstFreeName(const std::string& folder, const NameParts& parts, Take take) {
    for (int counter = 0; counter <= MAX_NAME_COUNTER; ++counter) {
        char number[16] = "";
        if (counter > 0) {
            std::snprintf(number, sizeof number, "%04d", counter);
        }
        const std::string path = folder + parts.stem + number + parts.extension;
        const int error = take(path);
        if (error == 0) {
            return path;
        }
        if (error != EEXIST) {
            return platform::files::errnoError(error, "cannot create " + path, platform::files::ERROR_WRITE_FAULT_CODE);
        }
    }
    return platform::makeError(platform::files::ERROR_WRITE_FAULT_CODE,
                               "no free name for " + parts.stem + parts.extension + " in " + folder);
}

} // namespace

platform::Result<UniqueFile> MakeUniqueFileName(const std::string& folder, const std::string& announcedName) {
    auto parts = nameParts(announcedName);
    if (!parts) {
        return parts.error();
    }
    int fd = -1;
    auto path = firstFreeName(folder, *parts, [&fd](const std::string& candidate) {
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        return fd >= 0 ? 0 : errno;
    });
    if (!path) {
        return path.error();
    }
    return UniqueFile{*path, fd};
}

DecodeWorker::DecodeWorker(PictureDecoded onPicture, DecodeNotes notes)
    : m_onPicture(std::move(onPicture)), m_notes(std::move(notes)) {
    m_handOnThread = std::thread([this] { handOn(); });
    m_saverThread = std::thread([this] { save(); });
    m_thread = std::thread([this] { run(); });
}

DecodeWorker::~DecodeWorker() { Stop(); }

void DecodeWorker::QueueDecodeJob(DecodeJob job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stop) {
            // After the stop nothing runs any more: a decode job's file goes at once.
            if (job.nKind == DecodeJob::Decode) {
                std::remove(job.szArticleFile.c_str());
            }
            return;
        }
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

std::size_t DecodeWorker::Pending() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size() + (m_running ? 1 : 0) + m_outgoing.size() + m_saving + m_kept.size() + m_handing;
}

std::map<std::string, std::int64_t> DecodeWorker::TakeMarks() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_marks, {});
}

std::map<std::string, std::int64_t> DecodeWorker::TakeReadTo() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_readTo, {});
}

void DecodeWorker::SetEarlierReadTo(std::map<std::string, std::int64_t> readTo) {
    std::lock_guard lock(m_mutex);
    m_earlierReadTo = std::move(readTo);
}

void DecodeWorker::Stop() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable()) {
            return;
        }
        m_stop = true;
        for (const auto& job : m_queue) {
            if (job.nKind == DecodeJob::Decode) {
                std::remove(job.szArticleFile.c_str());
            }
        }
        m_queue.clear();
        DecodeJob quit;
        quit.nKind = DecodeJob::Quit;
        m_queue.push_back(std::move(quit));
    }
    m_wake.notify_one();
    m_thread.join(); // the decode thread waits for the saver before it ends
    {
        std::lock_guard lock(m_mutex);
        m_saverQuit = true;
    }
    m_saverWake.notify_all();
    m_saverThread.join();
    {
        std::lock_guard lock(m_mutex);
        m_handOnQuit = true;
    }
    m_handOnWake.notify_all();
    m_handOnThread.join();
}

void DecodeWorker::run() {
    UnlockDecoderStdio(); // this thread alone uses the library and its streams
    for (;;) {
        DecodeJob job;
        {
            std::unique_lock lock(m_mutex);
            m_running = false;
            m_wake.wait(lock, [this] { return !m_queue.empty(); });
            job = std::move(m_queue.front());
            m_queue.pop_front();
            m_running = true;
        }
        switch (job.nKind) {
        case DecodeJob::Initialise:
            drainSaver(); // its scratch files are in a folder cleaned below
            if (!m_initialised) {
                UUInitialize();
                UUSetOption(UUOPT_OVERWRITE, 0, nullptr);
                UUSetOption(UUOPT_IGNMODE, 1, nullptr); // no modes from a post's begin line
                UUSetMsgCallback(nullptr, messageSink);
                UUSetBusyCallback(&m_stop, busy, 100);
                m_initialised = true;
                m_articleOf.clear();
                m_postedOf.clear();
                m_longNames.clear();
                m_published = 0;
                ++m_generation;
            }
            if (!job.szFolder.empty()) {
                cleanScratch(job.szFolder);
            }
            // The group's pictures are written through this descriptor: a swap of its path for a
            // link later cannot turn a write elsewhere.
            m_folder = nullptr;
            if (!job.szFolder.empty()) {
                if (auto opened = platform::files::OpenFolder::open(withoutSlash(job.szFolder))) {
                    m_folder = std::make_shared<const platform::files::OpenFolder>(std::move(*opened));
                }
            }
            break;
        case DecodeJob::Decode:
            if (m_initialised) {
                decodeArticleFile(job);
            }
            break;
        case DecodeJob::Passed:
            if (m_initialised) {
                advanceMark(job.szGroup, job.nArticle, false);
            }
            break;
        case DecodeJob::EndOfGroup:
        case DecodeJob::Quit:
            // Every picture of the group is synced and named (or known unsaved) before its end.
            drainSaver();
            if (m_initialised) {
                if (job.nKind == DecodeJob::EndOfGroup && job.nArticle > 0) {
                    advanceMark(job.szGroup, job.nArticle, true);
                }
                drainSaver(); // the saver keeps the items only as keys, but their marks go first
                UUCleanUp();
                m_initialised = false;
                m_articleOf.clear();
                m_postedOf.clear();
                m_longNames.clear();
            }
            if (job.nKind == DecodeJob::Quit) {
                std::lock_guard lock(m_mutex);
                m_running = false;
                return;
            }
            break;
        }
    }
}

void DecodeWorker::cleanScratch(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, SCRATCH_PREFIX, std::strlen(SCRATCH_PREFIX)) == 0) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

void DecodeWorker::advanceMark(const std::string& group, std::int64_t upTo, bool groupEnded) {
    if (m_stop) {
        return; // a stop cancels uulib's work half-way (a load as well as a decode): nothing is sure
    }
    retryUnsaved();
    {
        std::lock_guard lock(m_mutex);
        std::int64_t& readTo = m_readTo[group];
        readTo = std::max(readTo, upTo);
    }
    std::int64_t safe = upTo;
    for (uulist* item = UUGetFileListItem(0); item != nullptr; item = item->NEXT) {
        if ((item->state & UUFILE_DECODED) != 0 || (item->state & UUFILE_NODATA) != 0) {
            continue;
        }
        const std::int64_t first = firstArticle(item, upTo);
        std::int64_t posted = 0; // when its oldest part was posted, 0 when no part says
        for (const uufile* part = item->thisfile; part != nullptr; part = part->NEXT) {
            if (part->data != nullptr && part->data->sfname != nullptr) {
                if (const auto it = m_postedOf.find(part->data->sfname); it != m_postedOf.end()) {
                    posted = posted == 0 ? it->second : std::min(posted, it->second);
                }
            }
        }
        // At the group's end a set still missing parts holds the mark while its rest may still be
        // posted, for a while; a whole one that could not be written holds it in any case.
        if (groupEnded && ((item->state & UUFILE_OK) == 0 || awaitingParts(item))) {
            const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
            const bool tooFar = upTo - first >= MAX_HELD_ARTICLES;
            const bool tooOld = posted > 0 && now - posted > MAX_HELD_DAYS * 86400;
            if (tooFar || tooOld) {
                if (m_notes.notice) {
                    const std::string name = item->filename != nullptr ? announcedName(item) : std::string("a set");
                    m_notes.notice("the set " + name + " of " + group + " from article " + std::to_string(first) +
                                   " is still missing parts " +
                                   (tooOld ? "more than " + std::to_string(MAX_HELD_DAYS) + " days after it was posted"
                                           : std::to_string(MAX_HELD_ARTICLES) + " or more articles later") +
                                   "; given up");
                }
                continue;
            }
        }
        safe = std::min(safe, first - 1);
    }
    if (safe <= m_published) {
        return;
    }
    m_published = safe;
    // Published by the saver once the pictures handed to it before are named.
    Outgoing mark;
    mark.group = group;
    mark.article = safe;
    mark.generation = m_generation;
    handOff(std::move(mark));
}

std::int64_t DecodeWorker::firstArticle(const void* itemPointer, std::int64_t upTo) const {
    std::int64_t first = upTo;
    for (const uufile* part = static_cast<const uulist*>(itemPointer)->thisfile; part != nullptr; part = part->NEXT) {
        if (part->data != nullptr && part->data->sfname != nullptr) {
            if (const auto it = m_articleOf.find(part->data->sfname); it != m_articleOf.end()) {
                first = std::min(first, it->second);
            }
        }
    }
    return first;
}

void DecodeWorker::handOff(Outgoing entry) {
    {
        std::unique_lock lock(m_mutex);
        // The saver always moves on (each entry is a sync, a link and the callback), so the wait
        // is bounded by the work of MAX_SAVER_QUEUE entries.
        m_saverDone.wait(lock, [this] { return m_outgoing.size() + m_saving < MAX_SAVER_QUEUE; });
        m_outgoing.push_back(std::move(entry));
    }
    m_saverWake.notify_one();
}

void DecodeWorker::drainSaver() {
    std::unique_lock lock(m_mutex);
    m_saverDone.wait(lock, [this] { return m_outgoing.empty() && m_saving == 0; });
}

void DecodeWorker::retryUnsaved() {
    std::vector<std::pair<std::uint64_t, const void*>> unsaved;
    {
        std::lock_guard lock(m_mutex);
        unsaved.swap(m_unsaved);
    }
    for (const auto& [generation, item] : unsaved) {
        if (m_initialised && generation == m_generation) {
            // Still in the decoder's list: offered again, and it holds the mark before it meanwhile.
            static_cast<uulist*>(const_cast<void*>(item))->state &= ~UUFILE_DECODED;
        }
    }
}

void DecodeWorker::save() {
    for (;;) {
        std::vector<Outgoing> batch;
        {
            std::unique_lock lock(m_mutex);
            m_saverWake.wait(lock, [this] { return !m_outgoing.empty() || m_saverQuit; });
            if (m_outgoing.empty()) {
                return;
            }
            batch.assign(std::make_move_iterator(m_outgoing.begin()), std::make_move_iterator(m_outgoing.end()));
            m_outgoing.clear();
            m_saving = batch.size();
        }
        // The writing back of every picture waiting starts at once: the first fdatasync then
        // waits for all of them together, and the others find their data already on the disk.
        for (const Outgoing& entry : batch) {
            if (entry.folder && entry.fd >= 0) {
                ::sync_file_range(entry.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            }
        }
        for (Outgoing& entry : batch) {
            if (entry.generation != m_savedGeneration) {
                m_savedGeneration = entry.generation;
                m_savedPublished = 0;
                m_holds.clear();
            }
            if (entry.folder) {
                finishPicture(entry);
            } else {
                publishMark(entry);
            }
            {
                std::lock_guard lock(m_mutex);
                --m_saving;
            }
            m_saverDone.notify_all();
        }
    }
}

void DecodeWorker::finishPicture(Outgoing& picture) {
    const platform::files::OpenFolder& into = *picture.folder;
    const NameParts parts{picture.stem, picture.extension};
    bool written = ::fdatasync(picture.fd) == 0;
    std::string error = written ? std::string() : std::strerror(errno);
    if (::close(picture.fd) != 0 && written) {
        written = false;
        error = std::strerror(errno);
    }
    picture.fd = -1;
    platform::Result<std::string> target = std::string();
    bool already = false;
    if (written) {
        target = firstFreeName(picture.folderPath, parts, [&](const std::string& candidate) {
            const std::string name = candidate.substr(picture.folderPath.size());
            const int linkError = into.link(picture.scratch, name);
            if (linkError == 0) {
                return 0;
            }
            already = linkError == EEXIST && sameContent(into, picture.scratch, name);
            return already ? 0 : linkError;
        });
    }
    into.remove(picture.scratch);
    if (!written || !target) {
        if (m_notes.failed) {
            m_notes.failed("The picture " + parts.stem + parts.extension + " could not be saved in " +
                           picture.folderPath + ": " + (!written ? error : target.error().message));
        }
        // The mark stays before its articles, and the decode thread offers it again.
        m_holds[picture.item] = {picture.group, picture.article - 1};
        std::lock_guard lock(m_mutex);
        m_unsaved.emplace_back(picture.generation, picture.item);
        return;
    }
    m_holds.erase(picture.item);
    if (already) {
        if (m_notes.alreadySaved) {
            m_notes.alreadySaved(*target);
        }
        return;
    }
    // The digest is taken now, next to the name: a picture named is in the history at once (a kill
    // leaves at most this one without), and a duplicate goes before anyone sees it.
    if (m_stop || (m_notes.duplicate && m_notes.duplicate(*target)) || !m_onPicture) {
        return;
    }
    {
        std::unique_lock lock(m_mutex);
        // The hand-on thread always moves on (a picture read gives up after its time-out).
        m_handOnDone.wait(lock, [this] { return m_kept.size() + m_handing < MAX_SAVER_QUEUE; });
        m_kept.push_back(Kept{*target, picture.author, picture.group, picture.subject});
    }
    m_handOnWake.notify_one();
}

void DecodeWorker::handOn() {
    for (;;) {
        Kept picture;
        {
            std::unique_lock lock(m_mutex);
            m_handing = 0;
            m_handOnDone.notify_all();
            m_handOnWake.wait(lock, [this] { return !m_kept.empty() || m_handOnQuit; });
            if (m_kept.empty()) {
                return;
            }
            picture = std::move(m_kept.front());
            m_kept.pop_front();
            m_handing = 1;
        }
        if (!m_stop) { // after a stop nothing is handed on
            m_onPicture(picture.path, picture.author, picture.group, picture.subject);
        }
    }
}

void DecodeWorker::publishMark(const Outgoing& mark) {
    if (m_stop) {
        return; // as on the decode thread: after a stop no mark moves
    }
    std::int64_t safe = mark.article;
    for (const auto& [item, hold] : m_holds) {
        if (hold.first == mark.group) {
            safe = std::min(safe, hold.second);
        }
    }
    if (safe <= m_savedPublished) {
        return;
    }
    m_savedPublished = safe;
    std::lock_guard lock(m_mutex);
    m_marks[mark.group] = safe;
}

bool DecodeWorker::readBefore(const std::string& group, const void* itemPointer) const {
    std::int64_t readTo = 0;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_earlierReadTo.find(group); it != m_earlierReadTo.end()) {
            readTo = it->second;
        }
    }
    std::int64_t last = 0;
    for (const uufile* part = static_cast<const uulist*>(itemPointer)->thisfile; part != nullptr; part = part->NEXT) {
        if (part->data != nullptr && part->data->sfname != nullptr) {
            if (const auto it = m_articleOf.find(part->data->sfname); it != m_articleOf.end()) {
                last = std::max(last, it->second);
            }
        }
    }
    return last > 0 && last <= readTo;
}

// A long announced name reached uulib as a short stand-in (see DecoderLines).
std::string DecodeWorker::announcedName(const void* itemPointer) const {
    const auto* item = static_cast<const uulist*>(itemPointer);
    const std::string name = item->filename;
    if (const auto it = m_longNames.find(name); it != m_longNames.end()) {
        return WholeCharacters(it->second);
    }
    return WholeCharacters(name);
}

void DecodeWorker::decodeArticleFile(const DecodeJob& job) {
    struct stat st {};
    if (::stat(job.szArticleFile.c_str(), &st) != 0) {
        return;
    }
    if (const YencCheck check = CheckYencBlocks(job.szArticleFile); check.damaged) {
        std::remove(job.szArticleFile.c_str());
        if (m_notes.damaged) {
            m_notes.damaged(job.szGroup, job.nArticle, check.why);
        }
        advanceMark(job.szGroup, job.nArticle, false);
        return;
    }
    retryUnsaved();
    std::string article = job.szArticleFile;
    if (st.st_size == 0 || UULoadFile(article.data(), nullptr, 1) != UURET_OK) {
        std::remove(job.szArticleFile.c_str());
        advanceMark(job.szGroup, job.nArticle, false);
        return;
    }
    m_articleOf[job.szArticleFile] = job.nArticle;
    if (job.nPosted > 0) {
        m_postedOf[job.szArticleFile] = job.nPosted;
    }
    m_longNames.insert(job.longNames.begin(), job.longNames.end());
    for (uulist* item = UUGetFileListItem(0); item != nullptr && !m_stop; item = item->NEXT) {
        if ((item->state & UUFILE_OK) == 0 || (item->state & UUFILE_DECODED) != 0 || item->filename == nullptr ||
            awaitingParts(item)) {
            continue;
        }
        auto parts = nameParts(announcedName(item));
        if (!parts) {
            item->state |= UUFILE_DECODED; // its name can never be used: not offered again
            continue;
        }
        const int decoded = UUDecodeToTemp(item);
        if (decoded == UURET_CANCEL) {
            UURemoveTemp(item);
            break;
        }
        if (decoded != UURET_OK || item->binfile == nullptr) {
            UURemoveTemp(item);
            if (decoded == UURET_IOERR || decoded == UURET_NOMEM) {
                // Not written: the item stays, so the mark stays before its articles.
                if (m_notes.failed) {
                    m_notes.failed("The picture " + parts->stem + parts->extension + " could not be decoded: " +
                                   std::strerror(decoded == UURET_NOMEM ? ENOMEM : errno));
                }
            } else {
                item->state |= UUFILE_DECODED; // its data is damaged; more parts will not mend it
                if (m_notes.damaged) {
                    m_notes.damaged(job.szGroup, job.nArticle, "the encoded data of " + parts->stem + parts->extension +
                                                                   " cannot be decoded");
                }
            }
            continue;
        }
        if (item->uudet == YENC_ENCODED) {
            // The sums of the encoded blocks held; the decoded file must match what they announce.
            std::vector<std::string> sources;
            for (const uufile* part = item->thisfile; part != nullptr; part = part->NEXT) {
                if (part->data != nullptr && part->data->sfname != nullptr) {
                    sources.emplace_back(part->data->sfname);
                }
            }
            if (const YencCheck check = CheckDecodedYenc(sources, item->filename, item->binfile); check.damaged) {
                UURemoveTemp(item);
                item->state |= UUFILE_DECODED; // more parts will not mend it
                if (m_notes.damaged) {
                    m_notes.damaged(job.szGroup, job.nArticle, parts->stem + parts->extension + ": " + check.why);
                }
                continue;
            }
        }
        if (m_notes.savedBefore && readBefore(job.szGroup, item) && m_notes.savedBefore(item->binfile)) {
            // Fetched again behind a held mark, and saved by the scan that read it first.
            if (m_notes.alreadySaved) {
                m_notes.alreadySaved(item->binfile);
            }
            UURemoveTemp(item);
            item->state |= UUFILE_DECODED;
            continue;
        }
        // The group's folder as opened at its start (another folder, a test's own, is opened now).
        std::shared_ptr<const platform::files::OpenFolder> into = m_folder;
        if (!m_folder || m_folder->path() != withoutSlash(job.szFolder)) {
            auto opened = platform::files::OpenFolder::open(withoutSlash(job.szFolder));
            if (!opened) {
                UURemoveTemp(item);
                if (m_notes.failed) {
                    m_notes.failed("The picture " + parts->stem + parts->extension + " could not be saved in " +
                                   job.szFolder + ": " + opened.error().message);
                }
                continue;
            }
            into = std::make_shared<const platform::files::OpenFolder>(std::move(*opened));
        } else if (!m_folder->stillAtPath()) {
            // Not written: the item stays, so the mark stays before its articles.
            UURemoveTemp(item);
            if (m_notes.failed) {
                m_notes.failed("The picture " + parts->stem + parts->extension + " was not saved: the folder " +
                               job.szFolder + " was replaced or moved during the scan.");
            }
            continue;
        }
        // Into a scratch file here; synced and named in order by the saver thread.
        auto scratch = scratchCopy(*into, item->binfile);
        UURemoveTemp(item);
        if (!scratch) {
            if (m_notes.failed) {
                m_notes.failed("The picture " + parts->stem + parts->extension + " could not be saved in " +
                               job.szFolder + ": " + scratch.error().message);
            }
            continue;
        }
        item->state |= UUFILE_DECODED;
        Outgoing picture;
        picture.folder = std::move(into);
        picture.folderPath = job.szFolder;
        picture.scratch = scratch->name;
        picture.fd = scratch->fd;
        picture.stem = parts->stem;
        picture.extension = parts->extension;
        picture.author = job.szAuthor;
        picture.group = job.szGroup;
        picture.subject = job.szSubject;
        picture.article = firstArticle(item, job.nArticle);
        picture.item = item;
        picture.generation = m_generation;
        handOff(std::move(picture));
    }
    if (!m_stop) {
        advanceMark(job.szGroup, job.nArticle, false);
    }
}

} // namespace scanner
