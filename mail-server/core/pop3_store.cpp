/*
 * Checks a POP3 user's password, holds that user's mailbox, lists it and streams its messages out.
 * authenticate hands the hash comparison to a pool and answers through a callback, which stays
 * silent once the backend is gone. listMailbox has to run before readMessage or openMessage,
 * because it fills the map from message id to unique id through which both find a message.
 * openMessage takes the row read ahead if it is the wanted one, and then starts on the next.
 * Mailbox holds, pools and the database live in the context, while the map and the row read ahead
 * belong to the backend.
 */
#include "mail-server/core/store_backends.h"

#include "mail-server/core/message_bodies.h"
#include "mail-server/core/message_reads.h"
#include "mail-server/core/password_checks.h"
#include "mail-server/core/store_internal.h"
#include "mail-server/core/store_streams.h"
#include "platform/core/text.h"
#include "platform/secrets/password_hash.h"
#include "platform/secrets/sealed_file.h"
#include "platform/sync/worker_pool.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>

namespace mail {

using namespace stores;

namespace {

// Compares two texts in a time that depends on their lengths only.
bool sameText(std::string_view a, std::string_view b) {
    // Unequal lengths set a bit here instead of returning early, and no later step can clear it.
    // For "abc" against "abd" the last bytes give 0x63 ^ 0x64 = 7, so the result is false.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// A hash no password matches, checked for unknown users so they take as long as known ones; made
// by the first check that needs it, in its check process.
std::string decoyHash(PasswordHasher& hasher) {
    // The lock also covers the making of the hash, so checks that arrive together make it once. If
    // hash() fails the text stays empty and the next call tries again.
    static std::mutex mutex;
    static std::string hash;
    std::lock_guard lock(mutex);
    if (hash.empty()) {
        hash = hasher.hash("no user has this password").value_or(std::string());
    }
    return hash;
}

} // namespace

// The user's row is read here, before the pool is involved; the first lambda compares with the
// hasher it is given, the second reports. done receives one of three outcomes: notChecked, no
// owner but a reply delay, or the owner.
void Pop3StoreBackend::authenticate(std::string_view userName, std::string_view password,
                                    std::function<void(AuthenticationResult)> done) {
    namespace secrets = platform::secrets;
    // What the worker compares: the user's hash, or the decoy for an unknown user (so unknown
    // users take as long), and a plain password of an older version compared exactly.
    struct Check {
        std::optional<std::string> owner;
        Variant name;
        std::string stored;
        bool plain = false;
        bool rehash = false;
        std::string password;
        std::string newHash; // made by the worker when the stored value must be replaced
    };
    // Shared by both lambdas, so that the new hash made in the first reaches the second. It keeps
    // its own copy of the password, because the caller's view need not outlive this call.
    auto check = std::make_shared<Check>();
    check->password = std::string(password);
    auto rs = m_ctx.dbs.mailDb.openRecordset("SELECT User_Name, User_Password FROM Users WHERE User_Name = ?",
                                             RecordsetType::Snapshot, {Variant(platform::trim(userName))});
    // A failed query, an unreadable field and an empty stored password all leave owner unset, so
    // they go through the same decoy comparison as an unknown name.
    if (rs && !rs->eof()) {
        auto name = rs->field(0);
        auto stored = rs->field(1);
        if (name && stored && !stored->isNull() && !stored->toText().empty()) {
            check->owner = std::string(platform::trim(name->toText()));
            // The name as the row holds it, untrimmed, is kept for the WHERE of the later UPDATE;
            // the trimmed one is what the session uses.
            check->name = name.value();
            check->stored = stored->toText();
            check->plain = !secrets::isPasswordHash(check->stored);
            check->rehash = check->plain || secrets::needsRehash(check->stored);
        }
    }
    if (!m_ctx.passwordChecks) {
        m_ctx.passwordChecks = std::make_shared<PasswordCheckPool>();
    }
    std::shared_ptr<PasswordCheckPool> pool = m_ctx.passwordChecks;
    pool->submit(
        [check](PasswordHasher& hasher) -> std::optional<bool> {
            std::optional<bool> compared;
            bool matched = false;
            if (!check->owner || check->plain) {
                // Unknown users and plain passwords take as long as a hash check.
                compared = hasher.verify(decoyHash(hasher), check->password);
                // The decoy's verdict is dropped; what counts from that call is its time and
                // whether the hasher could answer at all.
                matched = check->owner.has_value() && sameText(check->stored, check->password);
            } else {
                compared = hasher.verify(check->stored, check->password);
                matched = compared.value_or(false);
            }
            if (!compared) {
                return std::nullopt;
            }
            // Only a match proves that this password is the one to store. A failed hash() gives an
            // empty text, which the second lambda takes as nothing to store, so the login still
            // succeeds.
            if (matched && check->rehash) {
                check->newHash = hasher.hash(check->password).value_or(std::string());
            }
            return matched;
        },
        [this, alive = std::weak_ptr<bool>(m_alive), pool, check, done = std::move(done)](std::optional<bool> checked) {
            // m_alive expires with the backend, so this comes before any member is touched. done
            // is not called in that case.
            if (alive.expired()) {
                return;
            }
            AuthenticationResult result;
            // No verdict is not a wrong password: the peer gets no failure noted and no delay.
            if (!checked) {
                result.notChecked = true;
                done(std::move(result));
                return;
            }
            const bool matched = *checked;
            if (!matched) {
                result.replyDelay = pool->noteFailure(m_peer);
                done(std::move(result));
                return;
            }
            pool->noteSuccess(m_peer);
            if (!check->newHash.empty()) {
                // A failed write is only logged. The old value stays in the row and still matches,
                // so the next login tries the replacement again.
                if (auto n = m_ctx.dbs.mailDb.execute("UPDATE Users SET User_Password = ? WHERE User_Name = ?",
                                                      {Variant(check->newHash), check->name});
                    !n) {
                    LogError(n.error().code, n.error().message, "POP3Server", "authenticate");
                }
            }
            result.owner = check->owner;
            done(std::move(result));
        });
}

// Never waits: insert reports false when the name is already held. Names are lowered first, so
// "Anna" and "ANNA" are one mailbox.
bool Pop3StoreBackend::lockMailbox(const std::string& owner) {
    return m_ctx.heldMailboxes.insert(platform::toLowerAscii(owner)).second;
}

// Erases the hold without asking who took it, so only the session whose lockMailbox returned true
// may call this.
void Pop3StoreBackend::unlockMailbox(const std::string& owner) {
    m_ctx.heldMailboxes.erase(platform::toLowerAscii(owner));
}

Result<std::vector<MailboxEntry>> Pop3StoreBackend::listMailbox(const std::string& owner) {
    Database& db = m_ctx.dbs.mailDb;
    auto rs = db.openRecordset("SELECT InMailID, Msg_Uid, [Size] FROM InMail WHERE User_Name = ? AND Deleted = False "
                               "ORDER BY InMailID",
                               RecordsetType::Snapshot, {Variant(owner)});
    if (!rs) {
        return rs.error();
    }
    std::vector<MailboxEntry> entries;
    // The query has succeeded, so what an earlier listing left is dropped, including the row read
    // ahead; an id that is no longer listed must not be found.
    m_uniqueIds.clear();
    m_sizes.clear();
    m_ahead.reset();
    for (; !rs->eof(); (void)rs->moveNext()) {
        auto id = rs->field(0);
        auto uid = rs->field(1);
        auto size = rs->field(2);
        if (!id || !uid || !size) {
            return Error{platform::data::jet::INVALID_ARGUMENT, "A mailbox row cannot be read."};
        }
        MailboxEntry entry;
        entry.id = id->toLong();
        entry.uniqueId = uid->toText();
        if (entry.uniqueId.empty()) {
            // A row stored without one: give it its lasting id now.
            entry.uniqueId = newMessageUid();
            // The new id is stored before it is listed, and a failed store fails the listing.
            // Otherwise a client could remember an id that is different the next time and take the
            // message for a new one.
            if (auto n = db.execute("UPDATE InMail SET Msg_Uid = ? WHERE InMailID = ?",
                                    {Variant(entry.uniqueId), Variant(static_cast<long>(entry.id))});
                !n) {
                return n.error();
            }
        }
        // Without a usable stored size the text is loaded and measured. A text that cannot be read
        // is listed with size 0 instead of failing the whole mailbox. The measured size is not
        // written back, so the next listing measures again.
        if (size->isNull() || size->toLong() < 0) {
            auto data = lookUp(db, "SELECT Data FROM InMail WHERE InMailID = ?", {Variant(static_cast<long>(entry.id))});
            if (!data) {
                return data.error();
            }
            auto text = messageText(db, data->toText(), entry.uniqueId);
            entry.size = text ? text->size() : 0;
        } else {
            entry.size = static_cast<std::uint64_t>(size->toLong());
        }
        m_uniqueIds[entry.id] = entry.uniqueId;
        m_sizes[entry.id] = entry.size;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The id is looked up in the last listing first, so one that was not listed is refused without a
// query. The unique id is returned with the row's data because messageText needs both.
Result<std::pair<std::string, std::string>> Pop3StoreBackend::messageRow(const std::string& owner, std::int64_t id) {
    const auto uid = m_uniqueIds.find(id);
    if (uid == m_uniqueIds.end()) {
        return Error{platform::data::jet::NO_CURRENT_RECORD, "The message is not in the mailbox."};
    }
    auto data = mailboxRowData(m_ctx.dbs.mailDb, owner, id, uid->second);
    if (!data) {
        return data.error();
    }
    return std::pair<std::string, std::string>{std::move(*data), uid->second};
}

void Pop3StoreBackend::noteUnreadable(const std::string& owner, const Error& error) {
    LogError(error.code, error.message, "POP3Server", "readMessage");
    m_ctx.NoteThisEvent("POP3 Server Error: a message of " + owner + " cannot be read: " + error.message);
}

// Loads the whole text before returning, where openMessage gives a stream. A row that cannot be
// had is returned as a plain error; only a failure to get the text from it is noted.
Result<std::string> Pop3StoreBackend::readMessage(const std::string& owner, std::int64_t id) {
    auto row = messageRow(owner, id);
    if (!row) {
        return row.error();
    }
    auto text = messageText(m_ctx.dbs.mailDb, std::move(row->first), row->second);
    if (!text) {
        noteUnreadable(owner, text.error());
    }
    return text;
}

// Returns a holder that the callback fills. The callback owns a share of it, so a row dropped by
// the backend before its read ends is still written to valid memory.
std::shared_ptr<RowRead> Pop3StoreBackend::readRow(const std::string& owner, std::int64_t id, const std::string& uniqueId) {
    auto row = std::make_shared<RowRead>();
    messageReads(m_ctx).read(owner, id, uniqueId, [row](Result<MessageRowText> result) {
        // The result is set before arrived is called, since that call tells a waiting stream to
        // look. If nobody waits yet, the result simply stays in the holder.
        row->result = std::move(result);
        if (row->arrived) {
            row->arrived();
        }
    });
    return row;
}

// With ids 4, 7 and 9 listed in that order, opening 4 reads it and starts on 7; opening 7 takes
// that row and starts on 9. Opening 4 again then drops 9 and reads 4 anew.
Result<std::shared_ptr<OutputStream>> Pop3StoreBackend::openMessage(const std::string& owner, std::int64_t id) {
    const auto uid = m_uniqueIds.find(id);
    if (uid == m_uniqueIds.end()) {
        return Error{platform::data::jet::NO_CURRENT_RECORD, "The message is not in the mailbox."};
    }
    std::shared_ptr<RowRead> row;
    // The row is moved out before the reset below, which drops whatever is still held, such as a
    // row read ahead for another message.
    if (m_ahead && m_ahead->first == id) {
        row = std::move(m_ahead->second);
    } else {
        row = readRow(owner, id, uid->second);
    }
    // Clients mostly retrieve a mailbox in its order: the next message's row is read while this
    // one goes out, so that its RETR finds it read. One row ahead, at most one text of the row's
    // size limit held.
    m_ahead.reset();
    if (const auto next = std::next(uid); next != m_uniqueIds.end()) {
        m_ahead.emplace(next->first, readRow(owner, next->first, next->second));
    }
    // A stream may outlive the backend, so both error callbacks test this before they note
    // anything.
    auto alive = std::weak_ptr<bool>(m_alive);
    return std::shared_ptr<OutputStream>(std::make_shared<RowTextStream>(
        std::move(row),
        [this, alive, owner, uid = uid->second](const BodyPath& file) -> Result<std::shared_ptr<OutputStream>> {
            // A failure to open is returned as this lambda's error, while a later failure to read
            // comes through the callback given to FileTextStream; both get the same wording.
            auto reader = platform::secrets::SealedFileReader::open(file.path, file.key);
            if (!reader) {
                return Error{reader.error().code,
                             "The text of message " + uid + " cannot be read: " + reader.error().message};
            }
            if (!m_ctx.bodyReads) {
                m_ctx.bodyReads = std::make_shared<platform::sync::WorkerPool>(BODY_READ_WORKERS);
            }
            return std::shared_ptr<OutputStream>(std::make_shared<FileTextStream>(
                std::move(*reader), m_ctx.bodyReads, [this, alive, owner, uid](const Error& error) {
                    if (!alive.expired()) {
                        noteUnreadable(owner, Error{error.code, "The text of message " + uid + " cannot be read: " +
                                                                    error.message});
                    }
                }));
        },
        [this, alive, owner](const Error& error) {
            // A row gone meanwhile is answered -ERR like any message no longer there, unnoted.
            if (!alive.expired() && error.code != platform::data::jet::NO_CURRENT_RECORD) {
                noteUnreadable(owner, error);
            }
        }));
}

} // namespace mail
