// The scanning core over real sockets: a scripted news server of our own for the faults, and a
// private INN for the whole road from posted articles to decoded pictures.

#include "news-scanner/scanner/fake_news_server.h"
#include "news-scanner/scanner/scan_engine.h"
#include "news-scanner/scanner/scanner_test_support.h"
#include "platform/net/line_splitter.h"
#include "platform/net/winsock.h"
#include "platform/core/test_requirement.h"
#include "platform/ui/application.h"
#include "platform/ui/test_application.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace scanner {
namespace {

// The variable exists so that the call runs during static initialisation, before the tests start.
// GoogleTest takes ownership of the environment and deletes it.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new platform::ui::testing::ApplicationEnvironment);

using test::FakeArticle;
using test::FakeNews;
using test::TestFolder;
namespace fs = std::filesystem;
using platform::net::Winsock;

// Runs events until the condition holds; the limit is only a safety net against a hang.
bool spinUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
    // A steady clock keeps the limit right even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Events for both ends of the connection are handled here, so a blocking wait would stall
        // client and server alike. The short sleep keeps the loop from using a whole processor.
        platform::ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// FakeNews served on 127.0.0.1, one connection at a time. With byteByByte each answer leaves one
// byte per turn of the event loop, so the client sees replies split everywhere.
class ScriptedNewsServer {
public:
    // Keeps a reference to `news`, which has to outlive the server; a test can change the script
    // between scans without a restart. The callbacks capture `this`, so the object must stay where
    // it is.
    ScriptedNewsServer(FakeNews& news, bool byteByByte) : m_news(news), m_byteByByte(byteByByte) {
        m_listener.SetListenAddress("127.0.0.1");
        // Port 0 lets the system pick a free one, which port() then tells.
        m_listener.SetLocalPort(0);
        m_listener.onConnectionRequest = [this](long id) {
            // Each connection starts with a new session, an empty line buffer and no pending
            // close, so half a command or a close from the previous one cannot leak into it. The
            // outbox is replaced by the greeting further down.
            m_session = std::make_unique<Winsock>();
            m_lines = platform::net::LineSplitter(4096);
            m_closeAfter = false;
            if (!m_session->Accept(id)) {
                return;
            }
            m_session->onDataArrival = [this](long) {
                // One arrival may carry several commands or only part of one; the splitter keeps
                // an unfinished line for the next.
                m_lines.feed(m_session->GetData());
                // Once an answer ends with a close, the commands sent ahead of it get nothing.
                while (auto line = m_lines.next()) {
                    if (m_closeAfter) {
                        break;
                    }
                    const auto answer = m_news.answer(line->text);
                    // Answers are only queued here. Sending is left to turn(), which sets the
                    // pace.
                    m_outbox += answer.bytes;
                    m_closeAfter = m_closeAfter || answer.close;
                }
            };
            m_outbox = m_news.greeting + "\r\n";
        };
        EXPECT_TRUE(m_listener.Listen());
    }

    int port() const { return m_listener.LocalPort(); }

    // One turn: send what the outbox holds (or one byte of it), close when the answer says so.
    void turn() {
        // The close waits until the outbox is empty, so the client still gets all that was queued
        // before the cut.
        if (!m_session || m_outbox.empty()) {
            if (m_session && m_closeAfter && m_outbox.empty()) {
                m_session->Close();
                m_session.reset();
            }
            return;
        }
        // One byte per turn in the slow mode, otherwise all that is queued.
        const std::size_t n = m_byteByByte ? 1 : m_outbox.size();
        (void)m_session->SendData(m_outbox.substr(0, n));
        m_outbox.erase(0, n);
    }

private:
    FakeNews& m_news;
    bool m_byteByByte;
    Winsock m_listener;
    std::unique_ptr<Winsock> m_session;
    platform::net::LineSplitter m_lines{4096};
    std::string m_outbox;
    bool m_closeAfter = false;
};

// A scan engine in a private folder with one server, and everything it reports collected.
class EngineRun {
public:
    // The directory has to exist before TMPDIR names it. Keeping temporary files inside the test
    // folder lets leftovers() find them.
    EngineRun() {
        fs::create_directories(folder / "tmp");
        ::setenv("TMPDIR", (folder / "tmp").c_str(), 1); // uulib's own temporary files
    }
    ~EngineRun() { ::unsetenv("TMPDIR"); }

    // Builds the engine with counting hooks and one server. It is apart from the constructor
    // because the port is known only once a server listens.
    void make(int port, int timeoutSeconds) {
        ScanEngineHooks hooks;
        hooks.dataFolder = folder.path();
        // A line count of -1 marks the end of a list update; other calls are progress and are not
        // counted.
        hooks.listProgress = [this](int lines, const char*) { listEnded += lines == -1 ? 1 : 0; };
        // A null progress pointer marks the end of a scan.
        hooks.scanProgress = [this](ScanProgress* p) { scanEnded += p == nullptr ? 1 : 0; };
        hooks.newThumbnail = [this](std::unique_ptr<ThumbnailItem> item) {
            // Thumbnails can arrive from the decoding worker while the test thread reads the list,
            // hence the lock.
            std::lock_guard lock(mutex);
            thumbnails.push_back(std::move(item));
        };
        hooks.reportError = [this](const std::string& text, const std::string&) { errors.push_back(text); };
        engine = std::make_unique<CScanEngine>(std::move(hooks));
        fs::create_directories(folder / "Download"); // the windows make sure it exists before a scan
        ServerInfo server;
        setField(server.szName, "127.0.0.1");
        server.nPort = port;
        server.nTimeout = timeoutSeconds;
        engine->Settings().servers = {server};
        ScanOptions options;
        // Reads the current options first, so that only the two fields below differ from the
        // engine's own.
        engine->GetOptions(&options);
        // The default of -1 means no current server.
        options.nServerIndex = 0;
        // Lowered from the default of 100 so that the test asks for little free disk space.
        options.nMinFreeMB = 1;
        engine->SetOptions(&options);
    }

    // Waits for the end of the scan and for an empty decoding queue, as the worker may still be
    // saving files after the last article has been read. It expects a count of exactly one, so
    // scanEnded must be reset before a second scan. `turn`, if given, drives the scripted server
    // once per pass.
    bool scanEndedAndDecoded(const std::function<void()>& turn = nullptr) {
        return spinUntil([&] {
            if (turn) {
                turn();
            }
            return scanEnded == 1 && engine->Worker().Pending() == 0;
        });
    }

    std::string group() const { return folder / "Download/alt.binaries.pictures.test"; }

    // Lists files that should be gone once a scan is over: those with a temporary or partial name
    // anywhere in the folder, and whatever lies directly in tmp.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(folder.path())) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && (name.rfind("SVE", 0) == 0 || name.find(".tmp-") != std::string::npos ||
                                        name.rfind(".pixhaul-partial-", 0) == 0 ||
                                        e.path().parent_path() == fs::path(folder / "tmp"))) {
                out.push_back(e.path().string());
            }
        }
        return out;
    }

    TestFolder folder;
    std::unique_ptr<CScanEngine> engine;
    std::vector<std::string> errors;
    int scanEnded = 0;
    int listEnded = 0;
    std::mutex mutex;
    std::vector<std::unique_ptr<ThumbnailItem>> thumbnails;
};

// Splits the encoded text into body lines. A final newline adds no extra line, while empty lines
// inside are kept: "a\n\nb\n" gives "a", "" and "b".
FakeArticle uuArticle(const std::string& subject, const std::string& encoded) {
    FakeArticle a;
    a.head = {"From: poster@example.test", "Subject: " + subject};
    std::size_t start = 0;
    while (start < encoded.size()) {
        // Without another newline, `end` is npos; the oversized length then makes substr take the
        // rest, and `start` is moved to the end to stop the loop.
        const std::size_t end = encoded.find('\n', start);
        a.body.push_back(encoded.substr(start, end - start));
        start = end == std::string::npos ? encoded.size() : end + 1;
    }
    return a;
}

// "hi!" as a uuencoded file named tiny.txt.
const std::string TINY_UU = "begin 644 tiny.txt\n#:&DA\n`\nend\n";

// Sends each reply one byte at a time, so status lines, line ends and the end of a body are all
// split across arrivals. The file must still come out whole.
TEST(ScannerOverSockets, RepliesSplitAtEveryByteStillDecode) {
    EngineRun run;
    FakeNews news;
    news.groups["alt.binaries.pictures.test"] = {{1, uuArticle("tiny.txt (1/1)", TINY_UU)}};
    ScriptedNewsServer server(news, true);
    run.make(server.port(), 30);
    run.engine->List().AddFromListLine("alt.binaries.pictures.test");
    run.engine->SetSubscribed("alt.binaries.pictures.test", true);
    run.engine->StartScan("", "");
    // The server is driven from inside the wait; without these turns no reply would leave its
    // outbox.
    ASSERT_TRUE(run.scanEndedAndDecoded([&] { server.turn(); }));
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    EXPECT_EQ(test::readFile(run.group() + "/tiny.txt"), "hi!");
    // The text file is saved but counted apart from the pictures.
    EXPECT_EQ(run.engine->Connection().Progress().nNonImages, 1);
    // The window thread takes the marks the worker moved once the picture was saved.
    run.engine->ApplyMarks();
    EXPECT_EQ(run.engine->List().GetEntry(0)->nLastArticle, 1);
    EXPECT_TRUE(run.leftovers().empty());
}

// Three ways to lose the server, each of which has to end the scan with one message, no saved file
// and no temporary files.
TEST(ScannerOverSockets, ClosedSilentOrRefusedConnectionsEndTheScan) {
    struct Case {
        const char* name;
        std::function<void(FakeNews&)> arrange;
        bool refused;
        const char* error;
    };
    const Case cases[] = {
        {"closed in the middle of a body", [](FakeNews& n) { n.closeInBodyOf = 1; }, false, "Error connecting to"},
        {"silent after HEAD", [](FakeNews& n) { n.silentOn = {"HEAD"}; }, false, "Connection timed out."},
        {"nobody listening", [](FakeNews&) {}, true, "Error connecting to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun run;
        FakeNews news;
        // The encoded file stands whole at the start of a long body, followed by 3000 empty lines.
        // Nothing of it may be saved while the article has not come to its end.
        news.groups["alt.binaries.pictures.test"] = {{1, uuArticle("tiny.txt (1/1)", TINY_UU + std::string(3000, '\n'))}};
        c.arrange(news);
        auto server = std::make_unique<ScriptedNewsServer>(news, false);
        // Read while the listener still exists. The refused case then destroys it, which leaves a
        // port nobody listens on.
        const int port = server->port();
        if (c.refused) {
            server.reset();
        }
        // One second is enough here and keeps the silent case short, since that one has to wait
        // for the timeout.
        run.make(port, 1);
        run.engine->List().AddFromListLine("alt.binaries.pictures.test");
        run.engine->SetSubscribed("alt.binaries.pictures.test", true);
        run.engine->StartScan("", "");
        ASSERT_TRUE(run.scanEndedAndDecoded([&] {
            if (server) {
                server->turn();
            }
        }));
        // Stops this test at once if the count is wrong, because the next line reads the first
        // entry.
        ASSERT_EQ(run.errors.size(), 1u);
        // Tests for a prefix, as the message may go on after the words compared.
        EXPECT_EQ(run.errors[0].rfind(c.error, 0), 0u) << run.errors[0];
        EXPECT_TRUE(run.leftovers().empty());
        EXPECT_FALSE(fs::exists(run.group() + "/tiny.txt"));
    }
}

// Three bytes as a uuencoded file of that name.
std::string threeBytesUu(const std::string& name, const std::string& bytes) {
    // Uuencoding turns six bits into a printable character by adding 32, with a backquote instead
    // of a space for zero.
    const auto c = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
    // Goes through unsigned char so that bytes above 127 do not turn negative before the shifts.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // The length character: 3 + 32 is '#'. For "hi!" the 24 bits split into 26, 6, 36 and 33,
    // which gives ":&DA", the same line as in TINY_UU.
    std::string line = "#";
    line += c(b(0) >> 2);
    line += c(((b(0) & 3) << 4) | (b(1) >> 4));
    line += c(((b(1) & 15) << 2) | (b(2) >> 6));
    line += c(b(2) & 63);
    return "begin 644 " + name + "\n" + line + "\n`\nend\n";
}

// Breaks the connection in the middle of a group and then scans again. The first scan has to keep
// what came before the cut, and the second has to resume exactly there, with nothing skipped.
TEST(ScannerOverSockets, CommandsSentAheadSurviveSlowRepliesAndACutAndTheNextScanGoesOn) {
    struct Case {
        const char* name;
        bool byteByByte;
        int articles;
        int cutInBodyOf; // the connection breaks there; the next scan starts at it
    };
    // The first case mixes slow replies with a cut at article 3 of 4; the second has 70 articles
    // and a cut at 50, far enough in for the window of commands sent ahead to have moved.
    for (const Case& c : {Case{"slow replies", true, 4, 3}, Case{"more articles than the window", false, 70, 50}}) {
        SCOPED_TRACE(c.name);
        EngineRun run;
        FakeNews news;
        auto& group = news.groups["alt.binaries.pictures.test"];
        for (int i = 1; i <= c.articles; ++i) {
            const std::string name = "t" + std::to_string(i) + ".txt";
            // Contents run from "101" to "170" at most, always the three bytes the encoder takes,
            // and differ per article, so a reply matched to the wrong command shows.
            group[i] = uuArticle(name + " (1/1)", threeBytesUu(name, std::to_string(100 + i)));
        }
        news.closeInBodyOf = c.cutInBodyOf;
        ScriptedNewsServer server(news, c.byteByByte);
        run.make(server.port(), 30);
        run.engine->List().AddFromListLine("alt.binaries.pictures.test");
        run.engine->SetSubscribed("alt.binaries.pictures.test", true);
        run.engine->StartScan("", "");
        ASSERT_TRUE(run.scanEndedAndDecoded([&] { server.turn(); }));
        ASSERT_EQ(run.errors.size(), 1u);
        EXPECT_EQ(run.errors[0].rfind("Error connecting to", 0), 0u) << run.errors[0];
        // Every article before the cut is saved with its own content; none after it.
        for (int i = 1; i <= c.articles; ++i) {
            const std::string path = run.group() + "/t" + std::to_string(i) + ".txt";
            // The article that was cut off counts as not received, so its own file must be missing
            // too.
            if (i < c.cutInBodyOf) {
                EXPECT_EQ(test::readFile(path), std::to_string(100 + i)) << path;
            } else {
                EXPECT_FALSE(fs::exists(path)) << path;
            }
        }
        run.engine->ApplyMarks();
        // The mark stops one short of the cut, at 2 or 49, which makes the broken article the
        // first one of the next scan.
        EXPECT_EQ(run.engine->List().GetEntry(0)->nLastArticle, c.cutInBodyOf - 1);
        EXPECT_TRUE(run.leftovers().empty());

        // The next scan starts at the article the cut broke off and reads the group to its end.
        news.closeInBodyOf = -1;
        // Emptied so that the first HEAD found below belongs to the second scan.
        news.received.clear();
        run.errors.clear();
        // The wait looks for a count of exactly one, so the count has to start from zero again.
        run.scanEnded = 0;
        run.engine->StartScan("", "");
        ASSERT_TRUE(run.scanEndedAndDecoded([&] { server.turn(); }));
        EXPECT_TRUE(run.errors.empty()) << run.errors.front();
        const auto firstHead = std::find_if(news.received.begin(), news.received.end(),
                                            [](const std::string& cmd) { return cmd.rfind("HEAD", 0) == 0; });
        ASSERT_NE(firstHead, news.received.end());
        // Asking for an earlier article would fetch files twice; a later one would lose the
        // article that was cut off.
        EXPECT_EQ(*firstHead, "HEAD " + std::to_string(c.cutInBodyOf));
        for (int i = c.cutInBodyOf; i <= c.articles; ++i) {
            EXPECT_EQ(test::readFile(run.group() + "/t" + std::to_string(i) + ".txt"), std::to_string(100 + i));
        }
        run.engine->ApplyMarks();
        EXPECT_EQ(run.engine->List().GetEntry(0)->nLastArticle, c.articles);
        EXPECT_TRUE(run.leftovers().empty());
    }
}

// ---- INN -----------------------------------------------------------------------------------

const std::string INN_HELPER = std::string(SUITE_SCANNER_TESTDATA) + "/private_inn.py";

// Runs a news server of its own through the helper script for as long as the object lives. The
// stop command is sent even after a failed start, so that a half-started server does not stay
// behind.
class PrivateInn {
public:
    explicit PrivateInn(const std::string& top) : m_top(top) {
        m_started = test::runProgram({"/usr/bin/python3", INN_HELPER, "start", top}) == 0;
    }
    ~PrivateInn() { test::runProgram({"/usr/bin/python3", INN_HELPER, "stop", m_top}); }
    bool started() const { return m_started; }
    // Read from a file under the server's folder, so call it only after started() has returned
    // true.
    int port() const { return std::stoi(test::readFile(m_top + "/inn/port")); }

private:
    std::string m_top;
    bool m_started = false;
};

// The whole way against a real server: fetch the group list, subscribe, scan, decode, then shut
// down and look at what was written.
TEST(ScannerWithInn, ScansPostedPicturesIntoTheGroupFolder) {
    SUITE_REQUIRE(test::innUsable(), "INN (inn2), with the test run as root");
    EngineRun run;
    const std::string peer = run.folder / "peer";
    fs::create_directories(peer);
    // INN runs as user news, which must reach its files.
    fs::permissions(run.folder.path(), fs::perms(0755));
    // Declared after `run`, so it is destroyed first: the server stops before the folder holding
    // its files goes away.
    PrivateInn inn(peer);
    ASSERT_TRUE(inn.started()) << test::readFile(peer + "/inn/innd.out");
    ASSERT_EQ(test::runProgram({"/usr/bin/python3", INN_HELPER, "fixtures", peer}), 0);
    ASSERT_EQ(test::runProgram({"/usr/bin/python3", INN_HELPER, "post", peer}), 0);

    run.make(inn.port(), 30);
    // The group list comes from the server (LIST), then the group is subscribed and scanned.
    run.engine->UpdateList("", "");
    // The counter runs on over both updates, so the second wait looks for 2.
    ASSERT_TRUE(spinUntil([&] { return run.listEnded == 1; }));
    ASSERT_TRUE(run.errors.empty()) << run.errors.front();
    // Needs the list from the first update, which is what puts the group there.
    ASSERT_TRUE(run.engine->SetSubscribed("alt.binaries.pictures.test", true));
    // With the list's date stored, the next update asks only for groups created since.
    run.engine->UpdateList("", "");
    ASSERT_TRUE(spinUntil([&] { return run.listEnded == 2; }));
    ASSERT_TRUE(run.errors.empty()) << run.errors.front();
    // The second update must add to the list, not replace it with the groups created since.
    EXPECT_EQ(run.engine->GetGroupCount(), 4);
    run.engine->StartScan("", "");
    ASSERT_TRUE(run.scanEndedAndDecoded());
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();

    // Exactly the right files, byte for byte; the second copy of the sunset removed.
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(run.group())) {
        found.insert(e.path().filename().string());
    }
    // Comparing whole sets also catches a file too many, such as a second copy of the sunset under
    // another name.
    const std::set<std::string> expected = {"harbour.png", "logo.gif", "notes.txt", "sunset.bmp", "tiles.bmp"};
    EXPECT_EQ(found, expected);
    for (const auto& name : expected) {
        EXPECT_EQ(test::readFile(run.group() + "/" + name), test::readFile(peer + "/expected/" + name)) << name;
    }
    ScanProgress& progress = run.engine->Connection().Progress();
    // Seven articles make six files, as harbour.png comes in two parts: four pictures, one
    // duplicate and one text.
    EXPECT_EQ(progress.nMessages, 7);
    EXPECT_EQ(progress.nImages, 4);
    EXPECT_EQ(progress.nDuplicates, 1);
    EXPECT_EQ(progress.nNonImages, 1);
    {
        std::lock_guard lock(run.mutex);
        // Neither the duplicate nor the text file yields a thumbnail.
        ASSERT_EQ(run.thumbnails.size(), 4u);
        for (const auto& item : run.thumbnails) {
            EXPECT_EQ(item->newsgroup, "alt.binaries.pictures.test");
            if (item->title == "harbour.png") {
                EXPECT_EQ(item->width, 120);
                EXPECT_EQ(item->height, 100);
                // The texts of the article that completed the picture.
                EXPECT_EQ(item->subject, "harbour.png (2/2) yEnc");
                EXPECT_EQ(item->author, "Poster 3 <poster3@example.test>");
            }
        }
    }

    // Shutting down writes the history (every distinct picture once) and the newsgroup list.
    run.engine.reset();
    // That is 204 bytes: four at the front and five entries of 40, as many as there are files in
    // `expected`.
    EXPECT_EQ(test::readFile(run.folder / "Pixhaul.htf").size(), 4u + 5 * 40);
    const std::string list = test::readFile(run.folder / "127.0.0.1.ngl");
    // The newline in front ties the match to the start of a line, so a longer group name with the
    // same ending cannot pass.
    EXPECT_NE(list.find("\nalt.binaries.pictures.test 1 7\n"), std::string::npos) << list;
    EXPECT_TRUE(run.leftovers().empty());
}

} // namespace
} // namespace scanner
