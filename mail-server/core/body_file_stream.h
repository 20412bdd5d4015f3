#pragma once
// A large message's body file written while its text arrives (see message_bodies.h for the files).

#include "mail-server/core/message_bodies.h"
#include "platform/core/result.h"
#include "platform/sync/serial_jobs.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mail {

// Unwritten text a BodyFileStream holds at most before add asks its writer to wait.
inline constexpr std::size_t BODY_STREAM_QUEUE = 256 * 1024;

// A body file written while its text arrives, so that a large message is never whole in memory:
// the pieces are sealed and written in order on workers (one piece at a time per file, never on
// the event loop). Used from the event loop only. Dropped before finish's answer, it removes its
// file (once the piece being written is done).
class BodyFileStream final {
public:
    BodyFileStream(std::string dataFolder, std::shared_ptr<platform::sync::WorkerPool> workers);
    ~BodyFileStream();
    BodyFileStream(const BodyFileStream&) = delete;
    BodyFileStream& operator=(const BodyFileStream&) = delete;

    // Takes the next piece. False once BODY_STREAM_QUEUE or more octets wait to be written:
    // room runs, from the event loop, when less does again.
    bool add(std::string piece);
    std::function<void()> room;
    // After the last piece: done runs from the event loop once every piece is written and the
    // file closed, and with sync once it and its folder entry are on disk; or with the first
    // failure, the file then removed. Called once.
    void finish(bool sync, std::function<void(platform::Result<BodyFile>)> done);

    struct Shared;

private:
    void writeNext();

    // The pieces are written one job at a time on the workers.
    platform::sync::SerialJobs<Shared> m_jobs;
    std::vector<std::string> m_waiting;
    std::size_t m_waitingBytes = 0;
    std::size_t m_writingBytes = 0;
    bool m_full = false;
    bool m_finishing = false;
    bool m_sync = true;
    std::function<void(platform::Result<BodyFile>)> m_done;
};

} // namespace mail
