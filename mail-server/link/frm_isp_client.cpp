/*
 * Runs one mail exchange with the provider, driven by socket and timer events: the outbox goes out
 * over SMTP, then the POP3 accounts are fetched one after another. Form_Load picks the first phase
 * from SendReceive; sendDone and nextAccount move on, and endSession arms a timer whose tick
 * unloads the window. The protocol clients decide what to answer, pumpLines carries lines and
 * answers between them and the sockets, and ProviderMailStore does their database work. m_sending,
 * m_fetching and m_accountIndex tell a late socket event which phase is still open.
 */
#include "mail-server/link/frm_isp_client.h"

#include "mail-server/core/distribution.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/message_text.h"
#include "mail-server/core/server_context.h"
#include "mail-server/link/frm_app_timer.h"
#include "mail-server/link/frm_ras_dial.h"
#include "mail-server/link/link_settings.h"
#include "platform/core/text.h"
#include "platform/net/networks.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>

namespace mail {

using platform::data::RecordsetType;
using platform::data::Variant;

// The session's rows: fetched messages into the mailbox table (with the unique ids of those not
// yet deleted on the provider's server, per account), the outbox walk, and notices of mail that
// could not be delivered. Each write runs in its own transaction on the connection the server has
// open now (the compaction may have replaced an earlier one).
class ProviderMailStore final : public FetchedMessageStore, public OutboxBackend {
public:
    explicit ProviderMailStore(ServerContext& ctx) : m_ctx(ctx) {}

    // The POP3 account fetched now.
    void setAccount(std::string address, std::string userName) {
        // The FetchedUids statements are keyed by this pair, so a uid that two accounts happen to
        // share stays two separate rows.
        m_address = std::move(address);
        m_userName = std::move(userName);
    }

    // Writes the message and its uid in one transaction, so both are there or neither is. A
    // message stored without its uid could not be recognised in the next session and would be
    // stored again if the provider still had it. When uid is empty the message is stored alone.
    platform::Status storeFetchedMessage(std::string text, long listedSize, const std::string& uid) override {
        InMailRow row;
        row.data = std::move(text);
        // The size is the one the server listed, not a count of the text. The user is left unset
        // here, and the column stays null until the distribution names a mailbox.
        row.size = listedSize;
        auto stored = inTransaction([&]() -> platform::Status {
            auto id = addInMail(m_ctx.dbs.mailDb, row);
            if (!id) {
                return id.error();
            }
            if (uid.empty()) {
                return {};
            }
            // Deleting before inserting keeps one row per uid: storing a uid again replaces its
            // row instead of adding a second.
            if (auto old = forgetUid(uid); !old) {
                return old;
            }
            auto n = m_ctx.dbs.mailDb.execute(
                "INSERT INTO FetchedUids (Server_Address, Username, Msg_Uid) VALUES (?, ?, ?)",
                {Variant(m_address), Variant(m_userName), Variant(uid)});
            if (!n) {
                return n.error();
            }
            return {};
        });
        // Counted after the commit, so a message that was rolled back does not appear in the
        // closing log line.
        if (stored) {
            ++fetched;
        }
        return stored;
    }

    // Returns the uids stored for the current account whose deletion is not yet confirmed. A
    // failed read is passed on as an error, because an empty set would look as if nothing had been
    // stored before.
    platform::Result<std::set<std::string>> unconfirmedUids() override {
        auto rs = m_ctx.dbs.mailDb.openRecordset(
            "SELECT Msg_Uid FROM FetchedUids WHERE Server_Address = ? AND Username = ?", RecordsetType::Snapshot,
            {Variant(m_address), Variant(m_userName)});
        if (!rs) {
            return rs.error();
        }
        std::set<std::string> uids;
        for (; !rs->eof(); (void)rs->moveNext()) {
            auto uid = rs->field(0);
            if (!uid) {
                return uid.error();
            }
            uids.insert(uid->toText());
        }
        return uids;
    }

    // All uids go in one transaction: if the third of five fails, the first two come back as well.
    // The caller gets no status.
    void confirmDeleted(const std::vector<std::string>& uids) override {
        const auto done = inTransaction([&]() -> platform::Status {
            for (const auto& uid : uids) {
                if (auto s = forgetUid(uid); !s) {
                    return s;
                }
            }
            return {};
        });
        if (!done) {
            // Kept: the next session finds the messages gone from the server and forgets them then.
            LogError(done.error().code, done.error().message, "ISPClient", "confirmDeleted");
        }
    }

    // Bodies are read one at a time on request, since readOutbox lists the rows without them. A
    // row that is gone gives an error, which keeps it apart from a mail with an empty text.
    platform::Result<std::string> messageText(long id) override {
        auto rs = m_ctx.dbs.mailDb.openRecordset("SELECT Data FROM OutMail WHERE OutMailID = ?",
                                                 RecordsetType::Snapshot, {Variant(id)});
        if (!rs) {
            return rs.error();
        }
        if (rs->eof()) {
            return platform::makeError(3021, "the queued mail " + std::to_string(id) + " is gone");
        }
        auto data = rs->field("Data");
        if (!data) {
            return data.error();
        }
        return data->toText();
    }

    // Adds to the stored count instead of writing back the one in OutboxEntry, so the copy read
    // when the send began plays no part.
    void countAttempt(long id) override {
        (void)m_ctx.dbs.mailDb.execute("UPDATE OutMail SET Send_Retry = Send_Retry + 1 WHERE OutMailID = ?",
                                       {Variant(id)});
    }

    void markSent(long id) override {
        deleteRow(id);
        ++sent;
    }
    void dropUnsendable(long id) override { deleteRow(id); }

    // Swaps a queued mail for a notice in a local mailbox within one transaction: on failure the
    // mail stays queued and no notice remains. The returned text says what became of the mail, or
    // begins with "Err: ".
    std::string returnToSender(const OutboxEntry& row, const std::string& reason) override {
        // Read ahead of the transaction. If the text cannot be read, the notice is built on an
        // empty original, so the sender still hears of the failure.
        const auto original = messageText(row.id);
        // An empty sender is the null return path. Such mail gets no notice, only the delete
        // below, since answering a bounce or automatic reply with another bounce could go on for
        // ever.
        const std::string owner = row.sender.empty() ? std::string() : localOwner(row.sender);
        const auto done = inTransaction([&]() -> platform::Status {
            if (!owner.empty()) {
                // With the outbox id in it, the stamps of two notices made at the same instant
                // still differ.
                const MessageStamp stamp{std::chrono::system_clock::now(), m_hostName,
                                         static_cast<std::uint64_t>(row.id)};
                auto notice = buildNonDeliveryNotice(original ? *original : std::string(), row.sender,
                                                     row.recipient, reason, stamp);
                InMailRow mailboxRow;
                // The size is taken before the text is moved out of notice; the other way round it
                // would measure a moved-from string.
                mailboxRow.size = static_cast<long>(notice.text.size());
                mailboxRow.data = std::move(notice.text);
                // Unlike fetched mail, the notice gets its date and user at once, because its
                // mailbox is already known.
                mailboxRow.inDate = Variant(platform::data::oleNow());
                mailboxRow.userName = Variant(owner);
                auto id = addInMail(m_ctx.dbs.mailDb, mailboxRow);
                if (!id) {
                    return id.error();
                }
            }
            auto n = m_ctx.dbs.mailDb.execute("DELETE FROM OutMail WHERE OutMailID = ?", {Variant(row.id)});
            if (!n) {
                return n.error();
            }
            return {};
        });
        if (!done) {
            LogError(done.error().code, done.error().message, "ISPClient", "returnToSender");
            return "Err: " + done.error().message;
        }
        std::string line = "Mail to " + row.recipient + " returned";
        if (!owner.empty()) {
            line += " to " + owner;
        }
        // The reason can quote the remote server's reply, so the finished line is cleaned before
        // it is handed back.
        return platform::cleanLine(line + ": " + reason, 255);
    }

    void setHostName(std::string name) { m_hostName = std::move(name); }

    // Messages of this session: sent from the outbox and fetched from the provider.
    std::size_t sent = 0;
    std::size_t fetched = 0;

private:
    // Runs work between begin and commit. The status it returns alone decides the outcome: an
    // error rolls back and is handed on. If the begin fails, work does not run, and a failed
    // commit is the caller's result too, so callers count or log by the final status.
    template <typename Work> platform::Status inTransaction(Work work) {
        if (auto begun = m_ctx.dbs.workspace.beginTrans(); !begun) {
            return begun;
        }
        auto done = work();
        if (!done) {
            (void)m_ctx.dbs.workspace.rollback();
            return done;
        }
        return m_ctx.dbs.workspace.commitTrans();
    }

    // Succeeds when no row matches, which storeFetchedMessage relies on for a uid it has not met
    // before. It opens no transaction because both callers are already inside one.
    platform::Status forgetUid(const std::string& uid) {
        auto n = m_ctx.dbs.mailDb.execute(
            "DELETE FROM FetchedUids WHERE Server_Address = ? AND Username = ? AND Msg_Uid = ?",
            {Variant(m_address), Variant(m_userName), Variant(uid)});
        if (!n) {
            return n.error();
        }
        return {};
    }

    void deleteRow(long id) {
        (void)m_ctx.dbs.mailDb.execute("DELETE FROM OutMail WHERE OutMailID = ?", {Variant(id)});
    }

    // The user whose address sent the mail; mail of no local user goes to the administrator.
    std::string localOwner(const std::string& address) {
        // A failed read, an unknown address and an empty User_Name all fall through to AdminName.
        auto rs = m_ctx.dbs.mailDb.openRecordset("SELECT User_Name FROM Users WHERE User_Email = ?",
                                                 RecordsetType::Snapshot, {Variant(address)});
        if (rs && !rs->eof()) {
            if (auto name = rs->field("User_Name"); name && !name->toText().empty()) {
                return name->toText();
            }
        }
        return m_ctx.settings.AdminName;
    }

    ServerContext& m_ctx;
    std::string m_hostName;
    std::string m_address;
    std::string m_userName;
};

namespace {

// Hands what arrived on the socket to the client line by line, writes its log lines and sends its
// answers; true when the client asked to close the connection.
template <typename Client>
bool pumpLines(platform::net::Winsock& socket, platform::net::LineSplitter& lines, Client& client,
               ServerContext& ctx) {
    // TCP keeps no line boundaries: one arrival may hold half a line or several. The splitter is
    // therefore kept by the caller between arrivals, and the loop takes out as many lines as are
    // complete.
    lines.feed(socket.GetData());
    while (auto line = lines.next()) {
        const auto out = line->tooLong ? client.onLineTooLong() : client.onLine(line->text);
        for (const auto& text : out.log) {
            ctx.NoteThisEvent(text);
        }
        for (const auto& text : out.send) {
            (void)socket.SendData(text);
        }
        // The answers to the closing line have already been handed to the socket here. Lines still
        // waiting in the splitter are left unread, and closing the socket is up to the caller.
        if (out.close) {
            return true;
        }
    }
    return false;
}

} // namespace

frmISPClient::frmISPClient(MailForms& forms)
    : m_forms(forms), m_store(std::make_unique<ProviderMailStore>(forms.ctx)) {
    // Works as a one-shot: off until endSession arms it, and switched off again before Unload, so
    // one session is ended once.
    tmrEnd.setInterval(1);
    tmrEnd.setEnabled(false);
    tmrEnd.onTimer = [this] {
        tmrEnd.setEnabled(false);
        Unload();
    };
    Winsock1.onDataArrival = [this](long) { Winsock1_DataArrival(); };
    Winsock1.onClose = [this] { pop3ConnectionLost("The POP3 server closed the connection"); };
    // After the reset check an error takes the same path as a close by the server, so the session
    // moves on in either case.
    Winsock1.onError = [this](long number, const std::string& description) {
        networkError(number);
        pop3ConnectionLost(description);
    };
    Winsock2.onDataArrival = [this](long) { Winsock2_DataArrival(); };
    Winsock2.onClose = [this] { smtpConnectionLost("The SMTP server closed the connection"); };
    Winsock2.onError = [this](long number, const std::string& description) {
        networkError(number);
        smtpConnectionLost(description);
    };
}

// Defined here because the header only declares ProviderMailStore, and unique_ptr needs the
// complete type to delete it.
frmISPClient::~frmISPClient() = default;

void frmISPClient::note(const std::string& text) {
    m_forms.ctx.NoteThisEvent(text);
}

void frmISPClient::networkError(long number) {
    // A reset network: the main window clears its event log box, as for the link window's socket.
    if (number == platform::net::errors::NETWORK_RESET && m_forms.rasDial->onNetworkReset) {
        m_forms.rasDial->onNetworkReset();
    }
}

// Takes the first name that is not empty once cleaned: the configured host name, the computer's
// own name, then "localhost". The greeting and the stamps of the notices therefore have a name to
// use.
std::string frmISPClient::heloName() const {
    std::string name = platform::cleanLine(m_forms.ctx.installation.hostName, 255);
    if (name.empty()) {
        name = platform::cleanLine(platform::net::localHostName(), 255);
    }
    return name.empty() ? "localhost" : name;
}

void frmISPClient::Form_Load() {
    // Stays true until Form_Unload clears it; the database compaction has to wait for that.
    m_forms.ctx.providerSession = true;
    m_sending = false;
    m_fetching = false;
    m_store->setHostName(heloName());
    // The window and its store serve several sessions, so the counts have to start again at each
    // load.
    m_store->sent = 0;
    m_store->fetched = 0;
    const auto& settings = m_forms.ctx.settings;
    if (settings.SendReceive == 3) {
        GetAllMailsFromISP();
        return;
    }
    // A failed read also gives an empty list: the error is logged and the session goes on as if
    // there were nothing to send, ending at once for 2 and fetching otherwise.
    if (readOutbox().empty()) {
        note("No mails to send");
        if (settings.SendReceive == 2) {
            endSession();
        } else {
            GetAllMailsFromISP();
        }
        return;
    }
    note("Sending mail from Outbox");
    SendAllMailsToISP();
}

void frmISPClient::Form_Unload(int& Cancel) {
    (void)Cancel;
    // Timer and sockets are stopped before the clients are destroyed. Should a data event still
    // come, it finds no client and only drains its socket.
    tmrEnd.setEnabled(false);
    Winsock1.Close();
    Winsock2.Close();
    m_pop3.reset();
    m_smtp.reset();
    m_sending = false;
    m_fetching = false;
    note("Provider session ended: " + std::to_string(m_store->sent) + " sent, " + std::to_string(m_store->fetched) +
         " fetched");
    m_forms.ctx.providerSession = false;
    // A failed distribution is logged but does not end the unload: the link window must still be
    // unloaded and the scheduler restarted for the next dial to come about.
    if (auto distributed = DistributeMails(m_forms.ctx); !distributed) {
        LogError(distributed.error().code, distributed.error().message, "ISPClient", "Form_Unload");
    }
    m_forms.rasDial->Unload();
    m_forms.appTimer->RestartScheduler();
}

// Only arms the timer, so the caller can finish its own event before the window goes. With both
// flags cleared, a close or error event that arrives before the tick just closes its socket.
void frmISPClient::endSession() {
    m_sending = false;
    m_fetching = false;
    tmrEnd.setEnabled(true);
}

std::vector<OutboxEntry> frmISPClient::readOutbox() {
    std::vector<OutboxEntry> rows;
    auto rs = m_forms.ctx.dbs.mailDb.openRecordset("SELECT OutMailID, [To], [From], Send_Retry FROM OutMail",
                                                   RecordsetType::Snapshot);
    if (!rs) {
        LogError(rs.error().code, rs.error().message, "ISPClient", "Form_Load");
        return rows;
    }
    for (; !rs->eof(); (void)rs->moveNext()) {
        OutboxEntry row;
        // A field that cannot be read becomes an empty value, so one bad field does not end the
        // walk over the queue.
        row.id = rs->field("OutMailID").valueOr(Variant()).toLong();
        row.recipient = std::string(platform::trim(rs->field("To").valueOr(Variant()).toText()));
        row.sender = std::string(platform::trim(rs->field("From").valueOr(Variant()).toText()));
        row.tries = rs->field("Send_Retry").valueOr(Variant()).toLong();
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---- SMTP send ----

bool isOwnListener(const ListenerAddress& listener, std::string_view server, int defaultPort) {
    // Port 0 means there is no listener to compare with.
    if (listener.port == 0) {
        return false;
    }
    std::string_view host = platform::trim(server);
    int port = defaultPort;
    std::string_view portText;
    // "[::1]:2525" has its closing bracket at index 4: portText becomes "2525" and host the three
    // characters "::1". The port is cut out first, because host is then narrowed to the part
    // inside the brackets.
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        if (host.substr(close + 1).starts_with(':')) {
            portText = host.substr(close + 2);
        }
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos && host.rfind(':') == colon) {
        // Reached with exactly one colon. A bare IPv6 address such as ::1 has more and stays whole
        // as the host.
        portText = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    // Without port text, defaultPort stands. Otherwise the whole text must be a number: "x", "25x"
    // or a value too large for int names no listener.
    if (!portText.empty()) {
        const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (ec != std::errc{} || end != portText.data() + portText.size()) {
            return false;
        }
    }
    // The same host on another port is another server: with the listener on 2525, "localhost:25"
    // is not this one.
    if (port != listener.port) {
        return false;
    }
    const bool loopbackName = platform::equalsIgnoreCase(host, "localhost") ||
                              platform::toLowerAscii(host).ends_with(".localhost") ||
                              platform::equalsIgnoreCase(host, "localhost.localdomain");
    const bool everyInterface = listener.address.empty() || listener.address == "0.0.0.0" || listener.address == "::";
    if (loopbackName || platform::net::isLoopbackAddress(host)) {
        return everyInterface || platform::net::isLoopbackAddress(listener.address);
    }
    if (!everyInterface) {
        return host == listener.address;
    }
    if (platform::equalsIgnoreCase(host, platform::net::localHostName())) {
        return true;
    }
    // The listener is on every interface here, so each address of this machine leads to it.
    const auto networks = platform::net::localNetworks();
    return std::any_of(networks.begin(), networks.end(),
                       [host](const platform::net::NetworkPrefix& n) { return n.address == host; });
}

void frmISPClient::SendAllMailsToISP() {
    // Set first, because sendDone returns at once while it is false and the failure paths below
    // need it to go on to the fetch.
    m_sending = true;
    // The rows are read afresh; Form_Load read them just to see whether there was anything to
    // send.
    m_smtp = std::make_unique<SmtpSendClient>(heloName(), readOutbox(), *m_store);
    m_smtpLines.emplace(SMTP_CLIENT_MAX_REPLY_LINE);
    // The socket may still be in use from an earlier session, and Connect needs a closed one.
    Winsock2.Close();
    Winsock2.SetConnectTimeout(ConnectTimeout);
    Winsock2.SetInactivityTimeout(InactivityTimeout);
    const std::string host(platform::trim(m_forms.ctx.settings.SmtpServer));
    // Tested before any connection is made, so the rows stay queued with their counts unchanged.
    if (isOwnListener(m_forms.ctx.smtpListener, host, SMTP_PORT)) {
        note("Outbox not sent: the provider's SMTP server " + platform::cleanLine(host, 100) +
             " is this mail server; set the provider's SMTP server in the control panel");
        sendDone();
        return;
    }
    // An empty host is turned into an error status so that it shares the failure path below. On
    // success the method just returns, and the dialogue goes on in the Winsock2 handlers.
    auto connected = host.empty() ? platform::Status(platform::makeError(11001, "no SMTP server is set"))
                                  : Winsock2.Connect(host, SMTP_PORT);
    if (!connected) {
        LogError(connected.error().code, connected.error().message, "ISPClient", "SendAllMailsToISP");
        note("Connection Error-SendMailtoISP " + connected.error().message + smtpServerName());
        sendDone();
    }
}

void frmISPClient::Winsock2_DataArrival() {
    if (!m_smtp || !m_smtpLines) {
        (void)Winsock2.GetData();
        return;
    }
    if (pumpLines(Winsock2, *m_smtpLines, *m_smtp, m_forms.ctx)) {
        // Closed here once the client is finished. sendDone then clears m_sending, so a later
        // close event is not logged as a lost connection.
        Winsock2.Close();
        sendDone();
    }
}

void frmISPClient::smtpConnectionLost(const std::string& description) {
    // A close after the send phase is expected and needs no log line.
    if (!m_sending) {
        Winsock2.Close();
        return;
    }
    note(description + smtpServerName());
    // The row in hand keeps its counted attempt and stays in the outbox.
    if (m_smtp) {
        // The summary is taken before onDisconnect, which may change the client's state.
        if (m_smtp->state() != SmtpSendClient::State::Quit && m_smtp->state() != SmtpSendClient::State::Done) {
            note(m_smtp->summary());
        }
        m_smtp->onDisconnect();
    }
    Winsock2.Close();
    sendDone();
}

std::string frmISPClient::smtpServerName() const {
    return " (SMTP server " + platform::cleanLine(platform::trim(m_forms.ctx.settings.SmtpServer), 100) + ")";
}

std::string frmISPClient::pop3AccountName() const {
    // After the last account the index equals the list's size, where a lookup would be out of
    // range.
    if (m_accountIndex >= m_accounts.size()) {
        return {};
    }
    const Account& account = m_accounts[m_accountIndex];
    return platform::cleanLine(account.userName, 100) + " at " + platform::cleanLine(account.address, 100);
}

// Reached from a failed start, a finished dialogue and a lost connection. The check lets the first
// of them through and stops a second call from starting the fetch again.
void frmISPClient::sendDone() {
    if (!m_sending) {
        return;
    }
    m_sending = false;
    if (m_forms.ctx.settings.SendReceive == 2) {
        endSession();
    } else {
        GetAllMailsFromISP();
    }
}

// ---- POP3 fetch ----

void frmISPClient::GetAllMailsFromISP() {
    m_fetching = true;
    // The whole list is read before the first connection, so accounts edited during a session
    // count from the next one on.
    m_accounts.clear();
    auto rs = m_forms.ctx.dbs.mailDb.openRecordset("SELECT * FROM POP3", RecordsetType::Snapshot);
    if (rs) {
        for (; !rs->eof(); (void)rs->moveNext()) {
            Account account;
            // The address is trimmed, so blanks around it do not spoil the connection; the user
            // name is kept as stored.
            account.address =
                std::string(platform::trim(rs->field("Server_Address").valueOr(Variant()).toText()));
            account.userName = rs->field("Username").valueOr(Variant()).toText();
            // Stored protected (an older plain value reads as it is).
            auto password = providerSecret(rs->field("Password").valueOr(Variant()).toText());
            // An unreadable password costs its own account only; the remaining ones are still
            // fetched.
            if (!password) {
                LogError(password.error().code, "The stored password of the POP3 account at " + account.address +
                         " cannot be read", "ISPClient", "GetAllMailsFromISP");
                continue;
            }
            account.password = *password;
            m_accounts.push_back(std::move(account));
        }
    } else {
        LogError(rs.error().code, rs.error().message, "ISPClient", "GetAllMailsFromISP");
    }
    // Also true when the table could not be read or when no account had a readable password.
    if (m_accounts.empty()) {
        note("POP3 host not configured");
        endSession();
        return;
    }
    m_accountIndex = 0;
    connectAccount();
}

// Tries accounts from m_accountIndex on until one connection gets started, then returns and leaves
// the rest to the Winsock1 handlers. Looping here, instead of calling nextAccount for each
// failure, keeps a run of dead hosts from nesting calls. Past the last account it ends the
// session.
void frmISPClient::connectAccount() {
    while (m_accountIndex < m_accounts.size()) {
        const Account& account = m_accounts[m_accountIndex];
        const auto& settings = m_forms.ctx.settings;
        // Comes before the client is made, since the client asks the store for the uids of the
        // account set here.
        m_store->setAccount(account.address, account.userName);
        m_pop3 = std::make_unique<Pop3FetchClient>(account.userName, account.password, pop3AccountName(),
                                                   Pop3FetchLimits{settings.BatchSize, settings.MaxSize},
                                                   *m_store);
        // A fresh splitter drops any half line of the previous account. Its limit follows MaxSize,
        // so a message made of one very long line still passes when its size is allowed.
        m_pop3Lines.emplace(pop3ClientMaxLine(settings.MaxSize));
        Winsock1.Close();
        Winsock1.SetConnectTimeout(ConnectTimeout);
        Winsock1.SetInactivityTimeout(InactivityTimeout);
        auto connected = account.address.empty()
                             ? platform::Status(platform::makeError(11001, "no POP3 host is set"))
                             : Winsock1.Connect(account.address, POP3_PORT);
        if (connected) {
            return;
        }
        LogError(connected.error().code, connected.error().message, "ISPClient", "GetAllMailsFromISP");
        note("Connection Error-GetMailfromISP " + connected.error().message + " (POP3 account " +
             pop3AccountName() + ")");
        ++m_accountIndex;
    }
    m_pop3.reset();
    endSession();
}

void frmISPClient::nextAccount() {
    Winsock1.Close();
    ++m_accountIndex;
    connectAccount();
}

void frmISPClient::Winsock1_DataArrival() {
    if (!m_pop3 || !m_pop3Lines) {
        (void)Winsock1.GetData();
        return;
    }
    // True ends this account, whether it was fetched or its log-in was refused. nextAccount
    // replaces the client and the splitter, so it must wait until pumpLines, which holds
    // references to both, has returned.
    if (pumpLines(Winsock1, *m_pop3Lines, *m_pop3, m_forms.ctx)) {
        nextAccount();
    }
}

void frmISPClient::pop3ConnectionLost(const std::string& description) {
    // Without an open fetch or a client there is no account to give up, so the socket is just
    // closed.
    if (!m_fetching || !m_pop3) {
        Winsock1.Close();
        return;
    }
    m_pop3->onDisconnect();
    // Logged before nextAccount, because pop3AccountName reads m_accountIndex and would otherwise
    // name the following account.
    note(description + " (POP3 account " + pop3AccountName() + ")");
    nextAccount();
}

} // namespace mail
