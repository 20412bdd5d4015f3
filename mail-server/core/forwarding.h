#pragma once
// The messages the server derives from a received one: an external forward (a row of the outbox),
// an internal forward (a copy in another local mailbox) and an autoresponder reply (to the outbox
// for an outside sender, to a local mailbox for a local one). None of these opens a transaction:
// the caller runs one around the message they belong to, so a failed write rolls back with it.
// Each returns an error only for a failed write; a derived message that is not wanted (empty or
// invalid target, RFC 3834 refusal, no autoresponder text) is success, and targets that cannot be
// served are written to the event log.

#include "mail-server/core/server_context.h"
#include "platform/core/result.h"

#include <string>

namespace mail {

// Internal forwarding targets are login names of at most this many characters.
inline constexpr std::size_t MAX_INTERNAL_TARGET_LENGTH = 10;

enum class AutoReplyTo { OutsideSender, LocalSender };

// Queues the reply of autoresponder autoRespId to address, the sender of answeredMessage.
// OutsideSender: an outbox row from the autoresponder's owner (FallbackSenderAddress when the
// owner is gone) with the null envelope sender. LocalSender: a mailbox row for the local user with
// that address, or for the administrator when no user has it. No reply when RFC 3834 forbids one
// (empty or MAILER-DAEMON sender, Auto-Submitted other than "no", bulk/list/junk precedence), when
// no such autoresponder exists, or when the outside address is invalid.
platform::Status SendAutoResponder(ServerContext& ctx, const std::string& address, long autoRespId, AutoReplyTo to,
                                   const std::string& answeredMessage);

// Queues the stored mailbox message messageId for forwardAddress, the envelope sender being the
// address of the message's owner (FallbackSenderAddress when the owner is gone). A blank address
// does nothing; an invalid one, or a missing message, is logged and does nothing.
platform::Status ForwardMail(ServerContext& ctx, long messageId, const std::string& forwardAddress);

// Stores a copy of the mailbox message messageId, with its date and size, in the mailbox of the
// local user targetUser. A blank name does nothing; a name longer than MAX_INTERNAL_TARGET_LENGTH,
// a name of no user, or a missing message is logged and does nothing.
platform::Status ForwardMail_Int(ServerContext& ctx, long messageId, const std::string& targetUser);

} // namespace mail
