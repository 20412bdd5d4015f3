/*
 * Checks the digests, the digest table, the decoding of subjects, and the filter and history rules
 * built on them. The tests of stored data work on real files in a temporary folder and put objects
 * in inner blocks, because the destructor is what writes the files; the next object built on the
 * same folder then shows what was kept. Clocks and switches are lambdas that capture local
 * variables by reference, so a test moves time or changes options by assigning to a variable.
 */
#include "news-scanner/scanner/filter_history.h"

#include "news-scanner/scanner/scanner_test_support.h"
#include "news-scanner/scanner/subject_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace scanner {
namespace {

using test::TestFolder;

std::string hex(const Digest& d) {
    std::string out;
    // Two digits and the closing zero that snprintf writes.
    char two[3];
    for (auto b : d) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

TEST(MD5, MatchesTheVectorsOfRfc1321) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, expected] : vectors) {
        EXPECT_EQ(hex(DigestBuffer(input, std::strlen(input))), expected) << input;
        // Fed in uneven pieces, the digest is the same.
        CMD5 md5;
        // Pieces of 7 do not divide MD5's 64-byte block: in the 80-byte input, the piece starting
        // at 63 crosses the block's end. For the empty input the loop never runs, so Final is also
        // tried without any Update.
        for (std::size_t i = 0, n = std::strlen(input); i < n; i += 7) {
            md5.Update(input + i, std::min<std::size_t>(7, n - i));
        }
        Digest d;
        md5.Final(d);
        EXPECT_EQ(hex(d), expected) << input;
    }
    TestFolder folder;
    test::writeFile(folder / "f", std::string(5000, 'z'));
    // The file and the buffer hold the same 5000 bytes, so both ways of hashing have to agree over
    // many blocks.
    EXPECT_EQ(*DigestFileByName(folder / "f"), DigestBuffer(std::string(5000, 'z').data(), 5000));
    EXPECT_FALSE(DigestFileByName(folder / "missing"));
}

TEST(DigestTable, ComparesWholeDigestsWithinTheirBucket) {
    Digest a{};
    a[0] = 1;
    a[12] = 7;
    Digest sameFirstWord = a; // same first word, same bucket, different picture
    sameFirstWord[5] = 9;
    Digest otherBucket = a;
    otherBucket[12] = 8;
    // Byte 12 is the lowest of the four bytes that choose the bucket, so a 7 there gives bucket 7.
    EXPECT_EQ(DigestTable::BucketOf(a), 7u);
    Digest big{};
    big[12] = 0xFF;
    big[13] = 0xFF;
    big[14] = 0xFF;
    big[15] = 0xFF;
    // All four bytes set must be read as the unsigned 4294967295, which leaves 1861 modulo 5003; a
    // signed reading would be -1.
    EXPECT_EQ(DigestTable::BucketOf(big), 0xFFFFFFFFu % 5003);

    DigestTable table;
    table.Insert({a, 0});
    EXPECT_TRUE(table.Contains(a));
    // Sharing a bucket is not enough for a match: byte 5 differs, so the digest is still unknown
    // until it is inserted itself.
    EXPECT_FALSE(table.Contains(sameFirstWord));
    EXPECT_FALSE(table.Contains(otherBucket));
    table.Insert({sameFirstWord, 0});
    EXPECT_EQ(table.Count(), 2u);
}

// The order of the arguments is what gives the bare true and false values in the case table their
// meaning.
ScanOptions switches(bool minLines, bool maxLines, bool authors, bool subjects, bool keywords) {
    ScanOptions o;
    o.bMinLines = minLines;
    o.bMaxLines = maxLines;
    o.bFilterAuthors = authors;
    o.bFilterSubjects = subjects;
    o.bScanKeywords = keywords;
    return o;
}

TEST(FilterHistory, SkipArticle) {
    TestFolder folder;
    ScanOptions options;
    // The lambda reads options anew at each SkipArticle call, so the loop below can change
    // switches without building another object. An age index of -1 sets no age limit.
    CFilterHistory filters(folder.path(), -1, [&] { return options; });
    filters.Add(FilterList::Authors, "Spammer");
    filters.Add(FilterList::Subjects, "WANTED");
    filters.Add(FilterList::Subjects, "Caf\xC3\xA9 photos"); // as taken from a subject shown
    filters.Add(FilterList::Keywords, "Cat");
    filters.nMinLines = 10;
    filters.nMaxLines = 1000;
    // Add lowers subject words and keywords but leaves authors alone, which the two author cases
    // below depend on.
    EXPECT_EQ(filters.Get(FilterList::Subjects, 0), "wanted");
    EXPECT_EQ(filters.Get(FilterList::Keywords, 0), "cat");
    EXPECT_EQ(filters.Get(FilterList::Authors, 0), "Spammer");
    EXPECT_EQ(filters.Get(FilterList::Authors, 5), "");

    struct Case {
        const char* name;
        ScanOptions options;
        const char* author;
        const char* subject;
        std::int64_t lines;
        bool skip;
    };
    // The pairs around a limit show that it is inclusive: 9 lines is too short for a minimum of
    // 10, while 10 passes. Cases that test texts use 5 lines with the line switches off, so the
    // limits cannot decide them. The Latin-1 and encoded-word subjects do not contain the filter's
    // UTF-8 bytes and can match only through the decoded form.
    const Case cases[] = {
        {"too short", switches(true, false, false, false, false), "a", "s", 9, true},
        {"long enough", switches(true, false, false, false, false), "a", "s", 10, false},
        {"too long", switches(false, true, false, false, false), "a", "s", 1001, true},
        {"no line count", switches(true, true, false, false, false), "a", "s", -1, false},
        {"author listed", switches(false, false, true, false, false), "Big Spammer <x@y>", "s", 5, true},
        {"author case counts", switches(false, false, true, false, false), "big spammer", "s", 5, false},
        {"author switch off", switches(false, false, false, false, false), "Big Spammer", "s", 5, false},
        {"subject word any case", switches(false, false, false, true, false), "a", "Cats Wanted!", 5, true},
        {"keyword missing", switches(false, false, false, false, true), "a", "dogs", 5, true},
        {"keyword present", switches(false, false, false, false, true), "a", "CATS", 5, false},
        // A filter made from a subject as shown matches the subject however it was written.
        {"subject in UTF-8", switches(false, false, false, true, false), "a", "Caf\xC3\xA9 photos 1/2", 5, true},
        {"subject in Latin-1", switches(false, false, false, true, false), "a", "Caf\xE9 photos", 5, true},
        {"subject in encoded-words", switches(false, false, false, true, false), "a",
         "=?ISO-8859-1?Q?Caf=E9?= =?UTF-8?B?IHBob3Rvcw==?=", 5, true},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, as all cases share one expectation.
        SCOPED_TRACE(c.name);
        options = c.options;
        ArticleHeader head;
        setField(head.szAuthor, c.author);
        setField(head.szSubject, c.subject);
        head.nLines = c.lines;
        EXPECT_EQ(filters.SkipArticle(head), c.skip);
    }

    // No keywords: the keyword switch skips nothing. An empty subject word skips everything.
    CFilterHistory empty(folder.path() + "/none", -1, [&] { return switches(false, false, false, true, true); });
    ArticleHeader head;
    setField(head.szSubject, "anything");
    EXPECT_FALSE(empty.SkipArticle(head));
    // Searching for an empty string succeeds at position 0, so this entry matches whatever the
    // subject is.
    empty.Add(FilterList::Subjects, "");
    EXPECT_TRUE(empty.SkipArticle(head));
}

TEST(FilterHistory, FilterFileKeepsTextModeLineEndsAndItsHeader) {
    TestFolder folder;
    {
        // The inner block ends the object's life, and its destructor writes the file examined
        // below.
        CFilterHistory filters(folder.path(), -1, nullptr);
        filters.nMinLines = 10;         // 0x0A: stored as 0D 0A
        filters.nMaxLines = 0x1A + 256; // 0x1A in the header is a number, not the end
        filters.Add(FilterList::Authors, "Ann <a@b>");
        filters.Add(FilterList::Keywords, "Cat\r\nDog"); // one entry stays one line
    }
    const std::string bytes = test::readFile(folder / "Pixhaul.hff");
    // The header's 20 bytes take 21 here, because the 10 gains a CR. The counts are one author, no
    // subjects and one keyword, and 282 is stored as 1A 01 00 00. The length is given explicitly
    // since the literal holds zero bytes.
    EXPECT_EQ(bytes.substr(0, 21), std::string("\x01\0\0\0" "\0\0\0\0" "\x01\0\0\0" "\x0D\x0A\0\0\0" "\x1A\x01\0\0", 21));
    // CR and LF inside the keyword each became a space, hence the two spaces between the words.
    EXPECT_EQ(bytes.substr(21), "Ann <a@b>\r\ncat  dog\r\n");
    CFilterHistory back(folder.path(), -1, nullptr);
    EXPECT_EQ(back.nMinLines, 10);
    EXPECT_EQ(back.nMaxLines, 0x1A + 256);
    EXPECT_EQ(back.Get(FilterList::Authors, 0), "Ann <a@b>");
    EXPECT_EQ(back.Get(FilterList::Keywords, 0), "cat  dog");

    // An end-of-file byte among the lines ends the reading there.
    std::string cut = bytes;
    // 21 skips the header as stored and 4 more skips "Ann ", so the byte falls inside the first
    // author.
    cut.insert(21 + 4, "\x1A");
    test::writeFile(folder / "Pixhaul.hff", cut);
    CFilterHistory early(folder.path(), -1, nullptr);
    // The part before the byte is kept as an entry although its line never ended; the keyword
    // behind it is not reached.
    EXPECT_EQ(early.Get(FilterList::Authors, 0), "Ann ");
    EXPECT_EQ(early.Count(FilterList::Keywords), 0);
}

TEST(DisplaySubject, DecodesEncodedWordsAndEightBitBytes) {
    // Space between two encoded-words is dropped, while space next to plain text stays. An
    // underscore in Q encoding stands for a space, and the letters naming charset and encoding may
    // have either case. What cannot be decoded comes back as written.
    const struct {
        const char* raw;
        const char* shown;
    } cases[] = {
        {"plain text", "plain text"},
        {"=?UTF-8?Q?Caf=C3=A9_au_lait?=", "Caf\xC3\xA9 au lait"},
        {"=?iso-8859-1?q?Caf=E9?= =?UTF-8?B?IGF1IGxhaXQ=?= (1/2)", "Caf\xC3\xA9 au lait (1/2)"},
        {"before =?utf-8?b?w6k=?= after", "before \xC3\xA9 after"},
        {"Caf\xE9", "Caf\xC3\xA9"},                                // Latin-1 bytes
        {"=?KOI8-R?B?8NLJ18XU?=", "=?KOI8-R?B?8NLJ18XU?="},        // a charset not read: as written
        {"=?UTF-8?Q?unended", "=?UTF-8?Q?unended"},
        {"=?UTF-8?B?not*base64?=", "=?UTF-8?B?not*base64?="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DisplaySubject(c.raw), c.shown) << c.raw;
    }
}

TEST(FilterHistory, DuplicatesAndHistoryAge) {
    TestFolder folder;
    const std::int64_t start = 2'000'000'000;
    // Captured by reference in every clock below, so assigning to it moves time for the next
    // object.
    std::int64_t now = start;
    test::writeFile(folder / "a.jpg", "picture A");
    test::writeFile(folder / "b.jpg", "picture B");
    test::writeFile(folder / "c.jpg", "picture C");
    // Same contents as a.jpg under another name: the digest depends on the bytes, not on the path.
    test::writeFile(folder / "a-again.jpg", "picture A");
    {
        CFilterHistory history(folder.path(), 1, nullptr, [&] { return now; });
        EXPECT_FALSE(history.IsDuplicatePicture(folder / "a.jpg", true, true));
        EXPECT_TRUE(history.IsDuplicatePicture(folder / "a-again.jpg", true, true));
        // Recorded even when the check is off.
        EXPECT_FALSE(history.IsDuplicatePicture(folder / "b.jpg", false, true));
        EXPECT_FALSE(history.IsDuplicatePicture(folder / "c.jpg", true, true));
        // A file that cannot be read has no digest, so it is neither a duplicate nor recorded, and
        // the count below stays at 3.
        EXPECT_FALSE(history.IsDuplicatePicture(folder / "missing.jpg", true, true));
        EXPECT_EQ(history.ThisRun().Count(), 3u);
        // Already in the file, for a run that is killed before it ends.
        const std::string written = test::readFile(folder / "Pixhaul.htf");
        // The object is still alive, so these 124 bytes come from the appends and not from the
        // destructor's full write.
        ASSERT_EQ(written.size(), 4u + 3 * 40);
        // The first byte is the lowest of the stored count.
        EXPECT_EQ(written[0], 3);
    }
    // The full write at the end replaces the appended file and does not add the three records a
    // second time.
    ASSERT_EQ(test::readFile(folder / "Pixhaul.htf").size(), 4u + 3 * 40);
    {
        // The next run: earlier pictures are duplicates only when the history counts.
        now = start + 13 * 86400;
        CFilterHistory history(folder.path(), 1, nullptr, [&] { return now; });
        EXPECT_EQ(history.History().Count(), 3u);
        // Here a.jpg is known only from the earlier run, which perSession leaves out. The call
        // still records it with the new time, as the next one does for b.jpg, so the file ends up
        // with five records.
        EXPECT_FALSE(history.IsDuplicatePicture(folder / "a.jpg", true, true));
        EXPECT_TRUE(history.IsDuplicatePicture(folder / "b.jpg", true, false));
    }
    // With two weeks, entries 15 days old are not loaded: c is no duplicate any more; a and b
    // were seen again two days ago.
    now = start + 15 * 86400;
    {
        CFilterHistory twoWeeks(folder.path(), 1, nullptr, [&] { return now; });
        // Of the five records, the three from the start are 1296000 seconds old, over the limit of
        // 1209600; the two from day 13 remain.
        EXPECT_EQ(twoWeeks.History().Count(), 2u);
        twoWeeks.History().ForEach([&](const HistoryEntry& e) { EXPECT_EQ(e.seen, start + 13 * 86400); });
        // Not a duplicate, but recorded again with today's time, so this object writes back three
        // records.
        EXPECT_FALSE(twoWeeks.IsDuplicatePicture(folder / "c.jpg", true, false));
    }
    CFilterHistory always(folder.path(), -1, nullptr, [&] { return now; });
    // Two loaded entries and the re-recorded c make three. The first run's old records were not
    // written back, so even without an age limit they do not return.
    EXPECT_EQ(always.History().Count(), 3u);
}

} // namespace
} // namespace scanner
