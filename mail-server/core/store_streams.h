#pragma once
// The streams of the stores: a received message's text on its way into its body file as it
// arrives (SMTP); for a POP3 retrieval, the text of a message's row read on a worker, and the
// text of a message's file read a chunk ahead.

#include "mail-server/core/body_file_stream.h"
#include "mail-server/core/message_reads.h"
#include "mail-server/core/pop3_server_protocol.h"
#include "mail-server/core/server_context.h"
#include "mail-server/core/session_output.h"
#include "mail-server/core/smtp_server_protocol.h"
#include "platform/core/result.h"
#include "platform/secrets/sealed_file.h"
#include "platform/sync/serial_jobs.h"
#include "platform/sync/worker_pool.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace mail::stores {

using platform::Error;
using platform::Result;

// A message's text on its way into a body file as it arrives.
class BodyFileSink final : public SmtpTextSink {
public:
    BodyFileSink(ServerContext& ctx, std::string dataFolder, std::shared_ptr<platform::sync::WorkerPool> workers)
        : m_ctx(ctx), m_stream(std::move(dataFolder), std::move(workers)) {
        m_stream.room = [this] {
            if (onRoom) {
                onRoom();
            }
        };
    }
    bool add(std::string piece) override {
        m_ctx.noteMessageTextToFile(static_cast<long long>(piece.size()));
        return m_stream.add(std::move(piece));
    }
    BodyFileStream& stream() { return m_stream; }

private:
    ServerContext& m_ctx;
    BodyFileStream m_stream;
};

// The text of a message's file, read and opened on a worker a chunk ahead of the connection.
class FileTextStream final : public OutputStream {
public:
    FileTextStream(platform::secrets::SealedFileReader reader, std::shared_ptr<platform::sync::WorkerPool> workers,
                   std::function<void(const Error&)> failed)
        : m_jobs(std::move(workers), std::make_shared<Shared>(std::move(reader))), m_failed(std::move(failed)) {
        read();
    }

    Step next(std::string& piece) override {
        if (m_jobs.running()) {
            m_waiting = true;
            return Step::Later;
        }
        Shared& shared = m_jobs.state();
        if (shared.error) {
            if (m_failed) {
                m_failed(*shared.error);
                m_failed = nullptr;
            }
            return Step::Failed;
        }
        piece = std::move(shared.chunk);
        shared.chunk.clear();
        if (shared.ended) {
            return Step::Last;
        }
        read(); // the next chunk while this one goes out
        return Step::More;
    }

private:
    // Touched by the worker only while a read runs, by the event loop only in between.
    struct Shared {
        explicit Shared(platform::secrets::SealedFileReader r) : reader(std::move(r)) {}
        platform::secrets::SealedFileReader reader;
        std::string chunk;
        bool ended = false;
        std::optional<Error> error;
    };

    void read() {
        m_jobs.run(
            [](Shared& shared) {
                auto more = shared.reader.next(shared.chunk);
                if (!more) {
                    shared.error = more.error();
                } else {
                    shared.ended = !*more;
                }
            },
            [this] {
                if (std::exchange(m_waiting, false) && wake) {
                    wake();
                }
            });
    }

    // One read at a time on the workers.
    platform::sync::SerialJobs<Shared> m_jobs;
    std::function<void(const Error&)> m_failed;
    bool m_waiting = false; // next answered Later
};

// A message's row on its way from a worker of the message reads: its result once it arrived,
// and whom to tell then. Shared by the read and whoever waits for it (a stream, or the read-ahead
// of the POP3 store), so that neither outlives the other's memory.
struct RowRead {
    std::optional<Result<MessageRowText>> result;
    std::function<void()> arrived; // from the event loop, once result is set
};

// A retrieved message's text from its row read on a worker: the row's text as one piece, or the
// text of the body file the row names, through the stream openFile makes for it.
class RowTextStream final : public OutputStream {
public:
    using OpenFile = std::function<Result<std::shared_ptr<OutputStream>>(const BodyPath&)>;

    RowTextStream(std::shared_ptr<RowRead> row, OpenFile openFile, std::function<void(const Error&)> failed)
        : m_row(std::move(row)), m_openFile(std::move(openFile)), m_failed(std::move(failed)) {
        if (m_row->result) {
            arrived();
        } else {
            m_row->arrived = [this] { arrived(); };
        }
    }
    ~RowTextStream() override { m_row->arrived = nullptr; }
    RowTextStream(const RowTextStream&) = delete;
    RowTextStream& operator=(const RowTextStream&) = delete;

    Step next(std::string& piece) override {
        if (m_file) {
            return m_file->next(piece);
        }
        if (!m_ready) {
            m_waiting = true;
            return Step::Later;
        }
        Result<MessageRowText>& result = *m_row->result;
        if (!result) {
            return Step::Failed;
        }
        piece = std::move(result->text);
        return Step::Last;
    }

private:
    void arrived() {
        m_row->arrived = nullptr;
        Result<MessageRowText>& result = *m_row->result;
        if (result && result->file) {
            if (auto file = m_openFile(*result->file)) {
                m_file = std::move(*file);
                m_file->wake = [this] {
                    if (wake) {
                        wake();
                    }
                };
            } else {
                result = file.error();
            }
        }
        if (!result && m_failed) {
            m_failed(result.error());
        }
        m_ready = true;
        if (std::exchange(m_waiting, false) && wake) {
            wake();
        }
    }

    std::shared_ptr<RowRead> m_row;
    OpenFile m_openFile;
    std::function<void(const Error&)> m_failed;
    std::shared_ptr<OutputStream> m_file; // the body file's text, when the row names one
    bool m_ready = false;
    bool m_waiting = false; // next answered Later
};

} // namespace mail::stores
