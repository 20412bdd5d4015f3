#pragma once
// TFrmDir, the folder picker of the settings window: a box of starting places (the file system's
// root, the home folder, the data folder) above the list of the current folder's sub-folders, an
// edit and "&Make" to make a folder inside the current one, and "&OK".

#include "platform/ui/controls.h"
#include "platform/ui/window.h"

#include <string>

namespace snapwell {

class TFrmCam;

class TFrmDir final : public platform::ui::Dialog {
public:
    // Points the list at startFolder (the data folder when empty). A folder that does not exist
    // goes to the error log and leaves the picker not ready (it is then not shown).
    TFrmDir(TFrmCam& main, const std::string& startFolder);
    ~TFrmDir() override;

    bool ready() const { return m_ready; }
    const std::string& currentFolder() const { return m_folder; }
    // The folder OK chose.
    const std::string& chosenFolder() const { return m_chosen; }
    // Moves the list into a folder.
    void openFolder(const std::string& folder);

    platform::ui::ComboBox Drive95ComboBox1{*this, platform::ui::ComboStyle::DropDownList};
    platform::ui::Label lFolder{*this};
    platform::ui::ListBox Directory95ListBox1{*this};
    platform::ui::TextBox tDir{*this};
    platform::ui::CommandButton bSave{*this};
    platform::ui::CommandButton bAdd{*this};

    void bSaveClick();
    void bAddClick();

protected:
    void OnInitDialog() override;

private:
    TFrmCam& m_main;
    std::string m_folder;
    std::string m_chosen;
    bool m_ready = false;
    bool m_filling = false;
};

} // namespace snapwell
