/*
 * Fills and steers the folder picker. The constructor places the controls, connects their events
 * and checks the start folder; after that a pick in the box, a double click in the list and a
 * newly made folder each lead to openFolder, where m_folder changes. openFolder checks the target
 * before touching anything, so a failed move leaves the old folder and lists in place. Failures
 * are written to the main window's error log. OK copies m_folder to m_chosen before the dialog
 * ends, for the caller to read.
 */
#include "webcam-fetcher/windows/frm_dir.h"

#include "platform/core/text.h"
#include "webcam-fetcher/windows/centre.h"
#include "webcam-fetcher/windows/frm_cam.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace snapwell {

namespace ui = platform::ui;
namespace fs = std::filesystem;

namespace {

constexpr int TPP = ui::TWIPS_PER_PIXEL;
// Sub-folders listed at most (a folder with more shows the first ones in order).
constexpr std::size_t MAX_LISTED_FOLDERS = 5000;
constexpr std::string_view PARENT_ENTRY = "..";

} // namespace

TFrmDir::TFrmDir(TFrmCam& main, const std::string& startFolder) : m_main(main) {
    setCaption("Select Directory");
    setBorderStyle(ui::BorderStyle::FixedToolWindow);
    setSize(184 * TPP, 252 * TPP);
    Drive95ComboBox1.Move(4 * TPP, 4 * TPP, 176 * TPP, 22 * TPP);
    lFolder.Move(4 * TPP, 30 * TPP, 176 * TPP, 16 * TPP);
    lFolder.setPathEllipsis(true);
    Directory95ListBox1.Move(4 * TPP, 48 * TPP, 176 * TPP, 140 * TPP);
    tDir.Move(4 * TPP, 194 * TPP, 120 * TPP, 22 * TPP);
    bSave.setCaption("&Make");
    bSave.Move(128 * TPP, 194 * TPP, 52 * TPP, 22 * TPP);
    bAdd.setCaption("&OK");
    bAdd.Move(52 * TPP, 222 * TPP, 80 * TPP, 24 * TPP);
    bAdd.setDefault(true);

    const char* home = std::getenv("HOME");
    // An unset HOME becomes an empty string and is skipped. openFolder calls back() on each entry
    // of the box, so no empty entry may get in.
    for (const std::string& place :
         {std::string("/"), std::string(home != nullptr ? home : ""), main.dataFolder()}) {
        if (!place.empty()) {
            Drive95ComboBox1.AddItem(place);
        }
    }
    // openFolder sets the box's index itself; m_filling keeps that from starting another
    // openFolder.
    Drive95ComboBox1.onClick = [this] {
        if (!m_filling && Drive95ComboBox1.ListIndex() >= 0) {
            openFolder(Drive95ComboBox1.List(Drive95ComboBox1.ListIndex()));
        }
    };
    Directory95ListBox1.onDblClick = [this] {
        const int index = Directory95ListBox1.ListIndex();
        if (index < 0) {
            return;
        }
        const std::string entry = Directory95ListBox1.List(index);
        // In /home/ann, ".." opens /home and "pics" opens /home/ann/pics.
        openFolder(entry == PARENT_ENTRY ? fs::path(m_folder).parent_path().string()
                                         : (fs::path(m_folder) / entry).string());
    };
    bSave.onClick = m_main.logged([this] { bSaveClick(); }, "TFrmDir");
    bAdd.onClick = m_main.logged([this] { bAddClick(); }, "TFrmDir");

    const std::string start = startFolder.empty() ? main.dataFolder() : startFolder;
    std::error_code error;
    if (!fs::is_directory(start, error)) {
        main.LogException("TFrmDir", "No such folder: " + start);
        return;
    }
    m_ready = true;
    openFolder(start);
}

TFrmDir::~TFrmDir() = default;

void TFrmDir::OnInitDialog() {
    centreOver(*this, m_main);
}

void TFrmDir::openFolder(const std::string& folder) {
    std::error_code error;
    // weakly_canonical also accepts a path whose end does not exist, so the folder test is still
    // needed.
    const fs::path absolute = fs::weakly_canonical(folder, error);
    if (error || !fs::is_directory(absolute, error)) {
        m_main.LogException("TFrmDir", "No such folder: " + folder);
        return;
    }
    m_folder = absolute.string();
    lFolder.setCaption(m_folder);
    std::vector<std::string> names;
    for (fs::directory_iterator it(absolute, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end && names.size() < MAX_LISTED_FOLDERS; it.increment(error)) {
        if (it->is_directory(error)) {
            names.push_back(it->path().filename().string());
        }
    }
    // Directory iteration has no fixed order. This sort is by byte value, so "Zoo" comes before
    // "attic".
    std::sort(names.begin(), names.end());
    m_filling = true;
    // The starting place the folder lies in (the longest that holds it).
    int place = -1;
    std::size_t longest = 0;
    for (int i = 0; i < Drive95ComboBox1.ListCount(); ++i) {
        const std::string root = Drive95ComboBox1.List(i);
        // A plain prefix is not enough: /home/ann must not claim /home/anna, so the next character
        // has to be a slash. The root "/" ends in one itself and passes by the second test.
        const bool holds =
            m_folder.rfind(root, 0) == 0 &&
            (m_folder.size() == root.size() || root.back() == '/' || m_folder[root.size()] == '/');
        // With equal lengths the later entry wins, as when the home and data folders are the same.
        if (holds && root.size() >= longest) {
            place = i;
            longest = root.size();
        }
    }
    Drive95ComboBox1.setListIndex(place);
    Directory95ListBox1.Clear();
    // The root has no relative part, so it gets no ".." entry.
    if (absolute.has_relative_path()) {
        Directory95ListBox1.AddItem(PARENT_ENTRY);
    }
    for (const std::string& name : names) {
        Directory95ListBox1.AddItem(name);
    }
    m_filling = false;
}

void TFrmDir::bSaveClick() {
    const std::string name(platform::trim(tDir.Text()));
    // One plain name inside the current folder.
    if (name.empty() || name != platform::safeFileName(name)) {
        m_main.LogException("TFrmDir", "Not a folder name: " + name);
        return;
    }
    const fs::path made = fs::path(m_folder) / name;
    std::error_code error;
    // create_directory returns false with no error set when the folder is already there, hence the
    // two endings of the message.
    if (!fs::create_directory(made, error)) {
        m_main.LogException("TFrmDir", "Cannot make " + made.string() +
                                           (error ? ": " + error.message() : std::string(": it exists")));
        return;
    }
    openFolder(made.string());
}

// Takes the folder the list stands in; a merely highlighted entry or text left in tDir does not
// count.
void TFrmDir::bAddClick() {
    m_chosen = m_folder;
    EndDialog(ui::IDOK);
}

} // namespace snapwell
