#pragma once
// Small pieces the administration windows share: pointing a data control at the server's open
// mail database, the lower-case typing filter, and reading one user's row.

#include "platform/core/result.h"
#include "platform/data/database.h"
#include "platform/data/variant.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {
class CommandButton;
class DataControl;
class Frame;
class Label;
class TextBox;
} // namespace platform::ui

namespace mail {

struct ServerContext;

// DatabaseName and Connect of the mail database, lent by the program's database provider.
void bindMailDatabase(ServerContext& ctx, platform::ui::DataControl& data);

// How often an open viewer looks whether rows it shows were deleted elsewhere.
inline constexpr int ROWS_CHECK_MS = 1000;

// What a viewer's grid read, so that the viewer can tell when another part of the server (a POP3
// client's QUIT, the provider session, the distribution) deleted some of those rows, which the
// grid would show as empty lines. Rows added after the reading are not looked for.
struct ReadRows {
    std::string table;
    std::string idField;
    std::string condition; // "" or a condition on the table with '?' for params
    std::vector<platform::data::Variant> params;
    long highestId = 0; // when the rows were read
};
// Notes the highest id of the rows after data read them.
platform::Status noteReading(platform::data::Database& db, ReadRows& rows);
// True when data holds no rows any more (the database was reopened) or when the rows of the
// reading that are left are not as many as data holds.
bool readingChanged(platform::data::Database& db, const ReadRows& rows, platform::ui::DataControl& data);

// What the inbox viewer's Data column shows of a message text: its From and Subject fields as
// they stand ("From: Bob <bob@x>  Subject: Hello"), since most texts begin with the same trace
// fields (Received:, Return-Path:) that tell the messages nothing apart. A text with neither shows
// its first field that is no trace field, or its first line.
std::string messageHeadline(std::string_view message);

// A KeyPress filter: upper-case ASCII letters become lower case.
void lowerCaseKey(int& KeyAscii);

// The fields of the user's row by name (Null as ""), or NO_CURRENT_RECORD when it is gone.
platform::Result<std::map<std::string, std::string>> readUserRow(ServerContext& ctx, const std::string& name);

// The "Enter period" frame of the report windows: two labelled date boxes and "Generate".
struct PeriodControls {
    platform::ui::Frame& frame;
    platform::ui::Label& fromLabel;
    platform::ui::TextBox& from;
    platform::ui::Label& uptoLabel;
    platform::ui::TextBox& upto;
    platform::ui::CommandButton& generate;
};
void layoutPeriod(const PeriodControls& controls, int left, int top);

struct ReportPeriod;
// Reads the period from the boxes; a refusal is shown ("Cannot Generate Log") with the focus in
// the box at fault, and false returned.
bool readPeriodBoxes(const PeriodControls& controls, ReportPeriod& period);

} // namespace mail
