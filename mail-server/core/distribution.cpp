#include "mail-server/core/distribution.h"

#include "mail-server/core/forwarding.h"
#include "mail-server/core/message_bodies.h"
#include "mail-server/core/message_text.h"
#include "mail-server/core/stored_message.h"
#include "platform/core/text.h"
#include "platform/files/atomic_file.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

namespace mail {

using platform::Error;
using platform::Result;
using platform::Status;
using namespace platform::data;

namespace {

// Error code of a refused second pass and of a pass that kept messages after failures.
constexpr long DISTRIBUTION_BUSY = 1;
constexpr long MESSAGES_KEPT = 2;

struct LocalUser {
    std::string name;
    std::string forwardAddress;
    std::string forwardUser;
    long autoRespId = 0;
};

// Who an address of a To or Cc field belongs to.
struct AddressOwner {
    std::size_t user;
    bool ownAddress; // false: found through an alias
};

// Users and alias addresses as they stand when the pass starts.
struct Directory {
    std::vector<LocalUser> users;
    std::unordered_map<std::string, std::vector<AddressOwner>> byAddress; // lower-case address
    std::optional<std::size_t> administrator;
};

Result<Recordset> snapshot(Database& db, std::string_view sql, const std::vector<Variant>& params = {}) {
    return db.openRecordset(sql, RecordsetType::Snapshot, params);
}

// Reads the columns of the current row in order.
Status readRow(Recordset& rs, std::vector<Variant>& values) {
    values.clear();
    for (int i = 0; i < rs.fieldCount(); ++i) {
        auto v = rs.field(i);
        if (!v) {
            return v.error();
        }
        values.push_back(std::move(*v));
    }
    return {};
}

Result<Directory> readDirectory(Database& db, const std::string& adminName) {
    Directory dir;
    std::unordered_map<std::string, std::size_t> byName; // lower-case login name
    auto users = snapshot(db, "SELECT User_Name, User_Email, User_Fwd_Address, User_Fwd_Address_Int, "
                              "User_AutoResp_ID FROM Users");
    if (!users) {
        return users.error();
    }
    std::vector<Variant> row;
    for (; !users->eof(); (void)users->moveNext()) {
        if (auto s = readRow(*users, row); !s) {
            return s.error();
        }
        const std::size_t index = dir.users.size();
        dir.users.push_back({row[0].toText(), row[2].toText(), row[3].toText(), row[4].toLong()});
        byName.emplace(platform::toLowerAscii(row[0].toText()), index);
        // An empty address names nobody.
        const std::string email = platform::toLowerAscii(platform::trim(row[1].toText()));
        if (!email.empty()) {
            dir.byAddress[email].push_back({index, true});
        }
    }
    auto aliases = snapshot(db, "SELECT User_Name, Alias_Email FROM AliasEMails");
    if (!aliases) {
        return aliases.error();
    }
    for (; !aliases->eof(); (void)aliases->moveNext()) {
        if (auto s = readRow(*aliases, row); !s) {
            return s.error();
        }
        const std::string address = platform::toLowerAscii(platform::trim(row[1].toText()));
        const auto user = byName.find(platform::toLowerAscii(row[0].toText()));
        // An alias of a user that no longer exists would fill a mailbox nobody can read.
        if (!address.empty() && user != byName.end()) {
            dir.byAddress[address].push_back({user->second, false});
        }
    }
    if (const auto admin = byName.find(platform::toLowerAscii(adminName)); !adminName.empty() && admin != byName.end()) {
        dir.administrator = admin->second;
    }
    return dir;
}

// The users a message is for, each once, in the order of the user list; a user found by the own
// address and by an alias counts as found by the own address.
std::vector<AddressOwner> recipientsOf(const Directory& dir, std::string_view message) {
    std::vector<AddressOwner> found;
    for (const auto& address : messageRecipients(message)) {
        const auto owners = dir.byAddress.find(address);
        if (owners == dir.byAddress.end()) {
            continue;
        }
        for (const auto& owner : owners->second) {
            auto same = std::find_if(found.begin(), found.end(),
                                     [&owner](const AddressOwner& f) { return f.user == owner.user; });
            if (same == found.end()) {
                found.push_back(owner);
            } else {
                same->ownAddress = same->ownAddress || owner.ownAddress;
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const AddressOwner& a, const AddressOwner& b) { return a.user < b.user; });
    return found;
}

// Stores a copy of the message for one user. The text moves into the row and back, so the
// message is not copied in memory for each user. A large message is sealed into one file (on
// disk before the transaction commits) that every copy names.
Result<long> storeCopy(Database& db, StoredMessage& message, const std::string& userName,
                       std::optional<BodyFile>& body) {
    if (message.data.size() >= BODY_FILE_THRESHOLD) {
        if (!body) {
            auto written = writeBodyFile(platform::files::folderOf(db.path()), message.data);
            if (!written) {
                return written.error();
            }
            body = std::move(*written);
        }
        return addInMailWithBody(db, *body, message.size, Variant(oleNow()), Variant(userName));
    }
    InMailRow row;
    row.data = std::move(message.data);
    row.inDate = Variant(oleNow());
    row.userName = Variant(userName);
    row.size = message.size;
    auto id = addInMail(db, row);
    message.data = std::move(row.data);
    return id;
}

enum class Outcome { Distributed, KeptUnmatched, Gone };

// Every row of one fetched message, without the transaction around them.
Result<Outcome> distributeOne(ServerContext& ctx, const Directory& dir, long id, std::optional<BodyFile>& body) {
    Database& db = ctx.dbs.mailDb;
    auto fetched = readStoredMessage(db, id);
    if (!fetched) {
        return fetched.error();
    }
    if (!*fetched) {
        return Outcome::Gone;
    }
    StoredMessage& message = **fetched;
    const auto recipients = recipientsOf(dir, message.data);
    if (recipients.empty()) {
        if (!dir.administrator) {
            return Outcome::KeptUnmatched;
        }
        if (auto copy = storeCopy(db, message, dir.users[*dir.administrator].name, body); !copy) {
            return copy.error();
        }
    }
    std::optional<std::string> sender;
    for (const auto& recipient : recipients) {
        const LocalUser& user = dir.users[recipient.user];
        auto copy = storeCopy(db, message, user.name, body);
        if (!copy) {
            return copy.error();
        }
        if (!recipient.ownAddress) {
            continue;
        }
        if (auto s = ForwardMail(ctx, *copy, user.forwardAddress); !s) {
            return s.error();
        }
        if (auto s = ForwardMail_Int(ctx, *copy, user.forwardUser); !s) {
            return s.error();
        }
        if (user.autoRespId > 0) {
            if (!sender) {
                sender = StringToAddress(headerValue(message.data, "From").value_or(""));
            }
            if (!sender->empty()) {
                if (auto s = SendAutoResponder(ctx, *sender, user.autoRespId, AutoReplyTo::OutsideSender, message.data);
                    !s) {
                    return s.error();
                }
            }
        }
    }
    auto removed = db.execute("DELETE FROM InMail WHERE InMailID = ?", {Variant(id)});
    if (!removed) {
        return removed.error();
    }
    return Outcome::Distributed;
}

// Marks a pass as running for as long as it lives.
class PassGuard final {
public:
    explicit PassGuard(bool& flag) : m_flag(flag) { m_flag = true; }
    ~PassGuard() { m_flag = false; }
    PassGuard(const PassGuard&) = delete;
    PassGuard& operator=(const PassGuard&) = delete;

private:
    bool& m_flag;
};

} // namespace

Status DistributeMails(ServerContext& ctx) {
    if (ctx.distributing) {
        return Error{DISTRIBUTION_BUSY, "A distribution pass is already running."};
    }
    PassGuard guard(ctx.distributing);
    Database& db = ctx.dbs.mailDb;

    auto dir = readDirectory(db, ctx.settings.AdminName);
    if (!dir) {
        return dir.error();
    }
    std::vector<long> passSet;
    {
        auto rs = snapshot(db, "SELECT InMailID FROM InMail WHERE User_Name IS NULL OR User_Name = ? ORDER BY InMailID",
                           {Variant("")});
        if (!rs) {
            return rs.error();
        }
        for (; !rs->eof(); (void)rs->moveNext()) {
            auto id = rs->field(0);
            if (!id) {
                return id.error();
            }
            passSet.push_back(id->toLong());
        }
    }

    long kept = 0;
    for (const long id : passSet) {
        const std::string name = "Message " + std::to_string(id);
        if (auto s = ctx.dbs.workspace.beginTrans(); !s) {
            ctx.NoteThisEvent(name + " not distributed: " + platform::cleanLine(s.error().message) + ".");
            ++kept;
            continue;
        }
        std::optional<BodyFile> body;
        auto outcome = distributeOne(ctx, *dir, id, body);
        Status done = outcome ? (*outcome == Outcome::Distributed ? ctx.dbs.workspace.commitTrans() : Status{})
                              : Status{outcome.error()};
        if (!done || !outcome || *outcome != Outcome::Distributed) {
            (void)ctx.dbs.workspace.rollback();
            if (body) {
                removeUnreferencedBodies(db, {body->name});
            }
        }
        // Logged after the transaction ended, so the line is not rolled back with the rows.
        if (!done) {
            ++kept;
            ctx.NoteThisEvent(name + " not distributed: " + platform::cleanLine(done.error().message) +
                              "; it stays for the next pass.");
        } else if (*outcome == Outcome::KeptUnmatched) {
            ctx.NoteThisEvent(name + " matches no local user and there is no administrator account; it stays "
                                     "undistributed.");
        }
    }
    if (kept > 0) {
        return Error{MESSAGES_KEPT, std::to_string(kept) + " message(s) could not be distributed and stay for the "
                                                           "next pass."};
    }
    return {};
}

} // namespace mail
