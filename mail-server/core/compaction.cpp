#include "mail-server/core/compaction.h"

#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace mail {

using platform::Error;
using platform::Result;
using platform::Status;
using namespace platform::data;

namespace {

struct NumberedTable {
    const char* table;
    const char* key;
    const char* counter;
};

constexpr NumberedTable NUMBERED[] = {
    {"InMail", "InMailID", "INMAIL"},
    {"OutMail", "OutMailID", "OUTMAIL"},
};

// The ids of a table in stored order (ascending), and how far they were moved aside.
struct TableIds {
    std::vector<long> ids;
    long shift = 0;
};

Result<std::vector<long>> idsInOrder(Database& db, const NumberedTable& t) {
    auto rs = db.openRecordset(std::string("SELECT ") + t.key + " FROM " + t.table + " ORDER BY " + t.key,
                               RecordsetType::Snapshot);
    if (!rs) {
        return rs.error();
    }
    std::vector<long> ids;
    while (!rs->eof()) {
        auto id = rs->field(0);
        if (!id) {
            return id.error();
        }
        ids.push_back(id->toLong());
        if (auto s = rs->moveNext(); !s) {
            return s.error();
        }
    }
    return ids;
}

// Moves every id below both the old ids and the new ones (1..n), keeping their order, so that
// no id given out while renumbering can meet a row not yet renumbered.
Result<TableIds> moveIdsAside(Database& db, const NumberedTable& t) {
    auto ids = idsInOrder(db, t);
    if (!ids) {
        return ids.error();
    }
    TableIds out{std::move(*ids), 0};
    if (out.ids.empty()) {
        return out;
    }
    const long long lowest = std::min(out.ids.front(), 1L);
    const long long shift = static_cast<long long>(out.ids.back()) - lowest + 1;
    if (static_cast<long long>(out.ids.front()) - shift < INT32_MIN) {
        return Error{jet::NUMERIC_OVERFLOW, std::string("The ids of ") + t.table + " are too far apart to renumber."};
    }
    out.shift = static_cast<long>(shift);
    auto moved = db.execute(std::string("UPDATE ") + t.table + " SET " + t.key + " = " + t.key + " - ?",
                            {Variant(out.shift)});
    if (!moved) {
        return moved.error();
    }
    return out;
}

// Gives the moved rows the ids 1..n in their order and sets the counter to n; an empty table
// keeps its counter.
Status renumber(Database& db, const NumberedTable& t, const TableIds& moved) {
    const std::string sql = std::string("UPDATE ") + t.table + " SET " + t.key + " = ? WHERE " + t.key + " = ?";
    long count = 0;
    for (long old : moved.ids) {
        ++count;
        auto n = db.execute(sql, {Variant(count), Variant(old - moved.shift)});
        if (!n) {
            return n.error();
        }
        if (*n != 1) {
            return Error{jet::NO_CURRENT_RECORD, std::string("A row of ") + t.table + " changed while renumbering."};
        }
    }
    if (count == 0) {
        return {};
    }
    auto n = db.execute("UPDATE IdNos SET LastId = ? WHERE IdName = ?", {Variant(count), Variant(t.counter)});
    if (!n) {
        return n.error();
    }
    return {};
}

Status renumberAll(Workspace& workspace, Database& db, const CompactionHook& afterStep) {
    if (auto s = workspace.beginTrans(); !s) {
        return s;
    }
    Status status = [&]() -> Status {
        std::vector<TableIds> moved;
        for (const auto& t : NUMBERED) {
            auto ids = moveIdsAside(db, t);
            if (!ids) {
                return ids.error();
            }
            moved.push_back(std::move(*ids));
        }
        afterStep(CompactionStep::IdsMovedAside);
        for (std::size_t i = 0; i < moved.size(); ++i) {
            if (auto s = renumber(db, NUMBERED[i], moved[i]); !s) {
                return s;
            }
        }
        return {};
    }();
    if (!status) {
        (void)workspace.rollback();
        return status;
    }
    return workspace.commitTrans();
}

using RowCounts = std::map<std::string, long>;

Result<RowCounts> countRows(Database& db) {
    RowCounts counts;
    for (const auto& table : mailSchema()) {
        if (!db.tableExists(table.name)) {
            continue;
        }
        auto rs = db.openRecordset(table.name, RecordsetType::Table);
        if (!rs) {
            return rs.error();
        }
        auto n = rs->recordCount();
        if (!n) {
            return n.error();
        }
        counts[table.name] = *n;
    }
    return counts;
}

// Renumbers the copy, which must open with the database password and hold every row the
// database held.
Status renumberCopy(ServerContext& ctx, const std::string& copyPath, const RowCounts& expected,
                    const CompactionHook& afterStep) {
    auto copy = ctx.dbs.workspace.openDatabase(copyPath, OpenMode::Shared, Access::ReadWrite,
                                               connectString(ctx.dbs.password));
    if (!copy) {
        return copy.error();
    }
    Status status = renumberAll(ctx.dbs.workspace, *copy, afterStep);
    if (status) {
        afterStep(CompactionStep::Renumbered);
        auto counts = countRows(*copy);
        if (!counts) {
            status = counts.error();
        } else if (*counts != expected) {
            status = Error{jet::DISK_ERROR, "The compacted copy does not hold every row."};
        }
    }
    copy->close();
    return status;
}

Status failed(ServerContext& ctx, const std::string& what, const Error& error) {
    ctx.NoteThisEvent("Mail database not compacted: " + what + ": " + error.message);
    return error;
}

} // namespace

Status CompactMailDatabase(ServerContext& ctx) { return CompactMailDatabase(ctx, [](CompactionStep) {}); }

Status CompactMailDatabase(ServerContext& ctx, const CompactionHook& afterStep) {
    // A POP3 session keeps the ids of its mailbox view, a distribution pass its current row and the
    // provider session the outbox ids it read: renumbering under them would delete or change the
    // wrong messages.
    if (!ctx.heldMailboxes.empty() || ctx.distributing || ctx.providerSession) {
        return failed(ctx, "refused", Error{jet::FILE_IN_USE, "mailboxes, the distribution or the provider session are in use"});
    }
    if (!ctx.dbs.mailDb.isOpen()) {
        if (auto s = reopenMailDb(ctx.dbs); !s) {
            return failed(ctx, "opening the database", s.error());
        }
    }
    const std::string copyPath = (std::filesystem::path(ctx.dbs.folder) / TEMP_DB_FILE).string();
    if (auto s = removeDatabaseFile(copyPath); !s) {
        return failed(ctx, "removing the leftover copy", s.error());
    }
    afterStep(CompactionStep::TempRemoved);
    // Nothing else writes to the file from here on: the counts below are the copy's to hold.
    closeConnectionsAlongside(ctx.dbs);
    auto counts = countRows(ctx.dbs.mailDb);
    if (!counts) {
        return failed(ctx, "counting rows", counts.error());
    }

    // From here on the connection is closed; every way out reopens it. The database file itself
    // changes only in the final rename: the renumbering runs on the copy.
    ctx.dbs.mailDb.close();
    afterStep(CompactionStep::MailDbClosed);
    const std::string connect = connectString(ctx.dbs.password);
    auto& workspace = ctx.dbs.workspace;
    std::string what;
    Status status = [&]() -> Status {
        what = "copying";
        if (auto s = workspace.compactDatabase(ctx.dbs.mailDbPath, copyPath, connect); !s) {
            return s;
        }
        afterStep(CompactionStep::Copied);
        what = "renumbering the copy";
        if (auto s = renumberCopy(ctx, copyPath, *counts, afterStep); !s) {
            return s;
        }
        afterStep(CompactionStep::CopyChecked);
        what = "replacing the database file";
        if (auto s = workspace.replaceDatabase(copyPath, ctx.dbs.mailDbPath, connect); !s) {
            return s;
        }
        afterStep(CompactionStep::Swapped);
        return {};
    }();
    if (!status) {
        (void)removeDatabaseFile(copyPath);
        (void)failed(ctx, what, status.error());
    }
    Status reopened = reopenMailDb(ctx.dbs);
    if (ctx.mailDbReopened) {
        ctx.mailDbReopened();
    }
    if (!reopened) {
        (void)failed(ctx, "reopening the database", reopened.error());
        return status ? reopened : status;
    }
    if (!status) {
        return status;
    }
    afterStep(CompactionStep::Reopened);
    ctx.NoteThisEvent("Mail database compacted");
    return {};
}

} // namespace mail
