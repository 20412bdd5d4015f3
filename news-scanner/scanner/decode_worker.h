#pragma once
// The decode worker: one thread that takes jobs from an in-process queue and drives uulib, which
// finds the encoded parts in downloaded article files, joins the parts of one file across the
// articles of a group and decodes it. uulib keeps global state, so this thread is its only user.
// Each decoded file is written to a scratch file in the job's folder and handed, in decode order,
// to a saver thread, which makes it durable (fdatasync), gives it a unique name and asks whether
// it is a duplicate; the groups' marks pass through the same thread behind the pictures, so no
// mark is published before the pictures of its articles are named. A third thread hands the
// pictures kept to the picture callback (the thumbnails), in the same order.

#include "platform/core/result.h"
#include "platform/files/open_folder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scanner {

struct DecodeJob {
    // Passed: an article handled without decoding (filtered, too big, damaged), so the group's
    // mark may move past it once everything before it is saved.
    enum Kind : std::int32_t { Initialise = 0, Decode = 1, EndOfGroup = 2, Quit = 3, Passed = 4 };
    Kind nKind = Initialise;
    std::string szGroup;       // newsgroup name (Decode, Passed, EndOfGroup)
    std::string szArticleFile; // path of the article file (Decode)
    std::string szFolder;      // folder of the decoded files, ending in '/' (Initialise, Decode)
    std::string szAuthor;      // at most 99 characters
    std::string szSubject;     // at most 199 characters
    // Decode, Passed: the article's number. EndOfGroup: the group's last article when the group
    // was read to its end, 0 when the scan stopped before.
    std::int64_t nArticle = 0;
    // Decode: when the article was posted (its Date, seconds since 1970 UTC), 0 when unknown.
    std::int64_t nPosted = 0;
    // Decode: the short stand-ins the article file holds for long announced names (stand-in ->
    // announced name).
    std::map<std::string, std::string> longNames;
};

// What the worker reports besides pictures: on the decode thread, or on the saver thread for what
// happens as a picture is saved (alreadySaved, duplicate, and failed, which comes from both).
struct DecodeNotes {
    // An article whose encoded data is damaged: nothing of it is saved.
    std::function<void(const std::string& group, std::int64_t article, const std::string& why)> damaged;
    // A decoded picture the folder already holds under its name, byte for byte (saved by a run
    // that was killed before its mark was written): not saved again.
    std::function<void(const std::string& path)> alreadySaved;
    // A decoded file that could not be saved (a full disk, a folder that takes no files).
    std::function<void(const std::string& text)> failed;
    // A line for the log (a set given up).
    std::function<void(const std::string& text)> notice;
    // Whether a decoded file's digest is in the history of saved pictures. Asked only for a picture
    // all of whose articles an earlier scan read already (fetched again behind a held mark): one
    // it saved then is not saved again, even when the person moved it away meanwhile.
    std::function<bool(const std::string& path)> savedBefore;
    // Asked on the saver thread as soon as a picture has its name: whether it is a duplicate,
    // which the callee has deleted and counted; it is not handed on then.
    std::function<bool(const std::string& path)> duplicate;
};

// A name reserved in a folder: the file exists (created empty by this call) and is open.
struct UniqueFile {
    std::string path;
    int fd = -1;
};

// Longest file name the folder's file system takes.
inline constexpr std::size_t MAX_FILE_NAME = 255;
// A set still missing parts when its group was read to the end holds the group's mark before
// its first article, so the next scan completes it; not when its first article lies this many
// articles or more behind the group's end, nor when its first part was posted more than this many
// days ago (a set that never completes holds nothing for ever). A set given up is logged.
inline constexpr std::int64_t MAX_HELD_ARTICLES = 1000;
inline constexpr std::int64_t MAX_HELD_DAYS = 7;
// Most "%04d" counters tried before a name counts as taken.
inline constexpr int MAX_NAME_COUNTER = 1'000'000;
// Most entries on the saver's way at once (decoded pictures written but not yet synced and named,
// and the marks behind them): the decode thread waits for room beyond this.
inline constexpr std::size_t MAX_SAVER_QUEUE = 32;

// The announced name cut to its last component (after '\', '/' or ':'); "" is refused. Leading
// dots and control characters become '_' ("..", ".profile" and "a\tb" give "__", "_profile" and
// "a_b"). A name too long for the file system is cut, keeping its extension. The first free name of name, name0001, name0002 ... (the counter before the
// extension) is created with O_CREAT|O_EXCL, so no two decodes ever get the same file.
platform::Result<UniqueFile> MakeUniqueFileName(const std::string& folder, const std::string& announcedName);

// The announced name without a broken UTF-8 character at its end (the decoder library cuts long
// names by bytes).
std::string WholeCharacters(std::string name);

// (decoded file path, author, newsgroup, subject), on the worker's hand-on thread, in decode order.
using PictureDecoded = std::function<void(const std::string& path, const std::string& author,
                                          const std::string& group, const std::string& subject)>;

class DecodeWorker final {
public:
    explicit DecodeWorker(PictureDecoded onPicture, DecodeNotes notes = {});
    // Stops the worker (see Stop).
    ~DecodeWorker();
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    // Appends a job; never drops one.
    void QueueDecodeJob(DecodeJob job);
    // Sets the stop flag, drops the queued jobs (deleting their article files), cancels a running
    // decode and waits for the thread to end; the pictures already on their way to their names
    // are synced and named first. Decoded files are no longer handed on after this, and no mark
    // moves. Nothing is lost: the marks never moved past the dropped articles, so the next scan
    // fetches them again (a picture named but not handed on is found there byte for byte).
    void Stop();
    // Jobs waiting, plus one while a job runs, plus the pictures and marks on the saver's way:
    // zero when the worker is idle.
    std::size_t Pending() const;
    // The highest article of each group up to which every picture is saved or every article was
    // passed over on purpose, as it grew since the last call. Only these may move a group's mark:
    // an article whose picture is still queued, not yet whole (parts of a set still to come) or
    // could not be written keeps the mark before it.
    std::map<std::string, std::int64_t> TakeMarks();
    // The highest article of each group whose job was done, as it grew since the last call.
    std::map<std::string, std::int64_t> TakeReadTo();
    // Before a scan: how far earlier scans read each group (articles up to there are fetched again).
    void SetEarlierReadTo(std::map<std::string, std::int64_t> readTo);

private:
    // A decoded picture written to a scratch file in its folder (or, with no folder, a group's
    // mark), on its way through the saver thread in decode order.
    struct Outgoing {
        std::shared_ptr<const platform::files::OpenFolder> folder; // null: a mark
        std::string folderPath;                                   // ending in '/'
        std::string scratch;                                      // the scratch file's name in folder
        int fd = -1;                                              // the scratch file, written, not synced
        std::string stem, extension;                              // the picture's name
        std::string author, group, subject;
        // A picture: its first article (the mark stays before it while the picture is not saved).
        // A mark: the article the group is safe up to.
        std::int64_t article = 0;
        const void* item = nullptr;    // the decoder's item of the picture
        std::uint64_t generation = 0;  // of the decoder's state (items are valid within one)
    };

    void run();
    // Saver thread: syncs, names and hands on the pictures, publishes the marks, in order.
    void save();
    void finishPicture(Outgoing& picture);
    void publishMark(const Outgoing& mark);
    // Decode thread: hands an entry to the saver, waiting while MAX_SAVER_QUEUE are on their way.
    void handOff(Outgoing entry);
    // Decode thread: waits until the saver has done everything handed to it.
    void drainSaver();
    // Decode thread: pictures the saver could not save are decoded again (and hold the mark).
    void retryUnsaved();
    // Hand-on thread: the pictures saved and kept, to the picture callback in order.
    void handOn();

    struct Kept {
        std::string path, author, group, subject;
    };
    void decodeArticleFile(const DecodeJob& job);
    // After a job of the current group: publishes how far the group is safe.
    void advanceMark(const std::string& group, std::int64_t upTo, bool groupEnded);
    void cleanScratch(const std::string& folder);
    std::string announcedName(const void* item) const;
    // The first article of the uulib item's parts, upTo when none is known.
    std::int64_t firstArticle(const void* item, std::int64_t upTo) const;
    // Whether every article of the uulib item was read by an earlier scan of the group.
    bool readBefore(const std::string& group, const void* item) const;

    PictureDecoded m_onPicture;
    DecodeNotes m_notes;
    std::map<std::string, std::int64_t> m_marks; // guarded by m_mutex
    std::map<std::string, std::int64_t> m_readTo; // guarded by m_mutex
    std::map<std::string, std::int64_t> m_earlierReadTo; // guarded by m_mutex
    // Worker thread only: the article behind each file loaded in this group, and the announced
    // names behind the stand-ins of its articles.
    std::map<std::string, std::int64_t> m_articleOf;
    std::map<std::string, std::int64_t> m_postedOf; // when each file's article was posted, when known
    std::map<std::string, std::string> m_longNames;
    // Worker thread only: the group's folder opened at Initialise. Pictures are written through
    // it; once its path leads elsewhere (swapped for a link, moved) nothing is written.
    std::shared_ptr<const platform::files::OpenFolder> m_folder;
    std::int64_t m_published = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<DecodeJob> m_queue;
    bool m_running = false; // a job is being worked on
    std::atomic<bool> m_stop{false};
    bool m_initialised = false; // uulib, worker thread only
    std::uint64_t m_generation = 0; // worker thread only: counts uulib's initialisations
    // Handed to the saver (guarded by m_mutex): the entries waiting, and how many of them it has
    // taken and not finished; the items it could not save (with their generation).
    std::deque<Outgoing> m_outgoing;
    std::size_t m_saving = 0;
    std::vector<std::pair<std::uint64_t, const void*>> m_unsaved;
    bool m_saverQuit = false;
    std::condition_variable m_saverWake;  // entries to save, or quit
    std::condition_variable m_saverDone;  // room in the saver's queue, or all saved
    // Saver thread only: the marks' generation, the highest mark published in it, and the marks
    // held before pictures that could not be saved (item -> group, article before it).
    std::uint64_t m_savedGeneration = 0;
    std::int64_t m_savedPublished = 0;
    std::map<const void*, std::pair<std::string, std::int64_t>> m_holds;
    // Saved and kept, for the hand-on thread (guarded by m_mutex): waiting, and one while it is
    // handed on; at most MAX_SAVER_QUEUE (the saver waits for room).
    std::deque<Kept> m_kept;
    std::size_t m_handing = 0;
    bool m_handOnQuit = false;
    std::condition_variable m_handOnWake; // pictures to hand on, or quit
    std::condition_variable m_handOnDone; // room for more
    std::thread m_thread;
    std::thread m_saverThread;
    std::thread m_handOnThread;
};

} // namespace scanner
