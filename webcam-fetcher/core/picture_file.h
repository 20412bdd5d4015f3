#pragma once
// Names and files of fetched pictures: the local time in the forms the fetcher writes, the
// picture's name built from its folder, prefix and time, and its file: written under a temporary
// name beside it and given its own name only when whole, never over a picture kept earlier.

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

// The suffix of a picture's name while it is being written.
inline constexpr std::string_view PARTIAL_SUFFIX = ".part";

// A picture file made by this fetch: written under partName until finishPictureFile gives it its
// name.
struct PictureFile {
    std::string name;     // the picture's name once whole
    std::string partName; // name + PARTIAL_SUFFIX while it is written; empty once finished
    std::string asked;    // the name asked for, before any "-N"
    int suffix = 0;       // the N of name (0: none)
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream{nullptr, &std::fclose};
};

// Picks the name (when it or its partial file is taken, "-1", "-2" ... go before ".jpg") and
// creates its partial file exclusively, open for writing. Fails with the system's message.
platform::Result<PictureFile> createPictureFile(const std::string& name);

// The picture is whole: its data is flushed to disk and the partial file takes the picture's name,
// never replacing a file (when the name was taken meanwhile, the next free "-N"); file.name is then
// the name it has. On failure the partial file stays for the caller to remove.
platform::Status finishPictureFile(PictureFile& file);

} // namespace snapwell
