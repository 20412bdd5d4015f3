/*
 * Builds the dial-up options window in code and moves its values between the boxes and the mail
 * database. InitBoxes fills the boxes from the stored options, and ApplyChange checks what was
 * typed and saves it. The constructor hands ApplyChange to m_buttons, and each edit reports to
 * m_buttons that something changed. Mode mirrors the chosen option button, and m_passwordStored
 * remembers whether an empty password box has a stored password behind it.
 */
#include "mail-server/link/frm_dial_opt.h"

#include "mail-server/core/mail_forms.h"
#include "mail-server/core/server_context.h"
#include "mail-server/core/server_settings.h"
#include "mail-server/link/frm_dun_connection.h"
#include "mail-server/link/link_settings.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;
using platform::data::Variant;

namespace {

// The container is set first because the position is meant relative to the frame, not to the
// window.
void place(ui::Control& control, ui::Frame& frame, int left, int top, int width, int height) {
    control.setContainer(frame);
    control.Move(left, top, width, height);
}

// A failed read and a null value both give an empty text, so the caller cannot tell them apart.
std::string numberText(const platform::Result<Variant>& value) {
    return value && !value->isNull() ? std::to_string(value->toLong()) : std::string();
}

} // namespace

// m_buttons is declared after the three command buttons in the class, so they are already
// constructed when it receives them. Keep that order when adding members.
frmDialOpt::frmDialOpt(MailForms& forms)
    : m_forms(forms), m_buttons(*this, cmdApply, cmdSave, cmdCancel, [this] { return ApplyChange(); }) {
    setCaption("Configure Dial-up Connection");
    setMaxButton(false);
    setSize(8400, 7800);
    (void)Picture1.setPicture(WINDOW_PICTURE);
    Picture1.Move(120, 120, 720, 720);

    fraConnection.Move(960, 120, 7300, 1200);
    fraConnection.setCaption("Internet Connection");
    place(lblConnection, fraConnection, 120, 240, 7000, 255);
    lblConnection.setCaption("Connect to the Internet using the following Dial-up networking option:");
    place(txtDunName, fraConnection, 120, 640, 4300, 315);
    txtDunName.setMaxLength(50);
    // The name is only displayed here; it is changed through the window that cmdChange opens.
    txtDunName.setEnabled(false);
    txtDunName.setToolTipText("This entry will be used to connect to the internet.");
    place(cmdChange, fraConnection, 4560, 600, 1300, 375);
    cmdChange.setCaption("Change");

    fraAccount.Move(960, 1440, 7300, 1560);
    fraAccount.setCaption("Username and Password");
    place(lblAccount, fraAccount, 120, 240, 7000, 255);
    lblAccount.setCaption("I use the following username and password to connect to my ISP:");
    place(lblUserName, fraAccount, 120, 640, 1200, 255);
    lblUserName.setCaption("Username:");
    place(txtUserName, fraAccount, 1440, 600, 3000, 315);
    txtUserName.setMaxLength(50);
    txtUserName.setToolTipText("Username given to you by your ISP");
    place(lblPassword, fraAccount, 120, 1080, 1200, 255);
    lblPassword.setCaption("Password:");
    place(txtPassword, fraAccount, 1440, 1040, 3000, 315);
    txtPassword.setMaxLength(50);
    txtPassword.setPasswordChar("*");
    txtPassword.setToolTipText("Enter the ISP Password here (leave it empty to keep the stored one)");

    fraDialing.Move(960, 3120, 7300, 720);
    fraDialing.setCaption("Dialing Options");
    place(lblRetry, fraDialing, 120, 300, 3200, 255);
    lblRetry.setCaption("If the line is busy, retry dialing ");
    place(txtRetries, fraDialing, 3400, 260, 700, 315);
    place(lblTimes, fraDialing, 4200, 300, 800, 255);
    lblTimes.setCaption("times.");

    fraSendReceive.Move(960, 3960, 7300, 1320);
    fraSendReceive.setCaption("Send-Receive");
    const char* modes[] = {"Send-Receive", "Send Only", "Receive Only"};
    // Set before the Load calls below, so that each option button gets its click handler as it is
    // loaded.
    optSR.onLoad = [this](ui::OptionButton& option) {
        option.onClick = [this] {
            // Mode is the index of the chosen button plus one: "Receive Only" has index 2 and
            // gives mode 3.
            for (int i = 0; i <= optSR.UBound(); ++i) {
                if (optSR[i].Value()) {
                    Mode = i + 1;
                    break;
                }
            }
            m_buttons.changed();
        };
    };
    for (int i = 0; i < 3; ++i) {
        auto& option = optSR.Load(i);
        place(option, fraSendReceive, 120 + i * 1900, 300, 1800, 300);
        option.setCaption(modes[i]);
    }
    optSR[0].setValue(true);
    place(lblMaxSize, fraSendReceive, 120, 800, 2200, 255);
    lblMaxSize.setCaption("Max. Mail Size (bytes)");
    place(txtMaxSize, fraSendReceive, 2400, 760, 1600, 315);
    txtMaxSize.setToolTipText("All messages greater than this will not be downloaded.");

    fraBatch.Move(960, 5400, 7300, 1200);
    fraBatch.setCaption("To retreive mail from POP3 servers in batches, enter the batch size here");
    place(lblBatch, fraBatch, 120, 320, 3200, 255);
    lblBatch.setCaption("Download messages in batches of");
    place(txtBatchSize, fraBatch, 3400, 280, 800, 315);
    place(lblUnlimited, fraBatch, 120, 760, 4000, 255);
    lblUnlimited.setCaption("(Type 0 for unlimited batch size)");

    cmdApply.Move(4260, 6840, 1200, 375);
    cmdSave.Move(5640, 6840, 1200, 375);
    cmdSave.setDefault(true);
    cmdCancel.Move(7020, 6840, 1200, 375);
    cmdCancel.setCancel(true);

    // txtDunName is left out because it cannot be edited here. A new box that ApplyChange saves
    // has to join this list, or typing in it would not count as a change.
    for (ui::TextBox* box : {&txtUserName, &txtPassword, &txtRetries, &txtMaxSize, &txtBatchSize}) {
        box->onChange = [this] { m_buttons.changed(); };
    }
    cmdChange.onClick = [this] {
        m_forms.dunConnection->Show(ui::ShowMode::Modal);
        // Reads the options again, so that a changed DUN_Name shows in txtDunName.
        InitBoxes();
    };
    centerOnScreen();
}

void frmDialOpt::Form_Load() {
    // Only a failed read of the option closes the window. A null DUN_Name passes and shows as an
    // empty box.
    if (!optionsValue(m_forms.ctx.dbs.mailDb, "DUN_Name")) {
        ui::MsgBox(NOT_SET_UP_TEXT, ui::vbCritical, CANNOT_CONTINUE_CAPTION);
        Unload();
        return;
    }
    InitBoxes();
}

// Fills the boxes from the database, both when the window loads and after the connection window
// was shown. An option that cannot be read becomes an empty text instead of an error.
void frmDialOpt::InitBoxes() {
    auto& db = m_forms.ctx.dbs.mailDb;
    txtDunName.setText(optionsText(db, "DUN_Name").valueOr(""));
    txtUserName.setText(optionsText(db, "DUN_UserName").valueOr(""));
    // The stored password stays where it is: the box only takes a new one.
    m_passwordStored = !optionsText(db, "DUN_Password").valueOr("").empty();
    txtPassword.setText("");
    txtRetries.setText(numberText(optionsValue(db, "DUN_Max_Retries")));
    txtMaxSize.setText(numberText(optionsValue(db, "Max_Size")));
    txtBatchSize.setText(numberText(optionsValue(db, "Batch_Size")));
    // A missing size limit or batch size shows as 0, while a missing retry count stays empty.
    if (txtMaxSize.Text().empty()) {
        txtMaxSize.setText("0");
    }
    if (txtBatchSize.Text().empty()) {
        txtBatchSize.setText("0");
    }
    auto mode = optionsValue(db, "Send_Receive");
    // A failed read or a null becomes 0, which the range check then turns into mode 1. That check
    // also keeps Mode - 1 a valid index into optSR, whatever number is stored.
    Mode = mode && !mode->isNull() ? static_cast<int>(mode->toLong()) : 0;
    if (Mode < 1 || Mode > 3) {
        Mode = 1;
    }
    optSR[Mode - 1].setValue(true);
    // Comes last because filling the boxes can run their change handlers, and the freshly loaded
    // values are not edits.
    m_buttons.clean();
}

// Returns true only after the options were saved. Nothing is written if the check refuses a value,
// and the refusal is then tied to the box at fault.
bool frmDialOpt::ApplyChange() {
    DialOptionsInput input{txtUserName.Text(), txtPassword.Text(), txtRetries.Text(),
                           txtMaxSize.Text(),  txtBatchSize.Text(), Mode};
    // The check is told whether a password is stored, because an empty box means "keep it" only in
    // that case.
    if (auto refused = checkDialOptions(input, m_passwordStored)) {
        // The field of the refusal is used as an index, so this order must match the order of its
        // enum values. Mode has no entry here, as it has no text box.
        ui::TextBox* boxes[] = {&txtUserName, &txtPassword, &txtRetries, &txtMaxSize, &txtBatchSize};
        return refuse(refused->text, *boxes[static_cast<int>(refused->field)]);
    }
    if (auto saved = saveDialOptions(m_forms.ctx.dbs.mailDb, input); !saved) {
        return refuseWrite(saved.error());
    }
    // Done only after a successful save, so a password that could not be written stays in the box
    // for another try. Once it is stored, the box goes back to empty, as InitBoxes leaves it.
    if (!input.password.empty()) {
        m_passwordStored = true;
        txtPassword.setText("");
    }
    return true;
}

} // namespace mail
