/*
 * A modal sheet edits the scan options through one ScanOptions copy that its pages share by
 * reference. Run fills the copy from the engine, OnInitDialog shows its values in the controls,
 * and on apply Store reads the controls back before OnApply hands the whole copy to the engine.
 * Line limits and filter texts are not in that copy: they sit in the engine's filter history, the
 * limits written by the message page's Store and the texts by Add and Remove. List positions
 * double as stored numbers, so the order of the items in each choice box is part of the data.
 */
#include "news-scanner/windows/options_sheet.h"

#include "news-scanner/dialogs/plugin_settings.h"
#include "news-scanner/windows/texts.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"

#include <cctype>
#include <filesystem>
#include <limits>
#include <unistd.h>

namespace pixhaul {

namespace ui = platform::ui;
using scanner::fieldText;

namespace {

// Positions and sizes below are written in pixels and multiplied by this, because Move and setSize
// are given twips.
constexpr int PX = ui::TWIPS_PER_PIXEL;
constexpr int NUMBER_TEXT_MAX = 19; // characters of a number field

// A file of prefix "orv" made and removed in the folder; the error text when that fails.
std::string writeTest(const std::string& folder) {
    // mkstemp needs the name to end in six X characters and overwrites them in place, so the
    // string must be writable and is later the real name for unlink.
    std::string name = folder + "/orvXXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        // errno is read at once, before another call can change it. An empty result means the
        // folder took the file, so callers test for emptiness.
        return std::error_code(errno, std::generic_category()).message();
    }
    ::close(fd);
    ::unlink(name.c_str());
    return {};
}

std::string withoutFinalSeparator(std::string folder) {
    // The size test keeps a lone "/" whole, since without it the root would become an empty path.
    // One separator goes at most: "pictures\" gives "pictures", "a//" gives "a/".
    if (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back();
    }
    return folder;
}

void fill(ui::ComboBox& box, std::initializer_list<const char*> items) {
    for (const char* item : items) {
        box.AddItem(item);
    }
}

int checkValue(bool on) { return on ? ui::vbChecked : ui::vbUnchecked; }
bool checked(const ui::CheckBox& box) { return box.Value() == ui::vbChecked; }

} // namespace

std::int32_t parseDecimal(const std::string& text) {
    std::size_t i = 0;
    // The cast to unsigned char matters: isspace and isdigit are undefined for the negative values
    // a plain char can have.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping inside the loop keeps value small enough that the next step, at most 2147483647
        // * 10 + 9, fits in 64 bits however many digits follow. The sign is applied afterwards, so
        // "-99999999999" gives -2147483647. "250 messages" stops at the blank with 250.
        if (value > std::numeric_limits<std::int32_t>::max()) {
            value = std::numeric_limits<std::int32_t>::max();
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// ---- common ------------------------------------------------------------------------------------

bool OptionsPage::OnApply() {
    // When Store refuses, the engine keeps its options. Otherwise the whole shared copy is passed
    // on, including fields that belong to other pages.
    if (!Store()) {
        return false;
    }
    m_engine.SetOptions(&m_copy);
    return true;
}

bool OptionsPage::OnQueryCancel() {
    // Pages applied afterwards must not carry abandoned edits.
    m_engine.GetOptions(&m_copy);
    return true;
}

ui::Label& OptionsPage::label(const char* text, int x, int y, int width) {
    // A deque does not move its elements when it grows at the end, so references to earlier labels
    // stay valid. With a vector they would dangle.
    ui::Label& l = m_labels.emplace_back(*this);
    l.setCaption(text);
    l.Move(x * PX, y * PX, width * PX, 18 * PX);
    return l;
}

// ---- General -----------------------------------------------------------------------------------

CGeneralPage::CGeneralPage(scanner::CScanEngine& engine, scanner::ScanOptions& copy)
    : OptionsPage("General", engine, copy), closeToTray(*this), minimizeToTray(*this),
      thumbnailSize(*this, ui::ComboStyle::DropDownList), plugInSettings(*this), maxThumbnails(*this),
      minFreeMB(*this) {
    setSize(420 * PX, 300 * PX);
    closeToTray.setCaption("Close window to system tray");
    closeToTray.Move(10 * PX, 10 * PX, 300 * PX, 20 * PX);
    minimizeToTray.setCaption("Minimize window to system tray");
    minimizeToTray.Move(10 * PX, 34 * PX, 300 * PX, 20 * PX);
    label("Thumbnail Size:", 10, 70, 110);
    thumbnailSize.Move(125 * PX, 67 * PX, 180 * PX, 22 * PX);
    // The item order is the stored value: nThumbnailSize 0, 1 and 2 pick these three, so new sizes
    // can only go at the end without changing saved settings.
    fill(thumbnailSize, {"Small 50x35 pixels", "Normal 70x50 pixels", "Large 125x100 pixels"});
    label("*(Thumbnail size change will take place in next session.)", 10, 95, 400);
    plugInSettings.setCaption("Plug-in Settings");
    plugInSettings.Move(10 * PX, 122 * PX, 120 * PX, 24 * PX);
    // sheet() is asked at the click, not here, because the page is added to its sheet only after
    // this constructor has run.
    plugInSettings.onClick = [this] { ShowPlugInSettings(ThePIM(), sheet(), texts::HELP_FILE, QVX_KIND_ALL); };
    label("Maximum number of thumbnails in viewer:", 10, 162, 259);
    maxThumbnails.Move(270 * PX, 159 * PX, 60 * PX, 22 * PX);
    label("(min. 20)", 335, 162, 85);
    // The longer text takes a row of its own, its field and limit the row below.
    label("Minimum amount of megabytes free on hard disk to scan:", 10, 192, 400);
    minFreeMB.Move(270 * PX, 212 * PX, 60 * PX, 22 * PX);
    label("(min 10 MB)", 335, 215, 85);
    // Nineteen digits can exceed 32 bits; parseDecimal limits the number when the page is stored.
    maxThumbnails.setMaxLength(NUMBER_TEXT_MAX);
    minFreeMB.setMaxLength(NUMBER_TEXT_MAX);
}

void CGeneralPage::OnInitDialog() {
    closeToTray.setValue(checkValue(m_copy.bCloseToTray != 0));
    minimizeToTray.setValue(checkValue(m_copy.bMinimizeToTray != 0));
    // A stored size outside 0 to 2 is shown as 1, the normal size, so a value of 7 becomes 1 when
    // the page is next stored.
    thumbnailSize.setListIndex(m_copy.nThumbnailSize >= 0 && m_copy.nThumbnailSize <= 2 ? m_copy.nThumbnailSize : 1);
    maxThumbnails.setText(std::to_string(m_copy.nMaxThumbnails));
    minFreeMB.setText(std::to_string(m_copy.nMinFreeMB));
}

bool CGeneralPage::Store() {
    m_copy.bCloseToTray = checked(closeToTray) ? 1 : 0;
    m_copy.bMinimizeToTray = checked(minimizeToTray) ? 1 : 0;
    m_copy.nThumbnailSize = thumbnailSize.ListIndex() < 0 ? 1 : thumbnailSize.ListIndex();
    // Low numbers are raised without a message: "5" becomes 20 here, and an empty field parses as
    // 0 and becomes 20 too. The floor for free megabytes works alike with 10.
    m_copy.nMaxThumbnails = std::max(parseDecimal(maxThumbnails.Text()), 20);
    m_copy.nMinFreeMB = std::max(parseDecimal(minFreeMB.Text()), 10);
    return true;
}

// ---- Message -----------------------------------------------------------------------------------

CMessagePage::CMessagePage(scanner::CScanEngine& engine, scanner::ScanOptions& copy)
    : OptionsPage("Message", engine, copy), autoScan(*this), interval(*this, ui::ComboStyle::DropDownList),
      mostRecent(*this), mostRecentCount(*this), deleteNonImages(*this), folder(*this), browse(*this),
      groupFolders(*this), minLines(*this), minLinesValue(*this), maxLines(*this), maxLinesValue(*this) {
    setSize(420 * PX, 300 * PX);
    autoScan.setCaption("Automatically scan every:");
    autoScan.Move(10 * PX, 10 * PX, 180 * PX, 20 * PX);
    interval.Move(195 * PX, 8 * PX, 120 * PX, 22 * PX);
    // The position is what nAutoScanInterval holds, 0 for 30 minutes up to 5 for 24 hours.
    // OnInitDialog checks against that last index, so a longer list needs its range changed as
    // well.
    fill(interval, {"30 minutes", "hour", "2 hours", "5 hours", "10 hours", "24 hours"});
    autoScan.onClick = [this] { interval.setEnabled(checked(autoScan)); };
    mostRecent.setCaption("Scan the");
    mostRecent.Move(10 * PX, 40 * PX, 80 * PX, 20 * PX);
    mostRecentCount.Move(95 * PX, 38 * PX, 60 * PX, 22 * PX);
    mostRecentCount.setMaxLength(NUMBER_TEXT_MAX);
    label("most recent messages per group.", 160, 41, 250);
    deleteNonImages.setCaption("Delete non-images");
    deleteNonImages.Move(10 * PX, 70 * PX, 200 * PX, 20 * PX);
    label("Download binaries to:", 10, 102, 150);
    folder.Move(10 * PX, 122 * PX, 340 * PX, 22 * PX);
    folder.setMaxLength(static_cast<int>(scanner::NAME_FIELD) - 1);
    browse.setCaption("...");
    browse.Move(355 * PX, 121 * PX, 30 * PX, 24 * PX);
    browse.onClick = [this] {
        // With no folder chosen the result is empty and the typed text stays. The chosen folder is
        // only put in the text box; the checks wait for Store.
        if (auto chosen = ui::BrowseForFolder("Download binaries to:", folder.Text())) {
            folder.setText(*chosen);
        }
    };
    groupFolders.setCaption("Put images into newsgroup folders");
    groupFolders.Move(10 * PX, 152 * PX, 300 * PX, 20 * PX);
    minLines.setCaption("Do not scan messages shorter than:");
    minLines.Move(10 * PX, 184 * PX, 240 * PX, 20 * PX);
    minLinesValue.Move(255 * PX, 182 * PX, 70 * PX, 22 * PX);
    label("Lines", 330, 185, 50);
    maxLines.setCaption("Do not scan messages longer than:");
    maxLines.Move(10 * PX, 212 * PX, 240 * PX, 20 * PX);
    maxLinesValue.Move(255 * PX, 210 * PX, 70 * PX, 22 * PX);
    label("Lines", 330, 213, 50);
    // Nine digits give at most 999999999, which fits in a 32-bit number.
    minLinesValue.setMaxLength(9);
    maxLinesValue.setMaxLength(9);
    minLines.onClick = [this] { minLinesValue.setEnabled(checked(minLines)); };
    maxLines.onClick = [this] { maxLinesValue.setEnabled(checked(maxLines)); };
}

void CMessagePage::OnInitDialog() {
    autoScan.setValue(checkValue(m_copy.bAutoScan != 0));
    interval.setListIndex(m_copy.nAutoScanInterval >= 0 && m_copy.nAutoScanInterval <= 5 ? m_copy.nAutoScanInterval
                                                                                          : 0);
    interval.setEnabled(true);
    mostRecent.setValue(checkValue(m_copy.bMostRecentOnly != 0));
    mostRecentCount.setText(std::to_string(m_copy.nMostRecentCount));
    mostRecentCount.setEnabled(true);
    deleteNonImages.setValue(checkValue(m_copy.bDeleteNonImages != 0));
    folder.setText(fieldText(m_copy.szDownloadFolder));
    groupFolders.setValue(checkValue(m_copy.bGroupFolders != 0));
    minLines.setValue(checkValue(m_copy.bMinLines != 0));
    maxLines.setValue(checkValue(m_copy.bMaxLines != 0));
    // The limits come straight from the engine's filters, as the working copy has only the two
    // switches for them. Reloading the copy on Cancel therefore does not touch them.
    minLinesValue.setText(std::to_string(m_engine.Filters().nMinLines));
    maxLinesValue.setText(std::to_string(m_engine.Filters().nMaxLines));
    minLinesValue.setEnabled(checked(minLines));
    maxLinesValue.setEnabled(checked(maxLines));
}

// Checks the folder and asks the user until it is taken or given up. Each refusal returns before
// setField, so the copy keeps its previous folder.
bool CMessagePage::takeFolder(const std::string& text) {
    namespace fs = std::filesystem;
    while (true) {
        // Built anew in each round, so that a retry does not append a second reason to the first.
        std::string message = "Cannot write to folder: ";
        std::error_code error;
        // With an error code the call does not throw; a path that cannot be examined counts as no
        // directory and leads to the same question.
        if (!fs::is_directory(text, error)) {
            message += "Directory does not exist.  Create one?";
            if (ui::MsgBox(message, ui::vbYesNo | ui::vbQuestion, texts::PRODUCT) != ui::vbYes) {
                return false;
            }
            // Missing parents are made too: for "new/pictures" with neither level present, both
            // are created.
            fs::create_directories(text, error);
            if (error) {
                ui::MsgBox(error.message(), ui::vbOKOnly, "Failed to create directory");
                return false;
            }
            scanner::setField(m_copy.szDownloadFolder, text);
            return true;
        }
        const std::string failure = writeTest(text);
        if (failure.empty()) {
            scanner::setField(m_copy.szDownloadFolder, text);
            return true;
        }
        // Retry goes round the whole loop, so a folder that was removed in the meantime gets the
        // question about creating it.
        if (ui::MsgBox(message + failure, ui::vbRetryCancel | ui::vbExclamation, texts::PRODUCT) != ui::vbRetry) {
            return false;
        }
    }
}

bool CMessagePage::Store() {
    m_copy.nMostRecentCount = parseDecimal(mostRecentCount.Text());
    // The separator goes before the checks, because a backslash is an ordinary character in a
    // POSIX file name and "pictures\" would name a different folder.
    const std::string text = withoutFinalSeparator(folder.Text());
    if (text.empty()) {
        ui::MsgBox("No destination folder was selected.", ui::vbOKOnly, "Error");
        return true;
    }
    // The result is not needed here: a refused folder leaves the old one in the copy, and the
    // other values of the page are taken either way.
    takeFolder(text);
    // Works on whatever folder the copy now holds, so an older one kept after a refusal loses its
    // final separator as well.
    scanner::setField(m_copy.szDownloadFolder, withoutFinalSeparator(fieldText(m_copy.szDownloadFolder)));
    m_copy.bAutoScan = checked(autoScan) ? 1 : 0;
    // ListIndex is negative when nothing is selected; that is stored as the first interval.
    m_copy.nAutoScanInterval = interval.ListIndex() < 0 ? 0 : interval.ListIndex();
    m_copy.bMostRecentOnly = checked(mostRecent) ? 1 : 0;
    m_copy.bDeleteNonImages = checked(deleteNonImages) ? 1 : 0;
    m_copy.bGroupFolders = checked(groupFolders) ? 1 : 0;
    m_copy.bMinLines = checked(minLines) ? 1 : 0;
    m_copy.bMaxLines = checked(maxLines) ? 1 : 0;
    // These go into the engine directly, before OnApply calls SetOptions, and are written nowhere
    // else on this page.
    m_engine.Filters().nMinLines = minLinesValue.value(0);
    m_engine.Filters().nMaxLines = maxLinesValue.value(0);
    return true;
}

// ---- Duplicate ---------------------------------------------------------------------------------

CDuplicatePage::CDuplicatePage(scanner::CScanEngine& engine, scanner::ScanOptions& copy)
    : OptionsPage("Duplicate", engine, copy), enable(*this), always(*this), perSession(*this),
      age(*this, ui::ComboStyle::DropDownList) {
    setSize(420 * PX, 300 * PX);
    enable.setCaption("Enable duplicate image file check:");
    enable.Move(10 * PX, 10 * PX, 300 * PX, 20 * PX);
    enable.onClick = [this] { enableChoices(checked(enable)); };
    always.setCaption("Always");
    always.Move(30 * PX, 38 * PX, 200 * PX, 20 * PX);
    perSession.setCaption("From session to session");
    perSession.Move(30 * PX, 62 * PX, 250 * PX, 20 * PX);
    label("Check for duplicates for up to:", 30, 95, 200);
    age.Move(235 * PX, 92 * PX, 140 * PX, 22 * PX);
    fill(age, {"One week", "Two weeks", "One month", "Two months", "Four months", "Always"});
}

// The three controls only mean something while the check is on. They keep their values when
// disabled, and Store still saves them.
void CDuplicatePage::enableChoices(bool on) {
    always.setEnabled(on);
    perSession.setEnabled(on);
    age.setEnabled(on);
}

void CDuplicatePage::OnInitDialog() {
    enable.setValue(checkValue(m_copy.bDuplicateCheck != 0));
    // One flag drives both buttons with opposite values, so exactly one is set at the start.
    always.setValue(m_copy.bDuplicatesPerSession == 0);
    perSession.setValue(m_copy.bDuplicatesPerSession != 0);
    const std::int32_t a = m_copy.nHistoryAge;
    // The stored age -1 stands for no limit and is shown as the last item, 5. Ages 0 to 4 are
    // their own index, and anything else falls back to 0, one week.
    age.setListIndex(a == -1 ? 5 : (a >= 0 && a <= 4 ? a : 0));
    enableChoices(m_copy.bDuplicateCheck != 0);
}

bool CDuplicatePage::Store() {
    m_copy.bDuplicateCheck = checked(enable) ? 1 : 0;
    // Reading one button is enough, since the flag has just two states: clear means "Always".
    m_copy.bDuplicatesPerSession = perSession.Value() ? 1 : 0;
    const int index = age.ListIndex() < 0 ? 0 : age.ListIndex();
    // The reverse of the mapping in OnInitDialog: item 5 is saved as -1, item 2 as 2. Both places
    // must change together if items are added.
    m_copy.nHistoryAge = index == 5 ? -1 : index;
    return true;
}

// ---- filter pages ------------------------------------------------------------------------------

namespace {

struct FilterPageText {
    const char* caption;
    const char* check;
};

// Keywords leaves the switch, so the final return serves it and any value outside the named ones.
FilterPageText filterText(scanner::FilterList list) {
    switch (list) {
    case scanner::FilterList::Authors: return {"Filter Author", "Ignore the following authors:"};
    case scanner::FilterList::Subjects: return {"Filter Subject", "Ignore subjects with these words:"};
    case scanner::FilterList::Keywords: break;
    }
    return {"Scan Only", "Scan only subjects with keywords:"};
}

} // namespace

CFilterPage::CFilterPage(scanner::CScanEngine& engine, scanner::ScanOptions& copy, scanner::FilterList list)
    : OptionsPage(filterText(list).caption, engine, copy), enable(*this), texts(*this), add(*this), remove(*this),
      m_list(list) {
    setSize(420 * PX, 300 * PX);
    // The texts are looked up from the parameter because the base class needs its caption before
    // m_list has been set.
    enable.setCaption(filterText(list).check);
    enable.Move(10 * PX, 10 * PX, 300 * PX, 20 * PX);
    texts.Move(10 * PX, 36 * PX, 300 * PX, 220 * PX);
    add.setCaption("Add");
    add.Move(320 * PX, 36 * PX, 80 * PX, 24 * PX);
    remove.setCaption("Remove");
    remove.Move(320 * PX, 66 * PX, 80 * PX, 24 * PX);
    enable.onClick = [this] {
        const bool on = checked(enable);
        // The switch is written to the working copy at the click, which is why this page's Store
        // has nothing left to collect. The engine sees it only when the copy is applied.
        field() = on ? 1 : 0;
        enableList(on);
    };
    texts.onClick = [this] { remove.setEnabled(texts.ListIndex() >= 0); };
    add.onClick = [this] { Add(); };
    remove.onClick = [this] { Remove(); };
}

// Gives the one flag this page owns, as a reference for reading and writing, so the same class can
// serve all three lists.
std::uint8_t& CFilterPage::field() const {
    switch (m_list) {
    case scanner::FilterList::Authors: return m_copy.bFilterAuthors;
    case scanner::FilterList::Subjects: return m_copy.bFilterSubjects;
    case scanner::FilterList::Keywords: break;
    }
    return m_copy.bScanKeywords;
}

void CFilterPage::enableList(bool on) {
    texts.setEnabled(on);
    add.setEnabled(on);
    // Clearing the selection leaves Remove without a target. Switching on does not enable Remove;
    // that waits until an item is selected.
    if (!on) {
        texts.setListIndex(-1);
        remove.setEnabled(false);
    }
}

void CFilterPage::OnInitDialog() {
    // The list is emptied first, or a second showing of the page would append the texts again.
    texts.Clear();
    scanner::CFilterHistory& filters = m_engine.Filters();
    for (int i = 0; i < filters.Count(m_list); ++i) {
        // Items are added in the order of the engine's list, so a row has the same index in both.
        // Remove relies on this.
        texts.AddItem(filters.Get(m_list, i));
    }
    enable.setValue(checkValue(field() != 0));
    enableList(field() != 0);
    remove.setEnabled(false);
}

void CFilterPage::Add() {
    // Before :: only namespaces, types and the like are looked up, so texts::PRODUCT finds the
    // namespace although the page has a list box named texts.
    std::string text = ui::InputBox("Add string to filter:", texts::PRODUCT);
    // The cut comes before the search for duplicates, so a long text is compared in the form in
    // which it would be added.
    if (text.size() > scanner::NAME_FIELD - 1) {
        text.resize(scanner::NAME_FIELD - 1);
    }
    if (text.empty()) {
        return;
    }
    for (int i = 0; i < texts.ListCount(); ++i) {
        if (texts.List(i) == text) {
            return;
        }
    }
    // Engine and list box both append, and an early return above skips both, which keeps their
    // rows in step.
    m_engine.Filters().Add(m_list, text);
    texts.AddItem(text);
}

void CFilterPage::Remove() {
    const int index = texts.ListIndex();
    if (index < 0) {
        return;
    }
    // The index is valid for both lists only until one shrinks, so both removals use the value
    // read at the start.
    m_engine.Filters().Remove(m_list, index);
    texts.RemoveItem(index);
    if (texts.ListCount() == 0) {
        remove.setEnabled(false);
        return;
    }
    // The next item moves up into the freed row and is selected: removing 0 of three selects 0.
    // Removing 1 of two leaves one item, so the selection falls back to 0.
    texts.setListIndex(index < texts.ListCount() ? index : texts.ListCount() - 1);
}

// Nothing to take over: the click handler keeps the flag current, and Add and Remove have already
// changed the engine.
bool CFilterPage::Store() { return true; }

// ---- the sheet ---------------------------------------------------------------------------------

COptionsSheet::COptionsSheet(scanner::CScanEngine& engine)
    : PropertySheet("User Preferences"), general(engine, workingCopy), message(engine, workingCopy),
      duplicate(engine, workingCopy), authors(engine, workingCopy, scanner::FilterList::Authors),
      subjects(engine, workingCopy, scanner::FilterList::Subjects),
      keywords(engine, workingCopy, scanner::FilterList::Keywords), m_engine(engine) {
    // This order gives the page numbers, from 0 for general to 5 for keywords, that setStartPage
    // and SetActivePage use.
    for (ui::PropertyPage* page : std::initializer_list<ui::PropertyPage*>{&general, &message, &duplicate, &authors,
                                                                             &subjects, &keywords}) {
        AddPage(*page);
    }
}

COptionsSheet::~COptionsSheet() = default;

int COptionsSheet::Run() {
    // Must come before DoModal, because the pages fill their controls from the copy. It also drops
    // whatever an earlier run of the same sheet left there.
    m_engine.GetOptions(&workingCopy);
    setStartPage(0);
    return DoModal();
}

} // namespace pixhaul
