/*
 * Runs an NNTP session as a state machine, either fetching a server's group list or scanning
 * groups for articles. Transport events enter through onData, which cuts lines; onLine sends them
 * to onDataLine inside a text block and to onStatus otherwise, as m_state decides. A scan sends
 * HEAD commands ahead, asks for the BODY of articles it wants, and hands finished articles to the
 * worker in article order. m_sent holds the commands awaiting replies and m_inFlight the articles
 * not yet handed on. Prepare must come before Start, and sessions end in finishList, CancelUpdate
 * or StopScan.
 */
#include "news-scanner/scanner/nntp_connection.h"

#include "news-scanner/scanner/article_date.h"
#include "platform/core/text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace scanner {

namespace {

constexpr const char* CONNECTING_TO = "Connecting to";
constexpr const char* CONNECTED_TO = "Connected to";
constexpr const char* ERROR_CONNECTING = "Error connecting to";
constexpr const char* ERROR_LIST = "Error retrieving newsgroup list.";
constexpr const char* AUTH_ERROR = "Authorization Error:";
constexpr const char* TIMED_OUT = "Connection timed out.";
constexpr const char* ERROR_GROUP = "Error setting newsgroup";
constexpr const char* ERROR_HEAD = "Error requesting message header";
constexpr const char* ERROR_BODY = "Error requesting message";
constexpr const char* LOW_SPACE = "You are running low on disk space.";
constexpr const char* SERVER_CLOSED = "The server closed the connection.";
constexpr const char* ARTICLE_TOO_SLOW = "The server took too long to send article";
constexpr std::size_t REPLY_TEXT_MAX = 200; // of a reply shown in a message
constexpr std::size_t MAX_REFUSED_GROUPS_TOLD = 20; // in the one message at the scan's end
// The slowest pace an article may arrive at before its transfer counts as hung: an article of the
// largest size allowed may take the time-out plus its size at this pace.
constexpr std::int64_t SLOWEST_BYTES_PER_SECOND = 64 * 1024;

// A 64-bit decimal number; nothing when the text is not one.
std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

// The value of a head line "Name: value" when its name matches (any case), else nothing.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
    if (line.size() < name.size() + 1 || !platform::equalsIgnoreCase(line.substr(0, name.size()), name) ||
        line[name.size()] != ':') {
        return std::nullopt;
    }
    std::string_view value = line.substr(name.size() + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    return value;
}

// A group name the server gives becomes a folder only when it stays inside the download folder.
bool usableFolderName(std::string_view group) {
    if (group.empty() || group == "." || group == ".." || group.find("..") != group.npos) {
        return false;
    }
    return std::none_of(group.begin(), group.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F;
    });
}

// Commands are lines, so a CR or LF in a user name or password would end AUTHINFO early and start
// another command. The explicit length of 3 is needed to include the null character in the set.
bool safeCredential(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

} // namespace

void ScanProgress::Clear() {
    setField(szStatus, "");
    setField(szGroup, "");
    setField(szArticle, "");
    nGroupPercent = 0;
    nArticlePercent = 0;
    nImages = 0;
    nMessages = 0;
    nBytes = 0;
    nDuplicates = 0;
    nNonImages = 0;
    nSkipped = 0;
}

// Blocks available to unprivileged users times the fragment size. A failed query gives 0, which
// reads as a full disk rather than an endless one.
std::int64_t FolderFreeSpace(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

CNntpConnection::CNntpConnection(std::unique_ptr<NntpTransport> transport, QueueJob queueJob, ReportError report,
                                 ArticleFilter filter, FreeSpace freeSpace)
    : m_transport(std::move(transport)),
      m_queueJob(std::move(queueJob)),
      m_report(std::move(report)),
      m_filter(std::move(filter)),
      m_freeSpace(std::move(freeSpace)) {
    // The callbacks capture this, so the object must stay at its address for as long as the
    // transport can raise events.
    m_transport->SetEvents(TransportEvents{
        [this] { onConnected(); },
        [this](std::string_view bytes) { onData(bytes); },
        [this] { onEnded(SERVER_CLOSED); },
        [this](long, const std::string& description) { onEnded(platform::cleanLine(description, REPLY_TEXT_MAX)); },
        [this] { onTimedOut(); },
    });
}

CNntpConnection::~CNntpConnection() {
    // The progress callbacks are dropped first, so closing the transport below cannot report to an
    // owner that is letting go of this object.
    m_listProgress = nullptr;
    m_scanProgress = nullptr;
    if (m_article != nullptr) {
        std::fclose(m_article);
        std::remove(m_articleFile.c_str());
    }
    m_transport->Close();
}

// Relies on the order of the state enum: states placed between ListGreeting and ListAuthPass count
// as list states. fail tests ListData on its own as well.
bool CNntpConnection::isListSession() const {
    return (m_state >= ListGreeting && m_state <= ListAuthPass) || m_state == ListModeReader;
}

// ---- Sessions begin -------------------------------------------------------------------------

bool CNntpConnection::PrepareListUpdate(const std::string& server, int port, CNewsgroupList* list,
                                        ListProgress progress, int timeoutSeconds, const std::string& user,
                                        const std::string& password) {
    m_server = server;
    m_port = port;
    m_list = list;
    m_listProgress = std::move(progress);
    m_scanProgress = nullptr;
    // Kept between one second and one hour, so a setting of 0 becomes 1000 ms and does not turn
    // the time-out off.
    m_timeoutMs = std::clamp(timeoutSeconds, 1, 3600) * 1000;
    m_user = user;
    m_password = password;
    m_nListLines = 0;
    m_listLines.clear();
    if (m_listProgress) {
        m_listProgress(0, "Initializing Sockets...");
    }
    return true;
}

void CNntpConnection::StartFullList() {
    m_bFullList = true;
    // Set before connect, which uses the state to choose the progress callback and to end the
    // session properly if connecting fails at once.
    m_state = ListGreeting;
    connect();
}

void CNntpConnection::StartNewGroups() {
    m_bFullList = false;
    m_state = ListGreeting;
    connect();
}

bool CNntpConnection::PrepareScan(const std::string& server, int port, CNewsgroupList* list,
                                  ScanProgressReport progress, const std::string& user, const std::string& password) {
    m_server = server;
    m_port = port;
    m_list = list;
    m_scanProgress = std::move(progress);
    m_listProgress = nullptr;
    m_user = user;
    m_password = password;
    m_nGroup = 0;
    m_refusedGroups.clear();
    m_progress.Clear();
    report();
    return true;
}

// Only the pointer to groups is kept, so the vector must outlive the scan, and it needs at least
// one entry because the first GROUP command reads index 0. PrepareScan has already set the server,
// the list and the login.
void CNntpConnection::StartScan(const std::vector<ScanGroup>* groups, const std::string& downloadFolder,
                                int timeoutSeconds, bool groupFolders, bool mostRecentOnly,
                                std::int32_t mostRecentCount, ScanLimits limits) {
    m_groups = groups;
    m_downloadFolder = downloadFolder;
    // Paths are built by adding "/", so "/srv/pics//" becomes "/srv/pics"; a lone "/" stays as it
    // is.
    while (m_downloadFolder.size() > 1 && m_downloadFolder.back() == '/') {
        m_downloadFolder.pop_back();
    }
    m_timeoutMs = std::clamp(timeoutSeconds, 1, 3600) * 1000;
    m_bGroupFolders = groupFolders;
    m_bMostRecentOnly = mostRecentOnly;
    m_nMostRecentCount = std::max<std::int32_t>(mostRecentCount, 1);
    m_limits = limits;
    setField(m_progress.szStatus, std::string(CONNECTING_TO) + " " + m_server);
    report();
    m_state = ScanGreeting;
    connect();
}

// Starts from a clean connection: a fresh splitter drops any half line of the last session, and
// m_authenticated is cleared because a login holds for one connection. A port outside 1 to 65535
// takes the same failure path as a refused connection.
void CNntpConnection::connect() {
    m_transport->Close();
    m_lines = platform::net::LineSplitter(NNTP_MAX_LINE, platform::net::LineEnd::CrLfOrLf);
    m_connected = false;
    m_authenticated = false;
    if (isListSession() && m_listProgress) {
        const std::string text = std::string(CONNECTING_TO) + " '" + m_server + "'";
        m_listProgress(0, text.c_str());
    }
    platform::Status started = (m_port >= 1 && m_port <= 65535)
                                   ? m_transport->Connect(m_server, m_port, m_timeoutMs)
                                   : platform::Status(platform::makeError(10049, "bad port"));
    if (!started) {
        onEnded(platform::cleanLine(started.error().message, REPLY_TEXT_MAX));
    }
}

void CNntpConnection::onConnected() {
    m_connected = true;
    // The server speaks first, so the wait for its greeting is timed from here.
    m_transport->ArmTimeout(m_timeoutMs);
}

// ---- Receiving ------------------------------------------------------------------------------

void CNntpConnection::onData(std::string_view bytes) {
    if (m_state == Failed || m_state == Stopped || m_state == ScanDone || m_state == Idle) {
        return;
    }
    m_progress.nBytes += static_cast<std::int64_t>(bytes.size());
    // Checked on arriving data as well, so a server that trickles bytes cannot stretch an article
    // without end.
    if ((m_state == ScanHead || m_state == ScanWaitBody || m_state == ScanBody) && articleOverdue()) {
        return;
    }
    m_lines.feed(bytes);
    while (auto line = m_lines.next()) {
        onLine(*line);
        // A line may have ended the session; the lines still in the splitter are then left alone.
        if (m_state == Failed || m_state == Stopped || m_state == ScanDone || m_state == Idle) {
            return;
        }
    }
    // Progress goes out once per chunk received rather than once per line.
    if (m_state == ScanBody) {
        reportBodyProgress();
    } else if (m_state == ListData && m_listProgress) {
        m_listProgress(m_nListLines, nullptr);
    }
}

void CNntpConnection::onLine(const platform::net::Line& line) {
    const bool data = m_state == ListData || m_state == ScanHead || m_state == ScanBody;
    // The same bytes mean different things by state: in these three a line is content, elsewhere
    // it is a reply with a code. Inside a block "..x" stands for ".x".
    if (data) {
        // RFC 3977 section 3.1.1: a lone "." ends the block; a leading "." of a line is doubled.
        if (line.text == ".") {
            onDataLine({}, true);
            return;
        }
        if (line.tooLong && (m_state == ScanHead || m_state == ScanBody)) {
            // No encoding makes such lines: the article is damaged and is read to its end only.
            m_articleDamaged = true;
            return;
        }
        std::string_view text = line.text;
        if (!text.empty() && text.front() == '.') {
            text.remove_prefix(1);
        }
        onDataLine(text, false);
        return;
    }
    Reply reply;
    reply.text = platform::cleanLine(line.text, REPLY_TEXT_MAX);
    // A reply that does not start with three digits keeps the default code of Reply and is judged
    // by the state's handler.
    if (line.text.size() >= 3 && std::all_of(line.text.begin(), line.text.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
        reply.code = std::atoi(line.text.substr(0, 3).c_str());
    }
    onStatus(reply);
}

void CNntpConnection::onDataLine(std::string_view line, bool end) {
    switch (m_state) {
    case ListData:
        if (end) {
            finishList();
            return;
        }
        // Counted as lines arrive, so an endless list is stopped before it fills the memory.
        if (++m_nListLines > static_cast<int>(NNTP_MAX_LIST_LINES)) {
            fail(std::string(ERROR_LIST) + ":\n\nThe list holds more than " + std::to_string(NNTP_MAX_LIST_LINES) +
                 " groups.");
            return;
        }
        // Only the name is kept. The min covers a line without a blank, where find returns npos.
        m_listLines.emplace_back(line.substr(0, std::min(line.find(' '), line.size())));
        return;
    case ScanHead:
        if (end) {
            checkHead();
        } else {
            onHeadLine(line);
        }
        return;
    case ScanBody:
        if (end) {
            completeArticle();
        } else {
            onBodyLine(line);
        }
        return;
    default:
        return;
    }
}

void CNntpConnection::onStatus(const Reply& reply) {
    // A 480 asks for authentication before the command may run (RFC 4643 section 2.1).
    const bool waitingForCommand = m_state == ListWaitList || m_state == ListWaitNewGroups ||
                                   m_state == ListModeReader || m_state == ScanModeReader ||
                                   m_state == ScanWaitGroup || m_state == ScanWaitHead || m_state == ScanWaitBody;
    // Handled ahead of the switch so that the handlers below need not know about logins. In the
    // login states themselves a 480 falls through and ends in authFailed.
    if (reply.code == 480 && waitingForCommand) {
        startAuth(reply);
        return;
    }
    switch (m_state) {
    case ListGreeting:
    case ScanGreeting:
        if (reply.code == 200 || reply.code == 201) {
            // From a transit server, reading needs MODE READER first (RFC 3977 section 5.3).
            send("MODE READER\r\n", m_state == ListGreeting ? Timeout::List : Timeout::Scan);
            m_state = m_state == ListGreeting ? ListModeReader : ScanModeReader;
        } else {
            fail(std::string(ERROR_CONNECTING) + " '" + m_server + "':\n\n" + reply.text);
        }
        return;
    case ListModeReader:
    case ScanModeReader:
        // A 5xx means the server does not offer MODE READER, which is no obstacle, so the session
        // goes on.
        if (reply.code == 200 || reply.code == 201 || (reply.code >= 500 && reply.code <= 599)) {
            afterGreeting();
        } else {
            fail(std::string(ERROR_CONNECTING) + " '" + m_server + "':\n\n" + reply.text);
        }
        return;
    case ListWaitList:
    case ListWaitNewGroups:
        // 215 announces the text block of LIST and 231 that of NEWGROUPS; the lines after it are
        // data up to the lone dot.
        if (reply.code == (m_state == ListWaitList ? 215 : 231)) {
            m_state = ListData;
            m_nListLines = 0;
            m_listLines.clear();
            if (m_listProgress) {
                m_listProgress(0, "Getting Newsgroup List...");
            }
        } else {
            fail(std::string(ERROR_LIST) + ":\n\n" + reply.text);
        }
        return;
    case ListAuthUser:
    case ScanAuthUser:
        if (reply.code == 381) {
            send("AUTHINFO PASS " + m_password + "\r\n", m_state == ListAuthUser ? Timeout::List : Timeout::Scan);
            m_state = m_state == ListAuthUser ? ListAuthPass : ScanAuthPass;
        } else if (reply.code == 281) {
            // RFC 4643 section 2.3.1: a server may accept the user name alone.
            loggedIn();
        } else {
            authFailed(reply);
        }
        return;
    case ListAuthPass:
    case ScanAuthPass:
        if (reply.code == 281) {
            loggedIn();
        } else {
            authFailed(reply);
        }
        return;
    case ScanWaitGroup:
        onGroupReply(reply);
        return;
    case ScanWaitHead:
        onHeadReply(reply);
        return;
    case ScanWaitBody:
        onBodyReply(reply);
        return;
    default:
        return;
    }
}

void CNntpConnection::onEnded(const std::string& why) {
    // The connection closed or failed: the session ends like any other failure, so the owner
    // always gets its end report.
    if (m_state == Failed || m_state == Stopped || m_state == ScanDone || m_state == Idle) {
        return;
    }
    // Cleared before fail, so that sendQuit does not write QUIT to a connection that is gone.
    m_connected = false;
    fail(std::string(ERROR_CONNECTING) + " '" + m_server + "':\n\n" + why);
}

void CNntpConnection::onTimedOut() {
    if (m_state == Failed || m_state == Stopped || m_state == ScanDone || m_state == Idle) {
        return;
    }
    fail(TIMED_OUT);
}

// The session is torn down before the message goes out, so the owner gets its end report first and
// then the reason. A failed list ends in Failed, a failed scan in the Stopped state that StopScan
// sets.
void CNntpConnection::fail(const std::string& text) {
    if (isListSession() || m_state == ListData) {
        CancelUpdate();
        m_state = Failed;
    } else {
        StopScan();
    }
    if (m_report) {
        m_report(text, ERROR_CAPTION);
    }
}

// Sending and arming belong together, as a command's reply has to arrive within the time-out. List
// and Scan use the same m_timeoutMs.
void CNntpConnection::send(const std::string& command, Timeout timeout) {
    m_transport->Send(command);
    m_transport->ArmTimeout(timeout == Timeout::None ? 0 : m_timeoutMs);
}

void CNntpConnection::sendQuit() {
    m_transport->ArmTimeout(0);
    if (m_connected) {
        m_transport->Send("QUIT\r\n");
    }
    m_transport->Close();
    m_connected = false;
}

// ---- Authentication -------------------------------------------------------------------------

void CNntpConnection::startAuth(const Reply& reply) {
    const bool list = isListSession();
    if (m_authenticated || m_user.empty() || !safeCredential(m_user) || !safeCredential(m_password)) {
        authFailed(reply);
        return;
    }
    if (m_state == ScanWaitHead || m_state == ScanWaitBody) {
        // Commands sent ahead get their replies first (480 too: each is sent again after the
        // login, in order); the login follows once none is outstanding.
        m_resend.push_back(m_sent.front());
        m_loginWait = true;
        replyDone();
        return;
    }
    static const std::pair<int, std::string> commands[] = {
        {ListWaitList, "LIST\r\n"}, {ListModeReader, "MODE READER\r\n"}, {ScanModeReader, "MODE READER\r\n"}};
    // The state is remembered with the command, because loggedIn must wait for the reply to the
    // repeated command as if it had just been sent.
    m_pendingState = m_state;
    m_pendingTimeout = list ? Timeout::List : Timeout::Scan;
    m_pendingCommand.clear();
    for (const auto& [state, text] : commands) {
        if (state == m_state) {
            m_pendingCommand = text;
        }
    }
    if (m_state == ListWaitNewGroups) {
        m_pendingCommand = "NEWGROUPS " + m_list->GetDate() + " " + m_list->GetTime() + " GMT \r\n";
    } else if (m_state == ScanWaitGroup) {
        m_pendingCommand = "GROUP " + (*m_groups)[m_nGroup].szGroup + "\r\n";
    }
    send("AUTHINFO USER " + m_user + "\r\n", m_pendingTimeout);
    m_state = list ? ListAuthUser : ScanAuthUser;
}

void CNntpConnection::loggedIn() {
    m_authenticated = true;
    // Without m_loginWait a single command is pending and is simply sent again.
    if (!m_loginWait) {
        m_state = m_pendingState;
        send(m_pendingCommand, m_pendingTimeout);
        return;
    }
    m_loginWait = false;
    std::string commands;
    for (const Command& c : std::exchange(m_resend, {})) {
        commands += (c.body ? "BODY " : "HEAD ") + std::to_string(c.article) + "\r\n";
        // Back into m_sent in the order sent, since replies are matched to commands by position
        // alone.
        m_sent.push_back(c);
    }
    if (!commands.empty()) {
        send(commands, Timeout::Scan);
    }
    // Fills the rest of the window with new HEAD commands and sets the state for the first reply.
    requestArticles();
}

// Ends in Failed for both kinds of session, unlike fail, which leaves a scan in Stopped.
void CNntpConnection::authFailed(const Reply& reply) {
    const bool list = isListSession();
    const std::string text = std::string(AUTH_ERROR) + "\n\n" + reply.text;
    if (list) {
        CancelUpdate();
        m_state = Failed;
    } else {
        StopScan();
        m_state = Failed;
    }
    if (m_report) {
        m_report(text, ERROR_CAPTION);
    }
}

// ---- List session ---------------------------------------------------------------------------

void CNntpConnection::afterGreeting() {
    if (m_state == ScanModeReader) {
        setField(m_progress.szStatus, std::string(CONNECTED_TO) + " " + m_server);
        report();
        sendGroup();
        return;
    }
    if (m_bFullList) {
        send("LIST\r\n", Timeout::List);
        m_state = ListWaitList;
    } else {
        send("NEWGROUPS " + m_list->GetDate() + " " + m_list->GetTime() + " GMT \r\n", Timeout::List);
        m_state = ListWaitNewGroups;
    }
    // The time of the request and not of the last line is what finishList stores, so groups
    // created during a long transfer are still asked for by the next NEWGROUPS.
    const std::time_t now = std::time(nullptr);
    gmtime_r(&now, &m_requestTime);
}

// The stored list is touched only here, after the whole block has come, so a transfer that breaks
// off leaves it as it was.
void CNntpConnection::finishList() {
    sendQuit();
    m_state = Idle;
    if (m_listProgress) {
        m_listProgress(m_nListLines, "Updating Database...");
    }
    if (m_bFullList) {
        // A full list replaces the old entries, and their subscriptions and article marks go with
        // them. NEWGROUPS adds to what is there.
        m_list->Clear();
    }
    for (const auto& name : m_listLines) {
        m_list->AddFromListLine(name);
    }
    m_listLines.clear();
    char date[48];
    char time[48];
    // Two digits each in UTC: 7 March 2026, 09:05:00 gives "260307" and "090500". tm_year counts
    // from 1900, so 126 % 100 is 26.
    std::snprintf(date, sizeof date, "%02d%02d%02d", m_requestTime.tm_year % 100, m_requestTime.tm_mon + 1,
                  m_requestTime.tm_mday);
    std::snprintf(time, sizeof time, "%02d%02d%02d", m_requestTime.tm_hour, m_requestTime.tm_min, m_requestTime.tm_sec);
    m_list->SetDate(date);
    m_list->SetTime(time);
    m_list->Sort();
    // Adding marks an entry as new, which says nothing when the whole list was fetched, so the
    // marks stay only after NEWGROUPS.
    if (m_bFullList) {
        m_list->ClearNewMarks();
    }
    m_list->Save(m_server);
    // The callback is moved out before the call, so the end report (-1) cannot go out twice, and a
    // callback installed during the call is not wiped afterwards.
    if (auto progress = std::move(m_listProgress)) {
        m_listProgress = nullptr;
        progress(-1, nullptr);
    }
}

// Ends the list session without changing the stored groups; names collected so far are thrown
// away.
void CNntpConnection::CancelUpdate() {
    m_listLines.clear();
    sendQuit();
    if (m_state != Failed) {
        m_state = Idle;
    }
    if (auto progress = std::move(m_listProgress)) {
        m_listProgress = nullptr;
        progress(-1, nullptr);
    }
}

// ---- Scan session ---------------------------------------------------------------------------

void CNntpConnection::report() {
    if (m_scanProgress) {
        m_scanProgress(&m_progress);
    }
}

void CNntpConnection::queueJob(DecodeJob::Kind kind) {
    DecodeJob job;
    job.nKind = kind;
    m_queueJob(std::move(job));
}

void CNntpConnection::sendGroup() {
    send("GROUP " + (*m_groups)[m_nGroup].szGroup + "\r\n", Timeout::Scan);
    m_state = ScanWaitGroup;
}

void CNntpConnection::nextGroup() {
    // With both at 0, queueMissingMark finds nothing to send. Left at 500, say, a stop during the
    // next group could put that number under the wrong name.
    m_nLastQueued = m_nLastMissing = 0; // the group's end told the worker
    ++m_nGroup;
    if (m_groups != nullptr && m_nGroup < m_groups->size()) {
        sendGroup();
    } else {
        // In this state the event handlers return at once, so an event raised while StopScan
        // closes the connection does not start a second ending.
        m_state = ScanDone;
        StopScan();
    }
}

void CNntpConnection::onGroupReply(const Reply& reply) {
    const ScanGroup& group = (*m_groups)[m_nGroup];
    if (reply.code == 411 || reply.code == 502) {
        // RFC 3977 section 6.1.1: no such group, or not for this reader. The other groups are
        // scanned all the same; the refused ones are reported when the scan ends.
        if (m_refusedGroups.size() < MAX_REFUSED_GROUPS_TOLD) {
            m_refusedGroups.push_back(platform::cleanLine(group.szGroup, REPLY_TEXT_MAX) + ": " + reply.text);
        }
        nextGroup();
        return;
    }
    const auto w = words(reply.text);
    // The reply reads "211 count first last name", and since the text still holds the code, the
    // numbers are words 1 to 3.
    if (reply.code != 211 || w.size() < 4 || !number(w[1]) || !number(w[2]) || !number(w[3])) {
        fail(std::string(ERROR_GROUP) + ":\n\n" + reply.text);
        return;
    }
    const std::int64_t first = *number(w[2]);
    m_nLast = *number(w[3]);
    std::int64_t stored = group.nLastArticle;
    // With 9000 stored, a reply of 50 articles from 1 to 50 means renumbering: stored becomes 0
    // and the scan starts at 1.
    if (m_nLast < stored && *number(w[1]) > 0) {
        // The server numbers the group anew (rebuilt, moved): the stored mark means nothing now.
        // (An empty group may give any numbers: it keeps its mark.)
        stored = std::max<std::int64_t>(first, 1) - 1;
        if (m_list != nullptr) {
            m_list->SetLastArticle(group.szGroup, stored);
        }
        if (m_notice) {
            m_notice(group.szGroup + " was renumbered by the server (last article " + std::to_string(m_nLast) +
                     ", " + std::to_string(group.nLastArticle) + " stored): scanned again from its first article");
        }
    }
    // With first 100, stored 250 and last 300 the scan covers 251 to 300. If the 20 most recent
    // are wanted, 50 is too many and it covers 281 to 300.
    m_nFirst = std::max(first, stored + 1);
    if (m_bMostRecentOnly && m_nLast - m_nFirst + 1 > m_nMostRecentCount) {
        m_nFirst = std::max(first, m_nLast - m_nMostRecentCount + 1);
    }
    // Nothing new in this group. Past this point the article count is at least 1, which the
    // percentages rely on as a divisor.
    if (m_nFirst > m_nLast) {
        nextGroup();
        return;
    }
    m_nArticlesDone = 0;
    m_nArticleCount = m_nLast - m_nFirst + 1;
    setField(m_progress.szGroup, group.szGroup);
    report();
    m_groupFolder = m_downloadFolder + "/";
    if (m_bGroupFolders && usableFolderName(group.szGroup)) {
        m_groupFolder += group.szGroup + "/";
        ::mkdir(m_groupFolder.c_str(), 0755); // an existing folder is fine
    }
    // Queued ahead of the group's articles, so the worker knows the folder before the first of
    // them comes.
    DecodeJob initialise;
    initialise.nKind = DecodeJob::Initialise;
    initialise.szFolder = m_groupFolder;
    m_queueJob(std::move(initialise));
    m_nCurrent = m_nFirst;
    m_nNextHead = m_nFirst;
    // One before the first article means nothing handled yet, so the gap between the two marks
    // starts at 0.
    m_nLastQueued = m_nFirst - 1;
    m_nLastMissing = m_nFirst - 1;
    requestArticles();
}

// On false the scan has already been stopped and reported, so callers must return without touching
// its state.
bool CNntpConnection::enoughSpace() {
    if (m_freeSpace(m_downloadFolder + "/") < m_limits.minFreeBytes) {
        m_state = ScanDone;
        StopScan();
        if (m_report) {
            m_report(LOW_SPACE, ERROR_CAPTION);
        }
        return false;
    }
    return true;
}

// m_inFlight holds consecutive numbers, as HEADs go out in order and entries leave from the front
// only. The index is therefore a subtraction: with 40 at the front, article 43 is at index 3. A
// number outside the range gives null.
CNntpConnection::InFlight* CNntpConnection::inFlight(std::int64_t article) {
    if (m_inFlight.empty() || article < m_inFlight.front().article ||
        article - m_inFlight.front().article >= static_cast<std::int64_t>(m_inFlight.size())) {
        return nullptr;
    }
    return &m_inFlight[static_cast<std::size_t>(article - m_inFlight.front().article)];
}

// Keeps the pipeline full, and closes the group once nothing is left to ask and no reply is
// outstanding. It runs after each handled reply, so it is what drives the scan forward.
void CNntpConnection::requestArticles() {
    if (m_beforeSave) {
        m_beforeSave();
    }
    // RFC 3977 section 3.5: commands may be sent before the replies to earlier ones have come;
    // the replies come in order. The window bounds what is outstanding.
    std::string commands;
    while (!m_loginWait && m_sent.size() < NNTP_PIPELINE && m_nNextHead <= m_nLast) {
        // On low space the commands gathered so far are dropped unsent; StopScan has already
        // cleared their entries in m_sent and m_inFlight.
        if (!enoughSpace()) {
            return;
        }
        commands += "HEAD " + std::to_string(m_nNextHead) + "\r\n";
        m_sent.push_back(Command{false, m_nNextHead});
        InFlight article;
        article.article = m_nNextHead;
        m_inFlight.push_back(std::move(article));
        ++m_nNextHead;
    }
    if (!commands.empty()) {
        send(commands, Timeout::Scan);
    }
    if (!m_sent.empty()) {
        awaitReply();
        return;
    }
    // Reached when m_sent is empty and m_nNextHead has passed m_nLast, so every article of the
    // range has been answered.
    DecodeJob end;
    end.nKind = DecodeJob::EndOfGroup;
    end.szGroup = (*m_groups)[m_nGroup].szGroup;
    end.nArticle = m_nLast;
    m_queueJob(std::move(end));
    nextGroup();
}

// Replies come in the order of the commands, so the front of m_sent says whose reply is next.
// m_nCurrent always follows it, and the handlers rely on that.
void CNntpConnection::awaitReply() {
    const Command& next = m_sent.front();
    m_state = next.body ? ScanWaitBody : ScanWaitHead;
    m_nCurrent = next.article;
    m_nArticlesDone = next.article - m_nFirst;
    m_articleStart = std::chrono::steady_clock::now();
}

// The end of handling for one reply. Finished articles must be marked with finishArticle before
// this call, because releaseArticles hands on what is done. Popping first makes room in the window
// for requestArticles.
void CNntpConnection::replyDone() {
    if (!m_sent.empty()) {
        m_sent.pop_front();
    }
    releaseArticles();
    if (m_loginWait) {
        // While a login waits no new HEAD goes out; the remaining replies are read until none is
        // left, and then the user name is sent.
        if (m_sent.empty()) {
            send("AUTHINFO USER " + m_user + "\r\n", Timeout::Scan);
            m_state = ScanAuthUser;
        } else {
            awaitReply();
        }
        return;
    }
    requestArticles();
}

// Without a job the article counts as missing; with one, Decode or Passed, it is handed to the
// worker when its turn comes. The head is emptied because its text is no longer needed.
void CNntpConnection::finishArticle(std::optional<DecodeJob> job) {
    if (InFlight* article = inFlight(m_nCurrent)) {
        article->done = true;
        article->job = std::move(job);
        article->head = std::string();
    }
}

void CNntpConnection::releaseArticles() {
    // The worker gets the articles in their order, so a mark never passes an article still
    // being fetched.
    while (!m_inFlight.empty() && m_inFlight.front().done) {
        InFlight& article = m_inFlight.front();
        if (article.job) {
            m_nLastQueued = article.article;
            m_queueJob(std::move(*article.job));
        } else {
            m_nLastMissing = article.article;
        }
        m_inFlight.pop_front();
    }
    // Over a run of missing articles the mark follows every so often, so a stopped crawl over a
    // wide gap goes on where it was.
    if (m_nLastMissing - m_nLastQueued >= MISSING_MARK_STEP) {
        queueMissingMark();
    }
}

// Sends one Passed job for the whole run of missing articles. Raising m_nLastQueued to the same
// number keeps the run from being sent twice.
void CNntpConnection::queueMissingMark() {
    if (m_nLastMissing <= m_nLastQueued || m_groups == nullptr || m_nGroup >= m_groups->size()) {
        return;
    }
    DecodeJob passed;
    passed.nKind = DecodeJob::Passed;
    passed.szGroup = (*m_groups)[m_nGroup].szGroup;
    passed.nArticle = m_nLastMissing;
    m_nLastQueued = m_nLastMissing;
    m_queueJob(std::move(passed));
}

void CNntpConnection::onHeadReply(const Reply& reply) {
    setField(m_progress.szArticle, std::to_string(m_nCurrent));
    m_progress.nArticlePercent = 0;
    // For article 25 of 200 this gives 12. Division by zero cannot occur, because groups without
    // articles to fetch are passed over earlier.
    m_progress.nGroupPercent = static_cast<std::int32_t>(std::max<std::int64_t>(m_nArticlesDone, 0) * 100 / m_nArticleCount);
    report();
    // Everything that describes a single article is reset here, as the fields are shared by the
    // articles that follow one another on the connection.
    if (reply.code == 221) {
        m_headText.clear();
        m_articleBytes = 0;
        m_nextSpaceCheck = FREE_SPACE_STEP;
        m_articleTooBig = false;
        m_articleDamaged = false;
        m_articleStart = std::chrono::steady_clock::now();
        m_header = ArticleHeader{};
        m_headBytes = 0;
        m_decoderLines.Reset();
        (void)m_decoderLines.TakeNames();
        m_state = ScanHead;
        return;
    }
    // The number is not in use or the article is gone, which is normal within a range, so the scan
    // goes on.
    if (reply.code == 423 || reply.code == 430) {
        finishArticle(std::nullopt);
        replyDone();
        return;
    }
    if (reply.code == 211) {
        return;
    }
    fail(std::string(ERROR_HEAD) + ":\n\n" + reply.text);
}

// Adds bytes to the head in memory or to the open article file. False means that the scan was
// stopped; bytes dropped for size still return true, because the rest of the block has to be read
// to stay in step with the server.
bool CNntpConnection::writeArticle(std::string_view bytes) {
    if (m_articleTooBig) {
        return true;
    }
    if (m_articleBytes + static_cast<std::int64_t>(bytes.size()) > m_limits.maxArticleBytes) {
        m_articleTooBig = true; // the rest is read and dropped; the article is skipped
        m_tooBigSince = std::chrono::steady_clock::now();
        return true;
    }
    m_articleBytes += static_cast<std::int64_t>(bytes.size());
    if (m_article == nullptr) {
        // A head waits in memory (at most NNTP_MAX_HEAD and a line) until its body comes.
        m_headText.append(bytes);
        return true;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_article) != bytes.size()) {
        m_state = ScanDone;
        StopScan();
        if (m_report) {
            m_report(LOW_SPACE, ERROR_CAPTION);
        }
        return false;
    }
    // Asking for free space on each line would be costly, so it happens once per FREE_SPACE_STEP
    // bytes.
    if (m_articleBytes >= m_nextSpaceCheck) {
        m_nextSpaceCheck = m_articleBytes + FREE_SPACE_STEP;
        return enoughSpace();
    }
    return true;
}

void CNntpConnection::onHeadLine(std::string_view line) {
    // The 2 stands for the CRLF that the splitter removed.
    m_headBytes += static_cast<std::int64_t>(line.size()) + 2; // as sent, before shaping
    if (m_headBytes > static_cast<std::int64_t>(NNTP_MAX_HEAD) && !m_articleTooBig) {
        m_articleTooBig = true;
        m_tooBigSince = std::chrono::steady_clock::now();
    }
    // The first non-empty From and Subject count, and repeated ones change nothing. A Date that
    // cannot be parsed leaves 0, so a later Date line may still fill it.
    if (auto from = headerValue(line, "From"); from && m_header.szAuthor[0] == '\0') {
        setField(m_header.szAuthor, from->substr(0, 100));
    } else if (auto subject = headerValue(line, "Subject"); subject && m_header.szSubject[0] == '\0') {
        setField(m_header.szSubject, subject->substr(0, 200));
    } else if (auto lines = headerValue(line, "Lines")) {
        // A value that is not a number leaves the count unknown.
        m_header.nLines = number(platform::trim(*lines)).value_or(-1);
    } else if (auto date = headerValue(line, "Date"); date && m_header.nPosted == 0) {
        m_header.nPosted = ParseArticleDate(*date).value_or(0);
    }
    // The line end is written only if the line was. Its own result can be dropped because onData
    // checks the state after each line.
    if (writeArticle(m_decoderLines.Shape(line, m_shaped))) {
        (void)writeArticle("\r\n");
    }
}

void CNntpConnection::dropDamaged() {
    const std::string group = (*m_groups)[m_nGroup].szGroup;
    if (m_damaged) {
        m_damaged(group, m_nCurrent, "a line longer than " + std::to_string(NNTP_MAX_LINE) + " bytes");
    } else {
        ++m_progress.nSkipped;
    }
    dropArticle(true);
}

// The tests run before BODY is sent, so a damaged, oversized or filtered article costs no more
// than its head. Those articles are passed on purpose and not fetched again.
void CNntpConnection::checkHead() {
    if (m_articleDamaged) {
        dropDamaged();
        return;
    }
    if (m_articleTooBig) {
        ++m_progress.nSkipped;
        dropArticle(true);
        return;
    }
    if (!writeArticle("\r\n")) { // the blank line between head and body
        return;
    }
    if (m_filter && m_filter(m_header)) {
        ++m_progress.nSkipped;
        dropArticle(true);
        return;
    }
    // The heads of later articles may arrive before this body, so head, header and names move into
    // the article's own entry until the body's reply comes.
    if (InFlight* article = inFlight(m_nCurrent)) {
        article->head = std::move(m_headText);
        article->header = m_header;
        article->names = m_decoderLines.TakeNames();
    }
    m_headText = std::string();
    send("BODY " + std::to_string(m_nCurrent) + "\r\n", Timeout::Scan);
    // Queued before replyDone removes the HEAD: with HEAD 7, 8 and 9 outstanding m_sent becomes
    // HEAD 8, HEAD 9, BODY 7. The other way round, the last article's HEAD would leave m_sent
    // empty and the group would end without its body.
    m_sent.push_back(Command{true, m_nCurrent});
    replyDone();
}

// The file is open only if the article got as far as its body, so the null test covers drops made
// at the head. With advance the mark may move past the article; without it the article counts as
// missing.
void CNntpConnection::dropArticle(bool advance) {
    if (m_article != nullptr) {
        std::fclose(m_article);
        m_article = nullptr;
        std::remove(m_articleFile.c_str());
    }
    finishArticle(advance ? std::optional<DecodeJob>(passedJob()) : std::nullopt);
    replyDone();
}

DecodeJob CNntpConnection::passedJob() const {
    // Handled on purpose: the mark moves past it once the articles before it are saved.
    DecodeJob passed;
    passed.nKind = DecodeJob::Passed;
    passed.szGroup = (*m_groups)[m_nGroup].szGroup;
    passed.nArticle = m_nCurrent;
    return passed;
}

// True means that the scan has been ended and the caller must return at once.
bool CNntpConnection::articleOverdue() {
    const auto now = std::chrono::steady_clock::now();
    // For a limit of 64 MiB and a time-out of 30 seconds, 67108864 * 1000 / 65536 is 1024000 ms,
    // so the article may take 1054 seconds in all.
    const auto limit = std::chrono::milliseconds(m_timeoutMs + m_limits.maxArticleBytes * 1000 / SLOWEST_BYTES_PER_SECOND);
    // Past the size limit the rest is only drained, and for no longer than the time-out.
    const bool drainedTooLong = m_articleTooBig && now - m_tooBigSince > std::chrono::milliseconds(m_timeoutMs);
    if (now - m_articleStart <= limit && !drainedTooLong) {
        return false;
    }
    if (m_articleTooBig) {
        ++m_progress.nSkipped;
        finishArticle(passedJob()); // too big anyway: the next scan starts after it
        releaseArticles();
    }
    fail(std::string(ARTICLE_TOO_SLOW) + " " + std::to_string(m_nCurrent) +
         (m_articleTooBig ? " (larger than the article limit)." : "."));
    return true;
}

void CNntpConnection::onBodyReply(const Reply& reply) {
    if (reply.code == 211) {
        return;
    }
    if (reply.code == 423 || reply.code == 430) {
        // Gone since its head came (cancelled, expired): passed over like a missing article.
        finishArticle(std::nullopt);
        replyDone();
        return;
    }
    if (reply.code != 222) {
        fail(std::string(ERROR_BODY) + ":\n\n" + reply.text);
        return;
    }
    InFlight* article = inFlight(m_nCurrent);
    // mkstemp replaces the six X in place and creates the file, so path holds the real name
    // afterwards. An article folder, if set, takes the place of the group's folder.
    std::string path = (m_articleFolder.empty() ? m_groupFolder : m_articleFolder + "/") + "SVEXXXXXX";
    const int fd = article != nullptr ? ::mkstemp(path.data()) : -1;
    m_article = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (m_article == nullptr) {
        // fdopen failed although the file exists, so the descriptor and the file are both cleaned
        // up here; no later step knows of them.
        if (fd >= 0) {
            ::close(fd);
            std::remove(path.c_str());
        }
        fail(std::string(ERROR_BODY) + ":\n\n" + reply.text);
        return;
    }
    m_articleFile = path;
    // m_header may hold the head of a later article by now, so this article's own is taken back.
    m_header = article->header;
    m_articleBytes = 0;
    m_nextSpaceCheck = FREE_SPACE_STEP;
    m_articleTooBig = false;
    m_articleDamaged = false;
    m_articleStart = std::chrono::steady_clock::now();
    m_decoderLines.Reset();
    m_nBodyLines = 0;
    // Set before the head is written: if that write fails, StopScan sets Stopped, which a later
    // assignment would undo.
    m_state = ScanBody;
    (void)writeArticle(article->head);
}

void CNntpConnection::onBodyLine(std::string_view line) {
    ++m_nBodyLines;
    if (writeArticle(m_decoderLines.Shape(line, m_shaped))) {
        (void)writeArticle("\r\n");
    }
}

// The current article adds its share to the group's percentage. With 2 of 4 articles done and 100
// of 400 lines read, the article stands at 25 and the group at 50 + 25 / 4 = 56. Both are capped
// at 100, since the Lines header may be too low.
void CNntpConnection::reportBodyProgress() {
    const std::int64_t done = std::max<std::int64_t>(m_nArticlesDone, 0) * 100 / m_nArticleCount;
    if (m_header.nLines <= 0) {
        // No usable line count: no article progress, and no division by it.
        m_progress.nGroupPercent = static_cast<std::int32_t>(done);
        m_progress.nArticlePercent = 0;
    } else {
        const std::int64_t raw = m_nBodyLines * 100 / m_header.nLines;
        m_progress.nArticlePercent = static_cast<std::int32_t>(std::min<std::int64_t>(raw, 100));
        m_progress.nGroupPercent = static_cast<std::int32_t>(std::min<std::int64_t>(done + raw / m_nArticleCount, 100));
    }
    report();
}

void CNntpConnection::completeArticle() {
    reportBodyProgress();
    if (m_articleDamaged) {
        dropDamaged();
        return;
    }
    if (m_articleTooBig) {
        ++m_progress.nSkipped;
        dropArticle(true);
        return;
    }
    ++m_progress.nMessages;
    // Buffered bytes may reach the disk only on closing, so a failure here means an incomplete
    // file, which is removed and not decoded.
    const bool closed = std::fclose(m_article) == 0;
    // Cleared before StopScan can run, as that would otherwise close the file a second time.
    m_article = nullptr;
    if (!closed) {
        std::remove(m_articleFile.c_str());
        m_state = ScanDone;
        StopScan();
        if (m_report) {
            m_report(LOW_SPACE, ERROR_CAPTION);
        }
        return;
    }
    // The job carries the temporary file's name, and whoever holds the job answers for the file:
    // StopScan removes it as long as the job is still in m_inFlight.
    DecodeJob job;
    job.nKind = DecodeJob::Decode;
    job.szArticleFile = m_articleFile;
    job.szFolder = m_groupFolder;
    job.szAuthor = std::string(m_header.szAuthor).substr(0, 99);
    job.szSubject = std::string(m_header.szSubject).substr(0, 199);
    job.szGroup = (*m_groups)[m_nGroup].szGroup;
    job.nArticle = m_nCurrent;
    job.nPosted = m_header.nPosted;
    if (InFlight* article = inFlight(m_nCurrent)) {
        job.longNames = std::move(article->names);
    }
    // Names may be found in the head as well as in the body, so both sets travel with the job.
    job.longNames.merge(m_decoderLines.TakeNames());
    finishArticle(std::move(job));
    replyDone();
}

// The common end of a scan, whether finished, failed or stopped by the owner. The worker gets its
// last mark and the list is saved before the refused groups are reported.
void CNntpConnection::StopScan() {
    sendQuit();
    m_state = Stopped;
    if (m_article != nullptr) {
        std::fclose(m_article);
        m_article = nullptr;
        std::remove(m_articleFile.c_str());
    }
    // Articles fetched behind one still outstanding are not handed on: the mark stays before
    // them and the next scan fetches them again.
    for (InFlight& article : m_inFlight) {
        if (article.job && article.job->nKind == DecodeJob::Decode) {
            std::remove(article.job->szArticleFile.c_str());
        }
    }
    m_inFlight.clear();
    m_sent.clear();
    m_resend.clear();
    m_loginWait = false;
    m_headText = std::string();
    // Follows the clearing of m_inFlight, so it covers missing articles already released in order
    // and not those behind an unfinished one.
    queueMissingMark();
    // The owner gets two last calls, one with emptied texts and percentages but the totals kept,
    // and one with null as the end signal. Moving the callback out keeps a second StopScan from
    // repeating them.
    if (auto progress = std::move(m_scanProgress)) {
        m_scanProgress = nullptr;
        setField(m_progress.szStatus, "");
        setField(m_progress.szGroup, "");
        setField(m_progress.szArticle, "");
        m_progress.nGroupPercent = 0;
        m_progress.nArticlePercent = 0;
        progress(&m_progress);
        progress(nullptr);
    }
    // Called right before Save, so changes the hook makes to the list still get into the file.
    if (m_beforeSave) {
        m_beforeSave();
    }
    if (m_list != nullptr) {
        m_list->Save(m_server);
    }
    queueJob(DecodeJob::EndOfGroup);
    if (!m_refusedGroups.empty()) {
        std::string text = std::string(ERROR_GROUP) + ":\n";
        // exchange empties the member before the report goes out, so the same groups are not
        // reported again by a later stop.
        for (const auto& refused : std::exchange(m_refusedGroups, {})) {
            text += "\n" + refused;
        }
        if (m_report) {
            m_report(text, ERROR_CAPTION);
        }
    }
}

} // namespace scanner
