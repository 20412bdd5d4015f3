#include "news-scanner/scanner/decode_worker.h"

#include "platform/files/atomic_file.h"

#include <cstdio>
#define PROTOTYPES 1
#include <uudeview.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace scanner {

namespace {

bool hasControl(const std::string& s) {
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return true;
        }
    }
    return false;
}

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

void messageSink(void*, char*, int) {} // uulib's notes are not shown anywhere

// Asked by uulib while it decodes: nonzero cancels once the worker is told to stop.
int busy(void* stopFlag, uuprogress*) { return static_cast<std::atomic<bool>*>(stopFlag)->load() ? 1 : 0; }

} // namespace

platform::Result<UniqueFile> MakeUniqueFileName(const std::string& folder, const std::string& announcedName) {
    std::string name = announcedName;
    if (const auto cut = name.find_last_of("\\/:"); cut != std::string::npos) {
        name.erase(0, cut + 1);
    }
    if (name.empty() || name == "." || name == ".." || hasControl(name)) {
        return platform::makeError(platform::files::ERROR_PATH_NOT_FOUND_CODE,
                                   "the encoded file name cannot be used: " + announcedName.substr(0, 100));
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
    for (int counter = 0; counter <= MAX_NAME_COUNTER; ++counter) {
        char number[16] = "";
        if (counter > 0) {
            std::snprintf(number, sizeof number, "%04d", counter);
        }
        const std::string path = folder + stem + number + extension;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            return UniqueFile{path, fd};
        }
        if (errno != EEXIST) {
            return platform::files::errnoError(errno, "cannot create " + path, platform::files::ERROR_WRITE_FAULT_CODE);
        }
    }
    return platform::makeError(platform::files::ERROR_WRITE_FAULT_CODE, "no free name for " + name + " in " + folder);
}

DecodeWorker::DecodeWorker(PictureDecoded onPicture) : m_onPicture(std::move(onPicture)) {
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
            }
            break;
        case DecodeJob::Decode:
            if (m_initialised) {
                decodeArticleFile(job);
            }
            break;
        case DecodeJob::EndOfGroup:
        case DecodeJob::Quit:
            if (m_initialised) {
                UUCleanUp();
                m_initialised = false;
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

void DecodeWorker::decodeArticleFile(const DecodeJob& job) {
    struct stat st {};
    if (::stat(job.szArticleFile.c_str(), &st) != 0) {
        return;
    }
    std::string article = job.szArticleFile;
    if (st.st_size == 0 || UULoadFile(article.data(), nullptr, 1) != UURET_OK) {
        std::remove(job.szArticleFile.c_str());
        return;
    }
    for (uulist* item = UUGetFileListItem(0); item != nullptr && !m_stop; item = item->NEXT) {
        if ((item->state & UUFILE_OK) == 0 || (item->state & UUFILE_DECODED) != 0 || item->filename == nullptr) {
            continue;
        }
        auto target = MakeUniqueFileName(job.szFolder, item->filename);
        if (!target) {
            item->state |= UUFILE_DECODED; // its name can never be used: not offered again
            continue;
        }
        bool written = UUDecodeToTemp(item) == UURET_OK && item->binfile != nullptr && copyInto(item->binfile, target->fd);
        written = ::close(target->fd) == 0 && written;
        UURemoveTemp(item);
        if (!written) {
            std::remove(target->path.c_str()); // may decode once more parts arrive
            continue;
        }
        item->state |= UUFILE_DECODED;
        if (!m_stop && m_onPicture) {
            m_onPicture(target->path, job.szAuthor, job.szGroup, job.szSubject);
        }
    }
}

} // namespace scanner
