#pragma once
// "Properties" of a downloaded picture: its file (name, folder, size, time of change), the
// picture (size, depth, pages) and where it came from (newsgroup, subject, author).

#include "news-scanner/scanner/thumbnail_maker.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace pixhaul {

// The rows the dialog shows, heading and value, read from the record and the file now.
std::vector<std::pair<std::string, std::string>> pictureProperties(const scanner::ThumbnailItem& item);

class CPropertiesDialog final : public platform::ui::Dialog {
public:
    explicit CPropertiesDialog(const scanner::ThumbnailItem& item);
    // The value shown beside a heading ("" when none).
    std::string valueShown(const std::string& heading) const;

    platform::ui::CommandButton ok;

private:
    std::deque<platform::ui::Label> m_headings;
    std::deque<platform::ui::Label> m_values;
};

} // namespace pixhaul
