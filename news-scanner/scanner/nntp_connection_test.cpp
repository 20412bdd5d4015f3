/*
 * Runs a CNntpConnection through scans and list updates against a scripted news server in memory,
 * and checks the commands it sends, the jobs it hands to the worker, the progress it reports and
 * the errors it shows. ScanRun ties these together: a test fills `news`, subscribes groups, sets
 * limits or a filter, and calls scan(), which prepares, starts and then pumps the fake transport
 * until nothing more happens. The callbacks collect the results in ScanRun's members for the
 * checks afterwards. A scan of a server that stays silent is still open when scan() returns, so
 * those tests then fire the time-out by hand. What the server is to do has to be set before
 * scan(), because the exchange runs inside it.
 */
#include "news-scanner/scanner/nntp_connection.h"

#include "news-scanner/scanner/fake_news_server.h"
#include "news-scanner/scanner/scanner_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace scanner {
namespace {

using test::FakeArticle;
using test::FakeNews;
using test::FakeTransport;
using test::TestFolder;
namespace fs = std::filesystem;

// Builds an article whose subject also makes its Message-ID, so "first" gives "<first@test>".
// `lines` is text, not a number, so that a test can send a Lines header that does not parse; null
// leaves the header out.
FakeArticle article(const std::string& subject, std::vector<std::string> body, const char* lines = nullptr) {
    FakeArticle a;
    a.head = {"From: Poster <poster@example.test>", "Subject: " + subject, "Message-ID: <" + subject + "@test>"};
    if (lines != nullptr) {
        a.head.push_back(std::string("Lines: ") + lines);
    }
    a.body = std::move(body);
    return a;
}

// One connection over a FakeTransport with everything it reports collected.
class ScanRun {
public:
    // `fake` is taken before the transport is moved into the connection, which owns it from then
    // on. The callbacks hold `this` and read `filter` and `freeSpace` when they are called, so a
    // test can still set both after construction, and an empty filter rejects nothing.
    explicit ScanRun(std::size_t pieceSize = 4096) : list(folder.path(), nullptr) {
        auto transport = std::make_unique<FakeTransport>(news, pieceSize);
        fake = transport.get();
        connection = std::make_unique<CNntpConnection>(
            std::move(transport), [this](DecodeJob job) { onJob(std::move(job)); },
            [this](const std::string& text, const std::string&) { errors.push_back(text); },
            [this](const ArticleHeader& h) { return filter && filter(h); },
            [this](const std::string&) { return freeSpace; });
        // filesIn() walks this folder, and the directory iterator throws if it does not exist,
        // even where a scan ends before it fetches anything.
        fs::create_directories(download());
    }

    std::string download() const { return folder / "Download"; }

    // Enters the group twice: in the list, which holds the stored mark, and in `groups`, which
    // StartScan reads. The list is sorted while `groups` keeps the order of the calls, so tests
    // that use GetEntry(i) subscribe in alphabetical order to have both agree.
    void subscribe(const std::string& group, std::int64_t last) {
        list.AddFromListLine(group);
        list.Sort();
        list.SetSubscribed(group, true);
        list.SetLastArticle(group, last);
        groups.push_back(ScanGroup{group, last});
    }

    // PrepareScan has to come before StartScan, since it supplies the server, the list and the
    // progress callback. A null ScanProgress is the end report and is counted apart from the
    // percentages. StartScan gets the address of `groups`, so the vector must stay in place during
    // the scan.
    void scan(bool mostRecent = false, int n = 100, const std::string& user = "", const std::string& password = "") {
        connection->PrepareScan("news.example.test", 119, &list,
                                [this](ScanProgress* p) {
                                    if (p == nullptr) {
                                        ++endReports;
                                    } else {
                                        articlePercents.push_back(p->nArticlePercent);
                                    }
                                },
                                user, password);
        connection->StartScan(&groups, download(), 60, true, mostRecent, n, limits);
        fake->runToEnd();
    }

    // Masks the password so that it does not show up in the output of a failed comparison. Here
    // and below, rfind(text, 0) == 0 asks whether a string starts with the text.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& line : news.received) {
            out.push_back(line.rfind("AUTHINFO PASS", 0) == 0 ? "AUTHINFO PASS ***" : line);
        }
        return out;
    }

    std::size_t filesIn(const std::string& dir) const {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            n += e.is_regular_file() ? 1 : 0;
        }
        return n;
    }

    // The order of the members matters: `list` is built from the path of `folder`, and
    // `connection` comes last so that it is destroyed first, while the members its callbacks and
    // transport use still exist.
    TestFolder folder;
    FakeNews news;
    // Not owned; it points into `connection` and must be set anew when a test replaces that.
    FakeTransport* fake = nullptr;
    CNewsgroupList list;
    std::vector<ScanGroup> groups;
    std::vector<DecodeJob> jobs;
    // Holds one entry for each Decode job, in their order. Its indexes therefore differ from those
    // of `jobs`, which also holds the other kinds.
    std::vector<std::string> articleTexts; // what each decode job's file held
    std::vector<std::string> errors;
    std::vector<int> articlePercents;
    int endReports = 0;
    std::int64_t freeSpace = 1LL << 40;
    ScanLimits limits;
    ArticleFilter filter;
    std::unique_ptr<CNntpConnection> connection;

private:
    // Plays the worker: it reads the article file of a Decode job and deletes it. A file that
    // filesIn() finds later is thus one the connection left behind. The file name is used before
    // the job is moved away.
    void onJob(DecodeJob job) {
        if (job.nKind == DecodeJob::Decode) {
            articleTexts.push_back(test::readFile(job.szArticleFile));
            std::remove(job.szArticleFile.c_str());
        }
        jobs.push_back(std::move(job));
    }
};

TEST(NntpConnection, ScansWholeLinesWhateverThePieces) {
    // Pieces of one byte split each CR LF pair, while 100000 bytes can carry several replies at
    // once; the outcome must be the same for both.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{100000}}) {
        SCOPED_TRACE(piece);
        ScanRun run(piece);
        // Article numbers past 32 bits; a body line starting with "." and one holding only "..".
        run.news.groups["alt.binaries.test"] = {
            {5'000'000'001, article("first", {".hidden dot", "..", "plain", ""}, "4")},
            {5'000'000'002, article("second", {"x"})},
        };
        // Cut to 32 bits this mark would become 705'032'704, and the HEAD numbers expected below
        // would not come out.
        run.subscribe("alt.binaries.test", 5'000'000'000);
        run.scan();
        EXPECT_EQ(run.endReports, 1);
        EXPECT_TRUE(run.errors.empty());
        // The HEADs go out ahead of their replies; each BODY as soon as its head is in.
        EXPECT_EQ(run.commands(), (std::vector<std::string>{"MODE READER", "GROUP alt.binaries.test", "HEAD 5000000001",
                                                            "HEAD 5000000002", "BODY 5000000001", "BODY 5000000002",
                                                            "QUIT"}));
        ASSERT_EQ(run.articleTexts.size(), 2u);
        // No status or terminator line in the file; dot-stuffing undone; a blank line ends the head.
        EXPECT_EQ(run.articleTexts[0],
                  "From: Poster <poster@example.test>\r\nSubject: first\r\nMessage-ID: <first@test>\r\nLines: 4\r\n\r\n"
                  ".hidden dot\r\n..\r\nplain\r\n\r\n");
        // Initialise, two Decode jobs and at least one EndOfGroup make four. The assertion also
        // guards the use of jobs[1], the first Decode job.
        ASSERT_GE(run.jobs.size(), 4u);
        EXPECT_EQ(run.jobs.front().nKind, DecodeJob::Initialise);
        EXPECT_EQ(run.jobs[1].szAuthor, "Poster <poster@example.test>");
        EXPECT_EQ(run.jobs[1].szSubject, "first");
        EXPECT_EQ(run.jobs[1].szFolder, run.download() + "/alt.binaries.test/");
        EXPECT_EQ(run.jobs[1].nArticle, 5'000'000'001);
        // The group read to its end says so to the worker; fetching alone never moves the mark
        // (the worker does, once the pictures are saved).
        const auto groupEnd = std::find_if(run.jobs.begin(), run.jobs.end(), [](const DecodeJob& j) {
            return j.nKind == DecodeJob::EndOfGroup && j.nArticle != 0;
        });
        // The search skips an EndOfGroup whose nArticle is 0, because that one does not say that
        // the group was read to its end.
        ASSERT_NE(groupEnd, run.jobs.end());
        EXPECT_EQ(groupEnd->nArticle, 5'000'000'002);
        EXPECT_EQ(groupEnd->szGroup, "alt.binaries.test");
        EXPECT_EQ(run.jobs.back().nKind, DecodeJob::EndOfGroup);
        EXPECT_EQ(run.list.GetEntry(0)->nLastArticle, 5'000'000'000);
        EXPECT_EQ(run.connection->Progress().nMessages, 2);
        EXPECT_EQ(run.filesIn(run.download()), 0u); // no article file left behind
        EXPECT_EQ(run.connection->GetState(), CNntpConnection::Stopped);
    }
}

TEST(NntpConnection, ChoosesTheArticlesToScan) {
    struct Case {
        const char* name;
        std::int64_t stored;
        bool mostRecent;
        int n;
        std::vector<std::string> heads;
    };
    // The server holds articles 1 to 20. A mark of 9 leaves eleven new ones, 10 to 20, and the
    // limit of ten drops article 10; a mark of 10 leaves exactly ten, so the limit drops none and
    // the list is the same. A mark of 99 lies past 20, so all twenty count as new and the limit of
    // three leaves 18 to 20.
    const Case cases[] = {
        {"nothing new", 20, false, 100, {}},
        // Renumbered by the server: scanned again from its first article.
        {"stored beyond the server", 99, true, 3, {"HEAD 18", "HEAD 19", "HEAD 20"}},
        {"after the stored one", 18, false, 100, {"HEAD 19", "HEAD 20"}},
        {"eleven new, ten most recent", 9, true, 10, {"HEAD 11", "HEAD 12", "HEAD 13", "HEAD 14", "HEAD 15",
                                                        "HEAD 16", "HEAD 17", "HEAD 18", "HEAD 19", "HEAD 20"}},
        {"ten new, ten most recent", 10, true, 10, {"HEAD 11", "HEAD 12", "HEAD 13", "HEAD 14", "HEAD 15",
                                                      "HEAD 16", "HEAD 17", "HEAD 18", "HEAD 19", "HEAD 20"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanRun run;
        for (int i = 1; i <= 20; ++i) {
            run.news.groups["g"][i] = article("a" + std::to_string(i), {"x"});
        }
        run.subscribe("g", c.stored);
        run.scan(c.mostRecent, c.n);
        std::vector<std::string> heads;
        for (const auto& cmd : run.commands()) {
            if (cmd.rfind("HEAD", 0) == 0) {
                heads.push_back(cmd);
            }
        }
        EXPECT_EQ(heads, c.heads);
        // The end report is due even where there was nothing to fetch.
        EXPECT_EQ(run.endReports, 1);
    }
}

// A mark of 1000 above the server's last article 5 cannot belong to the present numbering. It is
// set to 3, one before the first article 4, so that 4 and 5 both count as new. An empty group
// gives no such evidence, so it keeps 1000 and causes no notice.
TEST(NntpConnection, ARenumberedGroupIsScannedAgainAndSaidSo) {
    ScanRun run;
    std::vector<std::string> notices;
    run.connection->SetNotice([&](const std::string& text) { notices.push_back(text); });
    run.news.groups["g"] = {{4, article("a", {"x"})}, {5, article("b", {"y"})}};
    run.news.groups["h.empty"] = {}; // "211 0 1 0": an empty group keeps its mark
    run.subscribe("g", 1000);
    run.subscribe("h.empty", 1000);
    run.scan();
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(run.articleTexts.size(), 2u);
    EXPECT_EQ(run.list.GetEntry(0)->nLastArticle, 3); // before the server's first article now
    EXPECT_EQ(run.list.GetEntry(1)->nLastArticle, 1000);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("g was renumbered"), std::string::npos) << notices[0];
}

// A 411 concerns one group only: it costs one error text, but the scan goes on and ends as
// Stopped, not Failed.
TEST(NntpConnection, AGroupTheServerRefusesIsReportedAndTheNextIsScanned) {
    ScanRun run;
    run.news.groups["b.good"] = {{1, article("a", {"x"})}};
    run.subscribe("a.gone", 0); // 411 from the server
    run.subscribe("b.good", 0);
    run.scan();
    EXPECT_EQ(run.endReports, 1);
    EXPECT_EQ(run.articleTexts.size(), 1u);
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_NE(run.errors[0].find("a.gone: 411"), std::string::npos) << run.errors[0];
    EXPECT_EQ(run.connection->GetState(), CNntpConnection::Stopped);
}

// If the end of the first body were missed for want of a CR, the reply for article 2 would be
// taken as more body text. Two decoded articles show that it was found, and the file has CR LF
// whatever the server sent.
TEST(NntpConnection, ABodyWithBareLineFeedsIsReadToItsEnd) {
    ScanRun run;
    run.news.groups["g"] = {{1, article("lf", {"one", "..two", "three"})}, {2, article("crlf", {"four"})}};
    run.news.bareLfBodyOf = 1;
    run.subscribe("g", 0);
    run.scan();
    // The text after << is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    ASSERT_EQ(run.articleTexts.size(), 2u);
    EXPECT_NE(run.articleTexts[0].find("\r\n\r\none\r\n..two\r\nthree\r\n"), std::string::npos) << run.articleTexts[0];
}

TEST(NntpConnection, PassesOverMissingFilteredAndOversizedArticles) {
    ScanRun run;
    run.news.groups["g"] = {{1, article("wanted", {"a"})},
                            {3, article("SPAM here", {"b"})},
                            {4, article("huge", std::vector<std::string>(100, std::string(100, 'h')))},
                            {5, article("last", {"c"})}};
    run.news.groups["g"][2] = {}; // listed in the range; the server answers HEAD 2 with 423
    // Articles 1 and 5 still mark the ends of the range, so number 2 is asked for although it does
    // not exist.
    run.news.groups["g"].erase(2);
    run.subscribe("g", 0);
    run.filter = [](const ArticleHeader& h) { return std::string(h.szSubject).find("SPAM") != std::string::npos; };
    // The body of "huge" has 100 lines of 100 characters, 10000 bytes against a limit of 2000.
    // BODY 4 is still expected below, since the size shows only while the body arrives; the filter
    // works on the head, so there is no BODY 3.
    run.limits.maxArticleBytes = 2000;
    run.scan();
    EXPECT_EQ(run.commands(), (std::vector<std::string>{"MODE READER", "GROUP g", "HEAD 1", "HEAD 2", "HEAD 3", "HEAD 4",
                                                        "HEAD 5", "BODY 1", "BODY 4", "BODY 5", "QUIT"}));
    EXPECT_EQ(run.articleTexts.size(), 2u);
    // Counts the filtered and the oversized article; the missing article 2 is not a skipped one.
    EXPECT_EQ(run.connection->Progress().nSkipped, 2);
    // The filtered and the oversized article are passed on purpose: the worker may move the mark
    // past them in turn.
    std::vector<std::int64_t> passed;
    for (const auto& job : run.jobs) {
        if (job.nKind == DecodeJob::Passed) {
            passed.push_back(job.nArticle);
        }
    }
    EXPECT_EQ(passed, (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(run.filesIn(run.download()), 0u);
}

TEST(NntpConnection, CommandsGoAheadWithinTheWindowAndEachReplyKeepsItsArticle) {
    {
        SCOPED_TRACE("a server that never answers a HEAD");
        ScanRun run;
        for (int i = 1; i <= 100; ++i) {
            run.news.groups["g"][i] = article("a" + std::to_string(i), {"x"});
        }
        run.news.silentOn = {"HEAD"};
        run.subscribe("g", 0);
        run.scan();
        const auto cmds = run.commands();
        // With no HEAD answered, the number sent is the size of the window. The 100 articles must
        // be at least NNTP_PIPELINE, or the group would run out before the window is full.
        EXPECT_EQ(std::count_if(cmds.begin(), cmds.end(), [](const std::string& c) { return c.rfind("HEAD", 0) == 0; }),
                  static_cast<std::ptrdiff_t>(NNTP_PIPELINE));
        // The scan is still waiting for its first HEAD reply here; the time-out is what brings the
        // end report.
        run.fake->fireTimeout();
        EXPECT_EQ(run.endReports, 1);
        ASSERT_EQ(run.errors.size(), 1u);
        EXPECT_EQ(run.errors[0], "Connection timed out.");
    }
    // More articles than the window; missing ones, one cancelled between its HEAD and BODY, one
    // filtered: every reply stays with its own article and the worker gets them in order.
    for (const std::size_t piece : {std::size_t{3}, std::size_t{100000}}) {
        SCOPED_TRACE(piece);
        ScanRun run(piece);
        for (int i = 1; i <= 80; ++i) {
            run.news.groups["g"][i] = article((i == 7 ? "SPAM " : "a") + std::to_string(i), {"body of " + std::to_string(i)});
        }
        run.news.groups["g"].erase(3);
        run.news.groups["g"].erase(40);
        // These two answer HEAD but not BODY, so they fail at a later point than 3 and 40, which
        // fail at HEAD. None of the four may shift the replies that follow onto the wrong article.
        run.news.goneBeforeBody = {5, 70};
        run.filter = [](const ArticleHeader& h) { return std::string(h.szSubject).rfind("SPAM", 0) == 0; };
        run.subscribe("g", 0);
        run.scan();
        EXPECT_TRUE(run.errors.empty()) << run.errors.front();
        EXPECT_EQ(run.endReports, 1);
        std::vector<std::int64_t> decoded, passed, order;
        std::size_t text = 0;
        for (const auto& job : run.jobs) {
            if (job.nKind == DecodeJob::Decode) {
                decoded.push_back(job.nArticle);
                // `text` moves on only for Decode jobs, which keeps it in step with articleTexts.
                // The line end in the searches below is needed: without it "Subject: a1" would
                // also match article 10.
                const std::string& t = run.articleTexts[text++];
                const std::string n = std::to_string(job.nArticle);
                EXPECT_NE(t.find("Subject: a" + n + "\r\n"), std::string::npos) << t;
                EXPECT_NE(t.find("\r\n\r\nbody of " + n + "\r\n"), std::string::npos) << t;
            } else if (job.nKind == DecodeJob::Passed) {
                passed.push_back(job.nArticle);
            }
            if (job.nKind == DecodeJob::Decode || job.nKind == DecodeJob::Passed) {
                order.push_back(job.nArticle);
            }
        }
        // Of 80 articles 75 remain: 3 and 40 are missing, 5 and 70 are cancelled, and 7 is
        // filtered. Only 7 is expected as Passed, since the gaps bring no job of their own here.
        std::vector<std::int64_t> expected;
        for (int i = 1; i <= 80; ++i) {
            if (i != 3 && i != 5 && i != 7 && i != 40 && i != 70) {
                expected.push_back(i);
            }
        }
        EXPECT_EQ(decoded, expected);
        EXPECT_EQ(passed, std::vector<std::int64_t>{7});
        // `order` mixes both kinds, so this also checks that 7 was passed between the decoding of
        // 6 and 8, which the two separate lists cannot show.
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        EXPECT_EQ(run.jobs.back().nKind, DecodeJob::EndOfGroup);
        EXPECT_EQ(run.filesIn(run.download()), 0u);
    }
}

// Articles 2 to 2499 are missing. Without word of them the mark would stay at 1, and the next scan
// would ask for the same 2498 numbers again.
TEST(NntpConnection, ACrawlOverMissingArticlesLetsTheMarkFollow) {
    // Articles 1 and 2500 only; the body of 2500 breaks off, so the scan stops after the crawl.
    ScanRun run;
    run.news.groups["g"] = {{1, article("a", {"x"})}, {2500, article("b", {"y"})}};
    run.news.closeInBodyOf = 2500;
    run.subscribe("g", 0);
    run.scan();
    ASSERT_EQ(run.errors.size(), 1u);
    std::vector<std::int64_t> passed;
    for (const auto& job : run.jobs) {
        if (job.nKind == DecodeJob::Passed) {
            passed.push_back(job.nArticle);
        }
    }
    // The mark may follow during the crawl, and at the stop up to the last article crawled; never
    // to the article whose body broke off.
    ASSERT_GE(passed.size(), 2u);
    EXPECT_TRUE(std::is_sorted(passed.begin(), passed.end()));
    // Article 1 is decoded and the gap begins at 2, so the first Passed job may come at most
    // MISSING_MARK_STEP articles after 1.
    EXPECT_LE(passed.front(), 1 + MISSING_MARK_STEP);
    EXPECT_EQ(passed.back(), 2499);
    EXPECT_EQ(run.jobs.back().nKind, DecodeJob::EndOfGroup);
    // Zero tells the worker that the group was not read to its end, so this job gives it no reason
    // to move the mark over 2500.
    EXPECT_EQ(run.jobs.back().nArticle, 0);
    EXPECT_EQ(run.filesIn(run.download()), 0u);
}

// The number up to which missing articles were crawled belongs to one group. Were it still held
// when GROUP b fails, the stop would report it under b, and b's mark would jump over articles that
// were not read.
TEST(NntpConnection, AStopInTheNextGroupGivesItNoMarkOfTheGroupBefore) {
    // Group a ends on a run of missing articles (its last one cancelled between HEAD and BODY);
    // then the server fails the GROUP of b, which ends the scan.
    ScanRun run;
    run.news.groups["a"] = {{1, article("a1", {"x"})}, {1500, article("a1500", {"y"})}};
    run.news.goneBeforeBody = {1500};
    run.news.groups["b"] = {{1, article("b1", {"z"})}};
    // Unlike the 411 of a refused group, this reply ends the whole scan, here while b is being
    // entered.
    run.news.groupReplies["b"] = "503 program fault";
    run.subscribe("a", 0);
    run.subscribe("b", 0);
    run.scan();
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].rfind("Error setting newsgroup", 0), 0u) << run.errors[0];
    // EndOfGroup jobs are left out of the check, as they may name either group.
    for (const auto& job : run.jobs) {
        if (job.nKind == DecodeJob::Passed || job.nKind == DecodeJob::Decode) {
            EXPECT_EQ(job.szGroup, "a") << job.nArticle;
        }
    }
}

TEST(NntpConnection, AnArticleWithAnOverLongLineOrHeadIsPassedOver) {
    FakeArticle bigHead = article("big head", {"a"});
    for (int i = 0; i < 40; ++i) { // lines within the line limit, together past the head limit
        // Forty fillers of NNTP_MAX_HEAD / 32 characters come to 1.25 times the head limit, before
        // their names are counted.
        bigHead.head.push_back("X-Filler-" + std::to_string(i) + ": " + std::string(NNTP_MAX_HEAD / 32, 'h'));
    }
    FakeArticle longHeadLine = article("long head line", {"a"});
    longHeadLine.head.push_back("X-Long: " + std::string(NNTP_MAX_LINE + 10, 'h'));
    const struct {
        const char* name;
        FakeArticle first;
        bool damaged; // reported as damaged, not only skipped
    } cases[] = {
        {"a body line longer than any encoding makes",
         article("junk", {"begin 644 pic", std::string(NNTP_MAX_LINE + 10, 'M'), "end"}), true},
        {"a head line longer than that", longHeadLine, true},
        {"a head past its limit", bigHead, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanRun run;
        std::vector<std::int64_t> damaged;
        // The callback must be set before scan(), since the damaged article is reported while the
        // scan runs.
        run.connection->SetDamaged([&](const std::string&, std::int64_t article, const std::string&) {
            damaged.push_back(article);
        });
        run.news.groups["g"] = {{1, c.first}, {2, article("fine", {"a"})}};
        run.subscribe("g", 0);
        run.scan();
        EXPECT_TRUE(run.errors.empty()) << run.errors.front();
        ASSERT_EQ(run.articleTexts.size(), 1u); // only the good article reaches the worker
        EXPECT_NE(run.articleTexts[0].find("Subject: fine"), std::string::npos);
        // The article is counted once, either as damaged or as skipped. For the head past its
        // limit `damaged` stays empty, so nSkipped has to be 1; in the other two cases it has to
        // be 0.
        EXPECT_EQ(run.connection->Progress().nSkipped + static_cast<int>(damaged.size()), 1);
        EXPECT_EQ(damaged, c.damaged ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{});
        EXPECT_EQ(run.filesIn(run.download()), 0u);
    }
}

// Four body lines against "Lines: 4" reach 100 percent. A missing header, "0" and "many" give no
// total to divide by, so the percentage must stay below 100, but the article is fetched all the
// same.
TEST(NntpConnection, LinesCountGivesArticleProgressOnlyWhenItIsANumber) {
    struct Case {
        const char* lines;
        bool progress;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"0", false}, Case{"many", false}, Case{"4", true}}) {
        SCOPED_TRACE(c.lines ? c.lines : "none");
        ScanRun run(3);
        run.news.groups["g"] = {{1, article("a", {"1", "2", "3", "4"}, c.lines)}};
        run.subscribe("g", 0);
        run.scan();
        // Relies on at least one progress report for each scan, because max_element gives the end
        // of an empty vector, which must not be read.
        const int most = *std::max_element(run.articlePercents.begin(), run.articlePercents.end());
        EXPECT_EQ(most == 100, c.progress);
        EXPECT_EQ(run.articleTexts.size(), 1u);
    }
}

TEST(NntpConnection, AuthenticatesWhenAnyCommandAsksAndKeepsCredentialsOffTheWire) {
    struct Case {
        const char* name;
        std::string user, password;
        bool userAlone;
        bool scanned;
        std::string sentUser; // "" = no AUTHINFO sent at all
    };
    // The server wants "reader" and "pw". In the second case it accepts the name alone, so an
    // empty password does no harm. The last password contains a line end, which would start a new
    // command on the wire, so the login has to be given up before even the user name is sent.
    const Case cases[] = {
        {"user and password", "reader", "pw", false, true, "AUTHINFO USER reader"},
        {"281 right after USER", "reader", "", true, true, "AUTHINFO USER reader"},
        {"wrong password", "reader", "bad", false, false, "AUTHINFO USER reader"},
        {"no user name", "", "", false, false, ""},
        {"line end in the password", "reader", "pw\r\nQUIT", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanRun run;
        run.news.user = "reader";
        run.news.password = "pw";
        run.news.userAloneSuffices = c.userAlone;
        // Three articles: every HEAD sent ahead gets its 480 before the login.
        run.news.groups["g"] = {{1, article("a", {"x"})}, {2, article("b", {"y"})}, {3, article("c", {"z"})}};
        run.subscribe("g", 0);
        run.scan(false, 100, c.user, c.password);
        EXPECT_EQ(run.endReports, 1);
        EXPECT_EQ(run.articleTexts.size(), c.scanned ? 3u : 0u);
        const auto cmds = run.commands();
        // An empty sentUser matches no command, so for those cases the search fails, as the next
        // line expects.
        const bool sentUser = std::find(cmds.begin(), cmds.end(), c.sentUser) != cmds.end();
        EXPECT_EQ(sentUser, !c.sentUser.empty());
        if (!c.scanned) {
            ASSERT_EQ(run.errors.size(), 1u);
            EXPECT_EQ(run.errors[0].rfind("Authorization Error:", 0), 0u) << run.errors[0];
            EXPECT_EQ(run.errors[0].find("pw"), std::string::npos);
            // A refused login ends as Failed, whereas a scan that only lost a group ends as
            // Stopped.
            EXPECT_EQ(run.connection->GetState(), CNntpConnection::Failed);
        } else {
            // Each HEAD that got 480 is sent again after the one login, in order.
            EXPECT_EQ(std::count(cmds.begin(), cmds.end(), c.sentUser), 1);
            for (const char* head : {"HEAD 1", "HEAD 2", "HEAD 3"}) {
                EXPECT_EQ(std::count(cmds.begin(), cmds.end(), head), 2) << head;
            }
            ASSERT_EQ(run.articleTexts.size(), 3u);
            // The third file holds article c, so sending the HEADs again has not changed the order
            // of the articles.
            EXPECT_NE(run.articleTexts[2].find("Subject: c"), std::string::npos);
        }
        // Sent as it stands, the password "pw\r\nQUIT" would put a QUIT of its own on the wire,
        // directly before the one that closes the connection.
        EXPECT_EQ(run.fake->sent.find("\r\nQUIT\r\nQUIT"), std::string::npos);
    }
}

// The progress callback must see the end before the error text is shown. Each case breaks the
// exchange at another point and checks for one end report, at most one error, no article file left
// and nothing sent after QUIT. A 502 to MODE READER is the exception: the scan goes on without an
// error.
TEST(NntpConnection, EveryEndingReachesTheEndReportFirst) {
    struct Case {
        const char* name;
        std::function<void(ScanRun&)> arrange;
        const char* error; // start of the error text
        bool timeout;      // the test lets the armed time-out expire
    };
    const Case cases[] = {
        {"MODE READER refused with 502", [](ScanRun& r) { r.news.modeReaderReply = "502 transit only"; }, nullptr, false},
        {"MODE READER fails with 400", [](ScanRun& r) { r.news.modeReaderReply = "400 go away"; }, "Error connecting to", false},
        {"greeting refuses", [](ScanRun& r) { r.news.greeting = "502 no permission"; }, "Error connecting to", false},
        {"close in the middle of a body", [](ScanRun& r) { r.news.closeInBodyOf = 1; }, "Error connecting to", false},
        {"silence after HEAD", [](ScanRun& r) { r.news.silentOn = {"HEAD"}; }, "Connection timed out.", true},
        {"silence after AUTHINFO", [](ScanRun& r) {
             r.news.user = "reader";
             r.news.silentOn = {"AUTHINFO"};
         }, "Connection timed out.", true},
        {"no such group", [](ScanRun& r) { r.groups[0].szGroup = "missing"; }, "Error setting newsgroup", false},
        {"low disk space", [](ScanRun& r) { r.freeSpace = 10; }, "You are running low on disk space.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanRun run(5);
        run.news.groups["g"] = {{1, article("a", std::vector<std::string>(50, "line of the body"))}};
        run.subscribe("g", 0);
        // Stays -1 until an error arrives, then holds the number of end reports made by that time.
        int endsAtError = -1;
        // Comes after subscribe(), because one case renames groups[0], which must exist by then.
        c.arrange(run);
        // Replaces ScanRun's own connection so that the error callback can note how many end
        // reports came before it. `fake` has to follow to the new transport, as the old one is
        // destroyed with its connection. These callbacks do not fill `jobs` or `articleTexts`.
        run.connection = std::make_unique<CNntpConnection>(
            [&] {
                auto t = std::make_unique<FakeTransport>(run.news, 5);
                run.fake = t.get();
                return t;
            }(),
            [&](DecodeJob job) {
                if (job.nKind == DecodeJob::Decode) {
                    std::remove(job.szArticleFile.c_str());
                }
            },
            [&](const std::string& text, const std::string& caption) {
                run.errors.push_back(text);
                EXPECT_EQ(caption, "Error");
                endsAtError = run.endReports;
            },
            nullptr, [&](const std::string&) { return run.freeSpace; });
        // The credentials matter only in the case where the server asks for a login; the others do
        // not use them.
        run.scan(false, 100, "reader", "pw");
        if (c.timeout) {
            // Before the time-out fires, the scan must be waiting with a timer armed and must not
            // have reported its end.
            EXPECT_TRUE(run.fake->silenced);
            EXPECT_GT(run.fake->armedMs, 0);
            EXPECT_EQ(run.endReports, 0);
            run.fake->fireTimeout();
        }
        EXPECT_EQ(run.endReports, 1);
        if (c.error == nullptr) {
            EXPECT_TRUE(run.errors.empty());
        } else {
            ASSERT_EQ(run.errors.size(), 1u);
            EXPECT_EQ(run.errors[0].rfind(c.error, 0), 0u) << run.errors[0];
            EXPECT_EQ(endsAtError, 1); // the box comes after the end report
        }
        // In the case that closes in the middle of a body this shows that the partly written
        // article file was removed.
        EXPECT_EQ(run.filesIn(run.download()), 0u);
        // Nothing is sent after QUIT.
        const auto cmds = run.commands();
        const auto quit = std::find(cmds.begin(), cmds.end(), "QUIT");
        if (quit != cmds.end()) {
            EXPECT_EQ(quit + 1, cmds.end());
        }
    }
}

// Ports run from 1 to 65535, so the values lie just outside both ends, plus zero. scan() is not
// used because it has port 119 built in. The end report is checked without pumping the transport,
// so it must come from within StartScan.
TEST(NntpConnection, PortsOutsideTheRangeAreNeverDialled) {
    for (const int port : {0, -1, 65536}) {
        ScanRun run;
        run.subscribe("g", 0);
        run.connection->PrepareScan("news.example.test", port, &run.list, [&](ScanProgress* p) {
            run.endReports += p == nullptr ? 1 : 0;
        }, "", "");
        run.connection->StartScan(&run.groups, run.download(), 60, true, false, 100, run.limits);
        EXPECT_EQ(run.endReports, 1);
        // The fake keeps 0 here as long as no connection is opened through it.
        EXPECT_EQ(run.fake->port_, 0);
        ASSERT_EQ(run.errors.size(), 1u);
        EXPECT_EQ(run.errors[0].rfind("Error connecting to 'news.example.test'", 0), 0u);
    }
}

TEST(NntpConnection, FreeSpaceLimitIsComputedInSixtyFourBits) {
    // One byte below the limit stops the scan; exactly the limit is still enough.
    for (const std::int64_t free : {(4LL << 30) - 1, 4LL << 30}) {
        ScanRun run;
        run.news.groups["g"] = {{1, article("a", {"x"})}};
        run.subscribe("g", 0);
        run.freeSpace = free;
        // 4096 times 1048576 is 2 to the power of 32, which is 0 in 32 bits, and a limit of 0
        // would let both cases through.
        run.limits.minFreeBytes = 4096LL * 1048576;
        run.scan();
        EXPECT_EQ(run.articleTexts.size(), free < (4LL << 30) ? 0u : 1u);
    }
}

// Such a group is still scanned, but its articles go straight into the download folder instead of
// one named after it.
TEST(NntpConnection, UnsafeGroupNamesNeverBecomeFolders) {
    for (const char* group : {"..", "../outside", "a/b", "a\\b", "c:d"}) {
        SCOPED_TRACE(group);
        ScanRun run;
        run.news.groups[group] = {{1, article("a", {"x"})}};
        run.groups.push_back(ScanGroup{group, 0});
        run.scan();
        ASSERT_EQ(run.articleTexts.size(), 1u);
        EXPECT_EQ(run.jobs[1].szFolder, run.download() + "/");
        // "../outside" taken from the download folder would lead here.
        EXPECT_FALSE(fs::exists(run.folder.path() + "/outside"));
    }
}

TEST(NntpConnection, ListUpdateReplacesTheListOnlyWhenItArrivedWhole) {
    ScanRun run(3);
    run.list.AddFromListLine("old.group");
    run.list.SetSubscribed("old.group", true);
    std::vector<int> counts;
    // Uses the same connection for each update, so PrepareListUpdate must work again after a
    // finished update and after one that timed out. A count of -1 is the end report, and `counts`
    // is emptied first so that an old -1 cannot pass for a new one.
    const auto update = [&](bool full) {
        counts.clear();
        run.connection->PrepareListUpdate("news.example.test", 119, &run.list,
                                          [&](int lines, const char*) { counts.push_back(lines); }, 60, "", "");
        full ? run.connection->StartFullList() : run.connection->StartNewGroups();
        run.fake->runToEnd();
    };
    // A list that breaks off keeps the old one.
    run.news.silentOn = {"LIST"};
    update(true);
    run.fake->fireTimeout();
    EXPECT_EQ(counts.back(), -1);
    // The entry from before is still there, although the update had begun.
    ASSERT_EQ(run.list.GetCount(), 1);
    EXPECT_EQ(run.errors.back(), "Connection timed out.");

    run.news.silentOn.clear();
    // Drops the commands of the update that broke off, which the comparison below would otherwise
    // include.
    run.news.received.clear();
    update(true);
    EXPECT_EQ(run.commands(), (std::vector<std::string>{"MODE READER", "LIST", "QUIT"}));
    EXPECT_EQ(counts.back(), -1);
    ASSERT_EQ(run.list.GetCount(), 2);
    EXPECT_EQ(std::string(run.list.GetEntry(0)->szName), "alt.binaries.test");
    EXPECT_EQ(run.list.GetEntry(0)->bNew, 0);
    // NEWGROUPS takes the date as yymmdd and the time as hhmmss, six digits each; both are set by
    // the full update.
    EXPECT_EQ(run.list.GetDate().size(), 6u);
    EXPECT_EQ(run.list.GetTime().size(), 6u);
    EXPECT_TRUE(fs::exists(run.folder / "news.example.test.ngl"));

    // New groups since the stamp of the last update (which the update then moves on).
    const std::string since = run.list.GetDate() + " " + run.list.GetTime();
    run.news.received.clear();
    update(false);
    // Index 0 is MODE READER. `since` was read before the update, so this compares with the old
    // stamp and not the one the update has just set.
    EXPECT_EQ(run.commands()[1], "NEWGROUPS " + since + " GMT ");
}

} // namespace
} // namespace scanner
