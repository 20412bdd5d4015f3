/*
 * Lets processes of one user exclude and reach each other through lock files in a per-user folder,
 * taken with flock, and a local socket beside them. A first copy takes the instance lock in
 * claim() and only then listens on the socket; a copy refused the lock writes one line there
 * through activateFirst(). NamedMutex puts an in-process timed mutex in front of its flock, so
 * threads sharing one object wait there, while separate objects and processes meet at the file.
 */
#include "platform/sync/sync.h"

#include "platform/core/text.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform::sync {

namespace {

constexpr const char* ACTIVATE_REQUEST = "activate\n";

platform::Error systemError(const std::string& what) {
    return platform::makeError(errno, what + ": " + std::strerror(errno));
}

// Opens (creating) a lock file of the runtime folder; -1 with an error on failure.
platform::Result<int> openLockFile(const std::string& name) {
    auto folder = runtimeFolder();
    if (!folder) {
        return folder.error();
    }
    const std::string path = *folder + "/" + name;
    // The file is never deleted: the flock counts, not the file's presence. O_CLOEXEC keeps a
    // started program from inheriting the descriptor and, with it, the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return systemError("Cannot open " + path);
    }
    return fd;
}

} // namespace

platform::Result<std::string> runtimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (runtime && *runtime) {
        folder = runtime;
    } else {
        folder = "/tmp/suite-" + std::to_string(::getuid());
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return systemError("Cannot make " + folder);
        }
        // lstat looks at a symbolic link itself, so a link at this path fails the S_ISDIR test
        // even when it points to a folder.
        struct stat info {};
        // Someone else's folder under /tmp must not be trusted.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
            return platform::makeError(EACCES, folder + " is not a private folder of this user");
        }
    }
    return folder;
}

// ---- SingleInstance ----

struct SingleInstance::Impl {
    std::string name;
    int fd = -1;
    std::unique_ptr<QLocalServer> server;
    std::function<void()> handler;

    std::string socketPath() const {
        auto folder = runtimeFolder();
        return folder ? *folder + "/" + name + ".activate" : std::string();
    }
};

SingleInstance::SingleInstance(std::string_view programName) : m_impl(std::make_unique<Impl>()) {
    m_impl->name = platform::safeFileName(programName, 100);
}

SingleInstance::~SingleInstance() {
    // The server goes while the lock is still held, so that its socket file is gone before another
    // copy can claim the name and listen on the same path.
    m_impl->server.reset();
    if (m_impl->fd >= 0) {
        ::close(m_impl->fd);
    }
}

platform::Result<bool> SingleInstance::claim() {
    // Opening the file again would give a second flock that conflicts with our own.
    if (m_impl->fd >= 0) {
        return true;
    }
    auto fd = openLockFile(m_impl->name + ".instance");
    if (!fd) {
        return fd.error();
    }
    if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
        // close() may change errno, so the flock error is kept and put back before systemError()
        // reads it.
        const int error = errno;
        ::close(*fd);
        if (error == EWOULDBLOCK) {
            return false;
        }
        errno = error;
        return systemError("Cannot lock the instance file");
    }
    m_impl->fd = *fd;
    const QString path = QString::fromStdString(m_impl->socketPath());
    // A socket left by a copy that crashed is stale: the lock is ours now.
    QLocalServer::removeServer(path);
    m_impl->server = std::make_unique<QLocalServer>();
    m_impl->server->setSocketOptions(QLocalServer::UserAccessOption);
    Impl* impl = m_impl.get();
    QObject::connect(impl->server.get(), &QLocalServer::newConnection, impl->server.get(), [impl] {
        while (QLocalSocket* peer = impl->server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [impl, peer] {
                // Only the one request is known; anything else is dropped.
                if (peer->canReadLine() && peer->readLine(64) == ACTIVATE_REQUEST && impl->handler) {
                    impl->handler();
                }
                // Closing from this side ends the sender's waitForDisconnected(), which comes
                // after the handler has returned.
                peer->disconnectFromServer();
            });
        }
    });
    if (!m_impl->server->listen(path)) {
        return platform::makeError(1, "Cannot listen for activation: " + m_impl->server->errorString().toStdString());
    }
    return true;
}

// The socket lambda looks the handler up at each request, so it can be set after claim(); a
// request handled before that is dropped.
void SingleInstance::onActivate(std::function<void()> handler) { m_impl->handler = std::move(handler); }

platform::Status SingleInstance::activateFirst(int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(m_impl->socketPath()));
    if (!socket.waitForConnected(timeoutMs)) {
        return platform::makeError(1, "The running copy cannot be reached: " + socket.errorString().toStdString());
    }
    socket.write(ACTIVATE_REQUEST);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return platform::makeError(2, "The running copy did not take the request.");
    }
    // Success means that the request was written, not that a handler ran: the result of this wait
    // is ignored.
    socket.waitForDisconnected(timeoutMs);
    return {};
}

// ---- NamedMutex ----

struct NamedMutex::Impl {
    std::string name;
    std::timed_mutex local; // one owner per object among threads
    int fd = -1;            // open while held
};

NamedMutex::NamedMutex(std::string_view name) : m_impl(std::make_unique<Impl>()) {
    m_impl->name = platform::safeFileName(name, 100) + ".mutex";
}

NamedMutex::~NamedMutex() {
    if (m_impl->fd >= 0) {
        ::close(m_impl->fd);
    }
}

platform::Result<bool> NamedMutex::lock(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers both waits: with 50 ms, 30 spent on the local mutex leave 20 for the
    // file.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const bool waitEndlessly = timeoutMs < 0;
    if (waitEndlessly) {
        m_impl->local.lock();
    } else if (!m_impl->local.try_lock_until(deadline)) {
        return false;
    }
    auto fd = openLockFile(m_impl->name);
    if (!fd) {
        m_impl->local.unlock();
        return fd.error();
    }
    // Each open file has its own flock, so threads with their own objects exclude each other too.
    // flock has no time-out: poll without blocking until the deadline.
    for (;;) {
        if (::flock(*fd, LOCK_EX | LOCK_NB) == 0) {
            m_impl->fd = *fd;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            auto error = systemError("Cannot lock " + m_impl->name);
            ::close(*fd);
            m_impl->local.unlock();
            return error;
        }
        // Checked only after a failed try, so a time-out of 0 still gets one attempt at the file.
        if (!waitEndlessly && Clock::now() >= deadline) {
            ::close(*fd);
            m_impl->local.unlock();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Does nothing when the mutex is not held. Otherwise it must run on the thread that locked, as
// std::timed_mutex requires.
void NamedMutex::unlock() {
    if (m_impl->fd < 0) {
        return;
    }
    ::flock(m_impl->fd, LOCK_UN);
    ::close(m_impl->fd);
    // Cleared before the local mutex opens; done later, it could wipe the descriptor the next
    // owner has just stored.
    m_impl->fd = -1;
    m_impl->local.unlock();
}

bool NamedMutex::held() const { return m_impl->fd >= 0; }

} // namespace platform::sync
