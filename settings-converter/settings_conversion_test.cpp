/*
 * Checks the conversion from its small pure functions up to whole runs. The date and amount tests
 * call their function directly on tables of cases, while the fixture tests lay out a temporary
 * folder, seed or import registry values, run the conversion and compare the resulting files byte
 * for byte. The registry location travels through process-wide environment variables and the
 * rename hook is global too, so fixture tests must not overlap within one process. Anything a loop
 * reuses between rounds has to be reset, or an earlier result could satisfy a later check.
 */
#include "platform/files/atomic_file.h"
#include "platform/ini/ini_file.h"
#include "platform/registry/regedit.h"
#include "platform/registry/registry.h"
#include "settings_conversion.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>

namespace convert {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// A program folder and a registry of its own, both removed afterwards.
class ConversionTest : public ::testing::Test {
protected:
    // The folder name carries the seed and the test name, so different tests of a run do not share
    // files. REGISTRY_DIR must be set before anything is seeded, and REGISTRY_READONLY is cleared
    // in case the environment already holds it.
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("convert_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The same name can come up again in a later run, so a folder left by an aborted one is
        // emptied first.
        fs::remove_all(m_dir);
        // Makes m_dir as well, being its parent.
        fs::create_directories(m_dir / "registry");
        ::setenv("REGISTRY_DIR", (m_dir / "registry").c_str(), 1);
        ::unsetenv("REGISTRY_READONLY");
    }
    // Runs even after a failed ASSERT in the test body, so neither the variables nor the folder
    // leak into the next test.
    void TearDown() override {
        ::unsetenv("REGISTRY_READONLY");
        ::unsetenv("REGISTRY_DIR");
        fs::remove_all(m_dir);
    }

    std::string folder() const { return m_dir.string(); }
    // Makes the parent folders first, so that a name such as "data/36312.dat" works in an empty
    // program folder. An existing file is replaced.
    void write(const std::string& name, const std::string& bytes) const {
        fs::create_directories((m_dir / name).parent_path());
        // Binary mode keeps CR LF and zero bytes as given. The temporary stream closes at the end
        // of the statement, so the bytes are in the file before the conversion opens it.
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
    }
    // A missing file reads as an empty string, the same as an empty file; where that difference
    // matters the tests ask exists().
    std::string read(const std::string& name) const {
        std::ifstream in(m_dir / name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    bool exists(const std::string& name) const { return fs::exists(m_dir / name); }

    // A failed ASSERT here returns from seed() only: the test is marked as failed but its body
    // runs on.
    static void seed(const reg::Value& value) {
        ASSERT_TRUE(reg::writeValue(reg::HKEY_LOCAL_MACHINE, TRAFFLO_KEY, value).ok()) << value.name;
    }
    // Builds the four bytes lowest first, the order littleEndian() puts back together: 2 becomes
    // 02 00 00 00. iniText() refuses a REG_DWORD of any other length.
    static reg::Value dword(const std::string& name, std::uint32_t v) {
        std::string bytes;
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
        return {name, reg::REG_DWORD, bytes};
    }
    // The value is made unsigned before shifting, so a negative number yields its two's complement
    // bytes: -1 gives eight bytes of FF, and 1234567 (0x12D687) gives 87 D6 12 followed by five
    // zeros.
    static reg::Value amount(const std::string& name, std::int64_t v) {
        std::string bytes;
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF));
        }
        return {name, reg::REG_BINARY, bytes};
    }
    // Appends the terminating zero that stored registry text carries; iniText() cuts there. An
    // empty text is therefore one zero byte, not a value without data.
    static reg::Value text(const std::string& name, const std::string& t, reg::DWORD type = reg::REG_SZ) {
        return {name, type, t + std::string(1, '\0')};
    }

    fs::path m_dir;
};

// The cases sit on month borders, where an error of one day picks another file. February 1900
// starts at 33 and has 28 days, so 60 is its last day and 61 opens March; 2000 is a leap year, so
// 36585 still belongs to 36557. From serial 1 downwards the first of the month is negative, and
// the minus sign becomes part of the file name.
TEST(MonthFileNameTest, NamesTheFirstDayOfTheMonth) {
    struct Case {
        std::int32_t day;
        const char* file;
    } const cases[] = {
        {36312, "data/36312.dat"},     // 1 June 1999
        {36330, "data/36312.dat"},     // 19 June 1999
        {36341, "data/36312.dat"},     // 30 June 1999
        {36342, "data/36342.dat"},     // 1 July 1999
        {36585, "data/36557.dat"},     // 29 February 2000
        {36586, "data/36586.dat"},     // 1 March 2000
        {60, "data/33.dat"},           // 28 February 1900
        {61, "data/61.dat"},           // 1 March 1900
        {2, "data/2.dat"},             // 1 January 1900
        {1, "data/-29.dat"},           // 31 December 1899
        {0, "data/-29.dat"},           // 30 December 1899
        {-30, "data/-59.dat"},         // 30 November 1899
        {-657434, "data/-657434.dat"}, // 1 January 100
        {2958465, "data/2958435.dat"}, // 31 December 9999
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        EXPECT_EQ(MonthFileName(c.day), c.file);
    }
}

// Covers both ends of the range and the ways a text can fail. "-657434.9" is accepted because the
// fraction is dropped before the range check. "1e300" fails because parsing stops at the "e" with
// text left over, and "." fails because it has no digit at all. The 26 nines are given up once the
// number passes the upper limit, long before 64 bits overflow.
TEST(ParseDateSerialTest, TakesTheWholeDayOfSerialsInRange) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> day;
    } const cases[] = {
        {"36312", 36312},
        {"36330.75", 36330},
        {"+36312", 36312},
        {"036312", 36312},
        {"36312.", 36312},
        {".5", 0},
        {"-0.5", 0}, // noon of 30 December 1899: the fraction is the time on either side of day 0
        {"-1.25", -1},
        {"-657434", -657434},
        {"-657434.9", -657434},
        {"2958465.999", 2958465},
        {"-657435", std::nullopt},
        {"2958466", std::nullopt},
        {"99999999999999999999999999", std::nullopt},
        {"1e300", std::nullopt},
        {"3.6312E4", std::nullopt},
        {"inf", std::nullopt},
        {"-INF", std::nullopt},
        {"nan", std::nullopt},
        {"abc", std::nullopt},
        {"0x10", std::nullopt},
        {"36312x", std::nullopt},
        {"36,5", 36}, // written under a comma locale
        {"36330,75", 36330},
        {"36,5,5", std::nullopt},
        {"3 6", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"+.", std::nullopt},
        {"1.2.3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDateSerial(c.text), c.day);
    }
    // Without the length limit this would be day 1: the text is well formed, but its 66 characters
    // exceed the 64 allowed.
    EXPECT_EQ(parseDateSerial("1." + std::string(DATE_SERIAL_MAX_TEXT, '0')), std::nullopt);
}

// Rounding begins at the 16th digit of the stored number, not of the printed one. For
// 1234567890123455 the unit is 10 and the dropped part 5; twice 5 reaches 10, so it rounds up to
// 1234567890123460 and prints as 123456789012.346. MAX has 19 digits, so its unit is 10000 and the
// dropped 5807 rounds up. MIN has no positive counterpart in 64 signed bits, which is why its
// magnitude is formed unsigned.
TEST(FormatAmountTest, FormatsExactlyToFifteenSignificantDigits) {
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t stored;
        const char* text;
    } const cases[] = {
        {0, "0"},
        {1, "0.0001"},
        {-1, "-0.0001"},
        {10000, "1"},
        {-10000, "-1"},
        {1234567, "123.4567"},
        {-1234567, "-123.4567"},
        {12345000, "1234.5"},
        {100000, "10"},
        {999999999999999, "99999999999.9999"},  // 15 digits: kept whole
        {1234567890123454, "123456789012.345"}, // 16 digits: rounded down
        {1234567890123455, "123456789012.346"}, // a half goes away from zero
        {-1234567890123455, "-123456789012.346"},
        {9999999999999995, "1000000000000"}, // rounding carries into a new digit
        {1000000000000000000, "100000000000000"},
        {MAX, "922337203685478"},  // 922337203685477.5807
        {MIN, "-922337203685478"}, // -922337203685477.5808
        {MIN + 1, "-922337203685478"},
        {9223372036854770000, "922337203685477"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(formatAmount(c.stored), c.text);
    }
}

TEST_F(ConversionTest, SplitsDayRecordsIntoMonthFiles) {
    // The second In must lose to the first, and Empty and Blank must both count as empty. 36330.5
    // is 19 June, so it joins the June file under its full name, fraction included.
    const std::string details = "; day records\r\n"
                                "[36312]\r\nIn=100\r\nOut=200\r\nIn=999\r\nEmpty=\r\nBlank=   \r\n"
                                "[36330.5]\r\nIn=7\r\n"
                                "[36342]\r\nOut=3\r\n";
    write("details.ini", details);
    // An existing month file: its other sections and keys stay, the copied keys are replaced.
    write("data/36312.dat", "[36313]\nIn=1\n[36312]\nIn=old\nKept=yes\n");

    ASSERT_TRUE(convertSettings(folder()).ok());

    // The existing section and key order is kept: In is replaced where it stands, Out goes to the
    // end of its section, and the new section to the end of the file.
    EXPECT_EQ(read("data/36312.dat"), "[36313]\nIn=1\n[36312]\nIn=100\nKept=yes\nOut=200\n[36330.5]\nIn=7\n");
    EXPECT_EQ(read("data/36342.dat"), "[36342]\nOut=3\n");
    // The conversion only reads its source, which is what makes a second run possible.
    EXPECT_EQ(read("details.ini"), details);
    // No registry key was seeded, so copyRegistrySettings() returns before it writes.
    EXPECT_FALSE(exists("trafflo.ini"));

    // A second run writes the same values again and changes nothing.
    ASSERT_TRUE(convertSettings(folder()).ok());
    EXPECT_EQ(read("data/36312.dat"), "[36313]\nIn=1\n[36312]\nIn=100\nKept=yes\nOut=200\n[36330.5]\nIn=7\n");
    EXPECT_EQ(read("data/36342.dat"), "[36342]\nOut=3\n");
}

TEST_F(ConversionTest, WritesEachMonthFileOnceWhateverTheDetailsHold) {
    // Two months of hourly records; keys in other cases, quoted values, a zero inside a value and a
    // section written under a comma locale.
    std::string details;
    // Sixty days from 1 June: 36312 to 36341 fill June, 36342 to 36371 are the first 30 days of
    // July.
    for (int day = 36312; day < 36372; ++day) {
        for (int hour = 0; hour < 24; ++hour) {
            // Integer division gives 24 different fractions, such as 500 for hour 12 and 958 for
            // hour 23. They need only be distinct, since a repeated name in a month would be
            // skipped.
            details += "[" + std::to_string(day) + "," + std::to_string(hour * 1000 / 24) + "]\r\n";
            details += "In=" + std::to_string(hour) + "\r\nIN=dup\r\nTitle=\"quoted \"\r\n";
            // The length of 11 is given because the literal holds a zero byte; without it the
            // string would end after "ab" and lose the line break too.
            details += std::string("Cut=ab\0cd\r\n", 11);
        }
    }
    write("details.ini", details);
    int rewrites = 0;
    // Counts file replacements, to show that a month file is not rewritten for each section or
    // key.
    platform::files::setBeforeRenameHook([&](const std::string&) { ++rewrites; });
    const auto result = convertSettings(folder());
    // The hook refers to the local counter, so it is removed before the ASSERT below can leave the
    // function.
    platform::files::setBeforeRenameHook({});
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(rewrites, 2); // June and July 1999
    const platform::ini::IniFile june((m_dir / "data/36312.dat").string());
    EXPECT_EQ(june.readSections().size(), 30u * 24u);
    // Hour 12 of 19 June. IN=dup is gone because keys differing only in case are one, and the
    // blank after "quoted" survives because storedValue() puts the quotes back when writing.
    EXPECT_EQ(june.readSectionValues("36330,500"),
              (std::vector<std::string>{"In=12", "Title=quoted ", "Cut=ab"}));
    // The very last section of the input, so the second month was followed to its end.
    EXPECT_EQ(platform::ini::IniFile((m_dir / "data/36342.dat").string()).readString("36371,958", "In", ""), "23");
}

// The first pass records two runs for June, [36312] alone and then [36312] with [36313], and two
// for July. writeMonth() seeks to each run but skips the repeated [36312], so neither In=9 nor
// New=x arrives.
TEST_F(ConversionTest, AMonthSpreadOverTheFileIsGatheredAndItsRepeatedSectionsReadOnce) {
    // June's sections stand apart, the first one again later: its first occurrence wins.
    const std::string lf = "[36312]\nIn=1\n[36342]\nOut=3\n[36312]\nIn=9\nNew=x\n[36313]\nIn=2\n[36343]\nOut=4\n";
    // The same text again as big-endian UTF-16 behind its byte order mark, so the recorded offsets
    // must also hold where a character takes two bytes.
    std::string utf16be = "\xFE\xFF";
    for (const char c : lf) {
        // The braces make a string of two characters; with parentheses it would mean zero copies
        // of c.
        utf16be += std::string{'\0', c};
    }
    for (const std::string& details : {lf, utf16be}) {
        SCOPED_TRACE(details.size());
        // Otherwise the files of the first encoding would still be there to satisfy the checks for
        // the second.
        fs::remove_all(m_dir / "data");
        write("details.ini", details);
        int rewrites = 0;
        platform::files::setBeforeRenameHook([&](const std::string&) { ++rewrites; });
        const auto result = convertSettings(folder());
        platform::files::setBeforeRenameHook({});
        ASSERT_TRUE(result.ok()) << result.error().message;
        // Two files, although each is gathered from two separate places.
        EXPECT_EQ(rewrites, 2);
        EXPECT_EQ(read("data/36312.dat"), "[36312]\nIn=1\n[36313]\nIn=2\n");
        EXPECT_EQ(read("data/36342.dat"), "[36342]\nOut=3\n[36343]\nOut=4\n");
    }
}

TEST_F(ConversionTest, TheSameValueGivesTheSameBytesFromBothExportKinds) {
    // Options = "Caf\xE9 \x80" as a REGEDIT4 export (Windows-1252) and as a version 5 export (UTF-16LE).
    const std::string v4 = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quillet\\Trafflo]\r\n"
                           "\"Options\"=\"Caf\xE9 \x80\"\r\n\"Options2\"=hex(2):25,e9,25,00\r\n";
    // Here the hex(2) bytes are two-byte units as well, 25,00,e9,00, where the older format has
    // one byte per character.
    const std::u16string v5 = u"Windows Registry Editor Version 5.00\r\n\r\n"
                              u"[HKEY_LOCAL_MACHINE\\Software\\Quillet\\Trafflo]\r\n"
                              u"\"Options\"=\"Caf\u00E9 \u20AC\"\r\n\"Options2\"=hex(2):25,00,e9,00,25,00,00,00\r\n";
    std::string v5bytes = "\xFF\xFE";
    // Low byte first, to match the FF FE mark.
    for (char16_t unit : v5) {
        v5bytes.push_back(static_cast<char>(unit & 0xFF));
        v5bytes.push_back(static_cast<char>(unit >> 8));
    }
    std::vector<std::string> results;
    for (const std::string& exported : {v4, v5bytes}) {
        (void)reg::deleteTree(reg::HKEY_LOCAL_MACHINE, "Software");
        ASSERT_TRUE(reg::importRegText(exported).ok());
        // Each round must create the file itself, or the second result could be left over from the
        // first.
        fs::remove(m_dir / "trafflo.ini");
        ASSERT_TRUE(copyRegistrySettings(folder()).ok());
        results.push_back(read("trafflo.ini"));
    }
    // Byte E9 becomes C3 A9 and byte 80, the euro sign in Windows-1252, becomes E2 82 AC: the ini
    // file holds UTF-8 whichever export the value came from.
    EXPECT_EQ(results[0], "[Options]\nMain=Caf\xC3\xA9 \xE2\x82\xAC\nDetails=%\xC3\xA9%\n");
    EXPECT_EQ(results[1], results[0]);
}

// Both spellings name one key and one value, and the later import replaces the earlier one. This
// is the reverse of details.ini, where the first occurrence of a key wins.
TEST_F(ConversionTest, KeysAndValuesDifferingInCaseAreOne) {
    ASSERT_TRUE(reg::importRegText("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quillet\\Trafflo]\r\n"
                                   "\"Options\"=\"first\"\r\n\"Start\"=dword:00000001\r\n\r\n"
                                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QUILLET\\TRAFFLO]\r\n\"OPTIONS\"=\"second\"\r\n")
                    .ok());
    ASSERT_TRUE(copyRegistrySettings(folder()).ok());
    EXPECT_EQ(read("trafflo.ini"), "[Custom]\nEnabled=1\n[Options]\nMain=second\n");
}

// convertSettings() makes the data folder before it looks for details.ini, so the folder exists
// but stays empty.
TEST_F(ConversionTest, MissingDetailsGivesNoMonthFiles) {
    ASSERT_TRUE(convertSettings(folder()).ok());
    ASSERT_TRUE(fs::is_directory(m_dir / "data"));
    EXPECT_TRUE(fs::is_empty(m_dir / "data"));
}

// The first pass ends at the bad section, the months found up to there are written, and only then
// is the error returned. The last two names lie one day outside either end of the range.
TEST_F(ConversionTest, RefusesSectionsThatAreNoDateAndKeepsWhatWasWritten) {
    for (const char* bad : {"1e300", "inf", "nan", "abc", "-657435", "2958466"}) {
        SCOPED_TRACE(bad);
        fs::remove_all(m_dir / "data");
        write("details.ini", "[36312]\nIn=1\n[" + std::string(bad) + "]\nIn=2\n[36342]\nIn=3\n");
        const auto result = convertSettings(folder());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, ERROR_INVALID_DATA_CODE);
        EXPECT_NE(result.error().message.find(std::string("[") + bad + "]"), std::string::npos)
            << result.error().message;
        EXPECT_EQ(read("data/36312.dat"), "[36312]\nIn=1\n");
        // This section is valid, but it comes after the bad one and is never reached.
        EXPECT_FALSE(exists("data/36342.dat"));
    }
}

TEST_F(ConversionTest, ReportsFilesThatCannotBeReadOrWritten) {
    // A file where the month folder belongs: the first month file cannot be written.
    write("details.ini", "[36312]\nIn=1\n");
    // convertSettings() ignores its own failure to make the folder; splitDetails() tries again and
    // reports it under the name of the first month file.
    write("data", "not a folder");
    // Gives the registry step something to write, so that a missing trafflo.ini proves the step
    // did not run.
    seed(dword("Start", 1));
    auto result = convertSettings(folder());
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("36312.dat"), std::string::npos) << result.error().message;
    EXPECT_FALSE(exists("trafflo.ini")) << "the run goes no further than the failure";

    // details.ini that exists but cannot be read is not taken for an empty one.
    fs::remove_all(m_dir);
    // A folder of that name exists, so the error is not "file not found", the one code
    // splitDetails() takes as nothing to do.
    fs::create_directories(m_dir / "details.ini");
    result = convertSettings(folder());
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("details.ini"), std::string::npos) << result.error().message;

    // trafflo.ini that cannot be written.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "trafflo.ini");
    // Seeded again because the registry folder was removed along with m_dir. Without a value to
    // copy, nothing would be written and no error could arise.
    seed(dword("Start", 1));
    result = copyRegistrySettings(folder());
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("trafflo.ini"), std::string::npos) << result.error().message;
}

TEST_F(ConversionTest, CopiesRegistryValuesIntoTheExistingIni) {
    write("trafflo.ini", "[Window]\nLeft=10\n[Custom]\nEnabled=0\nOwn=kept\n");
    // Any number but zero is a set flag, so 2 is written as 1.
    seed(dword("Start", 2));
    // Duration goes through a signed 32-bit number, so all bits set gives -1 rather than
    // 4294967295.
    seed(dword("Duration", 0xFFFFFFFF));
    seed(amount("Recv", 1234567));
    seed(amount("Xmit", std::numeric_limits<std::int64_t>::min()));
    seed(dword("Reconnect", 0));
    seed(text("Options", "a;b c", reg::REG_EXPAND_SZ));
    // The text must arrive unexpanded, with the percent signs in place.
    seed(text("Options2", "%PATH%"));
    // Not listed in SETTINGS, so it must leave no trace in the file.
    seed(dword("Unrelated", 5));

    ASSERT_TRUE(copyRegistrySettings(folder()).ok());
    const std::string expected = "[Window]\nLeft=10\n[Custom]\nEnabled=1\nOwn=kept\nDuration=-1\n"
                                 "Recv=123.4567\nXmit=-922337203685478\nReconnect=0\n"
                                 "[Options]\nMain=a;b c\nDetails=%PATH%\n";
    EXPECT_EQ(read("trafflo.ini"), expected);

    // The second run finds every key present and replaces it in place, so nothing is duplicated or
    // moved.
    ASSERT_TRUE(copyRegistrySettings(folder()).ok());
    EXPECT_EQ(read("trafflo.ini"), expected);
}

// An absent value writes no key, while an empty text that is present writes "Details=".
// splitDetails() differs here: it leaves empty values out.
TEST_F(ConversionTest, CopiesOnlyTheValuesPresent) {
    seed(dword("Start", 0));
    seed(text("Options2", ""));
    ASSERT_TRUE(copyRegistrySettings(folder()).ok());
    EXPECT_EQ(read("trafflo.ini"), "[Custom]\nEnabled=0\n[Options]\nDetails=\n");
}

TEST_F(ConversionTest, DecodesAmountsAsLittleEndianSignedNumbers) {
    struct Case {
        // A std::string with an explicit length, since most cases contain zero bytes that would
        // cut a plain literal short.
        std::string bytes;
        const char* text;
    } const cases[] = {
        {std::string("\x87\xD6\x12\0\0\0\0\0", 8), "123.4567"},
        {std::string(8, '\0'), "0"},
        {std::string(8, '\xFF'), "-0.0001"},
        {std::string("\0\0\0\0\0\0\0\x80", 8), "-922337203685478"},
        {std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 8), "922337203685478"},
        {std::string("\x10\x27\0\0\0\0\0\0", 8), "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Replaces the Recv of the round before. trafflo.ini is not removed either, so each round
        // also shows the key being overwritten rather than added again.
        seed({"Recv", reg::REG_BINARY, c.bytes});
        ASSERT_TRUE(copyRegistrySettings(folder()).ok());
        EXPECT_EQ(read("trafflo.ini"), std::string("[Custom]\nRecv=") + c.text + "\n");
    }
}

// Start is first in SETTINGS and Options2 last, so Enabled=1 with no Details shows that the loop
// ended at the bad value. The line break cases would otherwise put an extra Enabled=0 line into
// the file.
TEST_F(ConversionTest, StopsAtValuesOfTheWrongTypeOrWithLineBreaks) {
    // Each bad value follows a good Start and precedes a good Options2: the run stops between them.
    struct Case {
        const char* what;
        reg::Value bad;
        std::string before; // trafflo.ini after the failed run
    } const cases[] = {
        {"Duration as text", text("Duration", "5"), "[Custom]\nEnabled=1\n"},
        {"Duration of 2 bytes", {"Duration", reg::REG_DWORD, std::string(2, '\1')}, "[Custom]\nEnabled=1\n"},
        {"Recv of 7 bytes", {"Recv", reg::REG_BINARY, std::string(7, '\1')}, "[Custom]\nEnabled=1\n"},
        {"Recv of 9 bytes", {"Recv", reg::REG_BINARY, std::string(9, '\1')}, "[Custom]\nEnabled=1\n"},
        {"Recv as a DWORD", dword("Recv", 1), "[Custom]\nEnabled=1\n"},
        {"Xmit as text", text("Xmit", "1"), "[Custom]\nEnabled=1\n"},
        {"Reconnect as binary",
         {"Reconnect", reg::REG_BINARY, std::string(4, '\0')},
         "[Custom]\nEnabled=1\n"},
        {"Options as a DWORD", dword("Options", 1), "[Custom]\nEnabled=1\n"},
        {"Options as a list",
         {"Options", reg::REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
         "[Custom]\nEnabled=1\n"},
        {"Options with CR LF", text("Options", "x\r\n[Custom]\r\nEnabled=0"), "[Custom]\nEnabled=1\n"},
        {"Options with LF", text("Options", "x\nEnabled=0"), "[Custom]\nEnabled=1\n"},
        {"Options with CR", text("Options", "x\rEnabled=0"), "[Custom]\nEnabled=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(m_dir / "trafflo.ini");
        // In the first round there is no key to delete, so a failed deletion is accepted as long
        // as the key is absent.
        ASSERT_TRUE(reg::deleteTree(reg::HKEY_LOCAL_MACHINE, TRAFFLO_KEY).ok() ||
                    !reg::keyExists(reg::HKEY_LOCAL_MACHINE, TRAFFLO_KEY));
        seed(dword("Start", 1));
        seed(c.bad);
        seed(text("Options2", "after"));
        const auto result = copyRegistrySettings(folder());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, ERROR_INVALID_DATA_CODE);
        // The message has to name the offending value, in quotes.
        EXPECT_NE(result.error().message.find("\"" + c.bad.name + "\""), std::string::npos)
            << result.error().message;
        EXPECT_EQ(read("trafflo.ini"), c.before);
    }
}

TEST_F(ConversionTest, MissingKeyLeavesTheIniUnchanged) {
    write("trafflo.ini", "[Custom]\r\nEnabled=1\r\n");
    // Seeding and then deleting leaves a registry that exists but lacks this key, unlike a
    // registry never written to.
    seed(dword("Start", 0));
    ASSERT_TRUE(reg::deleteTree(reg::HKEY_LOCAL_MACHINE, TRAFFLO_KEY).ok());
    ASSERT_TRUE(copyRegistrySettings(folder()).ok());
    // The CR LF line ends are part of the check: the file must not even be rewritten with the same
    // settings.
    EXPECT_EQ(read("trafflo.ini"), "[Custom]\r\nEnabled=1\r\n");
}

TEST_F(ConversionTest, ReadsAReadOnlyRegistry) {
    // Seeded before the root is marked read-only, because seeding has to write.
    seed(dword("Start", 1));
    ::setenv("REGISTRY_READONLY", "HKEY_LOCAL_MACHINE", 1);
    ASSERT_TRUE(copyRegistrySettings(folder()).ok());
    EXPECT_EQ(read("trafflo.ini"), "[Custom]\nEnabled=1\n");
}

// Both cases must be told apart from a missing key, which counts as success. An unreadable
// registry has to fail with the key's name and leave trafflo.ini as it was.
TEST_F(ConversionTest, ReportsAKeyThatCannotBeRead) {
    struct Case {
        const char* what;
        // Runs after the registry folder has been made anew, so that one kind of damage does not
        // carry over into the next case.
        std::function<void()> spoil;
    } const cases[] = {
        {"a corrupt registry file",
         [this] { write("registry/machine.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\x\n\"a\"=zz\n"); }},
        {"a folder in place of the registry file",
         [this] { fs::create_directories(m_dir / "registry/machine.reg"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dir / "registry");
        fs::create_directories(m_dir / "registry");
        c.spoil();
        write("trafflo.ini", "[Custom]\nEnabled=0\n");
        const auto result = copyRegistrySettings(folder());
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().message.find("Software\\Quillet\\Trafflo"), std::string::npos)
            << result.error().message;
        EXPECT_EQ(read("trafflo.ini"), "[Custom]\nEnabled=0\n");
    }
}

} // namespace
} // namespace convert
