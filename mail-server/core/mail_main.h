#pragma once
// The start-up of the mail server: one copy per program folder, the databases, the settings,
// then the main window (configured) or the control panel (not yet configured).

#include "platform/core/result.h"

#include <functional>
#include <string>

namespace platform::sync {
class SingleInstance;
}

namespace mail {

struct MailForms;

inline constexpr const char* PROGRAM_TITLE = "Tarvex Mail";
// The lock file inside the data folder that one running server holds.
inline constexpr const char* FOLDER_LOCK_FILE = "tarvexmail.lock";
inline constexpr const char* ALREADY_RUNNING_TEXT = "Tarvex Mail is already running";
inline constexpr const char* START_FAILED_CAPTION = "Cannot Start Tarvex Mail";
inline constexpr const char* NOT_CONFIGURED_TEXT =
    "The control panel will now come up where you can define and set\n"
    "the working parameters and essential information.";

// What Main did; the program runs its event loop unless the program was ended.
enum class StartOutcome { ServerStarted, ControlPanelShown, AlreadyRunning, Failed };

// The name under which one copy of the server runs for a program folder.
std::string instanceName(const std::string& folder);

// The start-up. folder is the program folder (where "MailServ.Mdb" lies); instance is this
// copy's single-instance lock for that folder (see instanceName). Every window of forms must
// exist. A second copy and every failure show their message box and end the program.
StartOutcome Main(MailForms& forms, const std::string& folder, platform::sync::SingleInstance& instance);

// Ends the program at once, without any window's unload steps (platform::ui::End). Tests
// replace the ending with one that records the exit code and returns.
void EndProgram(int exitCode);
void setProgramEnd(std::function<void(int exitCode)> handler);

} // namespace mail
