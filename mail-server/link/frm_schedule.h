#pragma once
// The dial schedule windows: the schedule type and the repeating interval, and the weekday grid
// of dial times for the type "absolute".

#include "mail-server/administration/settings_window.h"
#include "platform/ui/controls.h"
#include "platform/ui/data_control.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

struct MailForms;

inline constexpr const char* DIAL_FREQUENCY_TEXT = "Please select a valid dial frequency";
inline constexpr const char* DIAL_TIME_TEXT = "Please enter the dial time on the 24-hour clock, such as 19:00:00";

class frmSchedule final : public platform::ui::Form {
public:
    explicit frmSchedule(MailForms& forms);

    platform::ui::PictureBox Picture1{*this};
    platform::ui::Frame Frame1{*this};
    platform::ui::ControlArray<platform::ui::OptionButton> optDialType{*this};
    platform::ui::TextBox txtMins{*this};
    platform::ui::Label lblMinutes{*this};
    platform::ui::CommandButton cmdSetSch{*this};
    platform::ui::CommandButton cmdApply{*this};
    platform::ui::CommandButton cmdSave{*this};
    platform::ui::CommandButton cmdCancel{*this};

    void InitBoxes();
    bool ApplyChange();
    // "A", "R" or "M" by the selected option.
    std::string selectedType();

protected:
    void Form_Load() override;

private:
    void followType();
    MailForms& m_forms;
    ApplyButtons m_buttons;
};

class frmAbsoluteSch final : public platform::ui::Form {
public:
    explicit frmAbsoluteSch(MailForms& forms);

    platform::ui::PictureBox Picture1{*this};
    platform::ui::Label Label1{*this};
    platform::ui::ComboBox cboWeekday{*this, platform::ui::ComboStyle::DropDownList};
    platform::ui::CommandButton cmdGet{*this};
    platform::ui::DataControl datSchedule{*this};
    platform::ui::DBGrid dbgSchedule{*this};
    platform::ui::TextBox Text1{*this, platform::ui::TextLines::Multi};
    platform::ui::CommandButton cmdClose{*this};

    void cmdGet_Click();
    // Before the grid writes a row: a new row takes the selected weekday, an edited one keeps
    // its own; the time must be a time of day.
    void dbgSchedule_BeforeUpdate(int& Cancel);

protected:
    void Form_Load() override;

private:
    MailForms& m_forms;
};

} // namespace mail
