#pragma once
// The decode worker: one thread that takes jobs from an in-process queue and drives uulib, which
// finds the encoded parts in downloaded article files, joins the parts of one file across the
// articles of a group and decodes it. Each decoded file gets a unique name in the job's folder
// and is handed to the picture callback on the worker's thread. uulib keeps global state, so this
// thread is its only user.

#include "platform/core/result.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace scanner {

struct DecodeJob {
    enum Kind : std::int32_t { Initialise = 0, Decode = 1, EndOfGroup = 2, Quit = 3 };
    Kind nKind = Initialise;
    std::string szGroup;       // newsgroup name (Decode)
    std::string szArticleFile; // path of the article file (Decode)
    std::string szFolder;      // folder of the decoded files, ending in '/' (Decode)
    std::string szAuthor;      // at most 99 characters
    std::string szSubject;     // at most 199 characters
};

// A name reserved in a folder: the file exists (created empty by this call) and is open.
struct UniqueFile {
    std::string path;
    int fd = -1;
};

// Longest file name the folder's file system takes.
inline constexpr std::size_t MAX_FILE_NAME = 255;
// Most "%04d" counters tried before a name counts as taken.
inline constexpr int MAX_NAME_COUNTER = 1'000'000;

// The announced name cut to its last component (after '\', '/' or ':'); "", ".", ".." and names
// with control characters are refused. A name too long for the file system is cut, keeping its
// extension. The first free name of name, name0001, name0002 ... (the counter before the
// extension) is created with O_CREAT|O_EXCL, so no two decodes ever get the same file.
platform::Result<UniqueFile> MakeUniqueFileName(const std::string& folder, const std::string& announcedName);

// (decoded file path, author, newsgroup, subject), on the worker thread.
using PictureDecoded = std::function<void(const std::string& path, const std::string& author,
                                          const std::string& group, const std::string& subject)>;

class DecodeWorker final {
public:
    explicit DecodeWorker(PictureDecoded onPicture);
    // Stops the worker (see Stop).
    ~DecodeWorker();
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    // Appends a job; never drops one.
    void QueueDecodeJob(DecodeJob job);
    // Sets the stop flag, drops the queued jobs (deleting their article files), cancels a running
    // decode and waits for the thread to end. Decoded files are no longer handed on after this.
    void Stop();
    // Jobs waiting, plus one while a job runs: zero when the worker is idle.
    std::size_t Pending() const;

private:
    void run();
    void decodeArticleFile(const DecodeJob& job);

    PictureDecoded m_onPicture;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<DecodeJob> m_queue;
    bool m_running = false; // a job is being worked on
    std::atomic<bool> m_stop{false};
    bool m_initialised = false; // uulib, worker thread only
    std::thread m_thread;
};

} // namespace scanner
