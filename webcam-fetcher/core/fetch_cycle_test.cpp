/*
 * Runs the webcam fetch cycle against an HTTP server on the local machine and checks what it
 * leaves behind. A test enters a camera in the book, starts a fetch by hand or by a countdown
 * tick, and pumps the event loop until the cycle is idle. It then compares three sources: the view
 * that recorded what the cycle displayed, the files and fetch record on disk, and the server's
 * count of requests per address. The clock is a plain variable handed to the cycle, so times and
 * file names are known in advance. Variants cover duplicates, error answers, aborting, closing, a
 * throwing window, a proxy and the countdown itself.
 */
#include "platform/core/text.h"
#include "platform/net/peer_test_support.h"
#include "platform/ui/application.h"
#include "platform/ui/test_application.h"
#include "webcam-fetcher/core/camera_server_test_support.h"
#include "webcam-fetcher/core/checksum.h"
#include "webcam-fetcher/core/fetch_cycle.h"
#include "webcam-fetcher/core/jpeg_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace snapwell {
namespace {

namespace test = platform::net::test;
namespace fs = std::filesystem;
using test::PeerProcess;

using snapwell::test::CameraServer;
using snapwell::test::NGINX;
using snapwell::test::TINYPROXY;

// Registered during static initialisation, so the environment is in place before the first test
// pumps the event loop. googletest takes ownership of the object, so nothing here deletes it.
auto* const g_application =
    ::testing::AddGlobalTestEnvironment(new platform::ui::testing::ApplicationEnvironment);

// The main window as the cycle sees it: its controls' values and what was shown.
struct RecordingView final : FetchView {
    // Serves both as the text of the camera box and as its selected entry. With selected false,
    // selectedCamera() returns nothing while the text stays, which is how a typed address is
    // modelled.
    std::string camera;
    bool selected = true;
    int intervalSeconds = 30;
    bool autoUpdate = false;
    bool soundNotify = true;
    bool saveImages = true;
    bool inTray = false;

    bool timerOn = false;
    bool running = false;
    // Indexed directly by the Panel value, so there must be an element for every value that
    // reaches setPanel().
    std::string panels[4];
    std::string header;
    // Keeps each status in order, because a passing text such as "Connecting.." has been replaced
    // in panels by the time a fetch has ended.
    std::vector<std::string> statusHistory;
    int picturesShown = 0;
    int trayAnimations = 0;
    std::vector<std::string> sounds;
    std::vector<std::string> errors;
    bool progressShown = false;
    int progressEvents = 0;

    std::string cameraText() const override { return camera; }
    std::optional<std::string> selectedCamera() const override {
        return selected ? std::optional<std::string>(camera) : std::nullopt;
    }
    int interval() const override { return intervalSeconds; }
    bool autoUpdateDown() const override { return autoUpdate; }
    bool soundNotifyDown() const override { return soundNotify; }
    bool saveImagesDown() const override { return saveImages; }
    bool hiddenInTray() const override { return inTray; }
    // This and the next setter write the fields that the getters read, so the cycle meets its own
    // changes again as it would with real controls.
    void setInterval(int seconds) override { intervalSeconds = seconds; }
    void setAutoUpdateButton(bool down) override { autoUpdate = down; }
    void setTimerEnabled(bool on) override { timerOn = on; }
    void setFetchRunning(bool on) override { running = on; }
    void setTrayHint(const std::string&) override {}
    void setPanel(Panel panel, const std::string& text) override {
        panels[panel] = text;
        if (panel == PANEL_STATUS) {
            statusHistory.push_back(text);
        }
    }
    void setHeaderText(const std::string& text) override { header = text; }
    void showProgress(bool shown) override { progressShown = shown; }
    void setProgressMax(std::size_t) override {}
    // Only calls with a byte count above zero are counted, so a reset to 0 does not pass for
    // arriving data. startSlowDownload() relies on this.
    void setProgress(std::size_t bytes, const std::string&) override { progressEvents += bytes > 0 ? 1 : 0; }
    // A picture of width 0 does not count as shown.
    void showPicture(const RgbPicture& picture) override { picturesShown += picture.width > 0 ? 1 : 0; }
    void startTrayAnimation() override { ++trayAnimations; }
    void playNotifySound(const std::string& sound) override { sounds.push_back(sound); }
    void reportError(const std::string& object, const std::string& message) override {
        errors.push_back(object + ": " + message);
    }
};

// Gives each test its own data folder, camera book, view and cycle, on top of the camera server
// that the base suite provides as s_server.
class FetchCycleTest : public snapwell::test::CameraServerSuite {
protected:
    void SetUp() override {
        CameraServerSuite::SetUp();
        // A skip or fatal failure in the base leaves the book and the cycle null. googletest then
        // leaves out the test body but still calls TearDown(), which copes with a null cycle.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_data = test::freshFolder("snapwell-data");
        m_book = std::make_unique<CameraBook>(m_data.string());
        // The clock lambda reads m_now through this at each call, so a later tick() changes the
        // time the cycle sees.
        m_cycle = std::make_unique<FetchCycle>(m_view, *m_book, m_data.string(), [this] { return m_now; });
    }
    void TearDown() override {
        // The cycle goes first, so that it no longer works in the folder when the folder is
        // deleted.
        m_cycle.reset();
        // With an error code remove_all() does not throw, so a failed cleanup cannot fail a test
        // that passed.
        std::error_code ignored;
        fs::remove_all(m_data, ignored);
    }

    // A camera of the book, selected in the camera box.
    void camera(const std::string& name, CameraSettings settings) {
        // A failed ASSERT returns from this helper only. The calling test records the failure and
        // carries on with its next line.
        ASSERT_TRUE(m_book->addName(name));
        ASSERT_TRUE(m_book->writeCamera(name, settings));
        m_view.camera = name;
        m_view.selected = true;
    }
    // A unique address of a file on the camera server, so its requests can be counted.
    std::string target(const std::string& file) { return "/" + file + "?t=" + std::to_string(++s_targets); }

    // Lets the event loop run until the fetch has ended (a guard against hangs, not a speed check).
    void waitIdle() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_cycle->Busy() && std::chrono::steady_clock::now() < limit) {
            platform::ui::DoEvents();
            // The pause keeps the wait from using a whole processor core while the server answers.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(m_cycle->Busy()) << "the fetch did not end";
    }
    void manualFetch() {
        // Returns only after the fetch has ended, so panels and files can be checked at once.
        // Tests that want to look at a running fetch call the cycle directly instead.
        m_cycle->ManualFetch();
        waitIdle();
    }
    // Ticks the countdown until it fetches.
    void countdownFetch() {
        // An interval of 1 is used up by a single tick, so one call starts the fetch. An interval
        // of 3 would take three calls.
        m_view.intervalSeconds = 1;
        m_cycle->Timer1Timer();
        waitIdle();
    }
    std::vector<fs::path> pictures(const fs::path& folder) const {
        std::vector<fs::path> found;
        // A folder that was never made counts as holding no pictures, because directory_iterator
        // would throw on it. Subfolders are not searched, and the order of the result is
        // unspecified.
        if (fs::is_directory(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (entry.path().extension() == ".jpg") {
                    found.push_back(entry.path());
                }
            }
        }
        return found;
    }
    // Pictures still being written.
    std::vector<fs::path> partials(const fs::path& folder) const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            // The suffix is compared with the path's extension, so a picture still being written
            // is found here and not by pictures(). Unlike there, the folder has to exist.
            if (entry.path().extension() == PARTIAL_SUFFIX) {
                found.push_back(entry.path());
            }
        }
        return found;
    }
    // A camera whose picture arrives slowly, fetched until its first bytes have come.
    void startSlowDownload() {
        CameraSettings settings;
        settings.url = s_server->url(target("slow/big.jpg"));
        camera("Slow", settings);
        m_cycle->ManualFetch();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // When the time runs out the loop just ends without a failure. Callers therefore check
        // progressEvents themselves before they rely on a running download.
        while (m_view.progressEvents == 0 && std::chrono::steady_clock::now() < limit) {
            platform::ui::DoEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Wraps from 59 to 0 without carrying into the minute, so sixty ticks come back to the same
    // time. One tick turns the name part 06.30.00 into 06.30.01.
    void tick() { m_now.second = (m_now.second + 1) % 60; }

    // Static because googletest builds a new fixture for each test. A member would start again at
    // 0 and repeat addresses whose requests were already counted. The first call for cam.jpg gives
    // /cam.jpg?t=1.
    static int s_targets;
    fs::path m_data;
    RecordingView m_view;
    // Appears as "12/17/26 6:30:00 AM" in panels and records, and as 12-17-26_06.30.00 in file
    // names.
    LocalTime m_now{2026, 12, 17, 6, 30, 0};
    std::unique_ptr<CameraBook> m_book;
    // Declared last so that it is destroyed first: members go in reverse order, and the cycle
    // works with the view, the clock and the book above.
    std::unique_ptr<FetchCycle> m_cycle;
};
int FetchCycleTest::s_targets = 0;

TEST_F(FetchCycleTest, ANewPictureIsShownKeptAnnouncedAndRecorded) {
    const std::string path = target("cam.jpg");
    CameraSettings settings;
    settings.url = s_server->url(path);
    settings.prefix = "Harbour";
    settings.path = (m_data / "Pictures").string();
    settings.sound = "System Asterisk";
    settings.autoUpdate = true;
    camera("Harbour Cam", settings);
    m_view.inTray = true;
    // The first three values are the proxy switch, host and port. With the switch off the fetch
    // goes straight to the camera server.
    m_cycle->setPreferences(Preferences{false, "", 8080, true});

    manualFetch();
    // The address is unique to this test, so the counts belong to this one fetch: HEAD to look at
    // the headers, then GET for the picture.
    EXPECT_EQ(s_server->requests("HEAD", path), 1);
    EXPECT_EQ(s_server->requests("GET", path), 1);
    EXPECT_EQ(m_view.panels[PANEL_STATUS], "Download Complete.");
    EXPECT_EQ(m_view.panels[PANEL_LAST], "Last: 12/17/26 6:30:00 AM");
    EXPECT_EQ(m_view.panels[PANEL_IMAGES], "Images: 1");
    EXPECT_EQ(m_view.picturesShown, 1);
    EXPECT_EQ(m_view.sounds, std::vector<std::string>{"System Asterisk"});
    EXPECT_EQ(m_view.trayAnimations, 1);
    EXPECT_FALSE(m_view.running);
    EXPECT_TRUE(m_view.timerOn) << "Auto Update is down";
    EXPECT_FALSE(m_view.progressShown);
    // No exact number is expected, since it depends on the pieces in which the data arrives.
    EXPECT_GT(m_view.progressEvents, 0);
    EXPECT_NE(m_view.header.find("\n     Last-Modified: "), std::string::npos);
    EXPECT_NE(std::find(m_view.statusHistory.begin(), m_view.statusHistory.end(), "Connecting.."),
              m_view.statusHistory.end());
    EXPECT_TRUE(m_view.errors.empty());

    const auto kept = pictures(m_data / "Pictures");
    ASSERT_EQ(kept.size(), 1u);
    // Prefix, date and time are joined by underscores, with dots in the time where the panel has
    // colons.
    EXPECT_EQ(kept[0].filename(), "Harbour_12-17-26_06.30.00.jpg");
    const FetchRecord record = m_book->readFetchRecord("Harbour Cam");
    EXPECT_EQ(record.filename, kept[0].string());
    // Computed afresh from the saved file, which ties the record to the bytes on disk.
    EXPECT_EQ(record.checksum, TChecksum().FileChecksum(kept[0].string()));
    // rfind() from position 0 can match only at the start, so this tests for a prefix. The record
    // keeps the whole header line, name included.
    EXPECT_EQ(record.lastModified.rfind("Last-Modified: ", 0), 0u) << record.lastModified;
    EXPECT_EQ(record.localDateTime, "12/17/26 6:30:00 AM");
}

TEST_F(FetchCycleTest, TheSamePictureTwiceKeepsOneFile) {
    CameraSettings settings;
    settings.url = s_server->url(target("cam.jpg"));
    settings.prefix = "Cam";
    camera("Twice", settings);
    manualFetch();
    ASSERT_EQ(m_view.panels[PANEL_STATUS], "Download Complete.");
    // Moves the clock to 6:30:01, so the check on the "Last:" panel can tell the earlier picture's
    // time from that of the second fetch.
    tick();
    manualFetch();
    EXPECT_EQ(m_view.panels[PANEL_STATUS], "Image already up to date.");
    EXPECT_EQ(m_view.panels[PANEL_LAST], "Last: 12/17/26 6:30:00 AM") << "the time of the earlier picture";
    EXPECT_EQ(m_view.panels[PANEL_IMAGES], "Images: 1");
    EXPECT_EQ(m_view.picturesShown, 2) << "shown, then dropped";
    EXPECT_EQ(pictures(m_data).size(), 1u);
}

TEST_F(FetchCycleTest, WhichRequestsAFetchSends) {
    struct Case {
        const char* name;
        bool onlyGetNew;
        bool byCountdown;
        // Requests of the second fetch alone. A fetch by hand sends HEAD and GET in both settings.
        // The countdown sends HEAD only with onlyGetNew, and then leaves out the GET if
        // Last-Modified is unchanged; without it, it goes straight to GET.
        int heads;
        int gets;
        const char* status;
        std::size_t filesAfter;
    };
    // Each case follows a first manual fetch that stored the picture's Last-Modified line.
    const Case cases[] = {
        {"countdown, only new, unchanged", true, true, 1, 0, "Image already up to date.", 0},
        {"by hand, only new, unchanged", true, false, 1, 1, "Image already up to date.", 0},
        {"countdown without only new", false, true, 0, 1, "Image already up to date.", 0},
        {"by hand without only new", false, false, 1, 1, "Image already up to date.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = target("cam.jpg");
        CameraSettings settings;
        settings.url = s_server->url(path);
        settings.onlyGetNew = c.onlyGetNew;
        // Each case has a folder of its own, so pictures of earlier cases do not enter its file
        // count.
        settings.path = (m_data / c.name).string();
        // target() has just raised the counter, so the name is new to the book in each round. The
        // address must be made before the name.
        const std::string name = std::string("Cam ") + std::to_string(s_targets);
        camera(name, settings);
        manualFetch();
        ASSERT_EQ(m_view.panels[PANEL_STATUS], "Download Complete.");
        const FetchRecord first = m_book->readFetchRecord(name);
        tick();
        if (c.byCountdown) {
            countdownFetch();
        } else {
            manualFetch();
        }
        // The first fetch sent one HEAD and one GET to the same address, so 1 is taken off each
        // count. The second row, for example, ends with 2 and 2 in total, which leaves 1 and 1.
        EXPECT_EQ(s_server->requests("HEAD", path) - 1, c.heads);
        EXPECT_EQ(s_server->requests("GET", path) - 1, c.gets);
        EXPECT_EQ(m_view.panels[PANEL_STATUS], c.status);
        // The kept first picture stays; nothing of the second fetch is left.
        EXPECT_EQ(pictures(m_data / c.name).size(), 1u);
        EXPECT_EQ(m_book->readFetchRecord(name).lastModified, first.lastModified);
    }
}

TEST_F(FetchCycleTest, AChangedPictureIsFetchedByTheCountdown) {
    CameraSettings settings;
    settings.url = s_server->url(target("cam.jpg"));
    settings.onlyGetNew = true;
    camera("Changing", settings);
    manualFetch();
    ASSERT_EQ(m_view.panels[PANEL_STATUS], "Download Complete.");
    // The stored Last-Modified line no longer matches the server's answer, so the countdown goes
    // on from HEAD to GET. With an unchanged picture it would stop after HEAD.
    s_server->setPicture("cam.jpg", 7);
    tick();
    countdownFetch();
    EXPECT_EQ(m_view.panels[PANEL_STATUS], "Download Complete.");
    EXPECT_EQ(pictures(m_data).size(), 2u);
    EXPECT_EQ(m_view.panels[PANEL_IMAGES], "Images: 2");
    // The checks since the change are EXPECTs, which carry on after a failure, so a failed one
    // does not keep this line from restoring the shared server.
    s_server->setPicture("cam.jpg", 1); // as the other tests expect it
}

TEST_F(FetchCycleTest, ErrorAnswersLeaveNoFileAndSayWhatHappened) {
    struct Case {
        const char* file;
        bool byCountdown; // GET only
        const char* status;
        int heads;
        int gets;
    };
    // Countdown rows show no HEAD because onlyGetNew keeps its default here. A 500 is tried three
    // times in all. By hand that makes three of each request, because unlike a 404 a HEAD answered
    // with 500 does not hold back the GET.
    const Case cases[] = {
        {"head404.jpg", false, "404 Not Found", 1, 0}, // a HEAD answered with 404 prevents the GET
        {"missing.jpg", true, "404 Not Found", 0, 1},  // the error page is deleted, not kept as a picture
        {"boom.jpg", false, "500 Internal Server Error", 3, 3}, // repeated twice, then shown
        {"boom.jpg", true, "500 Internal Server Error", 0, 3},
        {"referer.jpg", false, "403 Forbidden", 1, 1},         // no Referer sent
        {"page.jpg", false, "Unable to display image.", 1, 1}, // a page where the picture should be
        {"half.jpg", false, "Unable to display image.", 1, 1},    // libjpeg would make up the rest
        {"corrupt.jpg", true, "Unable to display image.", 0, 1},
    };
    // All cases share one view and one data folder, so the checks for zero pictures, sounds and
    // errors also cover the cases before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = target(c.file);
        CameraSettings settings;
        settings.url = s_server->url(path);
        camera(std::string("Cam ") + std::to_string(s_targets), settings);
        if (c.byCountdown) {
            countdownFetch();
        } else {
            manualFetch();
        }
        EXPECT_EQ(m_view.panels[PANEL_STATUS], c.status);
        EXPECT_EQ(s_server->requests("HEAD", path), c.heads);
        EXPECT_EQ(s_server->requests("GET", path), c.gets);
        EXPECT_TRUE(pictures(m_data).empty());
        EXPECT_TRUE(partials(m_data).empty());
        EXPECT_EQ(m_view.picturesShown, 0);
        EXPECT_TRUE(m_view.sounds.empty());
        EXPECT_TRUE(m_view.errors.empty());
        EXPECT_EQ(m_book->readFetchRecord(m_view.camera).filename, "") << "nothing is booked";
    }
}

TEST_F(FetchCycleTest, TheReferenceIsSentAsReferer) {
    CameraSettings settings;
    // The same file answered 403 in the table above, where no reference was set, so success here
    // shows that the header was sent.
    settings.url = s_server->url(target("referer.jpg"));
    settings.reference = "http://cams.example/harbour.html";
    camera("With referer", settings);
    manualFetch();
    EXPECT_EQ(m_view.panels[PANEL_STATUS], "Download Complete.");
    EXPECT_EQ(pictures(m_data).size(), 1u);
}

TEST_F(FetchCycleTest, WithSaveImagesUpThePictureIsShownAndDeleted) {
    CameraSettings settings;
    settings.url = s_server->url(target("cam.jpg"));
    // The view only notes the text it is given, so no such file is needed.
    settings.sound = "/nonexistent/ding.wav";
    camera("Unsaved", settings);
    m_view.saveImages = false;
    manualFetch();
    EXPECT_EQ(m_view.panels[PANEL_STATUS], "Download Complete.");
    EXPECT_EQ(m_view.picturesShown, 1);
    EXPECT_EQ(m_view.sounds, std::vector<std::string>{"/nonexistent/ding.wav"});
    EXPECT_TRUE(pictures(m_data).empty());
    EXPECT_EQ(m_book->readFetchRecord("Unsaved").filename, "") << "the book keeps the last saved picture";
    // The time is booked although no file name is, so a record's time may belong to a later fetch
    // than its file name.
    EXPECT_EQ(m_book->readFetchRecord("Unsaved").localDateTime, "12/17/26 6:30:00 AM");
}

TEST_F(FetchCycleTest, AnAddressTypedIntoTheBoxIsFetchedOnceAndNothingIsWritten) {
    // The scheme is in capitals to check that case does not matter when an address is recognised.
    m_view.camera = "HTTP://127.0.0.1:" + std::to_string(s_server->port) + target("cam.jpg");
    m_view.selected = false;
    // Auto Update and the interval start at values the fetch has to change: the button must come
    // up, and 90 must go back to 30.
    m_view.autoUpdate = true;
    m_view.intervalSeconds = 90;
    manualFetch();
    EXPECT_EQ(m_view.panels[PANEL_STATUS], "Download Complete.");
    EXPECT_EQ(m_view.picturesShown, 1);
    EXPECT_FALSE(m_view.autoUpdate);
    EXPECT_EQ(m_view.intervalSeconds, 30);
    EXPECT_EQ(m_cycle->state().Prefix, "!!tmp");
    EXPECT_TRUE(pictures(m_data).empty());
    // camera() is not called in this test, so nothing else has created the settings file, and its
    // absence shows that the fetch wrote none.
    EXPECT_FALSE(fs::exists(m_data / "Snapwell.ini"));
}

TEST_F(FetchCycleTest, OnlyHttpAndHttpsAreFetched) {
    CameraSettings settings;
    settings.url = "file:///etc/hostname";
    camera("Local file", settings);
    manualFetch();
    // The status must state the rule on schemes, so a mere failure to read the local file would
    // not pass.
    EXPECT_NE(m_view.panels[PANEL_STATUS].find("only http and https"), std::string::npos)
        << m_view.panels[PANEL_STATUS];
    EXPECT_EQ(m_view.picturesShown, 0);
    EXPECT_TRUE(pictures(m_data).empty());
}

TEST_F(FetchCycleTest, AFetchThatGetsNoAnswerSaysWhatHappened) {
    struct Case {
        const char* what;
        std::string url;
        std::vector<std::string> anyOf; // the status names the failure with one of these
        // When left out it is an empty string, which every status starts with, so the check below
        // passes for rows that expect no particular reason.
        std::string first = {};          // the particular reason the status starts with, if any
    };
    // The refused connection uses a free port, where nobody listens. The unknown host lies under
    // .invalid, a top-level name reserved so that it never resolves.
    const Case cases[] = {
        {"redirect loop", s_server->url("/loop.jpg"), {"redirect"}},
        {"redirect to a refused scheme", s_server->url("/toftp.jpg"), {"ftp", "scheme", "protocol", "redirect"}},
        {"refused connection", "http://127.0.0.1:" + std::to_string(test::freePort()) + "/cam.jpg",
         {"refused", "connect"}},
        // The particular reason first, where a narrow panel shows it, curl's general text after it.
        {"unknown host", "http://no-such-camera.invalid/cam.jpg", {"resolve", "host", "name"},
         "Could not resolve host: no-such-camera.invalid"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CameraSettings settings;
        settings.url = c.url;
        camera("Failing " + std::to_string(++n), settings);
        manualFetch();
        // Lowered so that the words in anyOf, all in lower case, match whatever the spelling. The
        // prefix check below uses the original text, because its expected reason begins with a
        // capital.
        const std::string status = platform::toLowerAscii(m_view.panels[PANEL_STATUS]);
        EXPECT_TRUE(std::any_of(c.anyOf.begin(), c.anyOf.end(),
                                [&](const std::string& word) { return status.find(word) != std::string::npos; }))
            << m_view.panels[PANEL_STATUS];
        EXPECT_EQ(m_view.panels[PANEL_STATUS].rfind(c.first, 0), 0u) << m_view.panels[PANEL_STATUS];
        EXPECT_TRUE(pictures(m_data).empty());
        EXPECT_FALSE(m_view.running);
    }
}

TEST_F(FetchCycleTest, ClosingDuringADownloadRemovesTheHalfPicture) {
    startSlowDownload();
    ASSERT_GT(m_view.progressEvents, 0);
    ASSERT_EQ(partials(m_data).size(), 1u) << "the picture is being written";
    EXPECT_TRUE(pictures(m_data).empty()) << "under a temporary name until whole";
    // No event loop runs between this call and the checks, so Close() itself must have ended the
    // transfer and deleted the partial file before it returns.
    m_cycle->Close();
    EXPECT_TRUE(pictures(m_data).empty());
    EXPECT_TRUE(partials(m_data).empty());
    EXPECT_FALSE(m_cycle->Busy());
}

TEST_F(FetchCycleTest, AnExceptionInTheWindowIsLoggedAndEndsTheFetch) {
    // A view whose picture display throws, as an unexpected fault in the window would.
    struct ThrowingView final : FetchView {
        // Calls are passed on to the fixture's view, so the test can read the results there.
        // RecordingView is final and cannot be derived from.
        RecordingView& inner;
        explicit ThrowingView(RecordingView& view) : inner(view) {}
        std::string cameraText() const override { return inner.cameraText(); }
        std::optional<std::string> selectedCamera() const override { return inner.selectedCamera(); }
        int interval() const override { return inner.interval(); }
        bool autoUpdateDown() const override { return false; }
        bool soundNotifyDown() const override { return false; }
        bool saveImagesDown() const override { return true; }
        bool hiddenInTray() const override { return false; }
        void setInterval(int seconds) override { inner.setInterval(seconds); }
        void setAutoUpdateButton(bool down) override { inner.setAutoUpdateButton(down); }
        void setTimerEnabled(bool on) override { inner.setTimerEnabled(on); }
        void setFetchRunning(bool on) override { inner.setFetchRunning(on); }
        void setTrayHint(const std::string&) override {}
        void setPanel(Panel panel, const std::string& text) override { inner.setPanel(panel, text); }
        void setHeaderText(const std::string&) override {}
        void showProgress(bool) override {}
        void setProgressMax(std::size_t) override {}
        void setProgress(std::size_t, const std::string&) override {}
        // The exception has to come out as a reportError() call. If it left the event loop
        // instead, the test would end at the wait below.
        void showPicture(const RgbPicture&) override { throw std::runtime_error("display failed"); }
        void startTrayAnimation() override {}
        void playNotifySound(const std::string&) override {}
        void reportError(const std::string& object, const std::string& message) override {
            inner.reportError(object, message);
        }
    } view(m_view);
    CameraSettings settings;
    settings.url = s_server->url(target("cam.jpg"));
    camera("Faulty", settings);
    // A second cycle on the same book, bound to the throwing view. It is declared after that view
    // and so destroyed before it.
    FetchCycle cycle(view, *m_book, m_data.string(), [this] { return m_now; });
    cycle.ManualFetch();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // waitIdle() watches m_cycle, which is idle here, so the wait is written out for the local
    // cycle.
    while (cycle.Busy() && std::chrono::steady_clock::now() < limit) {
        platform::ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(cycle.Busy());
    EXPECT_EQ(m_view.errors, std::vector<std::string>{"TFrmCam: display failed"});
    EXPECT_FALSE(m_view.running);
}

TEST_F(FetchCycleTest, AnAbortedDownloadLeavesNoPartialPicture) {
    startSlowDownload();
    ASSERT_GT(m_view.progressEvents, 0);
    // Another fetch while this one runs changes nothing.
    const auto before = m_view.statusHistory.size();
    // A fetch requested while one is running is ignored, so not even a status text may be added.
    m_cycle->ManualFetch();
    EXPECT_EQ(m_view.statusHistory.size(), before);

    m_cycle->Abort();
    // Abort() sets the status and clears the running state at once, before the event loop has run
    // again. The transfer itself ends only during waitIdle(), and its closing status then replaces
    // "Aborted.".
    EXPECT_EQ(m_view.panels[PANEL_STATUS], "Aborted.");
    EXPECT_FALSE(m_view.running);
    waitIdle();
    EXPECT_EQ(m_view.panels[PANEL_STATUS], "404 Connection aborted on request");
    EXPECT_TRUE(pictures(m_data).empty());
    EXPECT_EQ(m_view.picturesShown, 0);
}

TEST_F(FetchCycleTest, APictureIsNeverWrittenOverAnEarlierOne) {
    CameraSettings settings;
    settings.url = s_server->url(target("cam.jpg"));
    settings.prefix = "Cam";
    // Off, so that the test turns on file naming alone and not on comparing pictures.
    settings.checkDupe = false;
    camera("Same second", settings);
    // Takes exactly the name that the prefix and the clock would give the new picture. The cycle
    // must then move to the same name with -1 added, and book that one.
    test::writeFile(m_data / "Cam_12-17-26_06.30.00.jpg", "kept earlier");
    manualFetch();
    EXPECT_EQ(m_view.panels[PANEL_STATUS], "Download Complete.");
    EXPECT_EQ(test::readFile(m_data / "Cam_12-17-26_06.30.00.jpg"), "kept earlier");
    EXPECT_TRUE(fs::exists(m_data / "Cam_12-17-26_06.30.00-1.jpg"));
    EXPECT_EQ(m_book->readFetchRecord("Same second").filename,
              (m_data / "Cam_12-17-26_06.30.00-1.jpg").string());
}

TEST_F(FetchCycleTest, AFolderThatCannotBeMadeEndsTheFetchIdle) {
    CameraSettings settings;
    settings.url = s_server->url(target("cam.jpg"));
    // Several levels are missing here. A single missing folder below m_data, as in the tests
    // above, is created by the fetch.
    settings.path = (m_data / "no" / "such" / "folder").string();
    camera("Nowhere", settings);
    // Read after camera() has written the settings, so an equal text at the end shows that the
    // failed fetch wrote nothing to the book.
    const std::string before = test::readFile(m_data / "Snapwell.ini");
    manualFetch();
    EXPECT_NE(m_view.panels[PANEL_STATUS].find("Cannot create"), std::string::npos)
        << m_view.panels[PANEL_STATUS];
    EXPECT_FALSE(m_view.running);
    EXPECT_FALSE(m_view.timerOn);
    EXPECT_EQ(test::readFile(m_data / "Snapwell.ini"), before);
}

TEST_F(FetchCycleTest, TheCountdownFetchesAtTheIntervalAndRestarts) {
    CameraSettings settings;
    settings.url = s_server->url(target("cam.jpg"));
    settings.autoUpdate = true;
    settings.interval = 3;
    // Off, so that the unchanged picture is kept each time and the image count rises with every
    // completed fetch.
    settings.checkDupe = false;
    camera("Ticking", settings);
    manualFetch(); // loads the camera: Auto Update down, interval 3
    ASSERT_TRUE(m_view.autoUpdate);
    ASSERT_EQ(m_view.intervalSeconds, 3);
    ASSERT_TRUE(m_view.timerOn);
    // The countdown goes from 3 to 2, then to 1, and the third tick fetches instead of showing 0.
    m_cycle->Timer1Timer();
    EXPECT_EQ(m_view.panels[PANEL_COUNTDOWN], "2");
    m_cycle->Timer1Timer();
    EXPECT_EQ(m_view.panels[PANEL_COUNTDOWN], "1");
    EXPECT_FALSE(m_cycle->Busy());
    tick();
    m_cycle->Timer1Timer();
    EXPECT_TRUE(m_cycle->Busy());
    EXPECT_FALSE(m_view.timerOn) << "no countdown while a fetch runs";
    waitIdle();
    EXPECT_TRUE(m_view.timerOn);
    EXPECT_TRUE(m_cycle->state().TimerStarted);
    EXPECT_EQ(m_view.panels[PANEL_IMAGES], "Images: 2");

    // Interval 0 fetches on every tick.
    ASSERT_TRUE(m_book->writeCamera("Ticking", [&] {
        // Only the book gets the new interval. The view still holds 3 until the next fetch loads
        // the camera again.
        CameraSettings zero = settings;
        zero.interval = 0;
        return zero;
    }()));
    tick();
    // Three ticks are needed because the countdown still runs on the old interval. The third one
    // starts the fetch that brings interval 0 into the view, so the count rises by one, from 2 to
    // 3.
    for (int second = 0; second < 3; ++second) {
        m_cycle->Timer1Timer();
    }
    waitIdle();
    EXPECT_EQ(m_view.intervalSeconds, 0);
    EXPECT_EQ(m_view.panels[PANEL_IMAGES], "Images: 3");
    tick();
    // With interval 0 loaded, a single tick is enough.
    m_cycle->Timer1Timer();
    waitIdle();
    EXPECT_EQ(m_view.panels[PANEL_IMAGES], "Images: 4");
}

TEST_F(FetchCycleTest, AServerWithoutLastModified) {
    // Answers HEAD and GET with a picture and no Last-Modified line.
    const std::string picture = snapwell::test::encodeJpeg(16, 16, 4);
    // Atomic because the handler counts while the test's own thread is waiting in the event loop.
    // The counters and the picture are declared before the server, so they outlive the handler
    // that refers to them.
    std::atomic<int> heads{0};
    std::atomic<int> gets{0};
    test::ScriptedServer server([&](int fd) {
        const std::string request = test::ScriptedServer::readUntil(fd, "\r\n\r\n");
        const bool head = request.rfind("HEAD ", 0) == 0;
        (head ? heads : gets)++;
        // The HEAD answer states the picture's length but carries no body, as HTTP requires.
        test::ScriptedServer::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                              std::to_string(picture.size()) +
                                              "\r\nConnection: close\r\n\r\n" +
                                              (head ? std::string() : picture));
    });
    CameraSettings settings;
    settings.url = "http://127.0.0.1:" + std::to_string(server.port) + "/still.jpg";
    settings.onlyGetNew = true;
    settings.checkDupe = false;
    camera("No dates", settings);
    // Without a Last-Modified line the countdown takes the picture as unchanged, even for a camera
    // that has none yet, and sends no GET. The fetch by hand below downloads it regardless.
    countdownFetch();
    EXPECT_EQ(m_view.panels[PANEL_STATUS], "Image already up to date.");
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(gets, 0);
    manualFetch();
    EXPECT_EQ(m_view.panels[PANEL_STATUS], "Download Complete.");
    EXPECT_EQ(heads, 2);
    EXPECT_EQ(gets, 1);
}

TEST_F(FetchCycleTest, PicturesComeThroughTheProxy) {
    SUITE_REQUIRE_PEER(TINYPROXY);
    const fs::path folder = test::freshFolder("snapwell-tinyproxy");
    PeerProcess proxy;
    const int port = snapwell::test::startTinyproxy(proxy, folder);
    // Port 0 means that the proxy did not start, and its log is then shown as the reason.
    ASSERT_NE(port, 0) << proxy.log();

    const std::string path = target("cam.jpg");
    CameraSettings settings;
    settings.url = s_server->url(path);
    camera("Proxied", settings);
    m_cycle->setPreferences(Preferences{true, "127.0.0.1", port, false});
    manualFetch();
    EXPECT_EQ(m_view.panels[PANEL_STATUS], "Download Complete.");
    // HTTP proxies add a Via line to what they forward. The proxy's own log must also name the
    // address, whose unique number ties the entry to this fetch.
    EXPECT_NE(m_view.header.find("Via: "), std::string::npos) << m_view.header;
    EXPECT_NE(test::readFile(folder / "proxy.log").find(path), std::string::npos);

    // With the proxy gone nothing arrives, the status says so, and nothing is left behind.
    proxy.stop();
    tick();
    manualFetch();
    // The camera server is still running, so a failure to connect shows that the cycle does not go
    // round a missing proxy.
    EXPECT_NE(m_view.panels[PANEL_STATUS].find("connect"), std::string::npos) << m_view.panels[PANEL_STATUS];
    EXPECT_EQ(pictures(m_data).size(), 1u);
    fs::remove_all(folder);
}

TEST(NotifySound, SystemNamesAndWaveFiles) {
    struct Case {
        const char* text;
        NotifySound kind;
    };
    // The system names are matched with their exact case, so "system default" is treated as the
    // name of a sound file, like the path below it.
    const Case cases[] = {
        {"System Asterisk", NotifySound::Asterisk},
        {"System Exclamation", NotifySound::Exclamation},
        {"System Hand", NotifySound::Hand},
        {"System Question", NotifySound::Question},
        {"System Default", NotifySound::Default},
        {"system default", NotifySound::WaveFile},
        {"/usr/share/sounds/Ding.wav", NotifySound::WaveFile},
        {"", NotifySound::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(notifySoundKind(c.text), c.kind);
    }
    // Digits are grouped in threes from the right, so 7 stays as it is and 1234567 gets two
    // commas.
    EXPECT_EQ(downloadingText(7), "Downloading 7 bytes");
    EXPECT_EQ(downloadingText(1234567), "Downloading 1,234,567 bytes");
}

} // namespace
} // namespace snapwell
