/*
 * Turns a table of command strings into tool bar buttons. The constructor keeps the table, fills
 * the image list and sets the theme icons, then LoadFromResource parses each row with
 * parseToolButton and hands the bar the finished list. The table stays in m_source so that the
 * same buttons can be built again later. Images are matched to buttons by position alone.
 */
#include "news-scanner/windows/custom_tool_bar.h"

#include "news-scanner/windows/texts.h"
#include "news-scanner/windows/tool_images.h"

namespace pixhaul {

namespace ui = platform::ui;

namespace {

constexpr std::size_t BUTTON_TEXT_MAX = 39; // a label or tip holds 40 characters with its end

// The result has exactly four fields, so callers can index 0 to 3 unchecked. "a\nb" gives "a", "b"
// and two empty strings; fields past the fourth are dropped.
std::vector<std::string> splitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    fields.resize(4);
    return fields;
}

std::string cut(std::string text) {
    if (text.size() > BUTTON_TEXT_MAX) {
        text.resize(BUTTON_TEXT_MAX);
    }
    return text;
}

} // namespace

ui::ToolButton parseToolButton(int id, int image, const std::string& text) {
    ui::ToolButton button;
    button.id = id;
    // A separator keeps the button's defaults; its image and text are ignored.
    if (id == 0) {
        return button;
    }
    const std::vector<std::string> fields = splitFields(text);
    button.image = image;
    button.tip = cut(fields[1]);
    button.label = cut(fields[3].empty() ? fields[1] : fields[3]);
    const std::string& options = fields[2];
    button.hiddenAtLoad = options.find('H') != std::string::npos;
    // D is tested first, so it wins when a string holds both D and R.
    if (options.find('D') != std::string::npos) {
        button.style = ui::ToolButton::Style::DropDown;
    } else if (options.find('R') != std::string::npos) {
        button.style = ui::ToolButton::Style::Check;
    }
    return button;
}

CCustomToolBar::CCustomToolBar(ui::FrameWindow& frame, std::vector<ToolButtonSource> source)
    : bar(frame, "toolbar"), m_source(std::move(source)), m_images(16, 16) {
    for (const platform::gfx::Picture& image : toolBarImages()) {
        m_images.add(image);
    }
    bar.setImages(m_images);
    // The loop reads m_source because the source parameter has been moved from.
    for (const ToolButtonSource& s : m_source) {
        if (s.id != 0 && s.themeIcon != nullptr) {
            bar.setThemeIcon(s.id, s.themeIcon);
        }
    }
    LoadFromResource();
    SetTextMode(ui::ToolTextMode::Below);
}

void CCustomToolBar::LoadFromResource() {
    std::vector<ui::ToolButton> buttons;
    int image = 0;
    for (const ToolButtonSource& s : m_source) {
        // Separators get -1 and use up no image. In the scanner's table Stop Scan has image 2, the
        // separator -1 and Move to 3, so toolBarImages must follow the order of the buttons. A
        // null text becomes "", since a std::string cannot be built from a null pointer.
        buttons.push_back(parseToolButton(s.id, s.id == 0 ? -1 : image, s.text == nullptr ? "" : s.text));
        if (s.id != 0) {
            ++image;
        }
    }
    bar.load(std::move(buttons));
}

// The third field is empty in these rows, so no button has options. The Stop row yields the tip
// "Stop Scanning" and the label "Stop Scan".
std::vector<ToolButtonSource> scannerToolButtons() {
    return {
        {ID_UPDATE_LIST, "Update the newsgroup list\nUpdate List\n\nUpdate", ""},
        {ID_START_SCAN, "Start scanning the subscribed newsgroups\nStart Scanning\n\nStart Scan", ""},
        {ID_STOP_SCAN, "Stop scanning\nStop Scanning\n\nStop Scan", ""},
        {0, nullptr},
        {ID_MOVE_TO, "Move the selected images to a folder\nMove to\n\nMove to", ""},
        {ID_PREVIEW, "Preview the selected images\nPreview\n\nPreview", ""},
        {ID_DELETE_IMAGES, "Delete the selected images\nDelete\n\nDelete", "edit-delete"},
        {0, nullptr},
        {ID_OPTIONS, "Change the options\nOptions\n\nOptions", "preferences-system"},
        {0, nullptr},
        {ID_HELP_CONTENTS, "Show the help contents\nHelp\n\nHelp", "help-browser"},
    };
}

} // namespace pixhaul
