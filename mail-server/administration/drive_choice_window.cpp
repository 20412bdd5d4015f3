/*
 * Lays out a drive list with a two-button control array and turns a press of the first button into
 * a checked folder for the derived class. Control runs from Command1_Click through the list choice
 * and backupFolder to start, which can hand its long work to runJob. The busy flag links the two
 * ends: runJob sets it, and a start click made before the job's completion is ignored.
 */
#include "mail-server/administration/drive_choice_window.h"

#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/database_backup.h"
#include "mail-server/core/server_context.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;

DriveChoiceWindow::DriveChoiceWindow(AdminWindows& windows, const char* caption, const char* label,
                                     const char* prompt)
    : Label1(*this), cboDrive(*this, ui::ComboStyle::DropDownList), Command1(*this), m_windows(windows),
      m_prompt(prompt) {
    setCaption(caption);
    setMaxButton(false);
    setBorderStyle(ui::BorderStyle::FixedSingle);
    // Wide enough for the caption in the title bar and the label beside the list.
    setSize(4200, 1350);
    Label1.setCaption(label);
    Label1.Move(120, 180, 1920, 300);
    cboDrive.Move(2160, 120, 1920, 330);
    // Set before the Load calls below, so that each button gets its click handler as it is loaded,
    // bound to its own index.
    Command1.onLoad = [this](ui::CommandButton& button) {
        const int index = button.Index();
        button.onClick = [this, index] { Command1_Click(index); };
    };
    ui::CommandButton& start = Command1.Load(0);
    start.setCaption("&Start");
    start.Move(120, 720, 1920, 420);
    ui::CommandButton& exit = Command1.Load(1);
    exit.setCaption("E&xit");
    exit.Move(2160, 720, 1920, 420);
}

void DriveChoiceWindow::Form_Load() {
    cboDrive.Clear();
    for (const char* entry : {"A", "B", "OTHER"}) {
        cboDrive.AddItem(entry);
    }
}

// The flag and the button change here and in the completion, not inside work, so the worker thread
// touches neither. Both are reset before done runs, so done finds the window ready for another
// job.
void DriveChoiceWindow::runJob(std::function<void()> work, std::function<void()> done) {
    m_busy = true;
    Command1[0].setEnabled(false);
    m_worker.submit(std::move(work), [this, done = std::move(done)] {
        m_busy = false;
        Command1[0].setEnabled(true);
        done();
    });
}

void DriveChoiceWindow::Command1_Click(int Index) {
    if (Index == 1) {
        Unload();
        return;
    }
    if (m_busy) {
        return;
    }
    if (cboDrive.ListIndex() < 0) {
        ui::MsgBox("No Drive Selected", ui::vbCritical, "Cannot Backup");
        return;
    }
    const std::string entry = cboDrive.Text();
    std::string typed;
    if (entry == "OTHER") {
        typed = ui::InputBox(m_prompt, "Enter Directory");
        // An empty answer ends the click without a message.
        if (typed.empty()) {
            return;
        }
    }
    auto folder = backupFolder(m_windows.ctx.dbs.folder, entry, typed);
    if (!folder) {
        ui::MsgBox(folder.error().message, ui::vbCritical, Caption());
        return;
    }
    start(*folder);
}

} // namespace mail
