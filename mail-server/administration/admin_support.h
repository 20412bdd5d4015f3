#pragma once
// Small pieces the administration windows share: pointing a data control at the server's open
// mail database, the lower-case typing filter, and reading one user's row.

#include "platform/core/result.h"
#include "platform/data/variant.h"

#include <map>
#include <string>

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
