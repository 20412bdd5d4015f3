#pragma once
// The shape the backup and restore windows share: a label, the list of drives "A", "B" and
// "OTHER", and the buttons Start (index 0) and Exit (index 1) of one control array. Start checks
// the choice, turns it into a folder (a drive's folder from tarvexmail.ini, or one typed into an
// input box) and hands it to the window's own work, which runs on a worker of the window while
// the server goes on serving; Start stays disabled until the work is done.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/sync/worker_pool.h"

#include <functional>
#include <string>

namespace mail {

class AdminWindows;

class DriveChoiceWindow : public platform::ui::Form {
public:
    platform::ui::Label Label1;
    platform::ui::ComboBox cboDrive;
    platform::ui::ControlArray<platform::ui::CommandButton> Command1;

    // True while the window's work runs on its worker.
    bool Busy() const { return m_busy; }

protected:
    DriveChoiceWindow(AdminWindows& windows, const char* caption, const char* label, const char* prompt);
    void Form_Load() override;
    // The work of Start for a checked folder.
    virtual void start(const std::string& folder) = 0;
    // Runs work on the window's worker; done runs afterwards from the event loop.
    void runJob(std::function<void()> work, std::function<void()> done);

    AdminWindows& m_windows;

private:
    void Command1_Click(int Index);
    const char* m_prompt;
    bool m_busy = false;
    platform::sync::WorkerPool m_worker{1};
};

} // namespace mail
