// pixhaul as a process against a scripted news server: a server that hangs ends the scan with an
// error within its time-out; pictures are never lost to a full disk, a termination request or a
// connection cut in the middle of a set; a second copy, a log-in nobody can type and the thumbnail
// view of the real start-up.

#include "news-scanner/app/program_test_support.h"
#include "news-scanner/app/scanner_app.h"
#include "news-scanner/app/scripted_news_server.h"
#include "news-scanner/plugins/pim.h"
#include "news-scanner/windows/main_frame.h"
#include "news-scanner/windows/texts.h"
#include "platform/core/base64.h"
#include "platform/core/test_requirement.h"
#include "platform/ui/application.h"
#include "platform/ui/messages.h"
#include "platform/ui/testing_frames.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>

namespace pixhaul {
namespace {

namespace fs = std::filesystem;
using scanner::test::readFile;
using scanner::test::runProgram;
using scanner::test::TestFolder;
using test::GROUP;
using test::ServedArticle;
using test::ThreadedNewsServer;

using scanner::test::randomBytes;

ServedArticle served(const std::string& subject, std::vector<std::string> body) {
    ServedArticle a;
    a.head = {"From: Poster <poster@example.test>", "Subject: " + subject, "Lines: " + std::to_string(body.size())};
    a.body = std::move(body);
    return a;
}

// Each picture of the map as one yEnc article, numbered from 1 in the map's order.
std::map<std::int64_t, ServedArticle> pictureArticles(const std::map<std::string, std::string>& pictures) {
    std::map<std::int64_t, ServedArticle> out;
    std::int64_t number = 0;
    for (const auto& [name, bytes] : pictures) {
        out[++number] = served(name, test::YencParts(name, bytes, bytes.size())[0]);
    }
    return out;
}

std::string groupFolder(const TestFolder& folder) { return folder / ("data/Download/" + std::string(GROUP)); }

// The files of the group's folder by name (scratch files included: none may be left).
std::map<std::string, std::string> savedFiles(const TestFolder& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(groupFolder(folder), error)) {
        files[e.path().filename().string()] = readFile(e.path().string());
    }
    return files;
}

const std::vector<std::string> SCAN = {"--scan", "--exit-after-scan", "-Embedding"};

std::vector<std::string> scanArguments(const TestFolder& folder) {
    std::vector<std::string> arguments{"--folder", folder / "data"};
    arguments.insert(arguments.end(), SCAN.begin(), SCAN.end());
    return arguments;
}

TEST(PixhaulScanFaults, AServerThatHangsEndsTheScanWithAnErrorWithinItsTimeOut) {
    constexpr int TIMEOUT_SECONDS = 2;
    struct Case {
        const char* name;
        std::function<void(ThreadedNewsServer&)> fault;
        const char* said; // in the error output
        const char* mark;  // stored afterwards
    };
    const Case cases[] = {
        {"accepts and never greets", [](ThreadedNewsServer& s) { s.greet = false; }, "timed out", "0"},
        {"stalls in the middle of a body", [](ThreadedNewsServer& s) { s.stallInBodyOf = 1; }, "timed out", "0"},
        // Past the article limit anyway: passed over, so the next scan does not fetch it again.
        {"sends a body that never ends", [](ThreadedNewsServer& s) { s.endlessBodyOf = 1; }, "article 1", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        ThreadedNewsServer server;
        server.articles[1] = served("a picture", std::vector<std::string>(200, std::string(100, 'b')));
        c.fault(server);
        server.start();
        test::seedSettings(folder, server.port(), true, TIMEOUT_SECONDS,
                           [](scanner::CScannerSettings& s) { s.nMaxArticleMB = 1; });
        const auto started = std::chrono::steady_clock::now();
        std::string errors;
        const int status = test::waitPixhaul(test::startPixhaul(folder, scanArguments(folder)), &errors);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(status, 1) << errors;
        EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
        // The time-out plus the program's own start and end, with room for a loaded machine.
        EXPECT_LT(took, std::chrono::seconds(TIMEOUT_SECONDS + 20));
        EXPECT_EQ(test::storedMark(folder), c.mark);
    }
}

TEST(PixhaulScanFaults, APictureTheDiskCannotTakeIsAnErrorAndIsFetchedAgainLater) {
    const struct {
        const char* name;
        const char* full;  // the folder on a small file system, in the data folder
        const char* size;  // of that file system
        const char* said;  // in the error output
    } cases[] = {
        // The small picture fits, the big one does not (article files are made elsewhere).
        {"the download folder", "data/Download", "size=300k", "big.jpg could not be saved"},
        // The scratch folder (article files, the decoder's files) cannot take the big article.
        {"the scratch folder", "data/Scratch", "size=64k", "running low on disk space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const std::string small = folder / c.full;
        fs::create_directories(small);
        const bool mounted =
            ::geteuid() == 0 && runProgram({"mount", "-t", "tmpfs", "-o", c.size, "tmpfs", small}) == 0;
        SUITE_REQUIRE(mounted, "mounting a small tmpfs (the test runs as root)");
        struct Unmount {
            std::string path;
            bool mounted = true;
            void now() {
                if (mounted) {
                    runProgram({"umount", path});
                    mounted = false;
                }
            }
            ~Unmount() { now(); }
        } unmount{small};
        const std::map<std::string, std::string> pictures = {{"big.jpg", randomBytes(400'000, 1)},
                                                             {"small.png", randomBytes(20'000, 2)}};
        ThreadedNewsServer server;
        server.articles = pictureArticles(pictures);
        server.start();
        test::seedSettings(folder, server.port(), true, 30,
                           [](scanner::CScannerSettings& s) { s.options.nMinFreeMB = 0; });

        std::string errors;
        EXPECT_EQ(test::runPixhaul(folder, scanArguments(folder), &errors), 1);
        EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
        EXPECT_EQ(test::storedMark(folder), "0");
        for (const auto& [name, bytes] : savedFiles(folder)) {
            EXPECT_TRUE(name == "small.png" && bytes == pictures.at("small.png")) << name; // nothing part-written
        }

        // With room again the next scan fetches it (the small one again may be a known duplicate).
        unmount.now();
        EXPECT_EQ(test::runPixhaul(folder, scanArguments(folder), &errors), 0) << errors;
        const auto files = savedFiles(folder);
        for (const auto& [name, bytes] : files) {
            EXPECT_FALSE(name.starts_with(".pixhaul-") || name.starts_with("SVE")) << name;
        }
        ASSERT_TRUE(files.contains("big.jpg"));
        EXPECT_EQ(files.at("big.jpg"), pictures.at("big.jpg"));
        EXPECT_EQ(test::storedMark(folder), "2");
    }
}

TEST(PixhaulScanFaults, ATerminationRequestLosesNoPicture) {
    std::map<std::string, std::string> pictures;
    for (int i = 0; i < 30; ++i) {
        pictures["p" + std::to_string(100 + i) + ".jpg"] = randomBytes(300'000, 10 + i);
    }
    const struct {
        const char* name;
        std::function<bool(const std::string& file)> trigger; // the request goes once a file is seen
    } cases[] = {
        {"as the first article arrives", [](const std::string& file) { return file.starts_with("SVE"); }},
        {"once the first picture is saved", [&](const std::string& file) { return pictures.contains(file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        ThreadedNewsServer server;
        server.articles = pictureArticles(pictures);
        server.start();
        test::seedSettings(folder, server.port(), true);
        const test::PixhaulProcess first = test::startPixhaul(folder, scanArguments(folder));
        const auto seen = [&] {
            for (const auto& [name, bytes] : savedFiles(folder)) {
                if (c.trigger(name)) {
                    return true;
                }
            }
            std::error_code error;
            for (const auto& e : fs::directory_iterator(folder / "data/Scratch", error)) {
                if (c.trigger(e.path().filename().string())) {
                    return true;
                }
            }
            return false;
        };
        for (int i = 0; i < 3000 && !seen(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(first.pid, SIGTERM);
        std::string errors;
        test::waitPixhaul(first, &errors);
        for (const auto& [name, bytes] : savedFiles(folder)) {
            EXPECT_FALSE(name.starts_with(".pixhaul-") || name.starts_with("SVE")) << name;
            if (pictures.contains(name)) {
                EXPECT_EQ(bytes, pictures.at(name)) << name; // whole or not at all
            }
        }
        // The next scan brings every picture the first did not save.
        EXPECT_EQ(test::runPixhaul(folder, scanArguments(folder), &errors), 0) << errors;
        std::set<std::string> contents;
        for (const auto& [name, bytes] : savedFiles(folder)) {
            contents.insert(bytes);
        }
        for (const auto& [name, bytes] : pictures) {
            EXPECT_TRUE(contents.contains(bytes)) << name;
        }
        EXPECT_EQ(test::storedMark(folder), "30");
    }
}

TEST(PixhaulScanFaults, ASetCutOffByTheNetworkIsFetchedWholeByTheNextScan) {
    TestFolder folder;
    const std::string picture = randomBytes(90'000, 3);
    ThreadedNewsServer server;
    std::int64_t number = 0;
    for (auto& body : test::YencParts("set.jpg", picture, 30'000)) {
        ++number;
        server.articles[number] = served("set.jpg (" + std::to_string(number) + "/3)", std::move(body));
    }
    server.cutInBodyOf = 2;
    server.start();
    test::seedSettings(folder, server.port(), true);
    std::string errors;
    EXPECT_EQ(test::runPixhaul(folder, scanArguments(folder), &errors), 1);
    EXPECT_EQ(test::storedMark(folder), "0"); // the first part is not passed
    EXPECT_EQ(test::runPixhaul(folder, scanArguments(folder), &errors), 0) << errors;
    const auto files = savedFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, "set.jpg");
    EXPECT_EQ(files.begin()->second, picture);
    EXPECT_EQ(test::storedMark(folder), "3");
}

TEST(PixhaulScanFaults, ASetStillBeingPostedIsCompletedByTheNextScan) {
    const struct {
        const char* name;
        int parts;
        int late; // the part posted after the first scan
    } cases[] = {
        {"the last of three", 3, 3},
        {"part 17 of 40", 40, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const std::string picture = randomBytes(static_cast<std::size_t>(c.parts) * 2000, 90 + c.parts);
        const std::string after = randomBytes(3000, 99);
        auto bodies = test::YencParts("set.jpg", picture, 2000);
        ThreadedNewsServer server;
        const auto part = [&](int k) {
            return served("set.jpg (" + std::to_string(k) + "/" + std::to_string(c.parts) + ")",
                          bodies[static_cast<std::size_t>(k - 1)]);
        };
        for (int k = 1; k <= c.parts; ++k) {
            if (k != c.late) {
                server.articles[k] = part(k);
            }
        }
        server.articles[c.parts + 1] = served("after.png", test::YencParts("after.png", after, after.size())[0]);
        server.start();
        test::seedSettings(folder, server.port(), true);
        std::string errors;
        EXPECT_EQ(test::runPixhaul(folder, scanArguments(folder), &errors), 0) << errors;
        EXPECT_EQ(test::storedMark(folder), "0"); // held before the set's first part
        EXPECT_EQ(savedFiles(folder).size(), 1u);

        // Posted now; the server is idle between connections.
        server.articles[c.parts + 2] = part(c.late);
        EXPECT_EQ(test::runPixhaul(folder, scanArguments(folder), &errors), 0) << errors;
        const std::map<std::string, std::string> expected = {{"set.jpg", picture}, {"after.png", after}};
        EXPECT_TRUE(savedFiles(folder) == expected);
        EXPECT_EQ(test::storedMark(folder), std::to_string(c.parts + 2));
    }
}

// The Date header of an article posted this many days ago.
std::string postedDaysAgo(int days) {
    const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char text[64];
    std::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

TEST(PixhaulScanFaults, ASetThatNeverCompletesHoldsTheMarkOnlyForAWhile) {
    const struct {
        const char* name;
        int daysAgo; // -1: no Date header
        bool held;
    } cases[] = {
        {"posted a day ago", 1, true},
        {"without a date", -1, true},
        {"posted a month ago", 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const std::string picture = randomBytes(6000, 7);
        const std::string after = randomBytes(3000, 8);
        auto bodies = test::YencParts("never.jpg", picture, 2000);
        ThreadedNewsServer server;
        for (int k : {1, 3}) { // part 2 never comes
            server.articles[k] = served("never.jpg (" + std::to_string(k) + "/3)", bodies[static_cast<std::size_t>(k - 1)]);
            if (c.daysAgo >= 0) {
                server.articles[k].head.push_back(postedDaysAgo(c.daysAgo));
            }
        }
        server.articles[4] = served("after.png", test::YencParts("after.png", after, after.size())[0]);
        server.start();
        test::seedSettings(folder, server.port(), true);
        std::string errors;
        EXPECT_EQ(test::runPixhaul(folder, scanArguments(folder), &errors), 0) << errors;
        EXPECT_EQ(test::storedMark(folder), c.held ? "0" : "4");
        EXPECT_EQ(errors.find("never.jpg of " + std::string(GROUP) + " from article 1 is still missing parts") !=
                      std::string::npos,
                  !c.held)
            << errors;
        const std::map<std::string, std::string> expected = {{"after.png", after}};
        EXPECT_TRUE(savedFiles(folder) == expected);
    }
}

// A held mark fetches the articles after it again: a picture saved by the scan that read it first
// is not saved again, also when the person moved it away meanwhile, whatever the duplicate options.
TEST(PixhaulScanFaults, APictureFetchedAgainBehindAHeldMarkIsNotSavedAgain) {
    const struct {
        const char* name;
        bool perSession;
    } cases[] = {
        {"duplicates from session to session", true},
        {"duplicates always", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const std::string picture = randomBytes(4000, 11);
        const std::string after = randomBytes(3000, 12);
        auto bodies = test::YencParts("set.jpg", picture, 2000);
        ThreadedNewsServer server;
        server.articles[1] = served("set.jpg (1/2)", bodies[0]);
        server.articles[2] = served("after.png", test::YencParts("after.png", after, after.size())[0]);
        server.start();
        test::seedSettings(folder, server.port(), true, 30, [&](scanner::CScannerSettings& settings) {
            settings.options.bDuplicatesPerSession = c.perSession ? 1 : 0;
        });
        std::string errors;
        EXPECT_EQ(test::runPixhaul(folder, scanArguments(folder), &errors), 0) << errors;
        EXPECT_EQ(test::storedMark(folder), "0"); // held before the set's first part
        ASSERT_TRUE((savedFiles(folder) == std::map<std::string, std::string>{{"after.png", after}}));
        fs::rename(groupFolder(folder) + "/after.png", folder / "after.png"); // the person moves it away

        server.articles[3] = served("set.jpg (2/2)", bodies[1]);
        EXPECT_EQ(test::runPixhaul(folder, scanArguments(folder), &errors), 0) << errors;
        EXPECT_TRUE((savedFiles(folder) == std::map<std::string, std::string>{{"set.jpg", picture}}));
        EXPECT_EQ(test::storedMark(folder), "3");
    }
}

TEST(PixhaulScanFaults, DamagedArticlesAreSkippedWithoutLeavingFiles) {
    const std::string good = randomBytes(50'000, 5);
    std::vector<std::string> crcDamaged = test::YencParts("bad.jpg", randomBytes(50'000, 6), 50'000)[0];
    crcDamaged[5][10] = crcDamaged[5][10] == 'a' ? 'b' : 'a'; // a byte changed in transit
    const struct {
        const char* name;
        std::vector<std::string> body;
        const char* said; // on standard error, "" for nothing
    } cases[] = {
        {"a 10 MB line", {"begin 644 pic", std::string(10 << 20, 'M'), "end"}, "article 1 of alt.binaries.pictures.test is damaged"},
        {"yEnc whose CRC-32 does not match", crcDamaged, "article 1 of alt.binaries.pictures.test is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        ThreadedNewsServer server;
        server.articles[1] = served("pic", c.body);
        server.articles[2] = served("good.jpg", test::YencParts("good.jpg", good, good.size())[0]);
        server.start();
        test::seedSettings(folder, server.port(), true);
        std::string errors;
        EXPECT_EQ(test::runPixhaul(folder, scanArguments(folder), &errors), 0) << errors;
        EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
        const auto files = savedFiles(folder);
        ASSERT_EQ(files.size(), 1u) << files.begin()->first;
        EXPECT_EQ(files.begin()->first, "good.jpg");
        EXPECT_EQ(files.begin()->second, good);
        EXPECT_EQ(test::storedMark(folder), "2");
    }
}

// A file uuencoded whole: the begin line, 45 bytes a line, the end.
std::vector<std::string> uuencoded(const std::string& name, const std::string& bytes) {
    const auto put = [](unsigned value) { return static_cast<char>(value == 0 ? '`' : value + 32); };
    std::vector<std::string> lines{"begin 644 " + name};
    for (std::size_t at = 0; at < bytes.size(); at += 45) {
        const std::string chunk = bytes.substr(at, 45);
        std::string line(1, put(static_cast<unsigned>(chunk.size())));
        for (std::size_t i = 0; i < chunk.size(); i += 3) {
            unsigned b[3] = {0, 0, 0};
            for (std::size_t k = 0; k < 3 && i + k < chunk.size(); ++k) {
                b[k] = static_cast<unsigned char>(chunk[i + k]);
            }
            line += put(b[0] >> 2);
            line += put(((b[0] & 3) << 4) | (b[1] >> 4));
            line += put(((b[1] & 15) << 2) | (b[2] >> 6));
            line += put(b[2] & 63);
        }
        lines.push_back(line);
    }
    lines.insert(lines.end(), {"`", "end"});
    return lines;
}

// The name a picture announced under this name is saved as in an empty folder.
std::string savedName(const std::string& announced) {
    TestFolder scratch;
    auto made = scanner::MakeUniqueFileName(scratch.path() + "/", announced);
    if (!made) {
        return "";
    }
    ::close(made->fd);
    return fs::path(made->path).filename().string();
}

TEST(PixhaulScanFaults, LongAnnouncedNamesComeOutWholeUnderTheirNames) {
    std::string accented;
    for (int i = 0; i < 150; ++i) {
        accented += "\xC3\xA9"; // two bytes each
    }
    struct Case {
        std::string name; // 300 bytes or more
        std::string picture;
        std::function<std::vector<ServedArticle>(const Case&)> articles;
    };
    const auto yencWhole = [](const Case& c) {
        return std::vector<ServedArticle>{served(c.name, test::YencParts(c.name, c.picture, c.picture.size())[0])};
    };
    const std::vector<Case> cases = {
        {"y" + std::string(295, 'n') + ".jpg", randomBytes(498, 61), yencWhole},
        {accented + ".png", randomBytes(3000, 62), yencWhole},
        {"u" + std::string(295, 'n') + ".gif", randomBytes(2000, 63),
         [](const Case& c) { return std::vector<ServedArticle>{served(c.name, uuencoded(c.name, c.picture))}; }},
        {"t" + std::string(295, 'n') + ".jpg", randomBytes(40'000, 64),
         [](const Case& c) {
             std::vector<ServedArticle> out;
             const auto parts = test::YencParts(c.name, c.picture, 20'000);
             for (std::size_t i = 0; i < parts.size(); ++i) {
                 out.push_back(served(c.name + " (" + std::to_string(i + 1) + "/2)", parts[i]));
             }
             return out;
         }},
        {"m" + std::string(295, 'n') + ".jpg", randomBytes(5000, 65),
         [](const Case& c) {
             const std::string text = platform::base64Encode(c.picture);
             std::vector<std::string> body;
             for (std::size_t at = 0; at < text.size(); at += 76) {
                 body.push_back(text.substr(at, 76));
             }
             ServedArticle a = served("a picture", body);
             a.head.insert(a.head.end(), {"MIME-Version: 1.0", "Content-Type: image/jpeg; name=\"" + c.name + "\"",
                                          "Content-Transfer-Encoding: base64"});
             return std::vector<ServedArticle>{a};
         }},
    };
    TestFolder folder;
    ThreadedNewsServer server;
    std::map<std::string, std::string> expected;
    for (const auto& c : cases) {
        for (auto& article : c.articles(c)) {
            server.articles[static_cast<std::int64_t>(server.articles.size()) + 1] = std::move(article);
        }
        const std::string name = savedName(c.name);
        ASSERT_GT(name.size(), 200u) << c.name; // cut, but only to what the file system takes
        expected[name] = c.picture;
    }
    server.start();
    test::seedSettings(folder, server.port(), true);
    std::string errors;
    EXPECT_EQ(test::runPixhaul(folder, scanArguments(folder), &errors), 0) << errors;
    EXPECT_EQ(errors.find("damaged"), std::string::npos) << errors;
    const auto files = savedFiles(folder);
    for (const auto& [name, bytes] : expected) {
        ASSERT_TRUE(files.contains(name)) << name.substr(0, 20);
        EXPECT_EQ(files.at(name).size(), bytes.size()) << name.substr(0, 20);
        EXPECT_TRUE(files.at(name) == bytes) << name.substr(0, 20);
    }
    EXPECT_EQ(files.size(), expected.size());
}

// The number of digests the history file counts.
std::uint32_t historyCount(const TestFolder& folder) {
    const std::string bytes = readFile(folder / "data/Pixhaul.htf");
    if (bytes.size() < 4) {
        return 0;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
}

TEST(PixhaulScanFaults, KilledScansLeaveOnlyPicturesAndEachOnce) {
    std::map<std::string, std::string> pictures;
    for (int i = 0; i < 120; ++i) {
        pictures["k" + std::to_string(100 + i) + ".png"] = randomBytes(60'000, 200 + i);
    }
    TestFolder folder;
    ThreadedNewsServer server;
    server.articles = pictureArticles(pictures);
    server.start();
    test::seedSettings(folder, server.port(), true);
    const auto picturesSaved = [&] { // by name only: asked often while a scan runs
        std::size_t n = 0;
        std::error_code error;
        for (const auto& e : fs::directory_iterator(groupFolder(folder), error)) {
            n += pictures.contains(e.path().filename().string()) ? 1 : 0;
        }
        return n;
    };
    const auto pictureWaiting = [&] { // written, waiting for its sync and its name
        std::error_code error;
        for (const auto& e : fs::directory_iterator(groupFolder(folder), error)) {
            if (e.path().filename().string().starts_with(".pixhaul-partial-")) {
                return true;
            }
        }
        return false;
    };
    // Killed once the folder holds this many pictures (0: once a picture waits for its sync), or
    // when the scan is over by then.
    for (const std::size_t moment : {0u, 1u, 30u, 60u, 90u}) {
        SCOPED_TRACE(moment);
        const test::PixhaulProcess run = test::startPixhaul(folder, scanArguments(folder));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while ((moment == 0 ? !pictureWaiting() : picturesSaved() < moment) && ::waitpid(run.pid, &status, WNOHANG) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(run.pid, SIGKILL);
        std::string errors;
        test::waitPixhaul(run, &errors);
        for (const auto& [name, bytes] : savedFiles(folder)) {
            EXPECT_FALSE(name.starts_with("SVE")) << name; // article files never go where the pictures go
            if (pictures.contains(name)) {
                EXPECT_EQ(bytes, pictures.at(name)) << name;
            } else {
                EXPECT_TRUE(name.starts_with(".pixhaul-partial-")) << name; // removed by the next scan
            }
        }
        // Every picture saved has its digest in the history, but the one a kill may have cut off.
        EXPECT_GE(historyCount(folder) + 1, picturesSaved());
    }
    std::string errors;
    EXPECT_EQ(test::runPixhaul(folder, scanArguments(folder), &errors), 0) << errors;
    const auto files = savedFiles(folder);
    EXPECT_EQ(files.size(), pictures.size());
    for (const auto& [name, bytes] : files) {
        EXPECT_TRUE(pictures.contains(name) && bytes == pictures.at(name)) << name;
    }
    EXPECT_EQ(test::storedMark(folder), "120");
    std::error_code error;
    EXPECT_TRUE(fs::is_empty(folder / "data/Scratch", error));
}

TEST(PixhaulScanFaults, ALogInNobodyCanTypeIsExplained) {
    TestFolder folder;
    ThreadedNewsServer server;
    server.start();
    test::seedSettings(folder, server.port(), true, 30, [](scanner::CScannerSettings& s) {
        scanner::setField(s.servers[0].szUser, "reader");
        s.servers[0].bLogin = 1;
        s.servers[0].bRememberPassword = 0;
    });
    std::string errors;
    EXPECT_EQ(test::runPixhaul(folder, scanArguments(folder), &errors), 1);
    EXPECT_NE(errors.find("password is not remembered"), std::string::npos) << errors;
    EXPECT_TRUE(server.commands().empty());
}

TEST(PixhaulScanFaults, ASecondCopyAskedToScanFailsAndSaysWhyWhateverItsRuntimeFolder) {
    TestFolder folder;
    test::seedSettings(folder, 9, false);
    const test::PixhaulProcess first = test::startPixhaul(folder, {"--folder", folder / "data"}, {}, "first.err");
    // The first copy listens on its activation socket once it holds its locks.
    ASSERT_TRUE(test::waitUntilListening(folder)) << readFile(folder / "first.err");
    fs::create_directories(folder / "other-runtime");
    fs::permissions(folder / "other-runtime", fs::perms::owner_all);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> env;
        const char* said;
    } cases[] = {
        {"scan from the same session", scanArguments(folder), {}, "did not scan"},
        {"scan from another session", scanArguments(folder), {"XDG_RUNTIME_DIR=" + (folder / "other-runtime")},
         "did not scan"},
        {"plain start from another session", {"--folder", folder / "data"},
         {"XDG_RUNTIME_DIR=" + (folder / "other-runtime")}, "another session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string errors;
        EXPECT_EQ(test::waitPixhaul(test::startPixhaul(folder, c.arguments, c.env, "second.err"), &errors), 1);
        EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
    }
    int status = 0;
    EXPECT_EQ(::waitpid(first.pid, &status, WNOHANG), 0); // the first one still runs
    ::kill(first.pid, SIGTERM);
    std::string errors;
    EXPECT_EQ(test::waitPixhaul(first, &errors), 0) << errors;
}

// A termination signal that comes while the program is still starting (it holds its locks and
// listens, its plug-ins and frame are still to come) ends it in order once its event loop runs:
// status 0 and its activation socket removed, not a copy killed half-started.
TEST(PixhaulScanFaults, ATerminationSignalWhileStartingEndsTheProgramInOrder) {
    TestFolder folder;
    test::seedSettings(folder, 9, false);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const test::PixhaulProcess copy = test::startPixhaul(folder, {"--folder", folder / "data"}, {}, "copy.err");
        ASSERT_TRUE(test::waitUntilListening(folder)) << readFile(folder / "copy.err");
        ::kill(copy.pid, signal);
        std::string errors;
        EXPECT_EQ(test::waitPixhaul(copy, &errors), 0) << errors;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder / "runtime", error)) {
            EXPECT_FALSE(fs::is_socket(entry.status())) << entry.path() << " was left behind";
        }
    }
}

// A 24-bit BMP of width x height in one colour.
std::string bmp24(int width, int height) {
    const int row = (width * 3 + 3) / 4 * 4;
    const int size = 54 + row * height;
    std::string out(static_cast<std::size_t>(size), '\0');
    const auto put = [&out](int at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out[static_cast<std::size_t>(at + i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    out[0] = 'B';
    out[1] = 'M';
    put(2, static_cast<std::uint32_t>(size), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            put(54 + y * row + x * 3, 0x3080C0, 3);
        }
    }
    return out;
}

// Runs the program's real start-up in this process on the folder (no scan), with the standard
// picture module beside the program; ready is called once the frame is up. The exit status.
int runRealStartUp(const TestFolder& folder, const std::function<void(CMainFrame&)>& ready, bool splash = false) {
    // The standard picture module lies beside the program, not beside this test.
    PlugInHostParams params;
    params.companyName = texts::COMPANY;
    params.productName = texts::PRODUCT;
    params.hostFlag = 1;
    ThePIM().SetHost(params);
    ThePIM().PlugInsKey().SetString("PIFolder", PIXHAUL_BIN_DIR);
    // And so does the probe that checks new modules before they are loaded.
    ThePIM().SetModuleProbe(std::string(PIXHAUL_BIN_DIR) + "/pixhaul-module-probe");
    fs::create_directories(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    CScannerApp app;
    app.onFrameReady = ready;
    std::vector<std::string> arguments = {"pixhaul", "--folder", folder / "data", "-platform", "offscreen"};
    if (!splash) {
        arguments.push_back("-Embedding");
    }
    std::vector<char*> argv;
    for (auto& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const char* tmp = std::getenv("TMPDIR");
    const std::string savedTmp = tmp != nullptr ? tmp : "";
    const int status = app.Run(static_cast<int>(arguments.size()), argv.data());
    // The start-up pointed the scratch files into the data folder.
    EXPECT_STREQ(std::getenv("TMPDIR"), (folder / "data/Scratch").c_str());
    if (tmp != nullptr) {
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    return status;
}

// A picture of 64x48 decoded into the download folder, shown once its thumbnail is made: whether
// it was.
bool showPicture(const TestFolder& folder, CMainFrame& frame) {
    const std::string copy = folder / "data/Download/picture.bmp";
    fs::create_directories(folder / "data/Download");
    scanner::test::writeFile(copy, bmp24(64, 48));
    frame.engine().OnPictureDecoded(copy, "Ann", GROUP, "a picture");
    // Hang guard only: the wait ends as soon as the cell is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (frame.view().RecordCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        platform::ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return frame.view().RecordCount() > 0;
}

TEST(PixhaulStartUp, ThumbnailsOfTheRealStartUpAreDescribedByThePictureModules) {
    TestFolder folder;
    test::seedSettings(folder, 9, false);
    std::string description;
    EXPECT_EQ(runRealStartUp(folder,
                             [&](CMainFrame& frame) {
                                 if (showPicture(folder, frame)) {
                                     description = frame.view().DescriptionLine(0);
                                 }
                                 ::raise(SIGTERM); // an orderly end once the event loop runs
                             }),
              0);
    // As the picture modules describe a picture.
    EXPECT_NE(description.find("64x48x24"), std::string::npos) << description;
}

// The splash lies over the frame right after start-up; the first click on a tool-bar button
// takes it away and does what the button says.
TEST(PixhaulStartUp, TheFirstToolBarClickAfterStartUpRunsItsCommand) {
    TestFolder folder;
    test::seedSettings(folder, 9, false);
    bool sheetOpened = false;
    bool clicked = false;
    std::unique_ptr<platform::sync::MessageReceiver> once;
    EXPECT_EQ(runRealStartUp(
                  folder,
                  [&](CMainFrame& frame) {
                      // Runs as soon as the event loop turns, while the splash is up.
                      once = std::make_unique<platform::sync::MessageReceiver>([&](unsigned, std::uintptr_t, std::intptr_t) {
                          platform::ui::testing::ScopedModalDriver driver([&](platform::ui::Dialog& dialog) {
                              sheetOpened = true;
                              dialog.pressCancel();
                          });
                          clicked = platform::ui::testing::mouseClickToolButton(frame.toolBar->bar, ID_OPTIONS);
                          ::raise(SIGTERM); // an orderly end
                      });
                      once->PostMessage(platform::sync::WM_USER);
                  },
                  true),
              0);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(sheetOpened);
}

// Ends this test program when a run outlives its limit: a program that outlived its windows
// would never return.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
              std::unique_lock lock(m_mutex);
              if (!m_wake.wait_for(lock, limit, [this] { return m_done; })) {
                  std::fprintf(stderr, "the program did not end within %lld s\n", static_cast<long long>(limit.count()));
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

TEST(PixhaulStartUp, AnOpenPreviewEndsWithTheProgram) {
    const struct {
        const char* name;
        std::function<void(CMainFrame&)> end;
    } cases[] = {
        {"Server > Exit", [](CMainFrame& frame) { frame.commands().execute(ID_APP_EXIT); }},
        {"a termination request", [](CMainFrame&) { ::raise(SIGTERM); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        test::seedSettings(folder, 9, false);
        const Watchdog watchdog(std::chrono::seconds(120));
        bool previewOpen = false;
        std::unique_ptr<platform::ui::MessageReceiver> later;
        EXPECT_EQ(runRealStartUp(folder,
                                 [&](CMainFrame& frame) {
                                     if (showPicture(folder, frame)) {
                                         frame.view().SelectAll();
                                         frame.view().PreviewSelected();
                                     }
                                     previewOpen = frame.view().preview() != nullptr;
                                     // The end comes from the event loop, as a user's would.
                                     later = std::make_unique<platform::ui::MessageReceiver>(
                                         [&c, &frame](unsigned, std::uintptr_t, std::intptr_t) { c.end(frame); });
                                     later->PostMessage(platform::ui::WM_USER);
                                 }),
                  0);
        later.reset();
        EXPECT_TRUE(previewOpen);
    }
}

TEST(PixhaulStartUp, HelpIsTheInstalledPageOrTheReadme) {
    TestFolder folder;
    const std::string bin = folder / "bin";
    fs::create_directories(bin);
    const std::string source = folder / "README.md";
    scanner::test::writeFile(source, "# suite");
    EXPECT_EQ(FindHelpFile(bin, folder / "missing.md"), "");
    EXPECT_EQ(FindHelpFile(bin, source), source);
    fs::create_directories(folder / "share/doc/pixhaul");
    scanner::test::writeFile(folder / "share/doc/pixhaul/index.html", "<p>help</p>");
    EXPECT_EQ(FindHelpFile(bin, source), folder / "share/doc/pixhaul/index.html");
}

} // namespace
} // namespace pixhaul
