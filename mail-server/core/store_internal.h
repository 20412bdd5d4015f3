#pragma once
// What the SMTP store, the POP3 store and the removal of messages share (store_backends.h):
// the group commits, a transaction of the server's workspace, a one-value query.

#include "mail-server/core/message_commits.h"
#include "mail-server/core/server_context.h"
#include "platform/core/result.h"
#include "platform/data/database.h"
#include "platform/data/variant.h"

#include <string_view>
#include <vector>

namespace mail::stores {

using platform::Error;
using platform::Result;
using platform::Status;
using platform::data::Database;
using platform::data::oleNow;
using platform::data::oleToday;
using platform::data::Recordset;
using platform::data::RecordsetType;
using platform::data::Variant;

// The server's group commits, made at the first use.
MessageCommits& messageCommits(ServerContext& ctx);

// Runs work inside one transaction of the server's workspace: committed when it succeeds,
// rolled back when it or the commit fails.
template <typename Work>
Status inTransaction(ServerContext& ctx, Work&& work) {
    if (auto s = ctx.dbs.workspace.beginTrans(); !s) {
        return s;
    }
    Status status = work();
    if (status) {
        status = ctx.dbs.workspace.commitTrans();
    }
    if (!status) {
        (void)ctx.dbs.workspace.rollback();
    }
    return status;
}

// The first column of the first row of a one-row query, or Null when there is no row.
Result<Variant> lookUp(Database& db, std::string_view sql, const std::vector<Variant>& params);

} // namespace mail::stores
