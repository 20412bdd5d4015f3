/*
 * Lets the user choose how the server schedules its dialing and, for absolute dialing, edit the
 * dial times of a weekday. The first window fills its boxes from the Options row when it loads,
 * and ApplyChange checks the type and minutes and writes both back together. Its Set Schedule
 * button opens the second window modally, where a grid bound to DialSchedule writes its rows as
 * they are committed, apart from ApplyChange. There the last query decides which rows are shown,
 * while the combo box decides which day a new row gets.
 */
#include "mail-server/link/frm_schedule.h"

#include "mail-server/core/mail_database.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/server_context.h"
#include "mail-server/link/frm_pop3.h"
#include "mail-server/link/link_settings.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;
using platform::data::Variant;
using platform::data::VariantType;

namespace {

// The position of a letter is the index of its option button: "A" is option 0, "R" option 1, "M"
// option 2. Both selectedType and InitBoxes depend on this, so the order must change together with
// the captions in the constructor.
constexpr const char* TYPES = "ARM";

} // namespace

frmSchedule::frmSchedule(MailForms& forms)
    : m_forms(forms), m_buttons(*this, cmdApply, cmdSave, cmdCancel, [this] { return ApplyChange(); }) {
    setCaption("Set Dialing Schedule for Tarvex Mail");
    setMaxButton(false);
    setSize(7200, 3300);
    (void)Picture1.setPicture(WINDOW_PICTURE);
    Picture1.Move(120, 120, 720, 720);
    Frame1.Move(960, 120, 6100, 1800);
    Frame1.setCaption("Dial Type");
    const char* captions[] = {"Absolute Intervals", "Repeating Intervals, after every", "On Demand/ Manual"};
    // Set before the loop below loads the buttons, so that each one gets its click handler as it
    // is created.
    optDialType.onLoad = [this](ui::OptionButton& option) {
        option.onClick = [this] {
            followType();
            m_buttons.changed();
        };
    };
    for (int i = 0; i < 3; ++i) {
        auto& option = optDialType.Load(i);
        option.setContainer(Frame1);
        option.Move(120, 300 + i * 460, 3300, 300);
        option.setCaption(captions[i]);
    }
    optDialType[1].setValue(true);
    txtMins.setContainer(Frame1);
    txtMins.Move(3500, 740, 800, 315);
    lblMinutes.setContainer(Frame1);
    lblMinutes.Move(4400, 780, 1000, 255);
    lblMinutes.setCaption("minutes");
    cmdSetSch.Move(960, 2100, 1600, 375);
    cmdSetSch.setCaption("Set Schedule");
    cmdApply.Move(3000, 2640, 1200, 375);
    cmdSave.Move(4380, 2640, 1200, 375);
    cmdSave.setDefault(true);
    cmdCancel.Move(5760, 2640, 1200, 375);
    cmdCancel.setCancel(true);
    txtMins.onChange = [this] { m_buttons.changed(); };
    cmdSetSch.onClick = [this] { m_forms.absoluteSch->Show(ui::ShowMode::Modal); };
    centerOnScreen();
}

// The value read here is dropped; the call only tests that the Options row can be read. A Null
// type passes the test and is left to InitBoxes.
void frmSchedule::Form_Load() {
    if (!optionsValue(m_forms.ctx.dbs.mailDb, "DUN_Schedule_Type")) {
        ui::MsgBox(NOT_SET_UP_TEXT, ui::vbCritical, CANNOT_CONTINUE_CAPTION);
        Unload();
        return;
    }
    InitBoxes();
}

std::string frmSchedule::selectedType() {
    for (int i = 0; i < 3; ++i) {
        if (optDialType[i].Value()) {
            return std::string(1, TYPES[i]);
        }
    }
    return "R";
}

void frmSchedule::followType() {
    const std::string type = selectedType();
    cmdSetSch.setEnabled(type == "A");
    txtMins.setEnabled(type == "R");
}

// A stored "M" is found at position 2 and selects option 2. The length test stops a longer text
// such as "RX" from matching by its first letter. A Null, empty or unknown type leaves the
// selection as it was and enables both the button and the minutes box.
void frmSchedule::InitBoxes() {
    auto& db = m_forms.ctx.dbs.mailDb;
    const std::string type = optionsText(db, "DUN_Schedule_Type").valueOr("");
    const auto known = type.size() == 1 ? std::string_view(TYPES).find(type[0]) : std::string_view::npos;
    if (known != std::string_view::npos) {
        optDialType[static_cast<int>(known)].setValue(true);
        followType();
    } else {
        cmdSetSch.setEnabled(true);
        txtMins.setEnabled(true);
    }
    auto interval = optionsValue(db, "Dial_Interval");
    txtMins.setText(interval && !interval->isNull() ? std::to_string(interval->toLong()) : "");
    // Has to come last, because filling the controls above can run the handlers that mark the
    // window as changed.
    m_buttons.clean();
}

// The minutes are checked and stored for the other types too: with "M" selected, an entry of 45 is
// kept as the interval although its box is disabled. With "R", an empty box or "0" is refused.
bool frmSchedule::ApplyChange() {
    const std::string type = selectedType();
    const auto minutes = dialIntervalFor(type, txtMins.Text());
    if (!minutes) {
        return refuse(DIAL_FREQUENCY_TEXT, txtMins);
    }
    if (auto saved = saveSchedule(m_forms.ctx.dbs.mailDb, type, *minutes); !saved) {
        return refuseWrite(saved.error());
    }
    return true;
}

frmAbsoluteSch::frmAbsoluteSch(MailForms& forms) : m_forms(forms) {
    setCaption("Set Dialing Schedule for Weekdays");
    setMaxButton(false);
    setSize(6900, 5400);
    (void)Picture1.setPicture(WINDOW_PICTURE);
    Picture1.Move(120, 120, 720, 720);
    Label1.Move(960, 180, 1600, 255);
    Label1.setCaption("Select Weekday");
    cboWeekday.Move(2600, 140, 1100, 315);
    cboWeekday.setToolTipText("Select the day for which you want to set the schedule");
    // Sunday comes first because the list index plus one is the stored WeekDay: SUN is 1, TUE is
    // 3, SAT is 7.
    for (const char* day : {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"}) {
        cboWeekday.AddItem(day);
    }
    cboWeekday.setListIndex(0);
    cmdGet.Move(3780, 100, 1500, 375);
    cmdGet.setCaption("Get Schedule");
    cmdGet.setToolTipText("Click to get the schedule for the selected day");
    dbgSchedule.Move(960, 600, 2700, 3300);
    dbgSchedule.setDataSource(datSchedule);
    dbgSchedule.addColumn("Time", "Time");
    dbgSchedule.setAllowAddNew(true);
    dbgSchedule.setAllowUpdate(true);
    dbgSchedule.setAllowDelete(true);
    datSchedule.Move(960, 3960, 2700, 300);
    datSchedule.setCaption("Data1");
    Text1.Move(3840, 600, 2900, 3300);
    Text1.setEnabled(false);
    Text1.setText("Select the Weekday from the list and click on "
                  "get schedule to get the schedule in the grid. You can "
                  "then change/edit the settings in the grid. Enter the dial "
                  "time in 24 format as follows: 10:00:00 for 10 AM and "
                  "19:00:00 for 7 PM");
    cmdClose.Move(5400, 4440, 1200, 375);
    cmdClose.setCaption("Close");
    cmdClose.setToolTipText("Return to Control Panel");
    cmdGet.onClick = [this] { cmdGet_Click(); };
    dbgSchedule.onBeforeUpdate = [this](int& cancel) { dbgSchedule_BeforeUpdate(cancel); };
    cmdClose.onClick = [this] { Unload(); };
    centerOnScreen();
}

void frmAbsoluteSch::Form_Load() {
    provideMailDatabase(m_forms.ctx);
    datSchedule.setConnect(connectString(m_forms.ctx.dbs.password));
    datSchedule.setDatabaseName(m_forms.ctx.dbs.mailDbPath);
    // Stored weekdays run from 1 to 7, so day 0 matches no row and the grid starts empty until Get
    // Schedule is pressed.
    datSchedule.setRecordSource("SELECT * FROM DialSchedule WHERE WeekDay = ?", {Variant::integer(0)});
}

void frmAbsoluteSch::cmdGet_Click() {
    datSchedule.setRecordSource("SELECT * FROM DialSchedule WHERE WeekDay = ?",
                                {Variant::integer(cboWeekday.ListIndex() + 1)});
    if (auto shown = datSchedule.Refresh(); !shown) {
        ui::MsgBox("The schedule cannot be read: " + shown.error().message, ui::vbCritical);
    }
}

// A time of day is a date value with no whole days: 0.375 is 09:00:00 and passes, while 2024-01-05
// is 45296 and is refused. A missing or Null time fails the type test. Setting Cancel keeps the
// row from being written.
void frmAbsoluteSch::dbgSchedule_BeforeUpdate(int& Cancel) {
    auto& rows = datSchedule.Recordset();
    const Variant time = rows.field("Time").valueOr(Variant());
    const bool timeOfDay = time.type() == VariantType::Date && time.toDouble() >= 0.0 && time.toDouble() < 1.0;
    if (!timeOfDay) {
        ui::MsgBox(DIAL_TIME_TEXT, ui::vbCritical, CANNOT_SAVE_CAPTION);
        Cancel = 1;
        return;
    }
    // The grid has no WeekDay column, so a new row arrives here with Null and the day must be
    // filled in through the recordset.
    if (rows.field("WeekDay").valueOr(Variant()).isNull()) {
        (void)rows.setField("WeekDay", Variant::integer(cboWeekday.ListIndex() + 1));
    }
}

} // namespace mail
