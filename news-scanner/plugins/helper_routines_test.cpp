// Numbers, sizes, dates, name patterns, unique names, descriptions, combo histories, the machine's
// data folder, item lists and shortcuts.

#include "plugins_test_support.h"

#include "news-scanner/plugins/helper_settings.h"
#include "news-scanner/plugins/helper_texts.h"
#include "news-scanner/plugins/registry_key.h"
#include "news-scanner/plugins/shell_items.h"
#include "platform/ini/ini_file.h"
#include "platform/resources/resources.h"

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

using namespace pixhaul;
using namespace pixhaul::test;

namespace {

using HelperRoutines = PlugInFolderTest;

// The three parts are the group separator, the group sizes and the decimal separator. Each byte of
// the sizes is one group counted from the right, and the last one repeats: "\3\2" cuts 12345678
// into 678, 45, 23 and 1. An empty size string means no grouping, even though a separator is
// given.
const NumberStyle ENGLISH {",", "\3", "."};
const NumberStyle GERMAN {".", "\3", ","};
const NumberStyle INDIAN {",", "\3\2", "."};
const NumberStyle PLAIN {",", "", "."};

TEST(HelperTexts, NumbersAndSizesFollowTheLocale) {
    struct Case {
        std::string got, want;
    };
    // FormatNumber64 takes the low half first, so 5 and 1 mean 2^32 + 5 = 4294967301. Sizes divide
    // by 1024 but change unit at 1000: 1000 bytes is 0.98 KB and shows as 1.0 KB, 1023999 bytes is
    // still 1000.0 KB when rounded, and one byte more moves on to 1.0 MB.
    const Case cases[] = {
        {FormatNumber(1234567, ENGLISH), "1,234,567"},
        {FormatNumber(-1234, GERMAN), "-1.234"},
        {FormatNumber(999, ENGLISH), "999"},
        {FormatNumber(12345678, INDIAN), "1,23,45,678"},
        {FormatNumber(1234567, PLAIN), "1234567"},
        {FormatNumber64(0xFFFFFFFFu, 0xFFFFFFFFu, ENGLISH), "18,446,744,073,709,551,615"},
        {FormatNumber64(1000000000u, 0, GERMAN), "1.000.000.000"},
        {FormatNumber64(5, 1, PLAIN), "4294967301"},
        {FormatByteSize(999, ENGLISH), "999 bytes"},
        {FormatByteSize(-5, ENGLISH), "-5 bytes"},
        {FormatByteSize(1000, ENGLISH), "1.0 KB"},
        {FormatByteSize(1000, GERMAN), "1,0 KB"},
        {FormatByteSize(1023999, ENGLISH), "1000.0 KB"},
        {FormatByteSize(1024000, ENGLISH), "1.0 MB"},
        {FormatByteSize(1048576000, GERMAN), "1,0 GB"},
        {FormatByteSize(5LL << 30, ENGLISH), "5.0 GB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
    // The C locale the tests run in writes no groups.
    EXPECT_EQ(FormatNumber(1234567), std::to_string(1234567));
}

TEST(HelperTexts, DatesPatternsNamesAndHashes) {
    // A zero part is left out, so a day without a year or a year without a day still reads well. A
    // month outside 1 to 12 drops the day too, since a day alone would say nothing.
    EXPECT_EQ(FormatDateText(2024, 3, 4), "March 4, 2024");
    EXPECT_EQ(FormatDateText(2024, 12, 0), "December 2024");
    EXPECT_EQ(FormatDateText(0, 1, 31), "January 31");
    EXPECT_EQ(FormatDateText(2024, 13, 4), "2024");
    EXPECT_EQ(FormatDateText(0, 0, 0), "");

    struct Match {
        const char* text;
        const char* pattern;
        bool wildcard, pattern_;
    };
    // The two flags are the expected results of MatchWildcard and MatchPattern for the same pair.
    // Both know * and ?, where ? stands for exactly one character, and both respect case. Only
    // MatchPattern reads brackets as sets and a backslash as an escape; for MatchWildcard they are
    // ordinary characters. A bracket that is never closed matches nothing here.
    const Match matches[] = {
        {"abc", "a*", true, true},      {"abc", "a?", false, false},      {"abc", "*c", true, true},
        {"abc", "a*b*c", true, true},   {"", "*", true, true},            {"ABC", "abc", false, false},
        {"b", "[!a]", false, true},     {"a", "[!a]", false, false},      {"q", "[a-z]", false, true},
        {"b", "[a", false, false},      {"a*", "a\\*", false, true},      {"ab", "a\\*", false, false},
        {"pic7.jpg", "pic[0-9].jpg", false, true},
    };
    for (const Match& m : matches) {
        SCOPED_TRACE(std::string(m.text) + " ~ " + m.pattern);
        EXPECT_EQ(MatchWildcard(m.text, m.pattern), m.wildcard);
        EXPECT_EQ(MatchPattern(m.text, m.pattern), m.pattern_);
    }

    // Only a dot in the last path part starts an extension, so the dot in the folder "a.d" stays
    // and the new extension is appended. An empty extension takes the dot away as well.
    EXPECT_EQ(ChangeExtension("/a/b.jpg", "png"), "/a/b.png");
    EXPECT_EQ(ChangeExtension("/a.d/b", "png"), "/a.d/b.png");
    EXPECT_EQ(ChangeExtension("/a/b.jpg", ""), "/a/b");

    // A null text hashes to 0. For "ab" the expected value is 98 * 98 = 9604, and 9604 % 1000 =
    // 604. The last argument makes the hash ignore case.
    EXPECT_EQ(HashString(nullptr, 7, false), 0u);
    EXPECT_EQ(HashString("ab", 1000, false), (98u * (97u + 1)) % 1000);
    EXPECT_EQ(HashString("ab", 1000, true), HashString("AB", 1000, true));
    EXPECT_NE(HashString("ab", 1000, false), HashString("AB", 1000, false));
    // Checks what defines an integer root rather than a table of results: r squared is at most v
    // and the next square is greater. The sums need 64 bits, because for 4294967295 the root is
    // 65535 and the next square is 2^32.
    for (std::uint32_t v : {0u, 1u, 3u, 4u, 99u, 100u, 4294967295u}) {
        const std::uint64_t r = IntegerSqrt(v);
        EXPECT_LE(r * r, v);
        EXPECT_GT((r + 1) * (r + 1), v);
    }
    std::string spaced = " a b  c ";
    RemoveSpaces(spaced);
    EXPECT_EQ(spaced, "abc");

    // The elapsed time differs from run to run, so only the unit at the end is compared.
    StartStopwatch();
    const std::string elapsed = StopwatchText();
    EXPECT_EQ(elapsed.substr(elapsed.size() - 3), " ms");
}

TEST(HelperTexts, LocaleNumbersAndCopies) {
    struct Parse {
        const char* text;
        const NumberStyle* style;
        double want;
    };
    // Parsing stops at the first character that does not fit and keeps what came before it, so
    // text that starts with no number gives 0. An exponent still works after a local decimal
    // separator: -2,25e1 is -22.5.
    const Parse parses[] = {
        {"1.5", &ENGLISH, 1.5},     {"1,5", &GERMAN, 1.5},       {"-2,25e1", &GERMAN, -22.5},
        {"1,5", &ENGLISH, 1.0},     // the grouping comma ends the number
        {"1.234,5", &GERMAN, 1.234}, // only the first separator is replaced
        {"pixels", &ENGLISH, 0.0},  {"", &GERMAN, 0.0},
    };
    for (const Parse& p : parses) {
        SCOPED_TRACE(p.text);
        EXPECT_DOUBLE_EQ(ParseLocaleDouble(p.text, *p.style), p.want);
    }

    struct Upper {
        const char* source;
        int size;
        const char* want;
    };
    // The size counts the terminator: 4 leaves room for "ABC", and 1 for nothing but the NUL.
    const Upper uppers[] = {{"abc.jpg", 32, "ABC.JPG"}, {"abcdef", 4, "ABC"}, {"abc", 1, ""}, {"", 8, ""}};
    for (const Upper& u : uppers) {
        char buffer[32];
        // The filler makes a forgotten terminator visible, since the comparison would then run on
        // into the x characters.
        std::memset(buffer, 'x', sizeof buffer);
        CopyUpper(buffer, u.source, u.size);
        EXPECT_STREQ(buffer, u.want) << u.source << " in " << u.size;
    }
    // With a size of 0 there is no room even for the terminator, so the buffer must stay as it
    // was.
    char untouched[4] = "xyz";
    CopyUpper(untouched, "abc", 0);
    EXPECT_STREQ(untouched, "xyz");

    struct Unquote {
        const char* source;
        int size;
        bool ok;
        const char* want;
    };
    // The size includes the terminator, so "abcdef" fits in 7 and fails in 6, where the result is
    // made empty. With size 0 not even that can be written and the old text stays. Leading quotes
    // are skipped and the next quote ends the text, which leaves x from the third source.
    const Unquote unquotes[] = {
        {"\"My Pictures\\a b.jpg\"", 64, true, "My Pictures\\a b.jpg"},
        {"plain.jpg", 64, true, "plain.jpg"},
        {"\"\"x\"y", 64, true, "x"},
        {"abcdef", 7, true, "abcdef"},
        {"abcdef", 6, false, ""},
        {"abc", 0, false, "keep"},
    };
    for (const Unquote& u : unquotes) {
        char buffer[64] = "keep";
        EXPECT_EQ(CopyUnquoted(u.source, buffer, u.size), u.ok) << u.source;
        EXPECT_STREQ(buffer, u.want) << u.source;
    }
}

TEST(HelperTexts, FileTimesInLocalTime) {
    const char* const oldZone = std::getenv("TZ");
    // The value is copied because setenv may invalidate the text that getenv returned. Afterwards
    // oldZone is only tested for null.
    const std::string savedZone = oldZone ? oldZone : "";
    // Builds a FILETIME, which counts 100 ns ticks from 1601; 11644473600 is the number of seconds
    // from then to 1970. The added 9999999 ticks bring the time to just under the next second, so
    // any rounding up would show as 13:06 in the cases below.
    auto fileTime = [](std::uint64_t unixSeconds) {
        const std::uint64_t ticks = (unixSeconds + 11644473600ULL) * 10000000ULL + 9999999; // under a second more
        return platform::registry::FILETIME {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
    };
    struct Case {
        const char* zone;
        platform::registry::FILETIME time;
        bool withTime;
        const char* want;
    };
    // POSIX zone texts count westward, so "UTC-11" is 11 hours ahead of UTC and 13:05 becomes
    // 00:05 on the next day. Zero ticks are the start of 1601 and count as a valid time.
    const Case cases[] = {
        {"UTC", fileTime(1709557559), false, "2024-03-04"},          // 2024-03-04 13:05:59 UTC
        {"UTC", fileTime(1709557559), true, "2024-03-04 13:05"},     // no seconds, not rounded
        {"UTC-11", fileTime(1709557559), true, "2024-03-05 00:05"},  // the local day
        {"UTC", {0, 0}, true, "1601-01-01 00:00"},
        {"UTC", {0xFFFFFFFFu, 0xFFFFFFFFu}, true, ""},                // past year 9999
    };
    // The checks here do not end the test on failure, so the zone is put back in any case. tzset
    // makes the C library take up each new zone.
    for (const Case& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(FormatFileTime(c.time, c.withTime), c.want) << c.zone;
    }
    // An unset variable and an empty one are different settings, so an unset one is removed again
    // rather than set to "".
    if (oldZone) {
        ::setenv("TZ", savedZone.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST_F(HelperRoutines, IniSettings) {
    const std::string ini = (m_root / "settings.ini").string();
    EXPECT_TRUE(WriteIniInt("View", "Zoom", -150, ini));
    EXPECT_TRUE(WriteIniColor("View", "Back", platform::gfx::RGB(7, 128, 255), ini));
    {
        // These lines are written by hand because WriteIniColor would not produce such short or
        // overlong values. The inner block closes the stream, so the lines are in the file before
        // it is read.
        std::ofstream out(ini, std::ios::app);
        out << "[Colours]\nShort=9\nEmpty=\nWide=1 2 3 4\n";
    }
    std::ifstream in(ini);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Zoom=-150"), std::string::npos) << text;
    // Each component is padded to three digits, so 7 is stored as 007.
    EXPECT_NE(text.find("Back=007 128 255"), std::string::npos) << text;

    const platform::gfx::Color fallback = platform::gfx::RGB(1, 2, 3);
    struct Colour {
        const char* section;
        const char* key;
        platform::gfx::Color want;
    };
    // Components missing at the end count as 0, so "9" is (9, 0, 0), and a fourth number is
    // ignored. The fallback applies when the key is missing or its value is empty.
    const Colour colours[] = {
        {"View", "Back", platform::gfx::RGB(7, 128, 255)},
        {"Colours", "Short", platform::gfx::RGB(9, 0, 0)},
        {"Colours", "Empty", fallback},
        {"Colours", "Missing", fallback},
        {"Colours", "Wide", platform::gfx::RGB(1, 2, 3)},
    };
    for (const Colour& c : colours) {
        EXPECT_EQ(ReadIniColor(c.section, c.key, fallback, ini), c.want) << c.key;
    }

    LOGFONT font;
    font.lfHeight = -13;
    font.lfWeight = 700;
    font.lfItalic = 1;
    font.lfCharSet = 238;
    std::strcpy(font.lfFaceName, "DejaVu Sans: Condensed");
    ASSERT_TRUE(WriteIniFont("Fonts", "List", font, ini));
    // The third number packs single-byte fields into a signed 32-bit value, with italic in the
    // lowest byte and the character set in the highest: 238 * 2^24 + 1 = 3992977409, less 2^32, is
    // -301989887. The face name comes last and runs to the end of the line, so it may contain a
    // colon itself.
    EXPECT_EQ(platform::ini::IniFile(ini).readString("Fonts", "List", ""), "-13:700:-301989887:DejaVu Sans: Condensed");
    LOGFONT back;
    ReadIniFont("Fonts", "List", back, ini);
    EXPECT_EQ(back.lfHeight, -13);
    EXPECT_EQ(back.lfWeight, 700);
    EXPECT_EQ(back.lfItalic, 1);
    EXPECT_EQ(back.lfUnderline, 0);
    EXPECT_EQ(back.lfCharSet, 238);
    EXPECT_STREQ(back.lfFaceName, "DejaVu Sans: Condensed");
    // Only the parts present replace those of the given font.
    ASSERT_TRUE(platform::ini::IniFile(ini).writeString("Fonts", "Part", "20:400").ok());
    LOGFONT part = back;
    ReadIniFont("Fonts", "Part", part, ini);
    EXPECT_EQ(part.lfHeight, 20);
    EXPECT_EQ(part.lfWeight, 400);
    EXPECT_EQ(part.lfItalic, 1);
    EXPECT_STREQ(part.lfFaceName, "DejaVu Sans: Condensed");
    // A missing key leaves the given font alone, so the height of 20 read just before survives.
    ReadIniFont("Fonts", "Missing", part, ini);
    EXPECT_EQ(part.lfHeight, 20);

    StringList lines;
    lines.AddCopy("First=1");
    lines.AddCopy("Path=/a=b");
    ASSERT_TRUE(WriteIniSection("Recent", lines, ini));
    StringList read;
    // Reading replaces what the list held: the stale entry must be gone, leaving two lines and not
    // three.
    read.AddCopy("stale");
    ASSERT_TRUE(ReadIniSection("Recent", read, ini));
    ASSERT_EQ(read.GetCount(), 2);
    EXPECT_STREQ(read.GetAt(0), "First=1");
    // Only the first equals sign separates key and value, so the value keeps its own.
    EXPECT_STREQ(read.GetAt(1), "Path=/a=b");
    // The whole section is replaced; a line that is no key=value changes nothing.
    StringList one;
    one.AddCopy("Second=2");
    ASSERT_TRUE(WriteIniSection("Recent", one, ini));
    ASSERT_TRUE(ReadIniSection("Recent", read, ini));
    ASSERT_EQ(read.GetCount(), 1);
    EXPECT_STREQ(read.GetAt(0), "Second=2");
    StringList bad;
    bad.AddCopy("Third=3");
    bad.AddCopy("no equals sign");
    // One bad line refuses the whole write. Third=3 is valid and comes first, yet the section must
    // still hold only Second=2.
    EXPECT_FALSE(WriteIniSection("Recent", bad, ini));
    ASSERT_TRUE(ReadIniSection("Recent", read, ini));
    EXPECT_STREQ(read.GetAt(0), "Second=2");
    // A missing section reports failure and still empties the list, so no lines of an earlier read
    // are left in it.
    EXPECT_FALSE(ReadIniSection("Nowhere", read, ini));
    EXPECT_EQ(read.GetCount(), 0);
    // Other sections are left as they were.
    EXPECT_EQ(platform::ini::IniFile(ini).readInteger("View", "Zoom", 0), -150);
}

TEST_F(HelperRoutines, PathsSplitResolveAndMeasure) {
    struct Split {
        const char* path;
        bool atFirst;
        const char* folder;
        const char* name;
    };
    // Splitting at the first separator passes over the leading ones, which gives "/home" and
    // "//server". A file directly under the root keeps "/" as its folder. Without any separator
    // the whole text is the name when splitting at the last one, and the folder when splitting at
    // the first.
    const Split splits[] = {
        {"/home/ann/pictures/a.jpg", false, "/home/ann/pictures", "a.jpg"},
        {"/home/ann/pictures/a.jpg", true, "/home", "ann/pictures/a.jpg"},
        {"//server/share/a.jpg", true, "//server", "share/a.jpg"},
        {"/a.jpg", false, "/", "a.jpg"},
        {"a.jpg", false, "", "a.jpg"},
        {"a.jpg", true, "a.jpg", ""},
        {"pictures/", false, "pictures", ""},
    };
    for (const Split& s : splits) {
        // The stale values show that both results are overwritten, even when one of them comes out
        // empty.
        std::string folder = "stale", name = "stale";
        SplitPath(s.path, folder, name, s.atFirst);
        EXPECT_EQ(folder, s.folder) << s.path << (s.atFirst ? " at first" : " at last");
        EXPECT_EQ(name, s.name) << s.path << (s.atFirst ? " at first" : " at last");
    }

    const fs::path pictures = m_root / "pictures";
    fs::create_directories(pictures);
    std::ofstream(pictures / "Photo.JPG") << "x";
    struct Resolve {
        std::string pattern;
        bool ok;
        std::string want;
    };
    // Wildcards are allowed in the last part only and stay in the result unexpanded; the folder
    // before them must exist. They need not match anything: "p?o*" is accepted although the one
    // file starts with a capital P. Dot parts are resolved away, and on failure the result keeps
    // its old value.
    const Resolve resolves[] = {
        {(pictures / "Photo.JPG").string(), true, (pictures / "Photo.JPG").string()},
        {(pictures / ".." / "pictures" / "Photo.JPG").string(), true, (pictures / "Photo.JPG").string()},
        {(pictures / "photo.jpg").string(), false, "stale"}, // names keep their case here
        {(pictures / "*.JPG").string(), true, (pictures / "*.JPG").string()},
        {(pictures / "." / "p?o*").string(), true, (pictures / "p?o*").string()},
        {(m_root / "missing" / "*.jpg").string(), false, "stale"},
        {(m_root / "*" / "a.jpg").string(), false, "stale"},
        {"", false, "stale"},
    };
    for (const Resolve& r : resolves) {
        std::string result = "stale";
        EXPECT_EQ(ResolveWildcardPath(r.pattern, result), r.ok) << r.pattern;
        EXPECT_EQ(result, r.want) << r.pattern;
    }
    // A relative path is made absolute against the working folder.
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process, so it is restored right after the call and
    // before the result is compared. The check in between does not end the test, so the restore
    // always follows it.
    fs::current_path(pictures);
    std::string result;
    EXPECT_TRUE(ResolveWildcardPath("Photo.JPG", result));
    fs::current_path(before);
    EXPECT_EQ(result, (pictures / "Photo.JPG").string());

    std::uint64_t freeBytes = 0, totalBytes = 0;
    // Both results are optional, and null skips one or both. Total space stays the same between
    // calls, while free space may change at any moment, so free space is only compared with the
    // total of the same call.
    ASSERT_TRUE(GetDiskSpace(pictures.string(), &freeBytes, &totalBytes));
    EXPECT_GT(totalBytes, 0u);
    EXPECT_LE(freeBytes, totalBytes);
    // A path that does not exist yet is measured on the file system that would hold it.
    std::uint64_t laterTotal = 0;
    EXPECT_TRUE(GetDiskSpace((pictures / "not" / "yet").string(), nullptr, &laterTotal));
    EXPECT_EQ(laterTotal, totalBytes);
    EXPECT_TRUE(GetDiskSpace(pictures.string(), nullptr, nullptr));
}

TEST_F(HelperRoutines, AppendedPathsAndSingleFolders) {
    struct Append {
        const char* path;
        const char* name;
        const char* want;
    };
    // A separator is inserted only when both parts have text and the path does not already end in
    // one.
    const Append appends[] = {
        {"/pictures", "a.jpg", "/pictures/a.jpg"},
        {"/pictures/", "a.jpg", "/pictures/a.jpg"}, // no second separator
        {"", "a.jpg", "a.jpg"},                     // nothing to separate from
        {"/pictures", "", "/pictures"},             // no separator for an empty name
        {"/", "a.jpg", "/a.jpg"},
        {"/pictures", "/a.jpg", "/pictures//a.jpg"}, // the name is taken as it stands
    };
    for (const Append& a : appends) {
        std::string path = a.path;
        AppendPath(path, a.name);
        EXPECT_EQ(path, a.want) << a.path << " + " << a.name;
    }

    // One level only, and a failure is no error.
    const fs::path made = m_root / "made";
    // The result is 1 for a new folder, an existing one and one that cannot be made, so it says
    // nothing about success. A caller that needs the folder has to look for it, as the file system
    // checks here do.
    EXPECT_EQ(MakeFolder(made.string()), 1);
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(MakeFolder(made.string()), 1);
    EXPECT_EQ(MakeFolder((m_root / "missing" / "deeper").string()), 1);
    EXPECT_FALSE(fs::exists(m_root / "missing"));
}

TEST(HelperTexts, WideCopiesCountTheirTerminator) {
    struct Copy {
        std::u16string source;
        std::size_t count;
    };
    // The count is in 16-bit units, not characters, and includes the terminator: the nine letters
    // of the file name give 10, and the single picture symbol is a surrogate pair and gives 3.
    const Copy copies[] = {{u"", 1}, {u"a", 2}, {u"Grüße.jpg", 10}, {std::u16string(u"\xD83D\xDCF7"), 3}};
    for (const Copy& c : copies) {
        char16_t buffer[16];
        // The filler shows where writing stopped, so the unit behind the terminator must still be
        // an x.
        std::fill(std::begin(buffer), std::end(buffer), u'x');
        EXPECT_EQ(CopyWideString(buffer, c.source.c_str()), c.count);
        EXPECT_EQ(std::u16string(buffer), c.source);
        EXPECT_EQ(buffer[c.count], u'x') << "nothing written past the terminator";
    }
}

// Four texts stay valid together; the fifth takes the first one's buffer.
TEST(HelperTexts, ResourceTextsComeFromARingOfFourBuffers) {
    // The last text is 510 letters and one character of two bytes in UTF-8, 512 bytes together.
    // One of those two bytes would still fit within 511, so a cut by bytes alone would split the
    // character; the whole character has to go instead.
    platform::resources::registerStrings({{9401, "one"}, {9402, "two"}, {9403, "three"}, {9404, "four"},
                                          {9405, "five"}, {9406, std::string(510, 'x') + "é"}});
    const char* texts[4];
    for (int i = 0; i < 4; ++i) {
        texts[i] = ResString(9401 + i);
    }
    EXPECT_STREQ(texts[0], "one");
    EXPECT_STREQ(texts[3], "four");
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            // The pointers are compared, not the texts: four calls in a row must return four
            // different buffers.
            EXPECT_NE(texts[i], texts[j]);
        }
    }
    const char* fifth = ResString(9405);
    // A caller that keeps a pointer over four further calls therefore finds another text behind
    // it, and has to copy what it needs for longer.
    EXPECT_EQ(fifth, texts[0]);
    EXPECT_STREQ(fifth, "five");
    EXPECT_STREQ(texts[1], "two"); // the others are untouched
    EXPECT_STREQ(ResString(9499), ""); // a missing id
    // At most 511 bytes, never half a character.
    EXPECT_EQ(std::string(ResString(9406)), std::string(510, 'x'));
}

// A small tree walked in pre-order through its three steps.
TEST(Helpers, TreeItemsFollowInPreOrder) {
    // Items are numbers and 0 means none, for the links as well as for the result. Looking up an
    // unknown number in the map creates a node of zeros, so asking for the links of 0 yields none
    // as well.
    struct Node {
        int parent, firstChild, nextSibling;
    };
    //  1 ─┬─ 2 ── 3
    //     └─ 4
    //  5 ── 6 ── 7
    std::map<int, Node> tree {{1, {0, 2, 5}}, {2, {1, 3, 4}}, {3, {2, 0, 0}}, {4, {1, 0, 0}},
                              {5, {0, 6, 0}}, {6, {5, 7, 0}}, {7, {6, 0, 0}}};
    // TreeNextItem sees the tree only through these three functions, so the walk is tested without
    // a window or a real tree control.
    auto next = [&](int item) {
        return TreeNextItem(
            item, [&](int i) { return tree[i].firstChild; }, [&](int i) { return tree[i].nextSibling; },
            [&](int i) { return tree[i].parent; });
    };
    struct Step {
        int from, to;
    };
    // After 4 the walk finds no child and no sibling, climbs to 1 and takes its sibling 5. After 7
    // it climbs through 6 and 5, finds no sibling on the way and ends with 0.
    const Step steps[] = {
        {1, 2}, // the first child
        {2, 3}, // the first child before the sibling
        {3, 4}, // no child, no sibling: the parent's sibling
        {4, 5}, // up two levels to the next root
        {6, 7}, {7, 0}, // the last item: none
        {0, 0}, // none stays none
    };
    for (const Step& s : steps) {
        EXPECT_EQ(next(s.from), s.to) << "after " << s.from;
    }
}

TEST_F(HelperRoutines, UniqueNamesAndDescriptionFiles) {
    const fs::path dir = folder();
    std::ofstream(dir / "picture.jpg") << "x";
    // A name that is free comes back unchanged. Numbering starts at 2 and goes on to the first
    // free number; with another separator the names differ, so the count starts at 2 again
    // although picture_2.jpg is taken.
    EXPECT_EQ(MakeUniqueFileName((dir / "new.jpg").string()), (dir / "new.jpg").string());
    EXPECT_EQ(MakeUniqueFileName((dir / "picture.jpg").string()), (dir / "picture_2.jpg").string());
    std::ofstream(dir / "picture_2.jpg") << "x";
    EXPECT_EQ(MakeUniqueFileName((dir / "picture.jpg").string()), (dir / "picture_3.jpg").string());
    EXPECT_EQ(MakeUniqueFileName((dir / "picture.jpg").string(), '-'), (dir / "picture-2.jpg").string());

    const std::string a = (dir / "A.jpg").string();
    const std::string spaced = (dir / "my picture.gif").string();
    // The file is written and read in binary so that the CR LF line ends can be compared exactly.
    std::ofstream(dir / "descript.ion", std::ios::binary) << "other.png kept as it was\r\n";
    struct Step {
        std::string file, description;
    };
    // The third step describes the first file again. Its entry must be replaced where it stands,
    // ahead of the later one, and the foreign entry for other.png must survive all three writes.
    for (const Step& s : {Step {a, "first"}, Step {spaced, "with a blank"}, Step {a, "second"}}) {
        ASSERT_TRUE(WriteFileDescription(s.file, s.description));
    }
    std::ifstream in(dir / "descript.ion", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A name with a blank is quoted, because otherwise the first blank ends the name and starts
    // the description.
    EXPECT_EQ(text.str(), "other.png kept as it was\r\nA.jpg second\r\n\"my picture.gif\" with a blank\r\n");
    EXPECT_EQ(ReadFileDescription((dir / "a.JPG").string()), "second"); // names compare without case
    EXPECT_EQ(ReadFileDescription(spaced), "with a blank");
    EXPECT_EQ(ReadFileDescription((dir / "none.jpg").string()), std::nullopt);
    // The byte 4 ends the visible description, and what follows it must not be returned. The
    // escape stops after 04 because h is no hexadecimal digit; a text starting with a to f here
    // would be drawn into it.
    std::ofstream(dir / "descript.ion", std::ios::binary | std::ios::app) << "ext.jpg shown\x04hidden data\r\n";
    EXPECT_EQ(ReadFileDescription((dir / "ext.jpg").string()), "shown");
    // Removing every entry removes the file.
    for (const char* name : {"A.jpg", "my picture.gif", "other.png", "ext.jpg"}) {
        // An empty description deletes the entry. The last deletion must take the file along and
        // not leave an empty one behind.
        ASSERT_TRUE(WriteFileDescription((dir / name).string(), ""));
    }
    EXPECT_FALSE(fs::exists(dir / "descript.ion"));
}

TEST_F(HelperRoutines, ComboHistoriesAndTheMachinesDataFolder) {
    struct Case {
        const char* name;
        ComboHistory combo;
        bool addCurrent;
        int itemLimit, byteLimit;
        std::vector<std::string> stored;
    };
    // Each history holds the items, the edit text and the selected index, with -1 for no
    // selection. The current entry moves to the top and its old place disappears, so nothing is
    // stored twice. A limit of 0 means none. For the byte limit of 9, "aaa" and "bbb" take 4 bytes
    // each with their terminators, and a third item would bring the sum to 12.
    const Case cases[] = {
        {"edit text to the top", {{"b", "c", "new"}, "new", -1}, true, 0, 0, {"new", "b", "c"}},
        {"selected item to the top", {{"a", "b", "c"}, "", 2}, true, 0, 0, {"c", "a", "b"}},
        {"item limit", {{"a", "b", "c"}, "", -1}, false, 2, 0, {"a", "b"}},
        {"byte limit", {{"aaa", "bbb", "ccc"}, "", -1}, false, 0, 9, {"aaa", "bbb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComboHistory combo = c.combo;
        // All cases write to the same key and value, so each one also proves that the longer
        // history stored before it is fully replaced.
        ASSERT_TRUE(SaveComboHistory(combo, c.addCurrent, c.itemLimit, c.byteLimit, "Software\\Test", "History"));
        ComboHistory loaded;
        ASSERT_TRUE(LoadComboHistory(loaded, "Software\\Test", "History"));
        EXPECT_EQ(loaded.items, c.stored);
    }

    const char* before = std::getenv("XDG_DATA_DIRS");
    // Copied for the same reason as the time zone: setting the variable may invalidate the
    // pointer.
    const std::string saved = before ? before : "";
    ::setenv("XDG_DATA_DIRS", (m_root.string() + "/share:/usr/share").c_str(), 1);
    std::string result;
    // The first folder of the list is used, and company and program name become two levels below
    // it. The last argument asks for the folder to be created, which the next checks rely on.
    ASSERT_TRUE(GetCommonAppDataFolder("Orvik Systems", "Pixhaul", result, true));
    EXPECT_EQ(result, m_root.string() + "/share/Orvik Systems/Pixhaul");
    EXPECT_TRUE(fs::is_directory(result));
    // A folder that cannot be made: the program's own folder.
    std::ofstream(m_root / "file") << "x";
    ::setenv("XDG_DATA_DIRS", (m_root / "file").c_str(), 1);
    ASSERT_TRUE(GetCommonAppDataFolder("Orvik Systems", "Pixhaul", result, true));
    // A regular file stands where the data folder should be, so nothing can be created below it.
    // The call still succeeds and gives the folder of the running test program, found through the
    // link that Linux keeps for each process.
    EXPECT_EQ(result, fs::read_symlink("/proc/self/exe").parent_path().string());
    if (before) {
        ::setenv("XDG_DATA_DIRS", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_DIRS");
    }
}

// Copies a whole item list, with its closing zero count, into a vector that can be compared and
// printed. The list must not be null, because the pointer arithmetic starts from it.
std::vector<std::uint8_t> Bytes(const std::uint8_t* list) { return {list, list + PidlGetSize(list)}; }

TEST_F(HelperRoutines, ItemListsOverPaths) {
    const fs::path file = folder() / "a b.jpg";
    std::ofstream(file) << "x";
    // The attributes go in as the flags asked about and come back as those that apply. A plain
    // file on disk is neither a folder nor a link, so one flag remains.
    std::uint32_t attributes = SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_LINK;
    ItemList list = PidlFromPath(file.string(), &attributes);
    ASSERT_TRUE(list);
    EXPECT_EQ(attributes, std::uint32_t {SFGAO_FILESYSTEM});
    EXPECT_FALSE(PidlFromPath((folder() / "missing").string()));

    // Each item: its byte count (with the count), then one part of the path; then a zero count.
    ItemList last;
    ItemList parent = PidlSplitLast(list.get(), &last);
    // The count 9 is the 2 bytes of the count itself and the 7 characters of "a b.jpg". The two
    // zeros at the end close the list and belong to no item.
    EXPECT_EQ(Bytes(last.get()), (std::vector<std::uint8_t> {9, 0, 'a', ' ', 'b', '.', 'j', 'p', 'g', 0, 0}));
    // Both lists have their own closing count, so they differ only by the 9 bytes of the last
    // item.
    EXPECT_EQ(PidlGetSize(list.get()), PidlGetSize(parent.get()) + 9);
    EXPECT_EQ(ShellFolderFromPidl(parent.get()), folder().string());
    EXPECT_EQ(ShellFolderFromPidl(list.get()), ""); // a file is no folder
    EXPECT_EQ(PidlGetDisplayName(folder().string(), last.get(), SHGDN_NORMAL), "a b.jpg");
    EXPECT_EQ(PidlGetDisplayName(folder().string(), last.get(), SHGDN_FORPARSING), file.string());
    // Joining the two halves of a split must give the original list back, with a single closing
    // count at the end.
    ItemList joined = PidlConcat(parent.get(), last.get());
    EXPECT_TRUE(PidlIsEqual(joined.get(), list.get()));
    ItemList inFolder = PidlFromPathInFolder(parent.get(), "a b.jpg");
    EXPECT_TRUE(PidlIsEqual(inFolder.get(), list.get()));

    // A list without items is just the closing count. It has a size of 2, equals itself but not
    // null, and stands for the root folder.
    const std::uint8_t empty[2] = {0, 0};
    EXPECT_EQ(PidlGetSize(empty), 2u);
    EXPECT_TRUE(PidlIsEqual(empty, empty));
    EXPECT_FALSE(PidlIsEqual(empty, nullptr));
    EXPECT_EQ(ShellFolderFromPidl(empty), "/");
    // From here on parent holds the single item and no longer the folder, because the split writes
    // its second result over it.
    ItemList rootParent = PidlSplitLast(last.get(), &parent);
    EXPECT_EQ(Bytes(rootParent.get()), Bytes(empty)); // a one-item list: empty parent, the item
    EXPECT_TRUE(PidlIsEqual(parent.get(), last.get()));
    // A null half counts as nothing to add, so the copy equals the other half. With both halves
    // null there is no list to make, and the result is null too.
    ItemList copy = PidlConcat(list.get(), nullptr);
    EXPECT_TRUE(PidlIsEqual(copy.get(), list.get()));
    EXPECT_FALSE(PidlConcat(nullptr, nullptr));
    EXPECT_FALSE(PidlCopy(nullptr));
    EXPECT_EQ(PidlGetNext(last.get()), nullptr);
    const std::uint8_t* second = PidlGetNext(list.get());
    ASSERT_NE(second, nullptr);
    // One item copied alone is its own byte count plus 2 for the new closing count.
    EXPECT_EQ(Bytes(PidlCopyItem(second).get()).size(), static_cast<std::size_t>(second[0]) + 2);

    std::uint32_t common = SFGAO_FOLDER | SFGAO_FILESYSTEM;
    fs::create_directory(folder() / "sub");
    ItemList sub = PidlFromPath((folder() / "sub").string());
    ItemList subLast;
    ItemList subParent = PidlSplitLast(sub.get(), &subLast);
    const std::uint8_t* children[] = {subLast.get()};
    ASSERT_TRUE(PidlGetAttributes(subParent.get(), 1, children, &common));
    EXPECT_EQ(common, std::uint32_t {SFGAO_FOLDER | SFGAO_FILESYSTEM});
    // Only the flags shared by all the children survive. The folder has both, the file is only on
    // the file system, so the folder flag drops out.
    const std::uint8_t* both[] = {subLast.get(), last.get()};
    common = SFGAO_FOLDER | SFGAO_FILESYSTEM;
    ASSERT_TRUE(PidlGetAttributes(subParent.get(), 2, both, &common));
    EXPECT_EQ(common, std::uint32_t {SFGAO_FILESYSTEM});
    // A file cannot be the parent of anything. The call fails and clears the flags, so a caller
    // that ignores the result sees no attributes instead of the ones it asked about.
    common = SFGAO_FOLDER;
    EXPECT_FALSE(PidlGetAttributes(list.get(), 1, children, &common));
    EXPECT_EQ(common, 0u);
}

TEST_F(HelperRoutines, ShortcutsAreLinkEntries) {
    // The name holds a blank and a percent sign, because both must be escaped in a URL: they
    // become %20 and %25.
    const std::string target = (folder() / "my pic%.jpg").string();
    const std::string shortcut = (folder() / "My Pic.desktop").string();
    ASSERT_EQ(CreateShortcut(target, shortcut, "A picture"), 0);
    std::ifstream in(shortcut);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Type=Link\n"), std::string::npos) << text.str();
    // The displayed name is the shortcut's file name without its extension, not the name of the
    // target.
    EXPECT_NE(text.str().find("Name=My Pic\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Comment=A picture\n"), std::string::npos) << text.str();
    // The folder is compared as it stands, so the test folder's own path must hold no characters
    // that need escaping.
    EXPECT_NE(text.str().find("URL=file://" + folder().string() + "/my%20pic%25.jpg\n"), std::string::npos)
        << text.str();
    // Success is 0 and failure negative. A relative target is refused because a file URL needs the
    // full path, and a shortcut in a folder that does not exist cannot be written.
    EXPECT_LT(CreateShortcut("relative.jpg", shortcut, ""), 0);
    EXPECT_LT(CreateShortcut(target, (folder() / "no/such/folder.desktop").string(), ""), 0);
}

} // namespace
