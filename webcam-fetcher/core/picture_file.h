#pragma once
// Names and files of fetched pictures: the local time in the forms the fetcher writes, the
// picture's name built from its folder, prefix and time, and the exclusive creation that never
// truncates a picture kept by an earlier fetch.

#include "platform/core/result.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace snapwell {

struct LocalTime {
    int year = 2000; // four digits
    int month = 1;   // 1..12
    int day = 1;
    int hour = 0; // 0..23
    int minute = 0;
    int second = 0;
};

// The source of the current local time; tests give a fixed one.
using Clock = std::function<LocalTime()>;
LocalTime systemLocalTime();

// "mm-dd-yy_hh.mm.ss" (24-hour hour), the time part of picture names.
std::string pictureTimeText(const LocalTime& time);
// "mm/dd/yy h:mm:ss AM" or "PM", the time of the last new picture and of error log entries.
std::string localDateTimeText(const LocalTime& time);

// Suffixed names tried after the plain one ("-1" ... "-99") before creation gives up.
constexpr int MAX_NAME_SUFFIX = 99;

// The picture's name: folder, "/", prefix, "_", pictureTimeText and ".jpg". An empty folder means
// dataFolder. The prefix is reduced to one plain name component (no path separators, no leading
// dots) so a picture never leaves its folder. The folder itself is made when missing (its last
// level only; failures show when the file is created).
std::string MakeImageFileName(std::string_view path, std::string_view prefix, const LocalTime& time,
                              const std::string& dataFolder);

// A picture file made by this fetch and open for writing.
struct PictureFile {
    std::string name;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream{nullptr, &std::fclose};
};

// Creates the file exclusively: when the name is taken, "-1", "-2" ... go before ".jpg", so an
// earlier picture is never replaced or truncated. Fails with the system's message.
platform::Result<PictureFile> createPictureFile(const std::string& name);

} // namespace snapwell
