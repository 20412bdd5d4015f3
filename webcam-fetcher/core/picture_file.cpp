/*
 * Turns a local time into picture names and takes a picture from a partial file to its final name.
 * createPictureFile and finishPictureFile walk the same series of names from candidateName;
 * PictureFile carries the asked name and the suffix reached from one to the other, so finishing
 * goes on where creation stopped. Between the two calls the caller writes the picture to the
 * stream. Names are claimed by exclusive creation and by a move that does not replace, so a file
 * that turns up in between only costs a suffix.
 */
#include "webcam-fetcher/core/picture_file.h"

#include "platform/core/text.h"
#include "platform/files/atomic_file.h"
#include "platform/files/file_moves.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace snapwell {

namespace {

std::string twoDigits(int value) {
    char text[4];
    // The remainder keeps the sign in C++, so 100 is added and the remainder taken again: 2026
    // gives 26, and -1 would give 99. The result is at most two digits, which fits the buffer with
    // its end mark.
    std::snprintf(text, sizeof text, "%02d", ((value % 100) + 100) % 100);
    return text;
}

constexpr std::string_view PICTURE_EXTENSION = ".jpg";

} // namespace

LocalTime systemLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    // tm counts years from 1900 and months from 0: 126 and 11 become 2026 and 12.
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

std::string pictureTimeText(const LocalTime& t) {
    return twoDigits(t.month) + "-" + twoDigits(t.day) + "-" + twoDigits(t.year) + "_" + twoDigits(t.hour) +
           "." + twoDigits(t.minute) + "." + twoDigits(t.second);
}

std::string localDateTimeText(const LocalTime& t) {
    // Hours 0 and 12 both show as 12, and 23 shows as 11; AM or PM is taken from the 24-hour
    // value.
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    return twoDigits(t.month) + "/" + twoDigits(t.day) + "/" + twoDigits(t.year) + " " +
           std::to_string(hour12) + ":" + twoDigits(t.minute) + ":" + twoDigits(t.second) +
           (t.hour < 12 ? " AM" : " PM");
}

std::string MakeImageFileName(std::string_view path, std::string_view prefix, const LocalTime& time,
                              const std::string& dataFolder) {
    std::string folder(path.empty() ? std::string_view(dataFolder) : path);
    // "/Cams" and "/Cams/" give the same name. The test for empty comes first because back() must
    // not be called on an empty string.
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    std::error_code ignored;
    // With an error_code the call does not throw when the folder cannot be made, and a folder that
    // is already there is no error.
    std::filesystem::create_directory(folder, ignored);
    // An empty prefix skips safeFileName, so the picture's name then starts with the underscore.
    const std::string plainPrefix = prefix.empty() ? std::string() : platform::safeFileName(prefix);
    return folder + plainPrefix + "_" + pictureTimeText(time) + std::string(PICTURE_EXTENSION);
}

namespace {

// The name itself, then "-1" ... "-99" before ".jpg".
std::string candidateName(const std::string& name, int suffix) {
    if (suffix == 0) {
        return name;
    }
    // The length is compared first, since the subtraction would wrap round for a name shorter than
    // the extension. With suffix 3, "a.jpg" becomes "a-3.jpg" and "a" becomes "a-3".
    const bool hasExtension = name.size() >= PICTURE_EXTENSION.size() &&
                              name.compare(name.size() - PICTURE_EXTENSION.size(), PICTURE_EXTENSION.size(),
                                           PICTURE_EXTENSION) == 0;
    const std::string stem = hasExtension ? name.substr(0, name.size() - PICTURE_EXTENSION.size()) : name;
    return stem + "-" + std::to_string(suffix) + (hasExtension ? std::string(PICTURE_EXTENSION) : std::string());
}

platform::Error everyNameTaken(const std::string& name) {
    return platform::makeError(platform::files::ERROR_WRITE_FAULT_CODE,
                               "Cannot create " + name + ": every name up to -" + std::to_string(MAX_NAME_SUFFIX) +
                                   " is taken");
}

} // namespace

platform::Result<PictureFile> createPictureFile(const std::string& name) {
    for (int suffix = 0; suffix <= MAX_NAME_SUFFIX; ++suffix) {
        PictureFile file;
        file.asked = name;
        file.suffix = suffix;
        file.name = candidateName(name, suffix);
        file.partName = file.name + std::string(PARTIAL_SUFFIX);
        std::error_code error;
        // symlink_status does not follow links, so a link that points nowhere also counts as
        // taken. If the status cannot be read, the name counts as free and fopen below reports the
        // trouble.
        if (std::filesystem::exists(std::filesystem::symlink_status(file.name, error))) {
            continue;
        }
        // "x": created here or not at all (O_EXCL), so no other file is ever opened for writing.
        std::FILE* const made = std::fopen(file.partName.c_str(), "wbx");
        // Kept at once, before a later call can change errno.
        const int err = errno;
        if (made != nullptr) {
            file.stream.reset(made);
            return file;
        }
        // EEXIST means that another partial file has this name, so the next suffix is tried. Other
        // failures, such as a missing folder, end the search here.
        if (err != EEXIST) {
            return platform::files::errnoError(err, "Cannot create " + file.partName,
                                               platform::files::ERROR_WRITE_FAULT_CODE);
        }
    }
    return everyNameTaken(name);
}

platform::Status finishPictureFile(PictureFile& file) {
    // Closing writes out what is still buffered, so a full disk may only show here. release()
    // gives the stream up first, so the deleter cannot close it a second time.
    if (file.stream && std::fclose(file.stream.release()) != 0) {
        return platform::files::errnoError(errno, "Cannot write " + file.partName,
                                           platform::files::ERROR_WRITE_FAULT_CODE);
    }
    // On disk before it takes its name, so a crash never leaves an empty picture under it.
    const int fd = ::open(file.partName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int err = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        return platform::files::errnoError(err, "Cannot write " + file.partName, platform::files::ERROR_WRITE_FAULT_CODE);
    }
    ::close(fd);
    // Starts at the suffix creation chose. The move itself finds out whether the name is free, so
    // there is no gap between a check and the rename.
    for (int suffix = file.suffix; suffix <= MAX_NAME_SUFFIX; ++suffix) {
        const std::string name = candidateName(file.asked, suffix);
        const platform::Status moved = platform::files::moveFileNoReplace(file.partName, name);
        if (moved) {
            file.name = name;
            // An empty partName tells the caller that no partial file is left to remove; the
            // failing returns leave it set.
            file.partName.clear();
            return {};
        }
        if (moved.error().code != platform::files::ERROR_ALREADY_EXISTS_CODE) {
            return moved;
        }
    }
    return everyNameTaken(file.asked);
}

} // namespace snapwell
