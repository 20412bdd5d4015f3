/*
 * Exercises CameraBook against a real ini file in a temporary folder. Some tests go through the
 * class both ways, while others plant raw text or inspect it, to pin down the stored format and
 * the handling of hand-edited values. Each test builds its own book on the fixture's folder, so no
 * state passes between them.
 */
#include "platform/net/peer_test_support.h"
#include "webcam-fetcher/core/camera_book.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

namespace test = platform::net::test;
namespace fs = std::filesystem;

// Creates the folder before each test and removes it afterwards. The ini file itself does not
// exist until a test writes it, which the tests of defaults and refused names depend on.
class CameraBookTest : public ::testing::Test {
protected:
    void SetUp() override { m_folder = test::freshFolder("snapwell-book"); }
    void TearDown() override { fs::remove_all(m_folder); }
    // These two helpers go around CameraBook, so a test can check the exact text or supply values
    // the class would not write itself.
    std::string ini() const { return test::readFile(m_folder / "Snapwell.ini"); }
    void writeIni(const std::string& text) const { test::writeFile(m_folder / "Snapwell.ini", text); }

    fs::path m_folder;
};

TEST_F(CameraBookTest, MissingFileGivesTheDefaults) {
    const CameraBook book(m_folder.string());
    EXPECT_EQ(book.iniPath(), (m_folder / "Snapwell.ini").string());
    // An empty initializer passes the struct's defaults as the current placement, and these come
    // back for missing keys.
    const WindowPlacement w = book.readWindow({});
    EXPECT_EQ(w.top, 172);
    EXPECT_EQ(w.left, 265);
    EXPECT_EQ(w.width, 381);
    EXPECT_EQ(w.height, 380);
    const Preferences p = book.readPreferences();
    EXPECT_FALSE(p.useProxy);
    EXPECT_EQ(p.proxyPort, 8080);
    EXPECT_TRUE(book.readNames().empty());
    // A camera whose section holds no keys: no URL, duplicates checked, 30 seconds.
    EXPECT_EQ(book.readCamera("Nowhere"), CameraSettings{});
    EXPECT_TRUE(CameraSettings{}.checkDupe);
    EXPECT_EQ(CameraSettings{}.interval, 30);
}

TEST_F(CameraBookTest, EverythingWrittenReadsBack) {
    const CameraBook book(m_folder.string());
    ASSERT_TRUE(book.writeWindow({10, 20, 500, 400}));
    Preferences p;
    p.useProxy = true;
    p.proxyHost = "proxy.local";
    p.proxyPort = 3128;
    p.blinkTray = true;
    // Two of the four view flags are set and two stay false, so a key tied to the wrong member can
    // show up below.
    p.toolbarHidden = true;
    p.alwaysOnTop = true;
    ASSERT_TRUE(book.writeConnectionPreferences(p));
    ASSERT_TRUE(book.writeViewFlags(p));
    // Every field differs from its default, so a key that was not stored or not read would break
    // the comparison.
    const CameraSettings cam{
        "http://cam.example/still.jpg", "http://cam.example/",       true, true, false, 120, "Harbour",
        "/srv/Pictures/Harbour",        "/usr/share/sounds/Ding.wav"};
    ASSERT_TRUE(book.writeCamera("Harbour Cam", cam));
    ASSERT_TRUE(book.writeKeptPicture("Harbour Cam", "/srv/Pictures/Harbour/x.jpg", "359A672F"));
    ASSERT_TRUE(book.writeLastFetch("Harbour Cam", "Last-Modified: Thu, 17 Dec 2026 06:00:00 GMT",
                                    "12/17/26 6:00:01 AM"));

    const WindowPlacement w = book.readWindow({});
    EXPECT_EQ(w.top, 10);
    EXPECT_EQ(w.height, 400);
    const Preferences back = book.readPreferences();
    EXPECT_TRUE(back.useProxy);
    EXPECT_EQ(back.proxyHost, "proxy.local");
    EXPECT_EQ(back.proxyPort, 3128);
    EXPECT_TRUE(back.blinkTray);
    EXPECT_TRUE(back.toolbarHidden);
    EXPECT_FALSE(back.statusbarHidden);
    EXPECT_TRUE(back.alwaysOnTop);
    EXPECT_EQ(book.readCamera("Harbour Cam"), cam);
    EXPECT_EQ(book.readCamera("harbour cam"), cam) << "section names ignore letter case";
    const FetchRecord record = book.readFetchRecord("Harbour Cam");
    EXPECT_EQ(record.filename, "/srv/Pictures/Harbour/x.jpg");
    EXPECT_EQ(record.checksum, "359A672F");
    EXPECT_EQ(record.lastModified, "Last-Modified: Thu, 17 Dec 2026 06:00:00 GMT");
    EXPECT_EQ(record.localDateTime, "12/17/26 6:00:01 AM");
    const std::string text = ini();
    EXPECT_NE(text.find("AutoUpdate=1"), std::string::npos);
    EXPECT_NE(text.find("CheckDupe=0"), std::string::npos);
    EXPECT_NE(text.find("Path=/srv/Pictures/Harbour"), std::string::npos) << "paths keep their case";
}

// Covers both ways of handling bad values. Text where a number or flag belongs gives the default,
// and so does a width beyond 100000, while an interval out of range is clamped to 0 or 500000.
// BlinkTray=2 shows that a number other than 1 can also read as true.
TEST_F(CameraBookTest, BadNumbersGiveTheirDefaults) {
    writeIni("[Data]\nProxyPort=abc\nUseProxy=yes\nBlinkTray=2\n[Window]\nTop=x\nWidth=99999999\n"
             "[Cam]\nInterval=-5\nCheckDupe=no\n[Big]\nInterval=9000000\n");
    const CameraBook book(m_folder.string());
    const Preferences p = book.readPreferences();
    EXPECT_EQ(p.proxyPort, 8080);
    EXPECT_FALSE(p.useProxy);
    EXPECT_TRUE(p.blinkTray);
    const WindowPlacement w = book.readWindow({});
    EXPECT_EQ(w.top, 172);
    EXPECT_EQ(w.width, 381);
    EXPECT_EQ(book.readCamera("Cam").interval, 0);
    EXPECT_TRUE(book.readCamera("Cam").checkDupe);
    EXPECT_EQ(book.readCamera("Big").interval, 500000);
}

TEST_F(CameraBookTest, TheBookEndsAtItsFirstGapAndNewFillsIt) {
    // s2 is missing, so Tower is in the file but outside the readable list.
    writeIni("[_Sites_]\ns0=Harbour\ns1=Bridge\ns3=Tower\n");
    const CameraBook book(m_folder.string());
    EXPECT_EQ(book.readNames(), (std::vector<std::string>{"Harbour", "Bridge"}));

    const std::string before = ini();
    const auto again = book.addName("Bridge");
    // The Result itself tells whether the call succeeded; the value inside tells whether a name
    // was written. A duplicate is therefore a success holding false.
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(ini(), before) << "a name already there changes nothing";

    const auto otherCase = book.addName("bridge");
    ASSERT_TRUE(otherCase);
    EXPECT_TRUE(*otherCase) << "letter case counts";
    // The new name took s2 and closed the gap, which brings Tower at s3 back into the list.
    EXPECT_EQ(book.readNames(), (std::vector<std::string>{"Harbour", "Bridge", "bridge", "Tower"}));
}

TEST_F(CameraBookTest, DeletingRewritesTheListWithoutGaps) {
    const CameraBook book(m_folder.string());
    for (const char* name : {"Alpha", "Bravo", "Charlie"}) {
        ASSERT_TRUE(book.addName(name));
    }
    // addName only fills the list, so this call is what creates the [Bravo] section whose removal
    // is checked below.
    ASSERT_TRUE(book.writeCamera("Bravo", CameraSettings{}));
    ASSERT_TRUE(book.deleteCamera("Bravo", {"Alpha", "Charlie"}));
    EXPECT_EQ(book.readNames(), (std::vector<std::string>{"Alpha", "Charlie"}));
    EXPECT_EQ(ini().find("[Bravo]"), std::string::npos);
    // Charlie moved from s2 to s1, so a remaining s2 would be a leftover of the old list.
    EXPECT_EQ(ini().find("s2="), std::string::npos);
}

TEST_F(CameraBookTest, AtMost3001NamesAreRead) {
    std::string text = "[_Sites_]\n";
    // Writes 3002 entries, s0 to s3001, one more than the reader accepts.
    for (int i = 0; i <= 3001; ++i) {
        text += "s" + std::to_string(i) + "=Cam " + std::to_string(i) + "\n";
    }
    writeIni(text);
    const CameraBook book(m_folder.string());
    const auto names = book.readNames();
    ASSERT_EQ(names.size(), 3001u);
    EXPECT_EQ(names.back(), "Cam 3000");
    // A full book takes a new name at s3001, where the next start does not look.
    ASSERT_TRUE(book.addName("Late"));
    EXPECT_EQ(book.readNames().size(), 3001u);
    EXPECT_NE(ini().find("s3001=Late"), std::string::npos);
}

TEST_F(CameraBookTest, NamesThatCannotBeSectionsAreRefused) {
    const CameraBook book(m_folder.string());
    // Each name breaks a rule of checkCameraName, including reserved names in another letter case,
    // a line break that would start a new section, and a length one byte over the limit.
    for (const std::string& name : std::vector<std::string>{
             "", "Data", "window", "_SITES_", "<none>", "Cam]", "Cam\r\n[Data]", "Tab\there", " Cam", "Cam ",
             "\"Cam\"", std::string(MAX_CAMERA_NAME_BYTES + 1, 'c')}) {
        SCOPED_TRACE(name);
        const auto added = book.addName(name);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().code, ERROR_INVALID_NAME_CODE);
    }
    // Refusal comes before any write, and constructing the book does not create the file either.
    EXPECT_FALSE(fs::exists(m_folder / "Snapwell.ini"));
    // Near misses that must pass: an opening bracket without a closing one, a reserved word as a
    // mere prefix, bytes above 0x7f, and a quote inside the name.
    for (const std::string& name :
         std::vector<std::string>{"Harbour Cam", "Cam [2", "Datacam", "Ünïcode cam", "it's"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(checkCameraName(name));
    }
}

} // namespace
} // namespace snapwell
