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
    return m_queue.size() + (m_running ? 1 : 0);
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
    m_thread.join();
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
            }
            if (!job.szFolder.empty()) {
                cleanScratch(job.szFolder);
            }
            // The group's pictures are written through this descriptor: a swap of its path for a
            // link later cannot turn a write elsewhere.
            m_folder = {};
            if (!job.szFolder.empty()) {
                if (auto opened = platform::files::OpenFolder::open(withoutSlash(job.szFolder))) {
                    m_folder = std::move(*opened);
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
            if (m_initialised) {
                if (job.nKind == DecodeJob::EndOfGroup && job.nArticle > 0) {
                    advanceMark(job.szGroup, job.nArticle, true);
                }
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
        std::int64_t first = upTo;
        std::int64_t posted = 0; // when its oldest part was posted, 0 when no part says
        for (const uufile* part = item->thisfile; part != nullptr; part = part->NEXT) {
            if (part->data != nullptr && part->data->sfname != nullptr) {
                if (const auto it = m_articleOf.find(part->data->sfname); it != m_articleOf.end()) {
                    first = std::min(first, it->second);
                }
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
    std::lock_guard lock(m_mutex);
    m_marks[group] = safe;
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
        platform::files::OpenFolder own;
        const platform::files::OpenFolder* into = &m_folder;
        if (!m_folder.isOpen() || m_folder.path() != withoutSlash(job.szFolder)) {
            auto opened = platform::files::OpenFolder::open(withoutSlash(job.szFolder));
            if (!opened) {
                UURemoveTemp(item);
                if (m_notes.failed) {
                    m_notes.failed("The picture " + parts->stem + parts->extension + " could not be saved in " +
                                   job.szFolder + ": " + opened.error().message);
                }
                continue;
            }
            own = std::move(*opened);
            into = &own;
        } else if (!m_folder.stillAtPath()) {
            // Not written: the item stays, so the mark stays before its articles.
            UURemoveTemp(item);
            if (m_notes.failed) {
                m_notes.failed("The picture " + parts->stem + parts->extension + " was not saved: the folder " +
                               job.szFolder + " was replaced or moved during the scan.");
            }
            continue;
        }
        auto scratch = into->createUnique(SCRATCH_PREFIX, 0600);
        bool written = scratch && copyInto(item->binfile, scratch->fd) && ::fdatasync(scratch->fd) == 0;
        const std::string writeError = !scratch ? scratch.error().message : std::string(std::strerror(errno));
        written = scratch && ::close(scratch->fd) == 0 && written;
        UURemoveTemp(item);
        platform::Result<std::string> target = std::string();
        bool already = false;
        if (written) {
            target = firstFreeName(job.szFolder, *parts, [&](const std::string& candidate) {
                const std::string name = candidate.substr(job.szFolder.size());
                const int error = into->link(scratch->name, name);
                if (error == 0) {
                    return 0;
                }
                already = error == EEXIST && sameContent(*into, scratch->name, name);
                return already ? 0 : error;
            });
        }
        if (scratch) {
            into->remove(scratch->name);
        }
        if (!written || !target) {
            if (m_notes.failed) {
                m_notes.failed("The picture " + parts->stem + parts->extension + " could not be saved in " +
                               job.szFolder + ": " + (!written ? writeError : target.error().message));
            }
            continue;
        }
        item->state |= UUFILE_DECODED;
        if (already) {
            if (m_notes.alreadySaved) {
                m_notes.alreadySaved(*target);
            }
            continue;
        }
        if (!m_stop && m_onPicture) {
            m_onPicture(*target, job.szAuthor, job.szGroup, job.szSubject);
        }
    }
    if (!m_stop) {
        advanceMark(job.szGroup, job.nArticle, false);
    }
}

} // namespace scanner
