/*
 * Tests of picture names and picture files, with those of the error log and the command line
 * beside them. The texts and the command line are checked with tables of cases, each traced by one
 * of its own values. Tests that touch the disk work in a folder from freshFolder and remove it at
 * their end. Times are fixed LocalTime values, so the expected names can be written out in full.
 */
#include "platform/net/peer_test_support.h"
#include "webcam-fetcher/core/command_line.h"
#include "webcam-fetcher/core/error_log.h"
#include "webcam-fetcher/core/picture_file.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

namespace test = platform::net::test;
namespace fs = std::filesystem;

TEST(PictureFile, TimeTexts) {
    struct Case {
        LocalTime time;
        const char* picture;
        const char* local;
    };
    // The cases cover the edges: one-digit fields that need a zero in front, midnight and noon,
    // which both show as 12, and the years 2000 and 1999, which become 00 and 99.
    const Case cases[] = {
        {{2026, 12, 17, 6, 5, 9}, "12-17-26_06.05.09", "12/17/26 6:05:09 AM"},
        {{2001, 1, 2, 0, 0, 0}, "01-02-01_00.00.00", "01/02/01 12:00:00 AM"},
        {{2000, 7, 31, 12, 30, 59}, "07-31-00_12.30.59", "07/31/00 12:30:59 PM"},
        {{1999, 3, 4, 23, 59, 1}, "03-04-99_23.59.01", "03/04/99 11:59:01 PM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        EXPECT_EQ(pictureTimeText(c.time), c.picture);
        EXPECT_EQ(localDateTimeText(c.time), c.local);
    }
}

TEST(PictureFile, NamesStayInTheirFolder) {
    const fs::path data = test::freshFolder("snapwell-names");
    const std::string d = data.string();
    const LocalTime t{2026, 12, 17, 6, 5, 9};
    struct Case {
        std::string path;
        std::string prefix;
        std::string expected;
    };
    // For "../../etc/x" the expected name has lost the leading dots and has "_" for each slash,
    // which leaves "_.._etc_x": one component, so the inner dots lead nowhere.
    const Case cases[] = {
        {d + "/Cams", "Front", d + "/Cams/Front_12-17-26_06.05.09.jpg"},
        {d + "/Cams/", "Front", d + "/Cams/Front_12-17-26_06.05.09.jpg"},
        {"", "Front", d + "/Front_12-17-26_06.05.09.jpg"}, // an empty Path is the data folder, never "/"
        {d, "", d + "/_12-17-26_06.05.09.jpg"},
        {d, "../../etc/x", d + "/_.._etc_x_12-17-26_06.05.09.jpg"},
        {d, "!!tmp", d + "/!!tmp_12-17-26_06.05.09.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.prefix);
        EXPECT_EQ(MakeImageFileName(c.path, c.prefix, t, d), c.expected);
    }
    // Nothing in this test makes "Cams"; MakeImageFileName did so while building the first name.
    EXPECT_TRUE(fs::is_directory(data / "Cams")) << "the last level of the folder is made";
    fs::remove_all(data);
}

TEST(PictureFile, WrittenAsPartThenNamedWithoutReplacingAnyPicture) {
    const fs::path data = test::freshFolder("snapwell-exclusive");
    const std::string name = (data / "cam_12-17-26_06.05.09.jpg").string();
    // The plain name and "-1" are taken by finished pictures, which createPictureFile finds with
    // its check for the name itself.
    test::writeFile(name, "kept picture");
    test::writeFile(data / "cam_12-17-26_06.05.09-1.jpg", "another kept picture");

    // Here only the partial name is taken. The check for "-2.jpg" passes, the exclusive fopen
    // fails with EEXIST, and the search moves on to "-3".
    test::writeFile(data / "cam_12-17-26_06.05.09-2.jpg.part", "another fetch writing");

    auto made = createPictureFile(name);
    ASSERT_TRUE(made) << made.error().message;
    const std::string third = (data / "cam_12-17-26_06.05.09-3.jpg").string();
    EXPECT_EQ(made->name, third);
    EXPECT_EQ(made->partName, third + ".part");
    EXPECT_FALSE(fs::exists(third)) << "written under the partial name until whole";
    ASSERT_GE(std::fputs("whole picture", made->stream.get()), 0);

    // The name was taken meanwhile: the picture takes the next free one, replacing nothing.
    test::writeFile(third, "taken meanwhile");
    // Finishing starts again at suffix 3, finds it taken now, and settles on 4. The partial file
    // keeps its "-3" name until that move.
    ASSERT_TRUE(finishPictureFile(*made));
    EXPECT_EQ(made->name, (data / "cam_12-17-26_06.05.09-4.jpg").string());
    EXPECT_TRUE(made->partName.empty());
    EXPECT_EQ(test::readFile(made->name), "whole picture");
    EXPECT_FALSE(fs::exists(third + ".part"));
    // The files that stood in the way must still have their old content, not merely exist.
    EXPECT_EQ(test::readFile(third), "taken meanwhile");
    EXPECT_EQ(test::readFile(name), "kept picture");
    EXPECT_EQ(test::readFile(data / "cam_12-17-26_06.05.09-1.jpg"), "another kept picture");

    // A missing folder is not a taken name, so creation fails on the first try instead of running
    // through all suffixes.
    const auto noFolder = createPictureFile((data / "missing" / "x.jpg").string());
    ASSERT_FALSE(noFolder);
    EXPECT_EQ(noFolder.error().code, 3);
    fs::remove_all(data);
}

TEST(ErrorLog, AppendsFourLinesPerError) {
    const fs::path data = test::freshFolder("snapwell-log");
    appendErrorLog(data.string(), {2026, 12, 17, 14, 0, 1}, "TFrmSet", "Cannot make folder");
    // The slash at the end of the folder must lead to the same log file. The carriage return and
    // the line feed each become a blank, which is why the expected text has two, and the entry
    // keeps to its four lines.
    appendErrorLog(data.string() + "/", {2026, 12, 17, 14, 0, 2}, "TFrmDir", "two\r\nlines");
    EXPECT_EQ(test::readFile(data / "errorlog.txt"),
              "12/17/26 2:00:01 PM\nObject Name: TFrmSet\nCannot make folder\n\n"
              "12/17/26 2:00:02 PM\nObject Name: TFrmDir\ntwo  lines\n\n");
    fs::remove_all(data);
}

TEST(CommandLine, ArgumentsJoinIntoOneCameraName) {
    struct Case {
        std::vector<std::string> arguments;
        std::string folder;
        std::string camera;
    };
    // "-platform" and its value belong to the window system and must not end up in the camera's
    // name. After "--" a leading dash no longer makes an option.
    const Case cases[] = {
        {{}, "", ""},
        {{"Harbour Cam"}, "", "Harbour Cam"},   // one quoted argument, blanks kept
        {{"Harbour", "Cam"}, "", "HarbourCam"}, // typed without quotes: joined
        {{"--folder", "/tmp/x", "Cam"}, "/tmp/x", "Cam"},
        {{"Cam", "-platform", "offscreen"}, "", "Cam"},
        {{"--", "-Dash Cam-"}, "", "-Dash Cam-"}, // a name that looks like an option
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        const auto line = parseCommandLine(c.arguments);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->folder, c.folder);
        EXPECT_EQ(line->cameraName, c.camera);
    }
    // An option without its value is an error; "--folder" is not taken as part of the name.
    EXPECT_FALSE(parseCommandLine({"Cam", "--folder"}));
    EXPECT_FALSE(parseCommandLine({"--fodler", "/tmp/x"})); // a mistyped option is no camera name
    // A name that is too long is cut to the limit, not refused.
    EXPECT_EQ(parseCommandLine({std::string(5000, 'x')})->cameraName.size(), MAX_COMMAND_LINE_NAME);
}

} // namespace
} // namespace snapwell
