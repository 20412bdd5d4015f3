/*
 * Edits the address, city, pin and phone fields of one user's row in Users. The opener sets
 * UserName before the window loads; Form_Load then copies the row into the boxes, and Save writes
 * all six back in one UPDATE and closes the window if that succeeds. Boxes and columns are matched
 * by position, so FIELDS, the box lists and the UPDATE text must keep the same order.
 */
#include "mail-server/administration/frm_user_details.h"

#include "mail-server/administration/admin_support.h"
#include "mail-server/administration/admin_windows.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_context.h"
#include "platform/ui/message_box.h"

#include <array>
#include <utility>

namespace mail {

namespace ui = platform::ui;
using platform::data::Variant;

namespace {
// The index links a column to its box: index 3 is User_City here and txtCity in Form_Load.
constexpr std::array<const char*, 6> FIELDS = {"User_Add1", "User_Add2", "User_Add3",
                                               "User_City", "User_Pin",  "User_Phones"};
}

frmUserDetails::frmUserDetails(AdminWindows& windows)
    : imgPicture(*this), lblAddress(*this), txtAdd1(*this), txtAdd2(*this), txtAdd3(*this), lblCity(*this),
      txtCity(*this), lblPin(*this), txtPin(*this), lblPhones(*this), txtPhones(*this), cmdSave(*this),
      cmdExit(*this), m_windows(windows) {
    setMaxButton(false);
    setBorderStyle(ui::BorderStyle::FixedSingle);
    setSize(6300, 3900);
    imgPicture.Move(120, 120, 1200, 3000);
    imgPicture.setStretch(true);
    (void)imgPicture.setPicture(ADMIN_PICTURE);
    lblAddress.setCaption("Address");
    lblAddress.Move(1440, 160, 1300, 300);
    lblCity.setCaption("City");
    lblPin.setCaption("Pin");
    lblPhones.setCaption("Phone(s)");
    // The boxes are stacked 420 apart, at 120, 540, 960, 1380, 1800 and 2220. The City, Pin and
    // Phone(s) labels take their height from their boxes, so they can be placed only after this
    // loop; City lands at 1380 + 40 = 1420.
    int top = 120;
    for (ui::TextBox* box : {&txtAdd1, &txtAdd2, &txtAdd3, &txtCity, &txtPin, &txtPhones}) {
        box->Move(2880, top, 3240, 330);
        // Limits typing to 30 characters; cmdSave_Click does not check the length again.
        box->setMaxLength(30);
        top += 420;
    }
    lblCity.Move(1440, txtCity.Top() + 40, 1300, 300);
    lblPin.Move(1440, txtPin.Top() + 40, 1300, 300);
    lblPhones.Move(1440, txtPhones.Top() + 40, 1300, 300);
    cmdSave.setCaption("Save");
    cmdSave.Move(2880, 2820, 1500, 420);
    cmdExit.setCaption("Exit");
    cmdExit.Move(4620, 2820, 1500, 420);
    cmdSave.onClick = [this] { cmdSave_Click(); };
    cmdExit.onClick = [this] { Unload(); };
}

void frmUserDetails::Form_Load() {
    centerOnScreen();
    setCaption("Personal Details for User: " + UserName);
    const std::array<ui::TextBox*, 6> boxes = {&txtAdd1, &txtAdd2, &txtAdd3, &txtCity, &txtPin, &txtPhones};
    auto row = readUserRow(m_windows.ctx, UserName);
    if (!row) {
        LogError(row.error().code, row.error().message, "frmUserDetails", "InitBoxes");
        return;
    }
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        boxes[i]->setText((*row)[FIELDS[i]]);
    }
}

void frmUserDetails::cmdSave_Click() {
    const std::array<ui::TextBox*, 6> boxes = {&txtAdd1, &txtAdd2, &txtAdd3, &txtCity, &txtPin, &txtPhones};
    std::vector<Variant> values;
    for (ui::TextBox* box : boxes) {
        values.emplace_back(box->Text());
    }
    // Comes last because the WHERE clause holds the seventh question mark, after the six fields.
    values.emplace_back(UserName);
    // The texts are passed as parameters, so an apostrophe in an address cannot break the
    // statement. All six columns are written each time, changed or not.
    auto n = m_windows.ctx.dbs.mailDb.execute("UPDATE Users SET User_Add1 = ?, User_Add2 = ?, User_Add3 = ?, "
                                              "User_City = ?, User_Pin = ?, User_Phones = ? WHERE User_Name = ?",
                                              values);
    if (!n) {
        // A failed write is said, and the window stays with what was typed.
        ui::MsgBox(n.error().message, ui::vbStop, "Cannot Save");
        return;
    }
    Unload();
}

} // namespace mail
