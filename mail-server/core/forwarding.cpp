/*
 * Turns a received message into outbox rows or further mailbox rows. Each of the three public
 * functions first checks whether the derived message is wanted and its target usable, then reads
 * what it needs from the mail database, and writes one row as its last step. Returning early with
 * an empty Status means that nothing was to be done; errors from the database helpers are passed
 * up unchanged so that the caller can roll back. The Message-ID stamp is drawn from the counter of
 * the table the row goes to, so it has to be taken before that row is stored.
 */
#include "mail-server/core/forwarding.h"

#include "mail-server/core/message_bodies.h"
#include "mail-server/core/message_text.h"
#include "mail-server/core/stored_message.h"
#include "platform/core/text.h"

#include <chrono>
#include <optional>

namespace mail {

using platform::Result;
using platform::Status;
using namespace platform::data;

namespace {

// Outside text in an event-log line.
constexpr std::size_t LOGGED_TEXT_LENGTH = 80;

std::string quoted(std::string_view text) { return "\"" + platform::cleanLine(text, LOGGED_TEXT_LENGTH) + "\""; }

// The first column of the first row of a one-parameter query; nullopt when there is no row.
Result<std::optional<Variant>> lookUpValue(Database& db, std::string_view sql, const Variant& key) {
    // Three outcomes must be kept apart: an error when the query fails, nullopt when no row
    // matches, and otherwise a value, even if the column itself is NULL.
    auto rs = db.openRecordset(sql, RecordsetType::Snapshot, {key});
    if (!rs) {
        return rs.error();
    }
    if (rs->eof()) {
        return std::optional<Variant>{};
    }
    auto value = rs->field(0);
    if (!value) {
        return value.error();
    }
    return std::optional<Variant>{std::move(*value)};
}

// Works as lookUpValue but gives the value as text. A missing row stays nullopt, which lets
// callers tell an unknown user from one whose column is empty.
Result<std::optional<std::string>> lookUp(Database& db, std::string_view sql, const Variant& key) {
    auto value = lookUpValue(db, sql, key);
    if (!value) {
        return value.error();
    }
    if (!*value) {
        return std::optional<std::string>{};
    }
    return std::optional<std::string>{(*value)->toText()};
}

// The address a derived message of this user goes out from: the user's own, or the fallback
// sender when the user is gone or has no usable address.
Result<std::string> senderAddressOf(ServerContext& ctx, const std::string& userName) {
    auto email = lookUp(ctx.dbs.mailDb, "SELECT User_Email FROM Users WHERE User_Name = ?", Variant(userName));
    if (!email) {
        return email.error();
    }
    // Both a missing row and an unusable stored address fall through to the fallback sender; only
    // a failed query is an error.
    if (*email && isValidAddress(**email)) {
        return platform::toLowerAscii(**email);
    }
    return ctx.installation.fallbackSenderAddress;
}

// A stamp for a message about to be stored under the next id of counter: the id makes the
// Message-ID unique among messages written in the same second.
MessageStamp stampFor(ServerContext& ctx, const char* counter) {
    MessageStamp stamp;
    stamp.time = std::chrono::system_clock::now();
    stamp.hostName = ctx.installation.hostName.empty() ? "localhost" : ctx.installation.hostName;
    // The counter is read here, not raised: with LastId 41 the sequence is 42, and a second stamp
    // taken before a row is stored would get 42 again. A failed read or missing counter is not
    // reported and leaves the sequence at its default.
    auto last = lookUpValue(ctx.dbs.mailDb, "SELECT LastId FROM IdNos WHERE IdName = ?", Variant(counter));
    if (last && *last && (*last)->toLong() >= 0) {
        stamp.sequence = static_cast<std::uint64_t>((*last)->toLong()) + 1;
    }
    return stamp;
}

// The message to forward; a missing one is logged and gives nullopt.
Result<std::optional<StoredMessage>> messageToForward(ServerContext& ctx, long messageId) {
    auto message = readStoredMessage(ctx.dbs.mailDb, messageId);
    if (message && !*message) {
        ctx.NoteThisEvent("Message " + std::to_string(messageId) + " not forwarded: no such message.");
    }
    return message;
}

// Drops the id of the new row, which callers of this file have no use for, and keeps the error.
Status asStatus(const Result<long>& id) { return id ? Status{} : Status{id.error()}; }

} // namespace

// The RFC 3834 check comes before any query, and a refusal is silent. After that the text and its
// owner are read, and the two kinds of recipient part: an outside sender gets an outbox row, a
// local one a mailbox row.
Status SendAutoResponder(ServerContext& ctx, const std::string& address, long autoRespId, AutoReplyTo to,
                         const std::string& answeredMessage) {
    if (autoReplyVerdict(answeredMessage, address) != AutoReplyVerdict::Allowed) {
        return {};
    }
    Database& db = ctx.dbs.mailDb;
    auto rs = db.openRecordset("SELECT Data, User_Name FROM AutoResponder WHERE AutoResp_Id = ?",
                               RecordsetType::Snapshot, {Variant(autoRespId)});
    if (!rs) {
        return rs.error();
    }
    // An autoresponder id without a row is treated as having no autoresponder, and nothing is
    // logged.
    if (rs->eof()) {
        return {};
    }
    auto text = rs->field(0);
    auto owner = rs->field(1);
    if (!text) {
        return text.error();
    }
    if (!owner) {
        return owner.error();
    }
    auto ownerAddress = senderAddressOf(ctx, owner->toText());
    if (!ownerAddress) {
        return ownerAddress.error();
    }

    if (to == AutoReplyTo::OutsideSender) {
        // The bare address is taken out for the check, while the log line shows the text as it was
        // given.
        const std::string recipient = StringToAddress(address);
        if (!isValidAddress(recipient)) {
            ctx.NoteThisEvent("Autoresponder reply not sent: invalid sender address " + quoted(address) + ".");
            return {};
        }
        auto reply = buildAutoReply(text->toText(), *ownerAddress, answeredMessage, address, stampFor(ctx, "OUTMAIL"));
        OutMailRow row{std::move(reply.recipient), std::move(reply.envelopeSender), std::move(reply.text), oleNow()};
        return asStatus(addOutMail(db, row));
    }

    auto localSender =
        lookUp(db, "SELECT User_Name FROM Users WHERE User_Email = ?", Variant(StringToAddress(address)));
    if (!localSender) {
        return localSender.error();
    }
    // The administrator's name is used when no user has the address; if that is empty too, the
    // reply is logged and dropped.
    const std::string mailbox = *localSender ? **localSender : ctx.settings.AdminName;
    if (mailbox.empty()) {
        ctx.NoteThisEvent("Autoresponder reply to " + quoted(address) +
                          " not stored: no such user and no administrator account.");
        return {};
    }
    auto reply = buildAutoReply(text->toText(), *ownerAddress, answeredMessage, address, stampFor(ctx, "INMAIL"));
    InMailRow row;
    // The size has to be read before the next line moves the text out of the reply.
    row.size = static_cast<long>(reply.text.size());
    row.data = std::move(reply.text);
    row.inDate = Variant(oleNow());
    row.userName = Variant(mailbox);
    return asStatus(addInMail(db, row));
}

Status ForwardMail(ServerContext& ctx, long messageId, const std::string& forwardAddress) {
    const std::string target = platform::toLowerAscii(platform::trim(forwardAddress));
    if (target.empty()) {
        return {};
    }
    const std::string id = std::to_string(messageId);
    if (!isValidAddress(target)) {
        ctx.NoteThisEvent("Message " + id + " not forwarded: invalid address " + quoted(forwardAddress) + ".");
        return {};
    }
    auto message = messageToForward(ctx, messageId);
    if (!message) {
        return message.error();
    }
    if (!*message) {
        return {};
    }
    auto sender = senderAddressOf(ctx, (*message)->owner);
    if (!sender) {
        return sender.error();
    }
    auto copy = buildForwardedCopy((*message)->data, *sender, target, stampFor(ctx, "OUTMAIL"));
    (*message)->data.clear();
    OutMailRow row{std::move(copy.recipient), std::move(copy.envelopeSender), std::move(copy.text), oleNow()};
    return asStatus(addOutMail(ctx.dbs.mailDb, row));
}

// The target's own forwards and autoresponder are not looked up, so a copy goes no further and two
// users who forward to each other start no loop.
Status ForwardMail_Int(ServerContext& ctx, long messageId, const std::string& targetUser) {
    const std::string_view name = platform::trim(targetUser);
    if (name.empty()) {
        return {};
    }
    const std::string id = std::to_string(messageId);
    // The limit applies to the trimmed name: "abcdefghij" with ten characters passes,
    // "abcdefghijk" with eleven is logged and skipped.
    if (name.size() > MAX_INTERNAL_TARGET_LENGTH) {
        ctx.NoteThisEvent("Message " + id + " not forwarded: user name " + quoted(name) + " is too long.");
        return {};
    }
    // The stored spelling of the name, so the copy lands in the user's own mailbox.
    auto user = lookUp(ctx.dbs.mailDb, "SELECT User_Name FROM Users WHERE User_Name = ?", Variant(name));
    if (!user) {
        return user.error();
    }
    if (!*user) {
        ctx.NoteThisEvent("Message " + id + " not forwarded: no user named " + quoted(name) + ".");
        return {};
    }
    auto message = messageToForward(ctx, messageId);
    if (!message) {
        return message.error();
    }
    if (!*message) {
        return {};
    }
    // A large message's copy names the same file (each copy with its own key row).
    auto body = bodyOfMessage(ctx.dbs.mailDb, messageId);
    if (!body) {
        return body.error();
    }
    // A message kept in a file takes this branch and its text is not written again; one without a
    // file is copied below with its text in the row.
    if (*body) {
        return asStatus(addInMailWithBody(ctx.dbs.mailDb, **body, (*message)->size, (*message)->inDate, Variant(**user)));
    }
    InMailRow row;
    row.data = std::move((*message)->data);
    row.inDate = std::move((*message)->inDate);
    row.userName = Variant(**user);
    row.size = (*message)->size;
    return asStatus(addInMail(ctx.dbs.mailDb, row));
}

} // namespace mail
