/*
 * Defines SendAutoResponder as a call that sends nothing and succeeds.
 */
#include "mail-server/core/forwarding.h"
namespace mail {
platform::Status SendAutoResponder(ServerContext&, const std::string&, long, AutoReplyTo, const std::string&) { return {}; }
}
