#pragma once
// The scanner's NNTP client (RFC 3977). Two kinds of session run over one transport, driven by
// what arrives: a list session fetches the server's groups (LIST) or those created since the last
// fetch (NEWGROUPS) into the newsgroup list; a scan session walks the subscribed groups, fetches
// the head of every new article, applies the filters, fetches the body of each article that
// passes into an article file and queues that file for the decode worker. It never waits: each
// command arms the reply time-out, each reply is handled by the current state, and every ending
// goes through one stop routine, so the owner always gets its end report, then the error text.

#include "news-scanner/scanner/decode_worker.h"
#include "news-scanner/scanner/decoder_lines.h"
#include "news-scanner/scanner/newsgroup_list.h"
#include "news-scanner/scanner/nntp_transport.h"
#include "news-scanner/scanner/scan_records.h"
#include "news-scanner/scanner/scanner_report.h"
#include "platform/net/line_splitter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scanner {

// Limits of what the server may send.
inline constexpr std::size_t NNTP_MAX_LINE = 64 * 1024;       // one line, line end not counted
inline constexpr std::size_t NNTP_MAX_HEAD = 1024 * 1024;     // one article's head
inline constexpr std::size_t NNTP_MAX_LIST_LINES = 2'000'000; // one LIST or NEWGROUPS reply
// Free space is checked again after each such amount of a body.
inline constexpr std::int64_t FREE_SPACE_STEP = 1024 * 1024;
// Commands sent ahead of their replies while a group is read (HEADs; a BODY goes out as soon as
// its head has passed, so at most twice this many are outstanding).
inline constexpr std::size_t NNTP_PIPELINE = 32;
// Over a run of missing articles the mark may move after each such many of them.
inline constexpr std::int64_t MISSING_MARK_STEP = 1000;

struct ScanGroup {
    std::string szGroup;
    std::int64_t nLastArticle = 0; // highest article handled in an earlier scan
};

// The progress of one scan, owned by the connection and lent to the progress callback. The
// picture counters grow on the decode worker's thread.
struct ScanProgress {
    char szStatus[100] = {};
    char szGroup[NAME_FIELD] = {}; // empty: no group (the scan is complete)
    std::int32_t nGroupPercent = 0;
    char szArticle[24] = {};
    std::int32_t nArticlePercent = 0;
    std::atomic<std::int32_t> nImages{0};
    std::atomic<std::int32_t> nMessages{0};
    std::atomic<std::int64_t> nBytes{0};
    std::atomic<std::int32_t> nDuplicates{0};
    std::atomic<std::int32_t> nNonImages{0};
    std::atomic<std::int32_t> nSkipped{0};

    void Clear();
};

// (line count or -1 at the end, status text or null).
using ListProgress = std::function<void(int lines, const char* text)>;
// The record after each change worth showing; null once when the scan has ended.
using ScanProgressReport = std::function<void(ScanProgress* progress)>;
// True when the article is to be passed over.
using ArticleFilter = std::function<bool(const ArticleHeader& header)>;
// Hands a job to the decode worker.
using QueueJob = std::function<void(DecodeJob job)>;
// Bytes the user may still write in a folder.
using FreeSpace = std::function<std::int64_t(const std::string& folder)>;
std::int64_t FolderFreeSpace(const std::string& folder);

// What a scan may take from the disk.
struct ScanLimits {
    std::int64_t minFreeBytes = 100LL * 1024 * 1024;
    std::int64_t maxArticleBytes = 64LL * 1024 * 1024;
};

class CNntpConnection final {
public:
    enum State : int {
        ListGreeting = 0, ListWaitList = 1, ListWaitNewGroups = 2, ListData = 3, ListAuthUser = 4, ListAuthPass = 5,
        ScanGreeting = 6, ScanWaitGroup = 7, ScanWaitHead = 10, ScanHead = 11, ScanWaitBody = 12, ScanBody = 13,
        ScanDone = 15, ScanAuthUser = 16, ScanAuthPass = 17, Failed = 21, Stopped = 22,
        ListModeReader = 23, ScanModeReader = 24, Idle = 25,
    };

    CNntpConnection(std::unique_ptr<NntpTransport> transport, QueueJob queueJob, ReportError report,
                    ArticleFilter filter, FreeSpace freeSpace = FolderFreeSpace);
    ~CNntpConnection();
    CNntpConnection(const CNntpConnection&) = delete;
    CNntpConnection& operator=(const CNntpConnection&) = delete;

    bool PrepareListUpdate(const std::string& server, int port, CNewsgroupList* list, ListProgress progress,
                           int timeoutSeconds, const std::string& user, const std::string& password);
    void StartFullList();
    void StartNewGroups();
    void CancelUpdate();

    bool PrepareScan(const std::string& server, int port, CNewsgroupList* list, ScanProgressReport progress,
                     const std::string& user, const std::string& password);
    void StartScan(const std::vector<ScanGroup>* groups, const std::string& downloadFolder, int timeoutSeconds,
                   bool groupFolders, bool mostRecentOnly, std::int32_t mostRecentCount, ScanLimits limits);
    void StopScan();

    ScanProgress& Progress() { return m_progress; }
    // Called on the window thread before the newsgroup list is saved and before each article:
    // the owner moves the groups' marks as far as the decode worker has saved their pictures.
    // (Fetching an article never moves a mark by itself.)
    void SetBeforeSave(std::function<void()> beforeSave) { m_beforeSave = std::move(beforeSave); }
    // Where article files are made until the decode worker is done with them (by default the
    // group's download folder).
    void SetArticleFolder(std::string folder) { m_articleFolder = std::move(folder); }
    // An article passed over as damaged (a line longer than NNTP_MAX_LINE); counts it as skipped.
    void SetDamaged(std::function<void(const std::string& group, std::int64_t article, const std::string& why)> damaged) {
        m_damaged = std::move(damaged);
    }
    // A note worth a line in the log, not an error (a group the server renumbered).
    void SetNotice(std::function<void(const std::string& text)> notice) { m_notice = std::move(notice); }
    int GetState() const { return m_state; }

private:
    enum class Timeout { None, List, Scan };
    struct Reply {
        int code = 0;
        std::string text;
    };
    struct Command {
        bool body = false; // BODY, else HEAD
        std::int64_t article = 0;
    };
    // An article from its HEAD until its job goes to the decode worker; kept in article order.
    struct InFlight {
        std::int64_t article = 0;
        bool done = false;
        std::optional<DecodeJob> job; // none: nothing to hand on (a missing article)
        std::string head;             // the shaped head and blank line, until the body comes
        ArticleHeader header;
        std::map<std::string, std::string> names; // the head's long-name stand-ins
    };

    bool isListSession() const;
    void connect();
    void onConnected();
    void onData(std::string_view bytes);
    void onLine(const platform::net::Line& line);
    void onStatus(const Reply& reply);
    void onDataLine(std::string_view line, bool end);
    void onEnded(const std::string& why);
    void onTimedOut();
    void send(const std::string& command, Timeout timeout);
    void sendQuit();
    void fail(const std::string& text);

    // List session.
    void afterGreeting();
    void finishList();

    // Authentication on a 480 to any command: the command is sent again after it.
    void startAuth(const Reply& reply);
    void authFailed(const Reply& reply);
    void loggedIn();

    // Scan session.
    void sendGroup();
    void onGroupReply(const Reply& reply);
    void nextGroup();
    // Sends HEADs while the window has room; the group ends once nothing is outstanding.
    void requestArticles();
    void awaitReply();
    // The reply to the oldest outstanding command has been read.
    void replyDone();
    InFlight* inFlight(std::int64_t article);
    void finishArticle(std::optional<DecodeJob> job);
    void releaseArticles();
    void queueMissingMark();
    DecodeJob passedJob() const;
    void onHeadReply(const Reply& reply);
    void onHeadLine(std::string_view line);
    void checkHead();
    void onBodyReply(const Reply& reply);
    void onBodyLine(std::string_view line);
    void completeArticle();
    void dropArticle(bool advance);
    void dropDamaged();
    // The current article has taken longer than it may: the scan fails (true).
    bool articleOverdue();
    bool writeArticle(std::string_view bytes);
    bool enoughSpace();
    void reportBodyProgress();
    void report();
    void queueJob(DecodeJob::Kind kind);

    std::unique_ptr<NntpTransport> m_transport;
    QueueJob m_queueJob;
    ReportError m_report;
    ArticleFilter m_filter;
    FreeSpace m_freeSpace;

    std::string m_server;
    int m_port = 119;
    int m_state = Idle;
    int m_timeoutMs = 60000;
    std::string m_user, m_password;
    bool m_authenticated = false;
    std::string m_pendingCommand; // the command answered with 480
    int m_pendingState = Idle;
    Timeout m_pendingTimeout = Timeout::None;
    // A bare LF ends a line too: some servers send bodies so.
    platform::net::LineSplitter m_lines{NNTP_MAX_LINE, platform::net::LineEnd::CrLfOrLf};
    bool m_connected = false;

    CNewsgroupList* m_list = nullptr;
    bool m_bFullList = true;
    ListProgress m_listProgress;
    std::vector<std::string> m_listLines;
    int m_nListLines = 0;
    std::tm m_requestTime{};

    const std::vector<ScanGroup>* m_groups = nullptr;
    ScanProgressReport m_scanProgress;
    std::size_t m_nGroup = 0;
    std::int64_t m_nFirst = 0, m_nCurrent = 0, m_nLast = 0;
    std::string m_downloadFolder, m_groupFolder, m_articleFile, m_articleFolder;
    std::FILE* m_article = nullptr;
    std::int64_t m_articleBytes = 0, m_nextSpaceCheck = 0;
    std::int64_t m_headBytes = 0; // of the article's head as the server sent it
    bool m_articleTooBig = false;
    bool m_articleDamaged = false; // a line longer than any encoding makes
    std::chrono::steady_clock::time_point m_articleStart, m_tooBigSince;
    std::function<void()> m_beforeSave;
    std::function<void(const std::string&, std::int64_t, const std::string&)> m_damaged;
    std::function<void(const std::string&)> m_notice;
    std::vector<std::string> m_refusedGroups; // told once the scan ends
    std::int64_t m_nArticleCount = 0, m_nArticlesDone = -1, m_nBodyLines = 0;
    bool m_bGroupFolders = true, m_bMostRecentOnly = false;
    std::int32_t m_nMostRecentCount = 100;
    ScanLimits m_limits;
    ScanProgress m_progress;
    ArticleHeader m_header;
    DecoderLines m_decoderLines; // what the decoder library reads of the article's lines
    std::string m_shaped;
    std::string m_headText; // of the head being read
    std::deque<Command> m_sent;     // outstanding, oldest first
    std::deque<Command> m_resend;   // answered 480: sent again after the login
    bool m_loginWait = false;       // a 480 came: no new commands until the login
    std::deque<InFlight> m_inFlight;
    std::int64_t m_nNextHead = 0;
    std::int64_t m_nLastQueued = 0, m_nLastMissing = 0; // of the current group
};

} // namespace scanner
