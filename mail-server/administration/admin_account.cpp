/*
 * Checks a typed name and password against the administrator kept in ctx.settings, and lets a mail
 * user be made the administrator. Both jobs share one comparison, which accepts a hash or an older
 * plain value and hands back a new hash when a plain value matched. Storing that hash is left to
 * the caller: the login check writes it to Options, the choice writes it to Users and then to
 * Options. The settings in memory change after the database write has succeeded, so they do not
 * run ahead of the stored row.
 */
#include "mail-server/administration/admin_account.h"

#include "mail-server/core/server_context.h"
#include "platform/core/text.h"
#include "platform/data/database.h"
#include "platform/secrets/password_hash.h"

namespace mail {

namespace secrets = platform::secrets;
using platform::data::RecordsetType;
using platform::data::Variant;

namespace {

// Compares plain with a stored password: a hash by verification, an older plain value exactly
// (its surrounding blanks left out, as the stored values were always compared trimmed).
// upgraded receives the hash to store instead of an older plain value that matched.
bool matchesStored(const std::string& stored, std::string_view plain, std::optional<std::string>& upgraded) {
    if (secrets::isPasswordHash(stored)) {
        return secrets::verifyPassword(stored, plain);
    }
    // An empty stored password matches nothing, not even an empty plain. Blanks are cut from the
    // stored side alone: a stored " abc " matches "abc" but not " abc ".
    if (stored.empty() || platform::trim(stored) != plain) {
        return false;
    }
    // When hashing fails, upgraded stays empty and the match still counts.
    if (auto hash = secrets::hashPassword(plain)) {
        upgraded = *hash;
    }
    return true;
}

} // namespace

bool administratorExists(const ServerContext& ctx) {
    return !platform::trim(ctx.settings.AdminName).empty() && !ctx.settings.AdminPassword.empty();
}

bool checkAdminPassword(ServerContext& ctx, std::string_view plain) {
    std::optional<std::string> upgraded;
    if (!matchesStored(ctx.settings.AdminPassword, plain, upgraded)) {
        return false;
    }
    // A closed database or a failed update leaves AdminPassword plain. The check still succeeds,
    // and the next one that matches tries the upgrade again.
    if (upgraded) {
        auto& db = ctx.dbs.mailDb;
        if (db.isOpen() && db.execute("UPDATE Options SET System_Password = ?", {Variant(*upgraded)})) {
            ctx.settings.AdminPassword = *upgraded;
        }
    }
    return true;
}

bool checkAdminLogin(ServerContext& ctx, std::string_view name, std::string_view password) {
    const bool nameMatches = platform::toUpperAscii(name) == platform::toUpperAscii(ctx.settings.AdminName);
    const bool passwordMatches = checkAdminPassword(ctx, password);
    return nameMatches && passwordMatches;
}

AdminChoice chooseAdministrator(ServerContext& ctx, const std::string& name, const std::string& password) {
    AdminChoice choice;
    if (name.empty()) {
        choice.refused = AdminRefusal::NoName;
        return choice;
    }
    if (password.empty()) {
        choice.refused = AdminRefusal::NoPassword;
        return choice;
    }
    auto& db = ctx.dbs.mailDb;
    const std::string trimmedName(platform::trim(name));
    auto users = db.openRecordset("Users", RecordsetType::Table);
    // A table that does not open, a missing index, a failed seek and an unknown name all end as
    // NoSuchUser.
    if (!users || !users->setIndex("PrimaryKey") || !users->seek("=", {Variant(trimmedName)}) || users->noMatch()) {
        choice.refused = AdminRefusal::NoSuchUser;
        return choice;
    }
    const std::string userName = users->field("User_Name").valueOr(Variant()).toText();
    const std::string stored = users->field("User_Password").valueOr(Variant()).toText();
    users->close();
    std::optional<std::string> upgraded;
    if (!matchesStored(stored, platform::trim(password), upgraded)) {
        choice.refused = AdminRefusal::WrongPassword;
        return choice;
    }
    std::string hash = stored;
    if (upgraded) {
        hash = *upgraded;
        if (auto n = db.execute("UPDATE Users SET User_Password = ? WHERE User_Name = ?", {Variant(hash), Variant(userName)});
            !n) {
            choice.written = n.error();
            return choice;
        }
    }
    auto n = db.execute("UPDATE Options SET System_Admin = ?, System_Password = ?, Start_at_booting_time = ?",
                        {Variant(name), Variant(hash), Variant(false)});
    if (!n) {
        choice.written = n.error();
        return choice;
    }
    // An update that meets no row is not a database error, so the count is checked before the
    // settings change.
    if (*n != 1) {
        choice.written = platform::Error{3021, "The Options row is missing."};
        return choice;
    }
    ctx.settings.AdminName = trimmedName;
    ctx.settings.AdminPassword = hash;
    return choice;
}

} // namespace mail
