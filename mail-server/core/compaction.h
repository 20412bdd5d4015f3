#pragma once
// Compaction of the mail database: renumbers the mailboxes (InMail) and the outbox (OutMail) from
// 1 in their stored order, sets the counters INMAIL and OUTMAIL to the row counts, and rewrites
// the file through the engine's compact operation. Nothing is lost at any point: the copy is made
// into "Temp.mdb", renumbered there in one transaction, checked to open with the password and to
// hold every row, and only then put in the place of the database with one atomic rename; until
// that rename the database file is untouched. MailDb is reopened on every path. The POP3 unique
// ids (InMail.Msg_Uid) and every other column stay as they were.

#include "mail-server/core/server_context.h"
#include "platform/core/result.h"

#include <functional>

namespace mail {

// The points the compaction passes, in order; a test can stop the process at each one.
enum class CompactionStep {
    TempRemoved,   // a leftover "Temp.mdb" is gone
    MailDbClosed,
    Copied,        // "Temp.mdb" is written
    IdsMovedAside, // inside the renumbering transaction on the copy, before it commits
    Renumbered,    // that transaction is committed
    CopyChecked,   // the copy opened with the password, was renumbered and holds every row
    Swapped,       // "Temp.mdb" now is the database file
    Reopened,
};

using CompactionHook = std::function<void(CompactionStep)>;

// Runs the compaction on ctx.dbs. Failures go to the event log through ctx.NoteThisEvent and
// leave the database file as it was; the status is for the caller's own display.
platform::Status CompactMailDatabase(ServerContext& ctx);
// The same, calling afterStep at each step (for tests).
platform::Status CompactMailDatabase(ServerContext& ctx, const CompactionHook& afterStep);

} // namespace mail
