/*
 * Turns text handed over piece by piece on the event loop into one sealed body file written by
 * worker jobs. add and finish queue work in members that only the event loop touches; writeNext
 * moves the queue into Shared and starts a job, and that job's completion starts the next while
 * text waits or the file is still to be closed. One job runs at a time, so Shared needs no lock;
 * only dropped is atomic, because the destructor may set it during a job.
 */
#include "mail-server/core/body_file_stream.h"

#include "platform/files/atomic_file.h"
#include "platform/secrets/sealed_file.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <utility>

namespace mail {

using platform::Result;
using platform::Status;
namespace fs = std::filesystem;

// What the workers touch: only the one job of the stream that runs, or the event loop between jobs.
struct BodyFileStream::Shared {
    std::string dataFolder;
    Result<BodyFile> body = BodyFile{};
    std::optional<platform::secrets::SealedFileWriter> writer;
    Status status;                     // the first failure
    std::vector<std::string> pieces;   // handed to the running job
    std::atomic<bool> dropped{false};  // the stream is gone: write no more

    // Writes the pieces (the file made at the first), then with finishing closes the file.
    void write(bool finishing, bool sync) {
        // True in the first job only, and even when it has no pieces, so finish without any add
        // still makes a file. After a failure status stays set, and later jobs skip both this and
        // the loop.
        if (status && !writer) {
            if (!body) {
                status = body.error();
            } else if (auto made = makeBodiesFolder(dataFolder); !made) {
                status = made;
            } else {
                auto created = platform::secrets::SealedFileWriter::create(path(), body->key);
                if (created) {
                    writer.emplace(std::move(*created));
                } else {
                    status = created.error();
                }
            }
        }
        for (const std::string& piece : pieces) {
            if (!status || dropped) {
                break;
            }
            status = writer->write(piece);
        }
        pieces.clear();
        if (!status || dropped) {
            writer.reset(); // removes the file
            return;
        }
        if (finishing) {
            status = writer->finish(sync);
            writer.reset();
            if (status && sync) {
                runBodyWrittenHook(path());
            }
        }
    }
    std::string path() const { return (fs::path(bodiesFolder(dataFolder)) / body->name).string(); }
};

BodyFileStream::BodyFileStream(std::string dataFolder, std::shared_ptr<platform::sync::WorkerPool> workers)
    : m_jobs(std::move(workers), std::make_shared<Shared>()) {
    m_jobs.state().dataFolder = std::move(dataFolder);
    m_jobs.state().body = newBodyFile();
}

BodyFileStream::~BodyFileStream() { m_jobs.state().dropped = true; }

bool BodyFileStream::add(std::string piece) {
    m_waitingBytes += piece.size();
    m_waiting.push_back(std::move(piece));
    if (!m_jobs.running()) {
        writeNext();
    }
    // Bytes in the running job count too: with 200000 being written and 100000 waiting, the sum
    // passes 262144 and add returns false. The refused piece is queued all the same and must not
    // be sent again.
    m_full = m_waitingBytes + m_writingBytes >= BODY_STREAM_QUEUE;
    return !m_full;
}

void BodyFileStream::finish(bool sync, std::function<void(Result<BodyFile>)> done) {
    m_finishing = true;
    m_sync = sync;
    m_done = std::move(done);
    if (!m_jobs.running()) {
        writeNext();
    }
}

void BodyFileStream::writeNext() {
    Shared& shared = m_jobs.state();
    shared.pieces = std::move(m_waiting);
    m_waiting.clear();
    m_writingBytes = std::exchange(m_waitingBytes, 0);
    // finish may be called while this job runs, so its completion goes by the value the job
    // started with; m_finishing could already be true with the file still open.
    const bool last = m_finishing;
    m_jobs.run([last, sync = m_sync](Shared& s) { s.write(last, sync); },
               [this, last] {
                   m_writingBytes = 0;
                   if (last) {
                       const Shared& s = m_jobs.state();
                       // done may destroy the stream, so the callback is moved to a local first
                       // and no member is used after the call.
                       auto done = std::move(m_done);
                       done(s.status ? s.body : Result<BodyFile>(s.status.error()));
                       return;
                   }
                   if (!m_waiting.empty() || m_finishing) {
                       writeNext();
                   }
                   // Comes after writeNext, so text just handed to the new job still counts
                   // against the limit.
                   if (m_full && m_waitingBytes + m_writingBytes < BODY_STREAM_QUEUE) {
                       m_full = false;
                       if (room) {
                           room();
                       }
                   }
               });
}

} // namespace mail
