#pragma once
// Small pieces the administration windows share: pointing a data control at the server's open
// mail database, the lower-case typing filter, and reading one user's row.

#include "platform/core/result.h"
#include "platform/data/variant.h"

#include <map>
#include <string>

namespace platform::ui {
class DataControl;
}

namespace mail {

struct ServerContext;

// DatabaseName and Connect of the mail database, lent by the program's database provider.
void bindMailDatabase(ServerContext& ctx, platform::ui::DataControl& data);

// A KeyPress filter: upper-case ASCII letters become lower case.
void lowerCaseKey(int& KeyAscii);

// The fields of the user's row by name (Null as ""), or NO_CURRENT_RECORD when it is gone.
platform::Result<std::map<std::string, std::string>> readUserRow(ServerContext& ctx, const std::string& name);

} // namespace mail
