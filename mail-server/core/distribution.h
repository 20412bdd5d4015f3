#pragma once
// Distribution of the mail fetched from the provider: every message without an owner is copied
// into the mailbox of each local user whose address or alias stands in its To or Cc fields (one
// copy per user), with the user's forwarding and autoresponder for users found by their own
// address; a message that matches nobody goes to the administrator. Each message is handled in
// one transaction that ends with the deletion of the fetched row, so a failure leaves that row,
// and nothing else of the message, for the next pass.

#include "mail-server/core/server_context.h"
#include "platform/core/result.h"

namespace mail {

// One pass over the messages without an owner that exist when it starts. Refused (an error,
// nothing done) while another pass runs. Messages that could not be stored are logged and kept;
// the result is then an error naming how many. A message that matches nobody while there is no
// administrator account is logged and kept, and is no error.
platform::Status DistributeMails(ServerContext& ctx);

} // namespace mail
