#include "webcam-fetcher/core/picture_file.h"

#include "platform/core/text.h"
#include "platform/files/atomic_file.h"

#include <cerrno>
#include <ctime>
#include <filesystem>

namespace snapwell {

namespace {

std::string twoDigits(int value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02d", ((value % 100) + 100) % 100);
    return text;
}

constexpr std::string_view PICTURE_EXTENSION = ".jpg";

} // namespace

LocalTime systemLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

std::string pictureTimeText(const LocalTime& t) {
    return twoDigits(t.month) + "-" + twoDigits(t.day) + "-" + twoDigits(t.year) + "_" + twoDigits(t.hour) +
           "." + twoDigits(t.minute) + "." + twoDigits(t.second);
}

std::string localDateTimeText(const LocalTime& t) {
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    return twoDigits(t.month) + "/" + twoDigits(t.day) + "/" + twoDigits(t.year) + " " +
           std::to_string(hour12) + ":" + twoDigits(t.minute) + ":" + twoDigits(t.second) +
           (t.hour < 12 ? " AM" : " PM");
}

std::string MakeImageFileName(std::string_view path, std::string_view prefix, const LocalTime& time,
                              const std::string& dataFolder) {
    std::string folder(path.empty() ? std::string_view(dataFolder) : path);
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    std::error_code ignored;
    std::filesystem::create_directory(folder, ignored);
    const std::string plainPrefix = prefix.empty() ? std::string() : platform::safeFileName(prefix);
    return folder + plainPrefix + "_" + pictureTimeText(time) + std::string(PICTURE_EXTENSION);
}

platform::Result<PictureFile> createPictureFile(const std::string& name) {
    const bool hasExtension = name.size() >= PICTURE_EXTENSION.size() &&
                              name.compare(name.size() - PICTURE_EXTENSION.size(), PICTURE_EXTENSION.size(),
                                           PICTURE_EXTENSION) == 0;
    const std::string stem = hasExtension ? name.substr(0, name.size() - PICTURE_EXTENSION.size()) : name;
    const std::string extension = hasExtension ? std::string(PICTURE_EXTENSION) : std::string();
    for (int suffix = 0; suffix <= MAX_NAME_SUFFIX; ++suffix) {
        PictureFile file;
        file.name = suffix == 0 ? name : stem + "-" + std::to_string(suffix) + extension;
        // "x": created here or not at all (O_EXCL), so a kept picture is never opened for writing.
        std::FILE* const made = std::fopen(file.name.c_str(), "wbx");
        const int err = errno;
        if (made != nullptr) {
            file.stream.reset(made);
            return file;
        }
        if (err != EEXIST) {
            return platform::files::errnoError(err, "Cannot create " + file.name,
                                               platform::files::ERROR_WRITE_FAULT_CODE);
        }
    }
    return platform::makeError(platform::files::ERROR_WRITE_FAULT_CODE,
                               "Cannot create " + name + ": every name up to -" +
                                   std::to_string(MAX_NAME_SUFFIX) + " is taken");
}

} // namespace snapwell
