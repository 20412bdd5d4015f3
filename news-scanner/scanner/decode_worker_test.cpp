/*
 * Drives DecodeWorker with article files written into scratch folders and checks which pictures
 * land on disk, what the callbacks are told and how far the group's mark moves. A typical worker
 * test builds articles with articles() or yencArticle(), queues an Initialise job, then numbered
 * decode jobs mixed with Passed and EndOfGroup jobs, and reads the result through markAfter().
 * TakeMarks() hands a mark over once, so each reading speaks only of progress since the one
 * before. The callbacks run while the test's own thread goes on, so results are read after the
 * queue has drained or under a mutex. MakeUniqueFileName, Crc32, CheckYencBlocks and
 * WholeCharacters are also called directly.
 */
#include "news-scanner/scanner/decode_worker.h"

#include "news-scanner/scanner/decoder_lines.h"
#include "news-scanner/scanner/decoder_stdio.h"
#include "news-scanner/scanner/scanner_test_support.h"
#include "news-scanner/scanner/yenc_check.h"
#include "platform/core/base64.h"
#include "platform/core/test_requirement.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

namespace scanner {
namespace {

using test::TestFolder;
namespace fs = std::filesystem;

using test::randomBytes;

// Polls Pending() with a sleep of 1 ms for up to 60000 rounds, so a stuck worker fails the test
// after a minute or more instead of hanging it. Tests that fill plain vectors or counters from the
// callbacks without a lock depend on this wait before they read them.
void waitIdle(const DecodeWorker& worker) {
    for (int i = 0; i < 60000 && worker.Pending() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A failed ASSERT returns from this helper only, not from the test that called it, so the
    // caller still runs on with a busy worker.
    ASSERT_EQ(worker.Pending(), 0u);
}

// The parts uuenview makes of a file (lines per part; uuencode, yEnc or xxencode), each wrapped
// into an article file with a poster's subject.
std::vector<std::string> articles(const TestFolder& folder, const std::string& name, const std::string& bytes,
                                  const std::string& type, int linesPerPart) {
    // The source file and the parts get a directory of their own, so the listing below sees
    // nothing but the encoder's output and the source never stands in the folder under the name
    // the worker will save to.
    const std::string work = folder / ("enc-" + name);
    fs::create_directories(work);
    test::writeFile(work + "/" + name, bytes);
    const std::string out = work + "/parts";
    fs::create_directories(out);
    // This has to be EXPECT: ASSERT returns without a value, which a function returning a vector
    // cannot do. The type is passed on as the encoder's own switch, for example "-u", "-y" or
    // "-x".
    EXPECT_EQ(test::runProgram({"uuenview", type, "-" + std::to_string(linesPerPart), "-od", out, work + "/" + name}), 0);
    std::vector<std::string> parts;
    for (const auto& entry : fs::directory_iterator(out)) {
        parts.push_back(entry.path().string());
    }
    // A directory is listed in no fixed order. Sorting the paths as text puts the parts in
    // sequence, and the subject numbers below are taken from that position.
    std::sort(parts.begin(), parts.end());
    std::vector<std::string> files;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // File names count from 0 and subjects from 1: the first of three parts of set.jpg becomes
        // SVEset.jpg0 with the subject "set.jpg (1/3)". A second call for the same name in the
        // same folder writes over the earlier files.
        const std::string article = folder / ("SVE" + name + std::to_string(i));
        test::writeFile(article, "From: poster@example.test\r\nSubject: " + name + " (" + std::to_string(i + 1) + "/" +
                                     std::to_string(parts.size()) + ")\r\n\r\n" + test::readFile(parts[i]));
        files.push_back(article);
    }
    fs::remove_all(work);
    return files;
}

// A decode job with no article number set; tests about the mark add one with numbered(). The slash
// is appended here, so callers pass the folder without it. The group must stay the one that
// markAfter() looks up.
DecodeJob decodeJob(const std::string& file, const std::string& folder) {
    DecodeJob job;
    job.nKind = DecodeJob::Decode;
    job.szArticleFile = file;
    job.szFolder = folder + "/";
    job.szGroup = "alt.binaries.test";
    job.szAuthor = "poster@example.test";
    job.szSubject = "subject";
    return job;
}

// A job with nothing but its kind set. Tests that send Initialise this way leave its folder unset
// and name the folder in the decode jobs alone.
DecodeJob kind(DecodeJob::Kind k) {
    DecodeJob job;
    job.nKind = k;
    return job;
}

// Works on a copy, so it can wrap decodeJob() directly in the call that queues it.
DecodeJob numbered(DecodeJob job, std::int64_t article) {
    job.nArticle = article;
    return job;
}

// Tells the worker of an article that has no file to decode. It lets the mark move on over that
// number, but not over a set that is still open before it.
DecodeJob passed(std::int64_t article) {
    DecodeJob job = kind(DecodeJob::Passed);
    job.szGroup = "alt.binaries.test";
    job.nArticle = article;
    return job;
}

// Ends the group and gives its last article number, against which the worker judges how far behind
// an unfinished set lies. The mark test passes 0 for a scan that stopped early.
DecodeJob groupEnd(std::int64_t last) {
    DecodeJob job = kind(DecodeJob::EndOfGroup);
    job.szGroup = "alt.binaries.test";
    job.nArticle = last;
    return job;
}

// A yEnc article of a whole file, with the CRC-32 its end line announces.
std::string yencArticle(const std::string& name, const std::string& bytes) {
    std::string body = "=ybegin line=128 size=" + std::to_string(bytes.size()) + " name=" + name + "\r\n";
    std::string line;
    for (unsigned char c : bytes) {
        // The sum wraps at 256, as yEnc wants: byte 214 gives 256, which is stored as 0. That is
        // one of the values that must be escaped, so it is written as '=' followed by 0 + 64,
        // which is '@'.
        const auto e = static_cast<unsigned char>(c + 42);
        // NUL, LF, CR and '=' would break the line structure anywhere. A dot or a space matters
        // only as the first character of a line, where news transport treats a dot specially, so
        // an empty line buffer is part of that condition.
        if (e == 0 || e == '\n' || e == '\r' || e == '=' || (line.empty() && (e == '.' || e == ' '))) {
            line += '=';
            line += static_cast<char>(e + 64);
        } else {
            line += static_cast<char>(e);
        }
        // The length is tested after a whole escape pair has been added, so a pair is never split
        // over two lines. With 127 characters in the line, an escaped byte makes it 129, one more
        // than the announced 128.
        if (line.size() >= 128) {
            body += line + "\r\n";
            line.clear();
        }
    }
    if (!line.empty()) {
        body += line + "\r\n";
    }
    char crc[16];
    // The sum is taken over the raw bytes, not the encoded ones, and is padded to eight hex
    // digits. Eight digits and the closing NUL fit the buffer.
    std::snprintf(crc, sizeof crc, "%08x", Crc32(0, bytes.data(), bytes.size()));
    body += "=yend size=" + std::to_string(bytes.size()) + " crc32=" + crc + "\r\n";
    return "From: poster@example.test\r\nSubject: " + name + " yEnc\r\n\r\n" + body;
}

// The group's mark as the worker reports it, after everything queued is done.
std::int64_t markAfter(DecodeWorker& worker) {
    waitIdle(worker);
    const auto marks = worker.TakeMarks();
    const auto it = marks.find("alt.binaries.test");
    return it == marks.end() ? -1 : it->second;
}

TEST(MakeUniqueFileName, KeepsNamesInTheirFolderAndCountsTakenOnes) {
    TestFolder folder;
    const std::string dir = folder.path() + "/";
    struct Case {
        const char* announced;
        const char* expected; // file name made, "" when refused
    };
    // The cases share one folder and depend on their order: the second cat.jpg is counted because
    // the first exists. Only what follows the last slash, backslash or drive colon is kept, so
    // "dir/." leaves "." and becomes "_". Control characters and leading dots turn into
    // underscores, and only the empty name is refused.
    const Case cases[] = {
        {"cat.jpg", "cat.jpg"},
        {"cat.jpg", "cat0001.jpg"},
        {"cat.jpg", "cat0002.jpg"},
        {"readme", "readme"},
        {"readme", "readme0001"},
        {"..\\..\\windows\\evil.exe", "evil.exe"},
        {"../../etc/passwd", "passwd"},
        {"c:boot.ini", "boot.ini"},
        {"", ""},
        {"..", "__"},
        {"dir/.", "_"},
        {"bad\nname.jpg", "bad_name.jpg"},
        {"tab\tname", "tab_name"},
        {".profile", "_profile"},
        {".pixhaul-partial-x", "_pixhaul-partial-x"},
        {"...", "___"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announced);
        auto made = MakeUniqueFileName(dir, c.announced);
        if (c.expected[0] == '\0') {
            EXPECT_FALSE(made);
            continue;
        }
        // The call creates the file itself: nothing is written here, and still the next request
        // for that name gets a counter. It also returns an open descriptor, which the caller has
        // to close.
        ASSERT_TRUE(made) << made.error().message;
        EXPECT_EQ(made->path, dir + c.expected);
        ::close(made->fd);
    }
    // A name too long for the file system is cut, keeping its extension and room for a counter.
    const std::string longName = std::string(400, 'n') + ".jpeg";
    // The first call takes the shortened name without a counter, so the second has to fit four
    // digits in before the extension and still keep within the limit.
    auto first = MakeUniqueFileName(dir, longName);
    ASSERT_TRUE(first);
    ::close(first->fd);
    auto second = MakeUniqueFileName(dir, longName);
    ASSERT_TRUE(second);
    ::close(second->fd);
    const std::string name2 = fs::path(second->path).filename().string();
    EXPECT_LE(name2.size(), MAX_FILE_NAME);
    // Nine characters are the four digits and the five of ".jpeg".
    EXPECT_EQ(name2.substr(name2.size() - 9), "0001.jpeg");
    // Every file landed in the folder itself.
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
        // The walk goes into subfolders, so a file made through a path kept from an announced name
        // would show up with another parent.
        if (entry.is_regular_file()) {
            EXPECT_EQ(entry.path().parent_path().string(), folder.path()) << entry.path();
        }
    }
}

// Follows one worker through several groups, with article numbers rising from 1 to 9. Each
// markAfter() both drains the queue and uses up the mark, so the expected values are steps and not
// a running total.
TEST(DecodeWorker, TheMarkMovesOnlyPastArticlesWhosePicturesAreSaved) {
    TestFolder folder;
    DecodeWorker worker([](const std::string&, const std::string&, const std::string&, const std::string&) {});
    const auto single = articles(folder, "one.jpg", randomBytes(3000, 11), "-u", 200);
    const auto set = articles(folder, "set.jpg", randomBytes(20000, 12), "-u", 200); // three parts
    const auto other = articles(folder, "other.jpg", randomBytes(3000, 13), "-u", 200);
    ASSERT_EQ(set.size(), 3u);
    DecodeJob init = kind(DecodeJob::Initialise);
    init.szFolder = folder.path() + "/";
    worker.QueueDecodeJob(init);
    worker.QueueDecodeJob(numbered(decodeJob(single[0], folder.path()), 1));
    EXPECT_EQ(markAfter(worker), 1);
    // The first parts of a set hold the mark before them until the set is whole.
    worker.QueueDecodeJob(numbered(decodeJob(set[0], folder.path()), 2));
    // Article 3 is a whole picture and 4 needs no decoding, yet neither moves the mark while the
    // set begun at 2 is open. The mark stays at 1, which was already taken, so the next reading is
    // -1.
    worker.QueueDecodeJob(numbered(decodeJob(other[0], folder.path()), 3));
    worker.QueueDecodeJob(passed(4));
    worker.QueueDecodeJob(numbered(decodeJob(set[1], folder.path()), 5));
    EXPECT_EQ(markAfter(worker), -1); // not moved since
    // The last part closes the set opened at 2, and with 3, 4 and 5 already dealt with the mark
    // jumps from 1 to 6 in one step.
    worker.QueueDecodeJob(numbered(decodeJob(set[2], folder.path()), 6));
    EXPECT_EQ(markAfter(worker), 6);
    worker.QueueDecodeJob(passed(7));
    EXPECT_EQ(markAfter(worker), 7);
    EXPECT_TRUE(fs::exists(folder / "set.jpg"));
    EXPECT_TRUE(fs::exists(folder / "other.jpg"));

    // A scan that stops in the middle of a set leaves the mark before it, so the next scan
    // fetches the set again. A group read to its end holds the mark before a set still missing
    // parts while the rest may still be posted, and moves past one that lies far behind.
    const auto next = articles(folder, "next.jpg", randomBytes(20000, 14), "-u", 200);
    worker.QueueDecodeJob(numbered(decodeJob(next[0], folder.path()), 8));
    // The set opened at 8 is unfinished and the mark before it, 7, has already been read, so there
    // is nothing new to report.
    worker.QueueDecodeJob(groupEnd(0));
    EXPECT_EQ(markAfter(worker), -1);
    worker.QueueDecodeJob(init);
    worker.QueueDecodeJob(numbered(decodeJob(next[1], folder.path()), 9));
    // The group ends at 12, but the set that begins at 9 still lacks parts and lies only three
    // articles back. The mark therefore stops at 8.
    worker.QueueDecodeJob(groupEnd(12));
    EXPECT_EQ(markAfter(worker), 8);
    // The ended group has removed its article files, so they are made again. The same seed gives
    // the same bytes and thus the same set.
    const auto again = articles(folder, "next.jpg", randomBytes(20000, 14), "-u", 200);
    worker.QueueDecodeJob(init);
    worker.QueueDecodeJob(numbered(decodeJob(again[1], folder.path()), 9));
    // Now the end lies exactly MAX_HELD_ARTICLES past the open set at 9, which is where the worker
    // gives the set up and lets the mark go to the group's last article.
    worker.QueueDecodeJob(groupEnd(9 + MAX_HELD_ARTICLES));
    EXPECT_EQ(markAfter(worker), 9 + MAX_HELD_ARTICLES);
    EXPECT_FALSE(fs::exists(folder / "next.jpg"));
}

TEST(DecodeWorker, NoMarkIsSeenBeforeThePicturesOfItsArticlesAreWholeUnderTheirNames) {
    // Pictures are synced and named behind the decoding; whenever a mark shows, every picture of
    // the articles up to it is already whole under its own name (or was a duplicate). The
    // duplicate check comes once a picture has its name, and only the pictures kept are handed
    // on, in the order they were decoded.
    TestFolder folder;
    const std::string pictures = folder / "pictures";
    // Guards both name lists, which the callbacks fill while this thread reads them. The vector of
    // contents needs no lock: it is complete before the first decode job is queued and is only
    // read after that.
    std::mutex mutex;
    std::vector<std::string> handedOn, checked;
    std::vector<std::string> bytes;
    // Matches p5, p15 and so on up to p55: six of the sixty pictures, which leaves 54 to be handed
    // on.
    const auto isDuplicate = [](const std::string& name) { return name.ends_with("5.jpg"); };
    DecodeNotes notes;
    notes.duplicate = [&](const std::string& path) {
        const std::string name = fs::path(path).filename().string();
        // For "p15.jpg" the number is read from "15.jpg" and stops at the dot, giving 15, whose
        // content is at index 14.
        const auto number = std::stoul(name.substr(1));
        EXPECT_EQ(test::readFile(path), bytes[number - 1]) << name;
        std::lock_guard lock(mutex);
        checked.push_back(name);
        // The callback removes the duplicate itself and reports it by returning true; the worker
        // then does not hand that path on.
        if (isDuplicate(name)) {
            fs::remove(path);
        }
        return isDuplicate(name);
    };
    // Declared after the mutex, the lists and the notes, so it is destroyed before them and no
    // callback can reach a list that is already gone, even when an ASSERT leaves the test early.
    DecodeWorker worker(
        [&](const std::string& path, const std::string&, const std::string&, const std::string&) {
            std::lock_guard lock(mutex);
            handedOn.push_back(fs::path(path).filename().string());
        },
        notes);
    fs::create_directories(pictures);
    constexpr int COUNT = 60;
    // One article holds one whole picture, so article number i and picture p<i>.jpg belong
    // together and a mark can be checked directly against the names.
    for (int i = 1; i <= COUNT; ++i) {
        bytes.push_back(randomBytes(40000, 300 + i));
        test::writeFile(folder / ("SVE" + std::to_string(i)), yencArticle("p" + std::to_string(i) + ".jpg", bytes.back()));
    }
    DecodeJob init = kind(DecodeJob::Initialise);
    init.szFolder = pictures + "/";
    worker.QueueDecodeJob(init);
    for (int i = 1; i <= COUNT; ++i) {
        worker.QueueDecodeJob(numbered(decodeJob(folder / ("SVE" + std::to_string(i)), pictures), i));
    }
    std::int64_t mark = 0;
    // With a limit on the loop, a mark that stops short fails the comparison after it instead of
    // looping forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (mark < COUNT && std::chrono::steady_clock::now() < deadline) {
        // Marks are taken while the worker is still decoding, on purpose: waiting for it to be
        // idle first would hide a mark that shows too early.
        const auto marks = worker.TakeMarks();
        const auto it = marks.find("alt.binaries.test");
        if (it == marks.end()) {
            std::this_thread::yield();
            continue;
        }
        // A mark may skip numbers but must rise each time it is reported. Going from 3 to 7, the
        // loop below checks pictures 4 to 7.
        ASSERT_GT(it->second, mark);
        for (std::int64_t i = mark + 1; i <= it->second; ++i) {
            const std::string name = "p" + std::to_string(i) + ".jpg";
            std::lock_guard lock(mutex);
            // The duplicate check must have run exactly once by the time the mark covers the
            // article. For a duplicate this is the only proof, since its file has been removed.
            ASSERT_EQ(std::count(checked.begin(), checked.end(), name), 1) << name << " under mark " << it->second;
            if (!isDuplicate(name)) {
                ASSERT_EQ(test::readFile(pictures + "/" + name), bytes[static_cast<std::size_t>(i - 1)]) << name;
            }
        }
        mark = it->second;
    }
    EXPECT_EQ(mark, COUNT);
    // The loop looked at names and contents but not at the hand-over, so the queue is drained
    // before the list of handed-on pictures is compared.
    waitIdle(worker);
    // No duplicate and no scratch file is left.
    std::vector<std::string> kept;
    for (int i = 1; i <= COUNT; ++i) {
        if (const std::string name = "p" + std::to_string(i) + ".jpg"; !isDuplicate(name)) {
            kept.push_back(name);
        }
    }
    std::lock_guard lock(mutex);
    // Comparing the vectors checks the order as well as the names, so a hand-over out of article
    // order fails too.
    EXPECT_EQ(handedOn, kept);
    EXPECT_EQ(std::distance(fs::directory_iterator(pictures), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(kept.size()));
}

TEST(YencCheck, SumsAndBlocksHoldWhateverThePiecesTheyAreReadIn) {
    // Known CRC-32 values, with the empty input giving 0. They tie Crc32 to the standard sum; the
    // test articles use the same function for their end lines, so agreement with those alone would
    // prove little.
    const struct {
        std::string bytes;
        std::uint32_t crc;
    } sums[] = {{"", 0}, {"123456789", 0xCBF43926U}, {"The quick brown fox jumps over the lazy dog", 0x414FA339U}};
    for (const auto& sum : sums) {
        EXPECT_EQ(Crc32(0, sum.bytes.data(), sum.bytes.size()), sum.crc) << sum.bytes;
    }
    // Fed in pieces of every length and alignment, the sum is the whole's.
    const std::string bytes = randomBytes(1000, 61);
    const std::uint32_t whole = Crc32(0, bytes.data(), bytes.size());
    for (std::size_t piece = 1; piece <= 17; ++piece) {
        std::uint32_t crc = 0;
        // The sum so far is passed back in as the starting value. With pieces of 17 bytes, 58 full
        // ones cover 986 of the 1000 bytes and the minimum cuts the last one to 14.
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            crc = Crc32(crc, bytes.data() + at, std::min(piece, bytes.size() - at));
        }
        EXPECT_EQ(crc, whole) << piece;
    }
    // Articles far larger than one read, with CR LF or bare LF line ends and no end of line after
    // the last: a good one passes, one changed byte anywhere in it does not.
    TestFolder folder;
    const std::string picture = randomBytes(300000, 62);
    const std::string crlf = yencArticle("big.jpg", picture);
    std::string lf = crlf;
    // Only line ends lose a CR here: yencArticle() escapes a CR that occurs in the data, so the
    // encoded bytes stay as they were.
    std::erase(lf, '\r');
    for (std::string article : {crlf, lf, crlf.substr(0, crlf.size() - 2)}) {
        const std::string file = folder / "SVEcheck";
        test::writeFile(file, article);
        EXPECT_FALSE(CheckYencBlocks(file).damaged);
        for (const std::size_t at : {std::size_t{70000}, std::size_t{65536}, article.size() / 2}) {
            std::string changed = article;
            // Picks a letter other than the one that stands there, so the article really changes
            // whatever the random data holds at that offset.
            changed[at] = changed[at] == 'a' ? 'b' : 'a';
            test::writeFile(file, changed);
            EXPECT_TRUE(CheckYencBlocks(file).damaged) << at;
        }
    }
}

TEST(DecodeWorker, DamagedYencIsNeitherSavedNorHeldAgainstTheMark) {
    TestFolder folder;
    std::vector<std::string> damaged;
    std::vector<std::string> decoded;
    DecodeNotes notes;
    // Keeps the article number in front of the reason, so the test can see which of the two
    // articles was reported.
    notes.damaged = [&](const std::string&, std::int64_t article, const std::string& why) {
        damaged.push_back(std::to_string(article) + ": " + why);
    };
    DecodeWorker worker([&](const std::string& path, const std::string&, const std::string&,
                            const std::string&) { decoded.push_back(path); },
                        notes);
    const std::string good = randomBytes(5000, 21);
    test::writeFile(folder / "SVEgood", yencArticle("good.png", good));
    // One byte changed in transit, the sums left as they were.
    std::string bad = yencArticle("bad.png", randomBytes(5000, 22));
    // The offset passes the 4 bytes of the blank line and the 41 of the begin line, so it falls in
    // the second line of encoded data. The headers and the announced size and sum stay untouched.
    bad[bad.find("\r\n\r\n") + 200] ^= 0x01;
    test::writeFile(folder / "SVEbad", bad);
    worker.QueueDecodeJob(kind(DecodeJob::Initialise));
    worker.QueueDecodeJob(numbered(decodeJob(folder / "SVEgood", folder.path()), 1));
    worker.QueueDecodeJob(numbered(decodeJob(folder / "SVEbad", folder.path()), 2));
    // The damaged article counts as dealt with, so the mark goes past it, unlike a picture that
    // could not be written.
    EXPECT_EQ(markAfter(worker), 2);
    EXPECT_EQ(test::readFile(folder / "good.png"), good);
    EXPECT_FALSE(fs::exists(folder / "bad.png"));
    EXPECT_FALSE(fs::exists(folder / "SVEbad"));
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_NE(damaged[0].find("2: "), std::string::npos) << damaged[0];
    EXPECT_EQ(decoded.size(), 1u);
}

TEST(DecodeWorker, LongAnnouncedNamesKeepTheirExtensionAndWholeCharacters) {
    TestFolder folder;
    std::vector<std::string> decoded;
    DecodeWorker worker([&](const std::string& path, const std::string&, const std::string&,
                            const std::string&) { decoded.push_back(path); });
    std::string euros;
    for (int i = 0; i < 120; ++i) {
        // One character of three bytes, so the name is 360 bytes long and a cut at a length not
        // divisible by three would split a character.
        euros += "\xE2\x82\xAC";
    }
    const struct {
        std::string announced;
        std::string ending; // of the saved name
    } cases[] = {
        {std::string(300, 'p') + ".jpg", "p.jpg"},
        {euros, "\xE2\x82\xAC"},
        {euros + ".png", "\xE2\x82\xAC.png"},
    };
    worker.QueueDecodeJob(kind(DecodeJob::Initialise));
    int n = 0;
    std::vector<std::string> pictures;
    for (const auto& c : cases) {
        // The article file as the scan writes it: its lines shaped for the decoder.
        pictures.push_back(randomBytes(300, 30 + n));
        const std::string article = yencArticle(c.announced, pictures.back());
        // A new shaper for each article, so the names taken from it below belong to that article
        // alone.
        DecoderLines lines;
        std::string shaped;
        for (std::size_t at = 0; at < article.size();) {
            // Always finds an end, since yencArticle() closes its last line with CR LF too and the
            // encoded data holds neither character.
            const std::size_t end = article.find("\r\n", at);
            std::string scratch;
            // The result is copied into a string at once, while the scratch buffer and the article
            // it may refer to are still there.
            shaped += std::string(lines.Shape(std::string_view(article).substr(at, end - at), scratch)) + "\r\n";
            at = end + 2;
        }
        test::writeFile(folder / ("SVElong" + std::to_string(n)), shaped);
        DecodeJob job = numbered(decodeJob(folder / ("SVElong" + std::to_string(n)), folder.path()), n + 1);
        // Taken after the last line has been shaped. The job carries the long names along, because
        // the article file holds only what stands in for them.
        job.longNames = lines.TakeNames();
        worker.QueueDecodeJob(job);
        ++n;
    }
    waitIdle(worker);
    ASSERT_EQ(decoded.size(), 3u);
    // Matches pictures to cases by position, which relies on the worker handing them on in the
    // order they were queued.
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const std::string name = fs::path(decoded[i]).filename().string();
        SCOPED_TRACE(name);
        EXPECT_LE(name.size(), MAX_FILE_NAME);
        EXPECT_TRUE(name.ends_with(cases[i].ending));
        // WholeCharacters() drops a character cut off at the end and leaves other names alone, so
        // an unchanged name was not cut inside a character there.
        EXPECT_EQ(WholeCharacters(name), name);
        EXPECT_TRUE(test::readFile(decoded[i]) == pictures[i]);
    }
    // Two bytes of a three-byte character are dropped, the complete character is kept, and a lone
    // first byte of a two-byte character is dropped.
    EXPECT_EQ(WholeCharacters("ab\xE2\x82"), "ab");
    EXPECT_EQ(WholeCharacters("ab\xE2\x82\xAC"), "ab\xE2\x82\xAC");
    EXPECT_EQ(WholeCharacters("ab\xC3"), "ab");
}

TEST(DecodeWorker, APictureThatCannotBeWrittenIsAnErrorAndHoldsTheMark) {
    TestFolder folder;
    const std::string small = folder / "small";
    fs::create_directories(small);
    // A file system too small for the picture: a tmpfs, which only root may mount.
    const bool mounted = ::geteuid() == 0 && test::runProgram({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small}) == 0;
    SUITE_REQUIRE(mounted, "mounting a small tmpfs (the test runs as root)");
    // Unmounts on any way out of the test, a failed ASSERT included. It comes after the
    // requirement, so it is set up only for a mount that succeeded, and before the worker, which
    // is therefore destroyed before the folder is unmounted.
    struct Unmount {
        std::string path;
        ~Unmount() { test::runProgram({"umount", path}); }
    } unmount{small};
    std::vector<std::string> failures;
    DecodeNotes notes;
    notes.failed = [&](const std::string& text) { failures.push_back(text); };
    DecodeWorker worker([](const std::string&, const std::string&, const std::string&, const std::string&) {}, notes);
    // 200000 bytes cannot fit the 64 KiB file system, so the write has to fail partway.
    const std::string picture = randomBytes(200000, 41);
    test::writeFile(folder / "SVEbig", yencArticle("big.jpg", picture));
    DecodeJob init = kind(DecodeJob::Initialise);
    init.szFolder = small + "/";
    worker.QueueDecodeJob(init);
    worker.QueueDecodeJob(numbered(decodeJob(folder / "SVEbig", small), 1));
    worker.QueueDecodeJob(passed(2));
    EXPECT_EQ(markAfter(worker), -1);
    // Even the end of the group does not carry the mark past the failed article 1, so the reading
    // is -1 both before and after it.
    worker.QueueDecodeJob(groupEnd(2));
    EXPECT_EQ(markAfter(worker), -1);
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures[0].find("big.jpg"), std::string::npos) << failures[0];
    // No part-written file is left where the pictures go.
    EXPECT_TRUE(fs::is_empty(small));
}

TEST(DecodeWorker, AYencFileDecodedOtherwiseThanAnnouncedIsDamagedNotSaved) {
    // An article file not shaped for the decoder: its long begin line is read in pieces, and the
    // rest of the line is taken for data. The encoded block's own sums hold.
    const std::string longName = std::string(300, 'n') + ".jpg";
    const std::string picture = randomBytes(498, 71);
    struct Case {
        const char* name;
        std::string article;
        std::string longNames; // stand-in given for longName, "" for none
        bool saved;
    };
    const Case cases[] = {
        {"a begin line the decoder cuts", yencArticle(longName, picture), "", false},
        {"the same shaped", yencArticle(StandInName(longName), picture), StandInName(longName), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Folder, worker and notes are new for each case, so article 1 gives a fresh mark both
        // times.
        TestFolder folder;
        std::vector<std::string> decoded;
        std::vector<std::string> damaged;
        DecodeNotes notes;
        notes.damaged = [&](const std::string&, std::int64_t, const std::string& why) { damaged.push_back(why); };
        DecodeWorker worker([&](const std::string& path, const std::string&, const std::string&,
                                const std::string&) { decoded.push_back(path); },
                            notes);
        // The pictures go to a folder apart from the article file, so an empty folder really means
        // that nothing was saved.
        const std::string pictures = folder / "pictures";
        fs::create_directories(pictures);
        test::writeFile(folder / "SVElong", c.article);
        DecodeJob init = kind(DecodeJob::Initialise);
        init.szFolder = pictures + "/";
        worker.QueueDecodeJob(init);
        DecodeJob job = numbered(decodeJob(folder / "SVElong", pictures), 1);
        if (!c.longNames.empty()) {
            job.longNames[c.longNames] = longName;
        }
        worker.QueueDecodeJob(job);
        EXPECT_EQ(markAfter(worker), 1); // either way it is done with
        if (!c.saved) {
            EXPECT_TRUE(decoded.empty());
            EXPECT_TRUE(fs::is_empty(pictures));
            ASSERT_EQ(damaged.size(), 1u);
            EXPECT_NE(damaged[0].find("announced"), std::string::npos) << damaged[0];
            continue;
        }
        EXPECT_TRUE(damaged.empty());
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(test::readFile(decoded[0]), picture);
        const std::string saved = fs::path(decoded[0]).filename().string();
        EXPECT_TRUE(saved.starts_with("nnnnnnnnnn") && saved.ends_with(".jpg") && saved.size() <= MAX_FILE_NAME) << saved;
    }
}

// The folder is a real one when the group begins and is swapped between two articles. The worker
// has to notice this at the second picture and report it, and not follow the path to the link's
// target.
TEST(DecodeWorker, AFolderSwappedForALinkDuringTheGroupTakesNoPicture) {
    TestFolder folder;
    std::vector<std::string> decoded;
    std::vector<std::string> failures;
    DecodeNotes notes;
    notes.failed = [&](const std::string& text) { failures.push_back(text); };
    DecodeWorker worker([&](const std::string& path, const std::string&, const std::string&,
                            const std::string&) { decoded.push_back(path); },
                        notes);
    const std::string pictures = folder / "pictures";
    const std::string elsewhere = folder / "elsewhere";
    fs::create_directories(pictures);
    fs::create_directories(elsewhere);
    // Every entry ever made in the link's target, also one made and removed again at once.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Creation and renaming into the folder are both watched, so a scratch file moved in from
    // elsewhere counts too. The watch must be in place before the link exists, or an early entry
    // would be missed.
    ASSERT_GE(::inotify_add_watch(watch, elsewhere.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    DecodeJob init = kind(DecodeJob::Initialise);
    init.szFolder = pictures + "/";
    worker.QueueDecodeJob(init);
    test::writeFile(folder / "SVE1", yencArticle("first.jpg", randomBytes(3000, 91)));
    worker.QueueDecodeJob(numbered(decodeJob(folder / "SVE1", pictures), 1));
    // Also makes sure the worker is idle, so the swap below cannot happen in the middle of the
    // first picture.
    EXPECT_EQ(markAfter(worker), 1);
    // The old folder is moved aside and not removed, so first.jpg still exists and the path is
    // free for the link.
    fs::rename(pictures, folder / "pictures.old");
    fs::create_directory_symlink(elsewhere, pictures);
    test::writeFile(folder / "SVE2", yencArticle("second.jpg", randomBytes(3000, 92)));
    worker.QueueDecodeJob(numbered(decodeJob(folder / "SVE2", pictures), 2));
    EXPECT_EQ(markAfter(worker), -1); // fetched again by the next scan
    EXPECT_TRUE(fs::is_empty(elsewhere));
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0); // nothing was ever made there
    ::close(watch);
    EXPECT_EQ(decoded.size(), 1u);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("replaced or moved"), std::string::npos) << failures[0];
}

// Here the path is a link before Initialise is sent, so there is no earlier real folder to compare
// with. One failure is expected for the Initialise and the decode job together.
TEST(DecodeWorker, AGroupFolderThatIsALinkTakesNoPicture) {
    TestFolder folder;
    std::vector<std::string> failures;
    DecodeNotes notes;
    notes.failed = [&](const std::string& text) { failures.push_back(text); };
    DecodeWorker worker([](const std::string&, const std::string&, const std::string&, const std::string&) {}, notes);
    const std::string pictures = folder / "pictures";
    const std::string elsewhere = folder / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, pictures);
    DecodeJob init = kind(DecodeJob::Initialise);
    init.szFolder = pictures + "/";
    worker.QueueDecodeJob(init);
    test::writeFile(folder / "SVE1", yencArticle("first.jpg", randomBytes(3000, 93)));
    worker.QueueDecodeJob(numbered(decodeJob(folder / "SVE1", pictures), 1));
    EXPECT_EQ(markAfter(worker), -1);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("could not be saved"), std::string::npos) << failures[0];
}

TEST(DecodeWorker, APictureTheFolderHoldsByteForByteIsNotSavedAgain) {
    TestFolder folder;
    std::vector<std::string> decoded;
    int already = 0;
    DecodeNotes notes;
    notes.alreadySaved = [&](const std::string&) { ++already; };
    DecodeWorker worker([&](const std::string& path, const std::string&, const std::string&,
                            const std::string&) { decoded.push_back(path); },
                        notes);
    const std::string pictures = folder / "pictures";
    fs::create_directories(pictures);
    const std::string picture = randomBytes(5000, 81);
    test::writeFile(pictures + "/same.jpg", picture);                       // saved by a killed run
    test::writeFile(pictures + "/other.jpg", randomBytes(5000, 82));        // another picture of that name
    // The cases run in order on one folder. The second has the bytes of same.jpg but is announced
    // as other.jpg, and is saved all the same: equal content under another name does not count.
    // The third is one byte shorter than the other0001.jpg just made, so it differs from both
    // files of that name and gets the next counter.
    const struct {
        const char* name;
        std::string bytes;
        const char* savedAs; // "" when not saved
    } cases[] = {
        {"same.jpg", picture, ""},
        {"other.jpg", picture, "other0001.jpg"},
        {"other.jpg", picture.substr(1), "other0002.jpg"},
    };
    DecodeJob init = kind(DecodeJob::Initialise);
    init.szFolder = pictures + "/";
    worker.QueueDecodeJob(init);
    int article = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.savedAs);
        decoded.clear();
        // The counter runs on over the cases, so each compares with its value before the job.
        const int before = already;
        const std::string file = folder / ("SVE" + std::to_string(++article));
        test::writeFile(file, yencArticle(c.name, c.bytes));
        worker.QueueDecodeJob(numbered(decodeJob(file, pictures), article));
        // The mark moves whether the picture was saved or found to be there already; in both cases
        // the article needs no second fetch.
        EXPECT_EQ(markAfter(worker), article);
        if (c.savedAs[0] == '\0') {
            EXPECT_TRUE(decoded.empty());
            EXPECT_EQ(already, before + 1);
        } else {
            ASSERT_EQ(decoded.size(), 1u);
            EXPECT_EQ(fs::path(decoded[0]).filename(), c.savedAs);
            EXPECT_EQ(already, before);
        }
    }
}

TEST(DecodeWorker, Base64SplitOverTwoArticlesWithoutMimeHeadersIsSavedOnceAndWhole) {
    TestFolder folder;
    std::vector<std::string> decoded;
    DecodeWorker worker([&](const std::string& path, const std::string&, const std::string&,
                            const std::string&) { decoded.push_back(path); });
    const std::string picture = randomBytes(30000, 51);
    const std::string text = platform::base64Encode(picture);
    std::vector<std::string> lines;
    // 30000 bytes make 40000 base64 characters, so 526 full lines of 76 and a last one of 24.
    for (std::size_t at = 0; at < text.size(); at += 76) {
        lines.push_back(text.substr(at, 76));
    }
    // Split between lines: of the 527 lines, 263 go into the first article and 264 into the
    // second.
    const std::size_t half = lines.size() / 2;
    for (int part = 0; part < 2; ++part) {
        std::string body;
        for (std::size_t i = part == 0 ? 0 : half; i < (part == 0 ? half : lines.size()); ++i) {
            body += lines[i] + "\r\n";
        }
        // The headers are only From and Subject, so the part numbers "(1/2)" and "(2/2)" are the
        // sole statement that the two bodies belong together.
        test::writeFile(folder / ("SVEb64" + std::to_string(part)),
                        "From: poster@example.test\r\nSubject: pic.jpg (" + std::to_string(part + 1) +
                            "/2)\r\n\r\n" + body);
    }
    worker.QueueDecodeJob(kind(DecodeJob::Initialise));
    worker.QueueDecodeJob(numbered(decodeJob(folder / "SVEb640", folder.path()), 1));
    EXPECT_EQ(markAfter(worker), -1); // the first part waits for the second
    worker.QueueDecodeJob(numbered(decodeJob(folder / "SVEb641", folder.path()), 2));
    EXPECT_EQ(markAfter(worker), 2);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(test::readFile(decoded[0]), picture);
    EXPECT_EQ(fs::path(decoded[0]).filename(), "pic.jpg");
}

// Sends uuencoded, yEnc and xxencoded articles through one group, then reuses a name in a second
// group. The jobs carry no article numbers, since only the files and the callbacks are checked
// here.
TEST(DecodeWorker, JoinsPartsAcrossArticlesOfAGroupOnce) {
    TestFolder folder;
    std::mutex mutex;
    std::vector<std::string> decoded;
    DecodeWorker worker([&](const std::string& path, const std::string& author, const std::string& group, const std::string&) {
        std::lock_guard lock(mutex);
        decoded.push_back(path);
        EXPECT_EQ(author, "poster@example.test");
        EXPECT_EQ(group, "alt.binaries.test");
    });
    const std::string three = randomBytes(20000, 1);
    const std::string yenc = randomBytes(30000, 2);
    const std::string xx = randomBytes(500, 3);
    const auto threeParts = articles(folder, "three.jpg", three, "-u", 200);
    const auto yencParts = articles(folder, "two.png", yenc, "-y", 200);
    const auto xxParts = articles(folder, "small.gif", xx, "-x", 200);
    ASSERT_EQ(threeParts.size(), 3u);
    ASSERT_EQ(yencParts.size(), 2u);

    worker.QueueDecodeJob(kind(DecodeJob::Initialise));
    for (const auto* parts : {&threeParts, &yencParts, &xxParts}) {
        for (const auto& file : *parts) {
            worker.QueueDecodeJob(decodeJob(file, folder.path()));
        }
    }
    waitIdle(worker);
    {
        // The lock is limited to this block. The callback takes the same mutex, so holding it
        // further down would block the worker in the second group and waitIdle() would run out.
        std::lock_guard lock(mutex);
        ASSERT_EQ(decoded.size(), 3u);
    }
    EXPECT_EQ(test::readFile(folder / "three.jpg"), three);
    EXPECT_EQ(test::readFile(folder / "two.png"), yenc);
    EXPECT_EQ(test::readFile(folder / "small.gif"), xx);
    // The article files go when the group ends.
    worker.QueueDecodeJob(kind(DecodeJob::EndOfGroup));
    waitIdle(worker);
    for (const auto& file : threeParts) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }

    // The same name again in the next group gets its own file.
    const auto again = articles(folder, "small.gif", randomBytes(400, 4), "-u", 200);
    worker.QueueDecodeJob(kind(DecodeJob::Initialise));
    worker.QueueDecodeJob(decodeJob(again[0], folder.path()));
    worker.QueueDecodeJob(kind(DecodeJob::EndOfGroup));
    waitIdle(worker);
    EXPECT_TRUE(fs::exists(folder / "small0001.gif"));
}

TEST(DecodeWorker, TheLibraryReadsItsStreamsWithoutLocks) {
    // The worker's thread binds the library's character reads to the unlocked forms before its
    // first call (the program has threads, so each locked call would take the stream's lock).
    DecodeWorker worker(nullptr);
    // Kept as a reference and not a copy, since the last check compares addresses: a second call
    // must return the very same list.
    const std::vector<std::string>& unlocked = UnlockDecoderStdio();
    for (const char* call : {"fgetc", "feof", "fputc"}) {
        EXPECT_NE(std::find(unlocked.begin(), unlocked.end(), call), unlocked.end()) << call;
    }
    // Binding again changes nothing.
    EXPECT_EQ(&UnlockDecoderStdio(), &unlocked);
}

TEST(DecodeWorker, JobsWithoutInitialiseOrAfterStopLeaveNothingBehind) {
    TestFolder folder;
    int decoded = 0;
    // Held by pointer so that the test can destroy the worker halfway and look at the folder
    // afterwards.
    auto worker = std::make_unique<DecodeWorker>([&](const std::string&, const std::string&, const std::string&,
                                                     const std::string&) { ++decoded; });
    const auto parts = articles(folder, "pic.jpg", randomBytes(300, 5), "-u", 200);
    // Not initialised: the job is dropped and its file stays.
    worker->QueueDecodeJob(decodeJob(parts[0], folder.path()));
    waitIdle(*worker);
    EXPECT_TRUE(fs::exists(parts[0]));
    EXPECT_EQ(decoded, 0);

    // An empty article file is deleted.
    test::writeFile(folder / "SVEempty", "");
    worker->QueueDecodeJob(kind(DecodeJob::Initialise));
    worker->QueueDecodeJob(decodeJob(folder / "SVEempty", folder.path()));
    waitIdle(*worker);
    EXPECT_FALSE(fs::exists(folder / "SVEempty"));

    // Stopping with queued jobs deletes their files and ends the worker.
    std::vector<std::string> queued;
    for (int i = 0; i < 50; ++i) {
        const std::string file = folder / ("SVEq" + std::to_string(i));
        // Each job gets its own copy, because the worker deletes the files it is given. The
        // original stays usable since its job was dropped earlier.
        test::writeFile(file, test::readFile(parts[0]));
        queued.push_back(file);
        worker->QueueDecodeJob(decodeJob(file, folder.path()));
    }
    // How many jobs were decoded by now depends on timing, so only the files are checked: both
    // decoded and still queued ones must be gone when the destructor returns.
    worker.reset();
    for (const auto& file : queued) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
}

} // namespace
} // namespace scanner
