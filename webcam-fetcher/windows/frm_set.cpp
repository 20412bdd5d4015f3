/*
 * Runs the settings dialog. The constructors lay out the two pages and connect the events, and
 * OnInitDialog then fills the camera list and the preferences. Selecting a camera reads its
 * settings from the book into the fields, an edit enables Save, and Save writes the fields back
 * under the selected name. m_loading marks changes made by the code itself, so that they are not
 * taken for the user's. The list of names comes from the main window, so New and Delete must
 * update that window before the list is refilled. Preferences are written when the window is
 * closed through OKClick.
 */
#include "webcam-fetcher/windows/frm_set.h"

#include "platform/core/text.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "webcam-fetcher/core/fetch_cycle.h"
#include "webcam-fetcher/windows/centre.h"
#include "webcam-fetcher/windows/frm_cam.h"
#include "webcam-fetcher/windows/frm_dir.h"

#include <algorithm>

namespace snapwell {

namespace ui = platform::ui;

namespace {

constexpr int TPP = ui::TWIPS_PER_PIXEL;

// Takes pixels and converts them to the twips that Move expects.
void place(ui::Control& control, int left, int top, int width, int height) {
    control.Move(left * TPP, top * TPP, width * TPP, height * TPP);
}

// The 3 pixels centre a 16-pixel label on a 22-pixel field: with top 36 the label spans 39 to 55
// and the field 36 to 58, both with their middle at 47.
void labelled(ui::Label& label, std::string_view caption, int top) {
    label.setCaption(caption);
    place(label, 150, top + 3, 80, 16);
}

} // namespace

TAddressBookPage::TAddressBookPage() {
    setSize(495 * TPP, 238 * TPP);
    lCams.setCaption("WebCams");
    place(lCams, 6, 4, 130, 16);
    place(LBCam, 6, 22, 136, 176);
    bAdd.setCaption("&New");
    place(bAdd, 6, 204, 44, 24);
    bSave.setCaption("&Save");
    place(bSave, 52, 204, 44, 24);
    // Stays off until UpdateSave sees an edit.
    bSave.setEnabled(false);
    bDelete.setCaption("&Delete");
    place(bDelete, 98, 204, 44, 24);
    labelled(lURL, "URL:", 8);
    place(tURL, 232, 8, 260, 22);
    labelled(lReference, "Reference:", 36);
    place(tReference, 232, 36, 260, 22);
    labelled(lPrefix, "File Prefix:", 64);
    place(tPrefix, 232, 64, 260, 22);
    labelled(lPath, "Path:", 92);
    place(tPath, 232, 92, 230, 22);
    bFolder.setCaption("...");
    place(bFolder, 466, 92, 26, 22);
    labelled(lSound, "Wave:", 120);
    place(cSound, 232, 120, 190, 22);
    for (std::string_view name : SYSTEM_SOUND_NAMES) {
        cSound.AddItem(name);
    }
    sbPlaySound.setCaption("Play");
    place(sbPlaySound, 426, 120, 36, 22);
    bFile.setCaption("...");
    place(bFile, 466, 120, 26, 22);
    labelled(lInterval, "Interval:", 148);
    place(sInterval, 232, 148, 90, 22);
    sInterval.SetRange(0, 500000);
    // This 30 and the ticked cDupe below are also set by resetFields; change both places together.
    sInterval.SetPos(30);
    lSeconds.setCaption("Seconds");
    place(lSeconds, 328, 151, 60, 16);
    cAutoUpdate.setCaption("Auto Update");
    place(cAutoUpdate, 150, 172, 300, 20);
    cDupe.setCaption("Check for duplicate files on save");
    place(cDupe, 150, 192, 300, 20);
    cDupe.setValue(ui::vbChecked);
    cOnlyNew.setCaption("Use 'If-Modified-Since' requests");
    place(cOnlyNew, 150, 212, 300, 20);
}

TPreferencesPage::TPreferencesPage() {
    setSize(495 * TPP, 238 * TPP);
    cBlinkTray.setCaption("&Blink TrayIcon when minimized");
    place(cBlinkTray, 12, 12, 300, 20);
    cProxy.setCaption("Use Proxy");
    place(cProxy, 12, 44, 200, 20);
    lHost.setCaption("Host:");
    place(lHost, 30, 73, 40, 16);
    place(tHost, 72, 70, 220, 22);
    lPort.setCaption("Port:");
    place(lPort, 30, 101, 40, 16);
    place(sPort, 72, 98, 90, 22);
    sPort.SetRange(0, 65535);
    // Only a first value: FormCreate replaces it with the port held by the fetch cycle.
    sPort.SetPos(8080);
}

// Keeps references to the main window and its book, so both must outlive the dialog. Handlers go
// through logged, which turns an escaping exception into a log entry under "TFrmSet".
TFrmSet::TFrmSet(TFrmCam& main) : m_main(main), m_book(main.book()) {
    setCaption("Settings");
    setBorderStyle(ui::BorderStyle::FixedDialog);
    setSize(509 * TPP, 312 * TPP);
    place(pages, 4, 4, 501, 272);
    pages.addPage(book, "&Address Book");
    pages.addPage(preferences, "&Preferences");
    OK.setCaption("&Close");
    place(OK, 425, 282, 80, 26);

    book.LBCam.onClick = m_main.logged([this] { LBCamChange(); }, "TFrmSet");
    book.LBCam.onDblClick = m_main.logged([this] { LBCamDblClick(); }, "TFrmSet");
    book.bAdd.onClick = m_main.logged([this] { bAddClick(); }, "TFrmSet");
    book.bSave.onClick = m_main.logged([this] { bSaveClick(); }, "TFrmSet");
    book.bDelete.onClick = m_main.logged([this] { bDeleteClick(); }, "TFrmSet");
    book.bFile.onClick = m_main.logged([this] { bFileClick(); }, "TFrmSet");
    book.sbPlaySound.onClick = m_main.logged([this] { sbPlaySoundClick(); }, "TFrmSet");
    book.bFolder.onClick = m_main.logged([this] { bFolderClick(); }, "TFrmSet");
    for (ui::TextBox* field : {&book.tURL, &book.tReference, &book.tPrefix, &book.tPath}) {
        field->onChange = m_main.logged([this] { UpdateSave(); }, "TFrmSet");
    }
    // Both events of the sound box are connected, so either a change or a click counts as an edit.
    book.cSound.onChange = m_main.logged([this] { UpdateSave(); }, "TFrmSet");
    book.cSound.onClick = m_main.logged([this] { UpdateSave(); }, "TFrmSet");
    book.sInterval.onChange = m_main.logged([this] { UpdateSave(); }, "TFrmSet");
    for (ui::CheckBox* box : {&book.cAutoUpdate, &book.cDupe, &book.cOnlyNew}) {
        box->onClick = m_main.logged([this] { UpdateSave(); }, "TFrmSet");
    }
    OK.onClick = m_main.logged([this] { OKClick(); }, "TFrmSet");
}

TFrmSet::~TFrmSet() = default;

void TFrmSet::OnInitDialog() {
    centreOver(*this, m_main);
    // Modal over the main window, it is not kept above every other window: one kept there would
    // hide its own folder picker and message boxes, which open above their owner.
    FormCreate();
    m_shown = true;
}

void TFrmSet::FormCreate() {
    fillList("");
    if (book.LBCam.ListCount() > 0) {
        book.LBCam.setListIndex(0);
    }
    // The preferences held since start, not the file's: a change takes effect at the next start.
    const FetchState& held = m_main.cycle().state();
    preferences.cBlinkTray.setValue(held.BlinkTray ? ui::vbChecked : ui::vbUnchecked);
    preferences.cProxy.setValue(held.UseProxy ? ui::vbChecked : ui::vbUnchecked);
    preferences.tHost.setText(held.ProxyHost);
    preferences.sPort.SetPos(held.ProxyPort);
}

// Rebuilds the list from the main window's names, ignoring case: "attic", "Bay", "Zoo". The stable
// sort keeps names that differ only in case in the order they came. m_loading is cleared before
// selectName, because LBCamChange would otherwise ignore the new selection. An empty select picks
// nothing.
void TFrmSet::fillList(const std::string& select) {
    std::vector<std::string> names = m_main.cameraNames();
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return platform::toLowerAscii(a) < platform::toLowerAscii(b);
    });
    m_loading = true;
    book.LBCam.Clear();
    for (const std::string& name : names) {
        book.LBCam.AddItem(name);
    }
    m_loading = false;
    if (!select.empty()) {
        selectName(select);
    }
}

std::string TFrmSet::selectedName() const {
    const int index = book.LBCam.ListIndex();
    return index >= 0 ? book.LBCam.List(index) : std::string();
}

// The match is exact, case included; when no entry matches, the selection stays as it was.
void TFrmSet::selectName(const std::string& name) {
    for (int i = 0; i < book.LBCam.ListCount(); ++i) {
        if (book.LBCam.List(i) == name) {
            book.LBCam.setListIndex(i);
            return;
        }
    }
}

// Loads the selected camera into the fields, replacing whatever was typed there and not saved.
void TFrmSet::LBCamChange() {
    if (m_loading) {
        return;
    }
    const std::string name = selectedName();
    if (name.empty()) {
        return;
    }
    const CameraSettings s = m_book.readCamera(name);
    // Setting the fields can raise the same events as typing; with the flag set, UpdateSave
    // ignores them.
    m_loading = true;
    book.tURL.setText(s.url);
    book.cAutoUpdate.setValue(s.autoUpdate ? ui::vbChecked : ui::vbUnchecked);
    book.cOnlyNew.setValue(s.onlyGetNew ? ui::vbChecked : ui::vbUnchecked);
    book.cDupe.setValue(s.checkDupe ? ui::vbChecked : ui::vbUnchecked);
    book.tReference.setText(s.reference);
    book.sInterval.SetPos(s.interval);
    book.tPrefix.setText(s.prefix);
    book.tPath.setText(s.path);
    book.cSound.setText(s.sound);
    m_loading = false;
    // The fields now equal what was read, so there is nothing to save.
    book.bSave.setEnabled(false);
}

void TFrmSet::UpdateSave() {
    if (!m_loading) {
        book.bSave.setEnabled(true);
    }
}

// Only the URL and the reference lose surrounding blanks; prefix, path and sound are taken exactly
// as typed.
CameraSettings TFrmSet::fields() const {
    CameraSettings s;
    s.url = std::string(platform::trim(book.tURL.Text()));
    s.reference = std::string(platform::trim(book.tReference.Text()));
    s.autoUpdate = book.cAutoUpdate.Value() == ui::vbChecked;
    s.checkDupe = book.cDupe.Value() == ui::vbChecked;
    s.onlyGetNew = book.cOnlyNew.Value() == ui::vbChecked;
    s.interval = book.sInterval.GetPos();
    s.prefix = book.tPrefix.Text();
    s.path = book.tPath.Text();
    s.sound = book.cSound.Text();
    return s;
}

// A failed write is logged and the caller carries on.
void TFrmSet::report(const platform::Status& status) {
    if (!status) {
        m_main.LogException("TFrmSet", status.error().message);
    }
}

void TFrmSet::bSaveClick() {
    const std::string name = selectedName();
    if (name.empty()) {
        return;
    }
    // The main window's view flags are written along with the camera. The two writes are
    // independent: if the first fails, the second is still tried.
    report(m_book.writeViewFlags(m_main.viewFlags()));
    report(m_book.writeCamera(name, fields()));
    book.bSave.setEnabled(false);
}

// Works under m_loading, so emptying the fields does not count as an edit and Save keeps its
// state.
void TFrmSet::resetFields() {
    m_loading = true;
    book.tURL.setText("");
    book.tReference.setText("");
    book.tPrefix.setText("");
    book.tPath.setText("");
    book.cAutoUpdate.setValue(ui::vbUnchecked);
    book.cOnlyNew.setValue(ui::vbUnchecked);
    book.cDupe.setValue(ui::vbChecked);
    book.sInterval.SetPos(30);
    m_loading = false;
}

void TFrmSet::bAddClick() {
    const std::string name = ui::InputBox("Name", "Cam Name");
    if (name.empty()) {
        return;
    }
    // The book decides whether the name is acceptable. A refusal is shown to the user instead of
    // logged, and nothing has been changed in the main window by then.
    const auto added = m_book.addName(name);
    if (!added) {
        ui::MsgBox(added.error().message, ui::vbExclamation);
        return;
    }
    // fillList reads the names from the main window, so the new one has to be there first.
    m_main.addCamera(name);
    fillList(name);
    resetFields();
}

void TFrmSet::bDeleteClick() {
    const std::string name = selectedName();
    if (name.empty() ||
        ui::MsgBox("Delete selected CAM, Are you sure", ui::vbYesNo | ui::vbExclamation) != ui::vbYes) {
        return;
    }
    // The order matters: the name leaves the main window, the list is refilled without it, and
    // what the list then shows is handed to deleteCamera as the remaining names. They are
    // therefore in the list's sorted order: with "Zoo", "attic" and "Bay", deleting "Bay" passes
    // "attic", "Zoo".
    m_main.removeCamera(name);
    fillList("");
    std::vector<std::string> remaining;
    for (int i = 0; i < book.LBCam.ListCount(); ++i) {
        remaining.push_back(book.LBCam.List(i));
    }
    report(m_book.deleteCamera(name, remaining));
    resetFields();
}

void TFrmSet::bFileClick() {
    ui::FileDialogRequest request;
    request.title = "Wave";
    request.filter = "Wave files|*.wav|All files|*||";
    // The path keeps its case: file names on this system are case-sensitive.
    if (const auto chosen = ui::GetOpenFileName(request)) {
        book.cSound.setText(*chosen);
    }
}

// Plays what the box holds now, saved or not, so a sound can be tried first.
void TFrmSet::sbPlaySoundClick() {
    m_main.PlayNotifySound(book.cSound.Text());
}

void TFrmSet::bFolderClick() {
    TFrmDir picker(m_main, book.tPath.Text());
    // The picker has already logged the reason when it is not ready.
    if (!picker.ready()) {
        return;
    }
    if (picker.DoModal() == ui::IDOK) {
        book.tPath.setText(picker.chosenFolder());
    }
}

// Fetches from the camera at once and closes the window. selectCamera stands last in the test
// because it changes the main window's box, which must not happen while a fetch is running. The
// grab is posted, not called, so it waits in the message queue while OKClick ends the dialog.
void TFrmSet::LBCamDblClick() {
    const std::string name = selectedName();
    if (name.empty() || !m_main.idle() || !m_main.selectCamera(name)) {
        return;
    }
    m_main.postGrab();
    OKClick();
}

// Writes the preferences at each close, changed or not. Camera fields are not written here: edits
// without a Save are dropped. The host and port are stored even when the proxy is switched off.
void TFrmSet::OKClick() {
    Preferences p;
    p.blinkTray = preferences.cBlinkTray.Value() == ui::vbChecked;
    p.useProxy = preferences.cProxy.Value() == ui::vbChecked;
    p.proxyHost = std::string(platform::trim(preferences.tHost.Text()));
    p.proxyPort = preferences.sPort.GetPos();
    report(m_book.writeConnectionPreferences(p));
    EndDialog(ui::IDOK);
}

} // namespace snapwell
