/*
 * Runs the ppp daemon as a child process and turns its output and exit into one result per dial.
 * Dial checks the entry and the credentials, puts the password in a pipe, starts the daemon and
 * returns; the rest happens in callbacks of the Qt event loop. A report line, the end of the
 * process or the time-out may settle the dial, and whichever comes first clears m_dialling, so the
 * later ones report nothing. Hanging up detaches the process object, which then looks after its
 * own end.
 */
#include "platform/dialup/dialup.h"

#include <QObject>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace platform::dialup {

namespace fs = std::filesystem;

namespace {

// The longest password the dialler accepts; anything longer cannot be a valid secret and
// would not fit the pipe without a reader.
constexpr std::size_t MAX_PASSWORD_BYTES = 1024;
// A report line of the dialler is never longer; a longer one is cut.
constexpr std::size_t MAX_LINE_BYTES = 4096;

// The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative there
// and count as control characters.
bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Needs a non-empty name because of back(); RasEnumEntries tests isValidEntryName first, which
// refuses an empty one.
bool isBackupName(const std::string& name) {
    return name.back() == '~' || name.find(".dpkg-") != std::string::npos ||
           name.find(".ucf-") != std::string::npos;
}

// The dialler's exit status as a dial error: pppd's documented exit codes.
long errorFromExit(int exitCode) {
    switch (exitCode) {
    case 6:
        return errors::PORT_ALREADY_OPEN; // the serial device is locked by another process
    case 7:
        return errors::PORT_NOT_AVAILABLE; // the device could not be opened
    case 8:
        return errors::NO_ANSWER; // the connect script failed
    case 11:
    case 19:
        return errors::AUTHENTICATION_FAILURE;
    // Exit status 0 ends here too: a dialler that stops before it reported an address did not
    // bring the link up.
    default:
        return errors::PORT_DISCONNECTED;
    }
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

// The leading dot rules out "..", and the leading dash keeps a name from being read as an option.
// handleLine applies the same rule to interface names, since both end up as one component of a
// path.
bool isValidEntryName(const std::string& name) {
    return !name.empty() && name.size() <= 255 && name[0] != '.' && name[0] != '-' &&
           name.find('/') == std::string::npos && !hasControlCharacter(name);
}

platform::Result<std::vector<std::string>> RasEnumEntries(const DialerSettings& settings) {
    std::error_code ec;
    fs::directory_iterator it(settings.phonebookFolder, ec);
    if (ec) {
        return platform::makeError(errors::CANNOT_OPEN_PHONEBOOK,
                                   "Cannot read the phonebook " + settings.phonebookFolder + ": " + ec.message());
    }
    std::vector<std::string> entries;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        // The file type is that of a link's target, so a link to a regular file is listed, while a
        // dangling link or a folder is skipped.
        if (!isValidEntryName(name) || isBackupName(name) || !entry.is_regular_file(ec)) {
            continue;
        }
        entries.push_back(name);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The state behind RasDial. m_process is set from a successful start until the program ends or is
// hung up, which covers both the dial and the link. m_dialling and m_connected are not true
// together: the first becomes false when the second becomes true.
class RasDial::Impl {
public:
    explicit Impl(RasDial& owner) : m_owner(owner) {
        m_timeout.setSingleShot(true);
        QObject::connect(&m_timeout, &QTimer::timeout, [this] { timedOut(); });
    }
    // The signal handlers capture this, so they must be disconnected before the object goes;
    // hangUp does that.
    ~Impl() { hangUp(); }

    platform::Status dial();
    void hangUp();
    long connectState() const;
    long processId() const { return m_process ? static_cast<long>(m_process->processId()) : 0; }

private:
    void readOutput();
    void handleLine(const std::string& line);
    void finished(int exitCode, QProcess::ExitStatus status);
    void timedOut();
    void complete(long result);

    RasDial& m_owner;
    QProcess* m_process = nullptr;
    QTimer m_timeout;
    // Output after the last newline, kept until the rest of its line arrives.
    std::string m_pending;
    // Empty until the daemon names a usable interface; connectState then goes by the process
    // alone.
    std::string m_interface;
    bool m_dialling = false;
    bool m_connected = false;
};

platform::Status RasDial::Impl::dial() {
    const DialerSettings& s = m_owner.Settings;
    if (m_process) {
        return platform::makeError(errors::DIAL_ALREADY_IN_PROGRESS, "A dial or a link is already running.");
    }
    std::error_code ec;
    // The name is checked before it is joined to the folder, because an absolute path on the right
    // of the operator would replace the folder.
    if (!isValidEntryName(m_owner.EntryName) ||
        !fs::is_regular_file(fs::path(s.phonebookFolder) / m_owner.EntryName, ec)) {
        return platform::makeError(errors::CANNOT_FIND_ENTRY, "The phonebook has no entry of that name.");
    }
    // An empty user name is allowed; the "user" option is then left out of the command line.
    if (hasControlCharacter(m_owner.UserName) || (!m_owner.UserName.empty() && m_owner.UserName[0] == '-')) {
        return platform::makeError(errors::AUTHENTICATION_FAILURE, "The user name cannot be passed to the dialler.");
    }
    // The size limit also keeps the write below from blocking: nothing reads the pipe until the
    // dialler runs.
    if (m_owner.Password.size() > MAX_PASSWORD_BYTES || m_owner.Password.find('\0') != std::string::npos) {
        return platform::makeError(errors::AUTHENTICATION_FAILURE, "The password cannot be passed to the dialler.");
    }

    // The password goes through a pipe the dialler inherits: written whole before the start
    // (it is far below the pipe's buffer), so no reader is needed on this side.
    int fds[2];
    // O_CLOEXEC keeps both ends out of other programs started by this process; the child modifier
    // lifts it for the read end in the dialler alone.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return platform::makeError(errors::CANNOT_START_DIALER, std::string("Cannot make a pipe: ") + std::strerror(errno));
    }
    const std::string& password = m_owner.Password;
    std::size_t written = 0;
    while (written < password.size()) {
        const ssize_t n = ::write(fds[1], password.data() + written, password.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return platform::makeError(errors::CANNOT_START_DIALER, "Cannot hand the password over.");
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    // With the write end closed, the dialler meets the end of the data right after the password
    // instead of waiting for more.
    const int passwordFd = fds[0];

    QStringList arguments{"call", QString::fromStdString(m_owner.EntryName)};
    if (!m_owner.UserName.empty()) {
        arguments << "user" << QString::fromStdString(m_owner.UserName);
    }
    // The plugin must come before passwordfd, an option pppd knows only once the plugin is loaded.
    // nodetach keeps the daemon in the foreground, so the end of this process is the end of the
    // link, and logfd 1 sends its reports to the output that readOutput reads.
    arguments << "plugin" << QString::fromStdString(s.passwordPlugin) << "passwordfd" << QString::number(passwordFd)
              << "nodetach" << "logfd" << "1";

    auto* process = new QProcess;
    process->setProgram(QString::fromStdString(s.dialerProgram));
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Only the password's pipe is kept open across the program start.
    process->setChildProcessModifier([passwordFd] { ::fcntl(passwordFd, F_SETFD, 0); });
    process->start();
    // Blocks for up to ten seconds. The child has its own copy of the descriptor once it has
    // started, so this side's copy is closed whether the start worked or not.
    const bool started = process->waitForStarted(10000);
    ::close(passwordFd);
    if (!started) {
        const std::string why = process->errorString().toStdString();
        delete process;
        return platform::makeError(errors::CANNOT_START_DIALER, "Cannot start the dialler: " + why);
    }
    // Set only after a successful start, so that a failed Dial leaves the control idle and ready
    // for another try.
    m_process = process;
    m_pending.clear();
    m_interface.clear();
    m_connected = false;
    m_dialling = true;
    QObject::connect(process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
    QObject::connect(process, &QProcess::finished,
                     [this](int exitCode, QProcess::ExitStatus status) { finished(exitCode, status); });
    // A time-out of zero or less becomes 1 ms, so it still arrives through the event loop after
    // Dial has returned.
    m_timeout.start(std::max(1, s.dialTimeoutMs));
    return {};
}

// Output arrives in arbitrary pieces: "Using inter" may come first and "face ppp0" with its
// newline later. Pieces are joined in m_pending and handled a full line at a time. The loop tests
// m_process again each round because the completion handler may have hung up meanwhile.
void RasDial::Impl::readOutput() {
    if (!m_process) {
        return;
    }
    m_pending += m_process->readAllStandardOutput().toStdString();
    std::size_t end;
    while (m_process && (end = m_pending.find('\n')) != std::string::npos) {
        std::string line = m_pending.substr(0, end);
        // The line is removed before it is handled, since the handler may dial again and that
        // clears m_pending.
        m_pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        handleLine(line);
    }
    if (m_pending.size() > MAX_LINE_BYTES) {
        m_pending.clear();
    }
}

void RasDial::Impl::handleLine(const std::string& line) {
    if (startsWith(line, "Using interface ")) {
        std::string name = line.substr(std::strlen("Using interface "));
        // The name becomes part of a path in connectState, so one with a slash or a leading dot is
        // dropped.
        m_interface = isValidEntryName(name) ? name : std::string();
        return;
    }
    // pppd announces a negotiated network layer with "local  IP address ..." (IPv4) or
    // "local  LL address ..." (IPv6); from then on the link carries traffic.
    const bool up = (startsWith(line, "local ") && (line.find(" IP address ") != std::string::npos ||
                                                    line.find(" LL address ") != std::string::npos));
    // A link may report both IPv4 and IPv6; the second report finds m_dialling false and completes
    // nothing.
    if (up && m_dialling) {
        m_dialling = false;
        m_connected = true;
        m_timeout.stop();
        // Comes last, with the state already set, so that the handler sees CONNECTED when it asks.
        complete(0);
    }
}

// Clears m_process before reporting, so the handler may dial again at once. The process object is
// emitting this signal, hence deleteLater and not delete.
void RasDial::Impl::finished(int exitCode, QProcess::ExitStatus status) {
    QProcess* process = m_process;
    m_process = nullptr;
    if (process) {
        process->deleteLater();
    }
    m_connected = false;
    m_timeout.stop();
    // A link that had come up and then dropped is not reported here; the program learns of it from
    // ConnectState.
    if (!m_dialling) {
        return;
    }
    m_dialling = false;
    // After a crash the exit code has no meaning, so it is not looked up.
    complete(status == QProcess::NormalExit ? errorFromExit(exitCode) : errors::PORT_DISCONNECTED);
}

void RasDial::Impl::timedOut() {
    if (!m_dialling) {
        return;
    }
    // hangUp itself reports nothing and leaves the control idle, so the result is sent afterwards
    // and the handler is free to dial again.
    hangUp();
    complete(errors::PPP_TIMEOUT);
}

// Calls a copy of onDialComplete, because the handler may replace or destroy the original while it
// runs. Nothing in this method touches the object after the call.
void RasDial::Impl::complete(long result) {
    // The handler may hang up, dial again or destroy the control.
    auto handler = m_owner.onDialComplete;
    if (handler) {
        handler(result);
    }
}

void RasDial::Impl::hangUp() {
    m_timeout.stop();
    m_dialling = false;
    m_connected = false;
    QProcess* process = m_process;
    m_process = nullptr;
    if (!process) {
        return;
    }
    // The dialler ends its link in order on SIGTERM; the process object lives on until the
    // program has ended, and a dialler that does not end in time is killed.
    QObject::disconnect(process, nullptr, nullptr, nullptr);
    // Must follow the disconnect, which would remove this connection as well. From here the
    // process object belongs to itself.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    // A process that has already ended sends no finished signal, so it is released here.
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // The process is the timer's context object: if it ends and is deleted within the grace time,
    // the kill is dropped with it.
    QTimer::singleShot(std::max(0, m_owner.Settings.hangUpGraceMs), process, [process] { process->kill(); });
    process->terminate();
}

long RasDial::Impl::connectState() const {
    if (m_dialling) {
        return states::CONNECTING;
    }
    if (!m_connected || !m_process || m_process->state() != QProcess::Running) {
        return states::DISCONNECTED;
    }
    std::error_code ec;
    // An interface that has gone means the link is down even while the daemon still runs. An error
    // in the lookup also counts as gone.
    if (!m_interface.empty() && !fs::exists(fs::path(m_owner.Settings.interfaceFolder) / m_interface, ec)) {
        return states::DISCONNECTED;
    }
    return states::CONNECTED;
}

RasDial::RasDial() : m_impl(std::make_unique<Impl>(*this)) {}
// m_impl is the last member declared and so the first destroyed; its hangUp can still read the
// grace time from Settings.
RasDial::~RasDial() = default;

platform::Status RasDial::Dial() { return m_impl->dial(); }
long RasDial::ConnectState() const { return m_impl->connectState(); }
void RasDial::HangUp() { m_impl->hangUp(); }
long RasDial::ProcessId() const { return m_impl->processId(); }

} // namespace platform::dialup
