/*
 * Declares the dialog and the two forms it shows as tabs. The forms hold only controls and their
 * layout; the behaviour is in TFrmSet, which connects its handlers to the controls of both. Its
 * private helpers move data between the camera book and the fields, with m_loading telling the
 * code's own changes from the user's.
 */
#pragma once
// TFrmSet, the settings window: the camera address book (New, Save, Delete, the camera's fields)
// and the preferences (tray blinking, proxy). Made, shown modally and freed by the main window.

#include "platform/ui/controls.h"
#include "platform/ui/small_controls.h"
#include "platform/ui/window.h"
#include "webcam-fetcher/core/camera_book.h"

#include <string>

namespace snapwell {

// A declaration is enough here, since the header only holds a reference to the window.
class TFrmCam;

// The controls are public because TFrmSet reads, fills and connects them directly.
class TAddressBookPage final : public platform::ui::Form {
public:
    TAddressBookPage();
    platform::ui::Label lCams{*this};
    platform::ui::ListBox LBCam{*this};
    platform::ui::CommandButton bAdd{*this};
    platform::ui::CommandButton bSave{*this};
    platform::ui::CommandButton bDelete{*this};
    platform::ui::Label lURL{*this};
    platform::ui::TextBox tURL{*this};
    platform::ui::Label lReference{*this};
    platform::ui::TextBox tReference{*this};
    platform::ui::Label lPrefix{*this};
    platform::ui::TextBox tPrefix{*this};
    platform::ui::Label lPath{*this};
    platform::ui::TextBox tPath{*this};
    platform::ui::CommandButton bFolder{*this};
    platform::ui::Label lSound{*this};
    platform::ui::ComboBox cSound{*this};
    platform::ui::CommandButton sbPlaySound{*this};
    platform::ui::CommandButton bFile{*this};
    platform::ui::Label lInterval{*this};
    platform::ui::SpinEdit sInterval{*this};
    platform::ui::Label lSeconds{*this};
    platform::ui::CheckBox cAutoUpdate{*this};
    platform::ui::CheckBox cDupe{*this};
    platform::ui::CheckBox cOnlyNew{*this};
};

class TPreferencesPage final : public platform::ui::Form {
public:
    TPreferencesPage();
    platform::ui::CheckBox cBlinkTray{*this};
    platform::ui::CheckBox cProxy{*this};
    platform::ui::Label lHost{*this};
    platform::ui::TextBox tHost{*this};
    platform::ui::Label lPort{*this};
    platform::ui::SpinEdit sPort{*this};
};

class TFrmSet final : public platform::ui::Dialog {
public:
    explicit TFrmSet(TFrmCam& main);
    ~TFrmSet() override;

    // Both forms are declared before pages, which is given them in the constructor. Members are
    // destroyed in reverse order, so pages goes first, while the forms still exist.
    TAddressBookPage book;
    TPreferencesPage preferences;
    platform::ui::TabPages pages{*this};
    platform::ui::CommandButton OK{*this};

    // True once the window has been shown with its pages.
    bool shown() const { return m_shown; }

    // The camera selected in the list, or "".
    std::string selectedName() const;
    // Leaves the selection alone when the name is not in the list.
    void selectName(const std::string& name);

    void LBCamChange();
    void bAddClick();
    void bSaveClick();
    void bDeleteClick();
    void bFileClick();
    void sbPlaySoundClick();
    void bFolderClick();
    void LBCamDblClick();
    void OKClick();

protected:
    void OnInitDialog() override;

private:
    void FormCreate();
    // Enables Save, unless m_loading is set.
    void UpdateSave();
    void resetFields();
    void fillList(const std::string& select);
    CameraSettings fields() const;
    // Logs the message of a failed status; a success does nothing.
    void report(const platform::Status& status);

    TFrmCam& m_main;
    const CameraBook& m_book;
    // True while the code fills the list or the fields; LBCamChange and UpdateSave then return
    // without acting.
    bool m_loading = false;
    bool m_shown = false;
};

} // namespace snapwell
