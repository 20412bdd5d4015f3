/*
 * Collects the facts about one downloaded picture and lays them out as a dialog of heading and
 * value rows. pictureProperties joins the stored record with a fresh stat of the file, so size and
 * time are those at the moment of the call. The constructor turns each pair into two labels at the
 * same index of m_headings and m_values, and valueShown relies on that pairing.
 */
#include "news-scanner/windows/properties_dialog.h"

#include "platform/files/atomic_file.h"

#include <algorithm>
#include <ctime>
#include <sys/stat.h>

namespace pixhaul {

namespace ui = platform::ui;

namespace {

constexpr int PX = ui::TWIPS_PER_PIXEL;

std::string byteCount(long long bytes) {
    std::string digits = std::to_string(bytes);
    // Commas go in from the right, so the positions still to come stay valid: 1234567 gets one at
    // 4, then one at 1, and becomes 1,234,567. Stopping at 0 keeps a comma from leading a number
    // such as 123.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), ",");
    }
    return digits + (bytes == 1 ? " byte" : " bytes");
}

} // namespace

std::vector<std::pair<std::string, std::string>> pictureProperties(const scanner::ThumbnailItem& item) {
    const std::string folder = platform::files::folderOf(item.path);
    std::string size = "(the file is gone)";
    std::string changed;
    struct stat st {};
    if (::stat(item.path.c_str(), &st) == 0) {
        size = byteCount(static_cast<long long>(st.st_size));
        std::tm local {};
        ::localtime_r(&st.st_mtime, &local);
        char buffer[64];
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
        changed = buffer;
    }
    std::string picture;
    // A decoding error takes precedence over any dimensions; with neither, the row is shown with
    // an empty value.
    if (!item.error.empty()) {
        picture = "cannot be decoded: " + item.error;
    } else if (item.width > 0 && item.height > 0) {
        picture = std::to_string(item.width) + " x " + std::to_string(item.height) + " pixels, " +
                  std::to_string(item.bitsPerPixel) + " bits per pixel";
        if (item.pages > 1) {
            picture += ", " + std::to_string(item.pages) + " pages";
        }
    }
    return {{"Name:", item.title},         {"Folder:", folder},          {"Size:", size},
            {"Modified:", changed},        {"Picture:", picture},        {"Newsgroup:", item.newsgroup},
            {"Subject:", item.subject},    {"Author:", item.author}};
}

CPropertiesDialog::CPropertiesDialog(const scanner::ThumbnailItem& item) : ok(*this) {
    setCaption("Properties");
    setBorderStyle(ui::BorderStyle::FixedDialog);
    const auto rows = pictureProperties(item);
    int y = 12;
    for (const auto& [heading, value] : rows) {
        ui::Label& h = m_headings.emplace_back(*this);
        h.setCaption(heading);
        h.Move(10 * PX, y * PX, 80 * PX, 18 * PX);
        ui::Label& v = m_values.emplace_back(*this);
        v.setCaption(value);
        v.Move(95 * PX, y * PX, 320 * PX, 18 * PX);
        y += 22;
    }
    // The height follows the number of rows: eight rows take y from 12 to 188, so the dialog is
    // 238 pixels high and the button sits at 194.
    setSize(430 * PX, (y + 50) * PX);
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.setCancel(true);
    ok.Move(340 * PX, (y + 6) * PX, 75 * PX, 25 * PX);
    ok.onClick = [this] { pressOK(); };
}

std::string CPropertiesDialog::valueShown(const std::string& heading) const {
    for (std::size_t i = 0; i < m_headings.size(); ++i) {
        if (m_headings[i].Caption() == heading) {
            return m_values[i].Caption();
        }
    }
    return {};
}

} // namespace pixhaul
